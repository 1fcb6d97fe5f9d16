// Where a place named through rclone's remotes ends on the local disk: a
// remote path followed, as rclone follows it, through the remotes of the
// user's configuration (as `rclone config dump` gives them, with the
// RCLONE_CONFIG_<NAME>_<KEY> and RCLONE_<TYPE>_<KEY> entries of the
// environment the tools inherit, which rclone puts before the file) down to
// the local folders where the chain ends.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace moravel::services {

// The remotes of one configuration file.
struct RemoteConfig {
    nlohmann::json sections = nlohmann::json::object();  // the dump: name -> {key: value}
    // Why the configuration could not be read; every remote is then unknown.
    std::optional<std::string> failure;
    // Reads an environment entry; nothing when it is not set. Empty: the
    // process's own environment, which the tools inherit.
    std::function<std::optional<std::string>(const std::string&)> getenv;
    // Whether a remote keeps a token that rclone refreshes; set by
    // `parse_config_dump`, so that no run scans the sections for it.
    bool any_token = false;
};

// The local places a remote path may reach.
struct LocalReach {
    // Local paths (absolute, or relative to the tool's working folder) that
    // the remote path writes at or below.
    std::vector<std::string> paths;
    // Set when the chain cannot be followed (an unknown type, a remote given
    // with settings on the spot, a wrapping without its remote, a folder
    // setting that is no plain absolute path): it then
    // counts as reaching the disk anywhere. The text says why.
    std::optional<std::string> unresolved;
};

// `remote_path` is "name:path" as rclone reads it on a command line.
LocalReach local_reach(const RemoteConfig& config, std::string_view remote_path);

// The state of the configuration file that an answer belongs to: its path
// with its identity, size and times. Nothing when it cannot be read.
std::optional<std::string> config_file_state(const std::string& config_file);

// The type of the remote `name` as rclone reads it (its environment entry,
// then the file); nothing when there is no such remote or the configuration
// could not be read.
std::optional<std::string> remote_type(const RemoteConfig& config, std::string_view name);

// The remotes of the configuration file, read again only when the file has
// changed (its identity, size or times); `dump` reads them (the text that
// `rclone config dump` prints, or the failure). The answer is shared and
// never changed: a run reads it without copying it.
class RemoteConfigCache {
public:
    using Dump = std::function<RemoteConfig(const std::string& config_file)>;
    explicit RemoteConfigCache(Dump dump) : dump_(std::move(dump)) {}

    std::shared_ptr<const RemoteConfig> get(const std::string& config_file);

    // The output of another `rclone config dump` of the file that ended with
    // code 0 (the page's own), taken as the answer when the file's state is
    // still `before`, the one it had before that run began; a file that
    // changed meanwhile leaves the cache as it was. Cheap: the text is read
    // by the next `settle` or `get`.
    void offer(const std::string& config_file, const std::string& before, std::string text);
    // Reads the offered text, when one waits.
    void settle();

private:
    void settle_locked();

    Dump dump_;
    std::mutex mutex_;
    std::string key_;
    std::shared_ptr<const RemoteConfig> cached_;
    std::string offered_key_;
    std::optional<std::string> offered_;
};

// The text of `rclone config dump` read into a configuration.
RemoteConfig parse_config_dump(std::string_view text);

}  // namespace moravel::services
