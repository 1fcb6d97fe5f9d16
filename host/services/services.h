// The host services the page calls, declared in the order the shell sets
// them up.
#pragma once

#include "shell/application.h"

namespace moravel::services {

// Native dialogs, files, HTTP client, child processes, opener (links on).
void register_host_services(shell::ApplicationBuilder& builder);

}  // namespace moravel::services
