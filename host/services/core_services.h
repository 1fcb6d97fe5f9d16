// The shell's core operations: paths and application facts. They need no
// declaration; the shell adds them itself.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/paths.h"
#include "shell/application.h"

namespace moravel::services {

std::unique_ptr<shell::Service> make_app_service();
std::unique_ptr<shell::Service> make_path_service();
// Both, after the declared services.
void register_core_services(shell::ApplicationBuilder& builder);

using platform::base_directory;

}  // namespace moravel::services
