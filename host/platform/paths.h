#pragma once

#include <string>

namespace moravel::platform {

// The per-user application-data folder of this application.
std::string app_data_dir(const std::string& identifier);

// The user's cache folder (restic keeps its cache in "restic" below it).
std::string user_cache_dir();

}  // namespace moravel::platform
