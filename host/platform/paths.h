#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace moravel::platform {

// The per-user application-data folder of this application.
std::string app_data_dir(const std::string& identifier);

// The user's cache folder (restic keeps its cache in "restic" below it).
std::string user_cache_dir();

// The absolute folder behind a base-directory name ("appData", "cache", ...)
// for this application; none for an unknown name or a folder the system does
// not define.
std::optional<std::string> base_directory(std::string_view name, const std::string& identifier);

}  // namespace moravel::platform
