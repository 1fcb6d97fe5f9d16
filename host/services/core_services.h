// The shell's core operations: paths and application facts. They need no
// declaration; the shell adds them itself.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "shell/application.h"

namespace moravel::services {

std::unique_ptr<shell::Service> make_app_service();
std::unique_ptr<shell::Service> make_path_service();
// Both, after the declared services.
void register_core_services(shell::ApplicationBuilder& builder);

// The absolute folder behind a base-directory name ("appData", "cache", ...)
// for this application; none for an unknown name or a folder the system does
// not define.
std::optional<std::string> base_directory(std::string_view name, const std::string& identifier);

}  // namespace moravel::services
