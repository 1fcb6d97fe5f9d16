#include "services/rclone_remotes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "services/path_ops.h"

namespace moravel::services {
namespace {

using nlohmann::json;

// Chains longer than this are taken for a loop.
constexpr int kMaxDepth = 32;

// Back ends that keep their data away from the local disk: rclone's own,
// and those the catalogue names that this rclone may not have.
constexpr std::string_view kRemoteTypes[] = {
    "acd",        "azureblob",  "b2",           "box",         "drive",
    "dropbox",    "fichier",    "filefabric",   "ftp",         "gcs",
    "gphotos",    "hdfs",       "hidrive",      "http",        "internetarchive",
    "jottacloud", "koofr",      "linkbox",      "mailru",      "mega",
    "memory",     "netstorage", "onedrive",     "opendrive",   "oracleobjectstorage",
    "pcloud",     "pikpak",     "premiumizeme", "protondrive", "putio",
    "qingstor",   "quatrix",    "s3",           "seafile",     "sftp",
    "sharefile",  "sia",        "smb",          "storj",       "sugarsync",
    "swift",      "tardigrade", "ulozto",       "uptobox",     "webdav",
    "yandex",     "zoho"};

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
    return out;
}

bool is_name_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '.' ||
           c == '-' || c == ' ';
}

// The path below a remote's root as rclone joins it: ".." never climbs above
// the root, and "", "." and doubled slashes go.
std::string below_root(std::string_view path) { return path_ops::resolve({"/" + std::string(path)}, "/").substr(1); }

// A wrapped remote's root joined with a path below the wrapper's root.
std::string join_root(const std::string& root, std::string_view path) {
    const auto below = below_root(path);
    if (below.empty()) return root;
    if (root.empty() || root.back() == ':' || root.back() == '/') return root + below;
    return root + "/" + below;
}

// Splits a list of places separated by spaces; a place in double quotes may
// hold spaces.
std::vector<std::string> split_upstreams(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false, any = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) out.push_back(current);
            current.clear();
            any = false;
        } else {
            current.push_back(c);
            any = true;
        }
    }
    if (any) out.push_back(current);
    return out;
}

class Resolver {
public:
    explicit Resolver(const RemoteConfig& config) : config_(config) {}

    // Reads `spec` as rclone does: the word up to its first "," or ":" is a
    // remote's name, unless it holds a "/" (then, like a word without either,
    // it is a local path); a "," brings settings given on the spot and a
    // leading ":" a remote made on the spot, which are not followed.
    void place(std::string_view spec, int depth) {
        if (reach.unresolved) return;
        if (depth > kMaxDepth) return fail("its remotes wrap each other without end");
        const auto end = spec.find_first_of(",:");
        if (end == std::string_view::npos || spec.substr(0, end).find('/') != std::string_view::npos) {
            reach.paths.emplace_back(spec);
            return;
        }
        const auto head = spec.substr(0, end);
        if (head.empty() || spec[end] == ',') {
            return fail(head.empty() ? "it names a remote by its settings rather than by its name"
                                     : "it names the remote " + quoted(head) + " with settings of its own");
        }
        if (!std::all_of(head.begin(), head.end(), is_name_char)) {
            return fail("it names the remote " + quoted(head) + ", which is no name rclone takes");
        }
        remote(std::string(head), spec.substr(end + 1), depth);
    }

    std::optional<std::string> type_of(const std::string& name) const { return setting(name, "", "type"); }

    LocalReach reach;

private:
    static std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

    static bool is_remote_type(std::string_view type) {
        return std::find(std::begin(kRemoteTypes), std::end(kRemoteTypes), type) != std::end(kRemoteTypes);
    }

    void fail(std::string why) {
        if (!reach.unresolved) reach.unresolved = std::move(why);
    }

    std::optional<std::string> env(const std::string& name) const {
        if (config_.getenv) return config_.getenv(name);
        // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing changes the environment while the host runs
        const char* value = std::getenv(name.c_str());
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }

    // A remote's setting as rclone takes it: the remote's own environment
    // entry, then its type's, then the file.
    std::optional<std::string> setting(const std::string& name, const std::string& type, const std::string& key) const {
        if (auto value = env("RCLONE_CONFIG_" + upper(name) + "_" + upper(key))) return value;
        if (key != "type" && !type.empty()) {
            if (auto value = env("RCLONE_" + upper(type) + "_" + upper(key))) return value;
        }
        const auto section = config_.sections.find(name);
        if (section == config_.sections.end() || !section->is_object()) return std::nullopt;
        const auto value = section->find(key);
        if (value == section->end() || !value->is_string()) return std::nullopt;
        return value->get<std::string>();
    }

