/*
 * Runs the page's file operations by name against the disk. run looks the name up in a static
 * table and calls the entry, which reads its arguments, turns a named path into a resolved one
 * through allowed_path and only then calls the platform layer. Failures leave as FsError, argument
 * errors included. Line reading is the one part with state: a first call loads the file and
 * returns a reader number, and later calls take lines from that reader under a mutex.
 */
#include "services/fs_operations.h"

#include <array>

#include "binary_dir.h"
#include "platform/file_io.h"
#include "services/call_args.h"

namespace moravel::services::fs {
namespace {

using nlohmann::json;

std::string text_arg(const json& args, std::string_view key) { return CallArgs::with_quoted_names(args).text(key); }

std::string optional_text_arg(const json& args, std::string_view key) {
    return CallArgs::with_quoted_names(args).optional_text(key).value_or("");
}

bool flag_arg(const json& args, std::string_view key) { return CallArgs::with_quoted_names(args).flag(key, false); }

void check(std::error_code ec, std::string_view verb, const std::string& path) {
    if (ec) throw FsError("failed to " + std::string(verb) + " " + path + ": " + ec.message());
}

// is_symlink is passed separately because for a link info describes the target. readonly means
// that no write bit is set for owner, group or others: 0444 & 0222 is 0, so true; 0644 & 0222 is
// 0200, so false.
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
    // For "a\r\nb\n" the first pass ends at 2 and keeps "a", the second ends at 4 and keeps "b";
    // start is then 5, the size, and the loop stops without an empty third line. Empty text gives
    // no lines.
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

// Builds an absolute path, resolves its links and checks the result against the scope. Callers
// must use the returned string and not the argument, since that is the location the scope was
// tested on. With follow_last false a link in the last position stays unresolved, so the link
// itself is checked and acted on.
std::string FileOperations::allowed_path(const json& args, std::string_view path_key, std::string_view base_key,
                                         bool follow_last, const manifest::Scope& scope) const {
    const std::string requested = request_path(text_arg(args, path_key), optional_text_arg(args, base_key), roots_);
    std::string resolved = resolve_links(requested, follow_last);
    if (!scope_allows(scope, resolved, roots_)) throw FsError(forbidden_path(resolved));
    return resolved;
}

// Entries are captureless lambdas stored as plain function pointers, hence the explicit self. The
// order of the rows is the order names returns.
const std::vector<std::pair<std::string_view, FileOperations::Operation>>& FileOperations::table() {
    using Scope = manifest::Scope;
    // Links at the end are followed when reading or writing contents, as the
    // operating system would; removing and renaming act on a link itself.
    static const std::vector<std::pair<std::string_view, Operation>> operations = {
        {"exists",
         [](FileOperations& self, const json& args, const Scope& scope) -> json {
             const auto path = self.allowed_path(args, "path", "baseDir", true, scope);
             platform::FileInfo info;
             // An empty error code converts to false, so success reads as true; a failure of
             // file_info, whatever its cause, reads as false.
             return !platform::file_info(path, info);
         }},
        {"mkdir",
         [](FileOperations& self, const json& args, const Scope& scope) -> json {
             const bool recursive = flag_arg(args, "recursive");
             const auto path = self.allowed_path(args, "path", "baseDir", true, scope);
             check(platform::make_directory(path, recursive), "create directory", path);
             return nullptr;
         }},
        {"read_text_file",
         [](FileOperations& self, const json& args, const Scope& scope) -> json {
             const auto path = self.allowed_path(args, "path", "baseDir", true, scope);
             std::string bytes;
             check(platform::read_whole_file(path, bytes), "read", path);
             return bytes_to_utf8_lossy(bytes);
         }},
        {"write_text_file",
         [](FileOperations& self, const json& args, const Scope& scope) -> json {
             const std::string contents = text_arg(args, "contents");
             const bool append = flag_arg(args, "append");
             const auto path = self.allowed_path(args, "path", "baseDir", true, scope);
             check(append ? platform::append_file(path, contents) : platform::replace_file(path, contents), "write",
                   path);
             return nullptr;
         }},
        {"stat", [](FileOperations& self, const json& args, const Scope& scope) { return self.stat(args, scope); }},
        {"rename",
         [](FileOperations& self, const json& args, const Scope& scope) -> json {
             // Both ends must be allowed before the rename starts, each with its own base
             // directory key.
             const auto from = self.allowed_path(args, "oldPath", "oldBaseDir", false, scope);
             const auto to = self.allowed_path(args, "newPath", "newBaseDir", false, scope);
             if (auto ec = platform::rename_path(from, to)) {
                 throw FsError("failed to rename " + from + " to " + to + ": " + ec.message());
             }
             return nullptr;
         }},
        {"remove",
         [](FileOperations& self, const json& args, const Scope& scope) -> json {
             const bool recursive = flag_arg(args, "recursive");
             const auto path = self.allowed_path(args, "path", "baseDir", false, scope);
             check(platform::remove_path(path, recursive), "remove", path);
             return nullptr;
         }},
        {"read_dir",
         [](FileOperations& self, const json& args, const Scope& scope) -> json {
             const auto path = self.allowed_path(args, "path", "baseDir", true, scope);
             std::vector<platform::DirEntry> entries;
             check(platform::list_directory(path, entries), "read directory", path);
             json out = json::array();
             for (const auto& e : entries) {
                 out.push_back({{"name", e.name},
                                {"isFile", e.is_file},
                                {"isDirectory", e.is_directory},
                                {"isSymlink", e.is_symlink}});
             }
             return out;
         }},
        {"read_file",
         [](FileOperations& self, const json& args, const Scope& scope) -> json {
             const auto path = self.allowed_path(args, "path", "baseDir", true, scope);
             std::string bytes;
             check(platform::read_whole_file(path, bytes), "read", path);
             json out = json::array();
             // The bytes go out as numbers from 0 to 255; with a plain char, values from 128 up
             // would turn negative where char is signed.
             for (const unsigned char byte : bytes) out.push_back(byte);
             return out;
         }},
        {"read_text_file_lines",
         [](FileOperations& self, const json& args, const Scope& scope) {
             return self.open_lines(self.allowed_path(args, "path", "baseDir", true, scope));
         }},
        {"read_text_file_lines_next",
         [](FileOperations& self, const json& args, const Scope&) { return self.next_line(args); }},
    };
    return operations;
}

std::vector<std::string_view> FileOperations::names() {
    std::vector<std::string_view> out;
    for (const auto& [name, operation] : table()) out.push_back(name);
    return out;
}

json FileOperations::run(std::string_view operation, const json& args, const manifest::Scope& scope) {
    for (const auto& [name, run_operation] : table()) {
        if (name != operation) continue;
        // Argument errors are rethrown as FsError so that callers have one type to catch; an
        // FsError from the operation passes through unchanged.
        try {
            return run_operation(*this, args, scope);
        } catch (const ArgsError& error) {
            throw FsError(error.what());
        }
    }
    throw FsError("unknown file operation: " + std::string(operation));
}

// Looks at the entry itself first, without following a link at the end. For a link both its own
// place and its target must be allowed, and the figures returned are the target's, with isSymlink
// true; a dangling link therefore fails instead of being described.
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

// Reads the file before taking the lock, so slow disk access does not hold up other readers.
// Numbers start at 1 and rise, so a finished reader's number is not handed out again. The lines
// are a snapshot: later changes to the file do not show.
json FileOperations::open_lines(const std::string& path) {
    std::string bytes;
    check(platform::read_whole_file(path, bytes), "read", path);
    std::lock_guard guard(readers_mutex_);
    const auto id = ++last_reader_;
    line_readers_[id] = split_lines(bytes_to_utf8_lossy(bytes));
    return {{"rid", id}};
}

json FileOperations::next_line(const json& args) {
    // contains comes before the [] access, because on a const object nlohmann's operator[] needs
    // an existing key. Negative numbers are refused before the conversion to unsigned, where they
    // would become huge.
    if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_integer() || args["rid"] < 0) {
        throw FsError("invalid arguments: \"rid\" must be a reader number");
    }
    const auto id = args["rid"].get<std::uint64_t>();
    std::lock_guard guard(readers_mutex_);
    const auto found = line_readers_.find(id);
    if (found == line_readers_.end()) throw FsError("unknown line reader: " + std::to_string(id));
    // The reader outlives its last line by one call: a file of two lines answers twice with text,
    // then with null, and a fourth call finds the reader unknown.
    if (found->second.empty()) {
        line_readers_.erase(found);
        return nullptr;  // the end of the file; the reader is gone
    }
    std::string line = std::move(found->second.front());
    found->second.pop_front();
    return line;
}

}  // namespace moravel::services::fs
