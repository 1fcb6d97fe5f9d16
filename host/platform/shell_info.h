#pragma once

#include <string>

namespace moravel::platform {

// The version of the web engine the shell runs on, e.g. "2.50.6".
std::string shell_version();

}  // namespace moravel::platform
