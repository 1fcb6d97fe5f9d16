// The companion tools as children: run to completion, spawn, kill.
#pragma once

#include <memory>

#include "shell/application.h"

namespace moravel::services {

std::unique_ptr<shell::Service> make_process_service();

}  // namespace moravel::services