    void remote(const std::string& name, std::string_view path, int depth) {
        if (config_.failure) return fail("rclone's configuration could not be read: " + *config_.failure);
        const auto type = setting(name, "", "type");
        if (!type) return fail("rclone's configuration has no remote " + quoted(name));
        const auto wrapped = [&](const char* key) -> std::optional<std::string> {
            auto target = setting(name, *type, key);
            if (!target || target->empty()) {
                fail("the remote " + quoted(name) + " has no " + key + " to follow");
                return std::nullopt;
            }
            return target;
        };
        if (*type == "local") {
            reach.paths.emplace_back(path);
        } else if (*type == "alias" || *type == "chunker" || *type == "compress" || *type == "hasher") {
            if (auto target = wrapped("remote")) place(join_root(*target, path), depth + 1);
        } else if (*type == "cache") {
            if (auto target = wrapped("remote")) place(join_root(*target, path), depth + 1);
            // It also keeps its chunks, its database and the files still to
            // upload in local folders of its own, each under the remote's name.
            for (const char* key : {"chunk_path", "db_path", "tmp_upload_path"}) {
                if (auto folder = setting(name, *type, key); folder && !folder->empty())
                    local_folder(name, key, *folder);
            }
        } else if (*type == "crypt") {
            // Names below the root are encrypted: anywhere below the wrapped root.
            if (auto target = wrapped("remote")) place(*target, depth + 1);
        } else if (*type == "union") {
            if (auto upstreams = wrapped("upstreams")) {
                for (auto upstream : split_upstreams(*upstreams)) {
                    // A trailing ":ro" upstream is never written; ":nc" and ":writeback" are.
                    if (upstream.ends_with(":ro")) continue;
                    for (const char* tag : {":nc", ":writeback"}) {
                        if (upstream.ends_with(tag)) upstream.resize(upstream.size() - std::string_view(tag).size());
                    }
                    place(join_root(upstream, path), depth + 1);
                }
            }
        } else if (*type == "combine") {
            if (auto upstreams = wrapped("upstreams")) combine(split_upstreams(*upstreams), path, depth);
        } else if (!is_remote_type(*type)) {
            fail("rclone's remote " + quoted(name) + " has the type " + quoted(*type) +
                 ", which this application cannot follow");
        }
    }

    // A folder setting counts where it plainly is: an absolute path that
    // nothing expands; any other could be anywhere.
    void local_folder(const std::string& name, const char* key, const std::string& folder) {
        if (folder.front() != '/' || folder.find_first_of("$~%") != std::string::npos) {
            return fail("the remote " + quoted(name) + " keeps files at " + quoted(folder) + " (its " + key +
                        "), which is no plain absolute path");
        }
        reach.paths.push_back(folder);
        reach.paths.push_back(folder + "/" + name);
    }

    // "dir=remote:path" upstreams: the first folder of the path picks one;
    // the root, or a folder that picks none, counts as all of them.
    void combine(const std::vector<std::string>& upstreams, std::string_view path, int depth) {
        const auto below = below_root(path);
        const auto slash = below.find('/');
        const auto first = below.substr(0, slash);
        const auto rest = slash == std::string::npos ? std::string() : below.substr(slash + 1);
        std::vector<std::pair<std::string, std::string>> parsed;
        for (const auto& upstream : upstreams) {
            const auto eq = upstream.find('=');
            if (eq == std::string::npos) return fail("a combined remote names an upstream without its folder");
            parsed.emplace_back(upstream.substr(0, eq), upstream.substr(eq + 1));
        }
        for (const auto& [dir, target] : parsed) {
            if (!first.empty() && dir == first) return place(join_root(target, rest), depth + 1);
        }
        for (const auto& [dir, target] : parsed) place(target, depth + 1);
    }

    const RemoteConfig& config_;
};

}  // namespace

LocalReach local_reach(const RemoteConfig& config, std::string_view remote_path) {
    Resolver resolver(config);
    resolver.place(remote_path, 0);
    return std::move(resolver.reach);
}

std::optional<std::string> remote_type(const RemoteConfig& config, std::string_view name) {
    if (config.failure) return std::nullopt;
    return Resolver(config).type_of(std::string(name));
}

RemoteConfig parse_config_dump(std::string_view text) {
    RemoteConfig config;
    // An empty configuration prints nothing.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return config;
    auto parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        config.failure = "its dump is not a JSON object";
        return config;
    }
    config.sections = std::move(parsed);
    config.any_token = std::any_of(config.sections.begin(), config.sections.end(), [](const json& section) {
        if (!section.is_object()) return false;
        const auto token = section.find("token");
        return token != section.end() && token->is_string() && !token->get<std::string>().empty();
    });
    return config;
}

std::optional<std::string> config_file_state(const std::string& config_file) {
    struct stat info {};
    if (::stat(config_file.c_str(), &info) != 0) return std::nullopt;
    std::string key = config_file;
    for (const auto number : {static_cast<long long>(info.st_dev), static_cast<long long>(info.st_ino),
                              static_cast<long long>(info.st_size), static_cast<long long>(info.st_mtim.tv_sec),
                              static_cast<long long>(info.st_mtim.tv_nsec), static_cast<long long>(info.st_ctim.tv_sec),
                              static_cast<long long>(info.st_ctim.tv_nsec)}) {
        key += ":" + std::to_string(number);
    }
    return key;
}

std::shared_ptr<const RemoteConfig> RemoteConfigCache::get(const std::string& config_file) {
    auto key = config_file_state(config_file).value_or(config_file);
    std::lock_guard lock(mutex_);
    settle_locked();
    // A failed read is tried again at the next run.
    if (!cached_ || key != key_ || cached_->failure) {
        cached_ = std::make_shared<const RemoteConfig>(dump_(config_file));
        key_ = std::move(key);
    }
    return cached_;
}

void RemoteConfigCache::offer(const std::string& config_file, const std::string& before, std::string text) {
    if (config_file_state(config_file) != before) return;
    std::lock_guard lock(mutex_);
    // The same answer is kept already.
    if (cached_ && !cached_->failure && key_ == before) return;
    offered_key_ = before;
    offered_ = std::move(text);
}

void RemoteConfigCache::settle() {
    std::lock_guard lock(mutex_);
    settle_locked();
}

void RemoteConfigCache::settle_locked() {
    if (!offered_) return;
    cached_ = std::make_shared<const RemoteConfig>(parse_config_dump(*offered_));
    key_ = std::move(offered_key_);
    offered_.reset();
}

}  // namespace moravel::services
