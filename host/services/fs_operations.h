// The file service's operations, run synchronously on the calling thread.
// The argument forms are documented beside the page's wrapper
// (page/host/fs.ts).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/permissions.h"
#include "services/fs_scope.h"

namespace moravel::services::fs {

class FileOperations {
public:
    explicit FileOperations(FsRoots roots) : roots_(std::move(roots)) {}

    // The operations, in the order the service offers them.
    static std::vector<std::string_view> names();

    // Checks every path against the scope before anything is touched and
    // answers the operation's value; throws FsError with the page's text.
    nlohmann::json run(std::string_view operation, const nlohmann::json& args, const manifest::Scope& scope);

private:
    using Operation = nlohmann::json (*)(FileOperations&, const nlohmann::json&, const manifest::Scope&);
    static const std::vector<std::pair<std::string_view, Operation>>& table();

    // The resolved, allowed path a request names; refused otherwise.
    std::string allowed_path(const nlohmann::json& args, std::string_view path_key, std::string_view base_key,
                             bool follow_last, const manifest::Scope& scope) const;

    nlohmann::json stat(const nlohmann::json& args, const manifest::Scope& scope) const;
    nlohmann::json open_lines(const std::string& path);
    nlohmann::json next_line(const nlohmann::json& args);

    FsRoots roots_;
    std::mutex readers_mutex_;
    std::map<std::uint64_t, std::deque<std::string>> line_readers_;
    std::uint64_t last_reader_ = 0;
};

}  // namespace moravel::services::fs
