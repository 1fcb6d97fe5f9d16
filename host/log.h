// Diagnostic records on stderr. Debug records appear only when the
// environment variable MORAVEL_LOG is "debug".
#pragma once

#include <string_view>

namespace moravel {

bool debug_log_enabled();
void log_debug(std::string_view message);

}  // namespace moravel
