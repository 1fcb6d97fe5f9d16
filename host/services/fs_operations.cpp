#include "services/fs_operations.h"

#include <array>

#include "binary_dir.h"
#include "platform/file_io.h"

namespace moravel::services::fs {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 11> kOperations = {
    "exists", "mkdir",    "read_text_file", "write_text_file", "stat", "rename", "remove",
    "read_dir", "read_file", "read_text_file_lines", "read_text_file_lines_next"};

std::string text_arg(const json& args, std::string_view key) {
    if (args.is_object()) {
        const auto found = args.find(key);
        if (found != args.end() && found->is_string()) return found->get<std::string>();
    }
    throw FsError("invalid arguments: \"" + std::string(key) + "\" must be text");
}

std::string optional_text_arg(const json& args, std::string_view key) {
    if (!args.is_object() || !args.contains(key) || args[key].is_null()) return {};
    return text_arg(args, key);
}

bool flag_arg(const json& args, std::string_view key) {
    if (!args.is_object() || !args.contains(key) || args[key].is_null()) return false;
    const auto& value = args[key];
    if (!value.is_boolean()) throw FsError("invalid arguments: \"" + std::string(key) + "\" must be true or false");
    return value.get<bool>();
}

void check(std::error_code ec, std::string_view verb, const std::string& path) {
    if (ec) throw FsError("failed to " + std::string(verb) + " " + path + ": " + ec.message());
}

json info_json(const platform::FileInfo& info, bool is_symlink) {
    return {{"size", info.size},
            {"isFile", info.is_file},
            {"isDirectory", info.is_directory},
            {"isSymlink", is_symlink},
            {"mtime", info.mtime_ms},
            {"atime", info.atime_ms},
            {"mode", info.mode},
            {"readonly", (info.mode & 0222) == 0}};
}

// Lines as a text reader sees them: split at "\n" with an optional "\r"
// before it; no empty line after a final line feed.
std::deque<std::string> split_lines(const std::string& text) {
    std::deque<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

}  // namespace

bool FileOperations::has(std::string_view operation) {
    for (const auto name : kOperations) {
        if (name == operation) return true;
    }
    return false;
}

std::string FileOperations::allowed_path(const json& args, std::string_view path_key, std::string_view base_key,
                                         bool follow_last, const manifest::Scope& scope) const {
    const std::string requested = request_path(text_arg(args, path_key), optional_text_arg(args, base_key), roots_);
    std::string resolved = resolve_links(requested, follow_last);
    if (!scope_allows(scope, resolved, roots_)) throw FsError(forbidden_path(resolved));
    return resolved;
}

json FileOperations::run(std::string_view operation, const json& args, const manifest::Scope& scope) {
    // Links at the end are followed when reading or writing contents, as the
    // operating system would; removing and renaming act on a link itself.
    if (operation == "exists") {
        const auto path = allowed_path(args, "path", "baseDir", true, scope);
        platform::FileInfo info;
        return !platform::file_info(path, info);
    }
    if (operation == "mkdir") {
        const bool recursive = flag_arg(args, "recursive");
        const auto path = allowed_path(args, "path", "baseDir", true, scope);
        check(platform::make_directory(path, recursive), "create directory", path);
        return nullptr;
    }
    if (operation == "read_text_file") {
        const auto path = allowed_path(args, "path", "baseDir", true, scope);
        std::string bytes;
        check(platform::read_whole_file(path, bytes), "read", path);
        return bytes_to_utf8_lossy(bytes);
    }
    if (operation == "write_text_file") {
        const std::string contents = text_arg(args, "contents");
        const bool append = flag_arg(args, "append");
        const auto path = allowed_path(args, "path", "baseDir", true, scope);
        check(append ? platform::append_file(path, contents) : platform::replace_file(path, contents), "write", path);
        return nullptr;
    }
    if (operation == "stat") return stat(args, scope);
    if (operation == "rename") {
        const auto from = allowed_path(args, "oldPath", "oldBaseDir", false, scope);
        const auto to = allowed_path(args, "newPath", "newBaseDir", false, scope);
        if (auto ec = platform::rename_path(from, to)) {
            throw FsError("failed to rename " + from + " to " + to + ": " + ec.message());
        }
        return nullptr;
    }
    if (operation == "remove") {
        const bool recursive = flag_arg(args, "recursive");
        const auto path = allowed_path(args, "path", "baseDir", false, scope);
        check(platform::remove_path(path, recursive), "remove", path);
        return nullptr;
    }
    if (operation == "read_dir") {
        const auto path = allowed_path(args, "path", "baseDir", true, scope);
        std::vector<platform::DirEntry> entries;
        check(platform::list_directory(path, entries), "read directory", path);
        json out = json::array();
        for (const auto& e : entries) {
            out.push_back({{"name", e.name}, {"isFile", e.is_file}, {"isDirectory", e.is_directory},
                           {"isSymlink", e.is_symlink}});
        }
        return out;
    }
    if (operation == "read_file") {
        const auto path = allowed_path(args, "path", "baseDir", true, scope);
        std::string bytes;
        check(platform::read_whole_file(path, bytes), "read", path);
        json out = json::array();
        for (const unsigned char byte : bytes) out.push_back(byte);
        return out;
    }
    if (operation == "read_text_file_lines") return open_lines(allowed_path(args, "path", "baseDir", true, scope));
    if (operation == "read_text_file_lines_next") return next_line(args);
    throw FsError("unknown file operation: " + std::string(operation));
}

json FileOperations::stat(const json& args, const manifest::Scope& scope) const {
    const auto entry = allowed_path(args, "path", "baseDir", false, scope);
    platform::FileInfo info;
    check(platform::file_info(entry, info), "stat", entry);
    if (!info.is_symlink) return info_json(info, false);
    // A link is described by its target, which must be reachable too.
    const auto target = allowed_path(args, "path", "baseDir", true, scope);
    check(platform::file_info(target, info), "stat", target);
    return info_json(info, true);
}

json FileOperations::open_lines(const std::string& path) {
    std::string bytes;
    check(platform::read_whole_file(path, bytes), "read", path);
    std::lock_guard guard(readers_mutex_);
    const auto id = ++last_reader_;
    line_readers_[id] = split_lines(bytes_to_utf8_lossy(bytes));
    return {{"rid", id}};
}

json FileOperations::next_line(const json& args) {
    if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_integer() || args["rid"] < 0) {
        throw FsError("invalid arguments: \"rid\" must be a reader number");
    }
    const auto id = args["rid"].get<std::uint64_t>();
    std::lock_guard guard(readers_mutex_);
    const auto found = line_readers_.find(id);
    if (found == line_readers_.end()) throw FsError("unknown line reader: " + std::to_string(id));
    if (found->second.empty()) {
        line_readers_.erase(found);
        return nullptr;  // the end of the file; the reader is gone
    }
    std::string line = std::move(found->second.front());
    found->second.pop_front();
    return line;
}

}  // namespace moravel::services::fs
