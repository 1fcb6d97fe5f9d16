// The host services the page calls, declared in the order the shell sets
// them up.
#pragma once

#include <string_view>
#include <vector>

#include "shell/application.h"

namespace moravel::services {

// Native dialogs, files, HTTP client, child processes, opener (links on).
void register_host_services(shell::ApplicationBuilder& builder);

// Granted operations that are deliberately not built, as "<service>|*" for a
// whole part of the shell or "<service>|<operation>". The page gets "Command
// ... not found" for each.
const std::vector<std::string_view>& unbuilt_operations();

}  // namespace moravel::services
