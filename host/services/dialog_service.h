// Native dialogs: the open dialog; alert and confirm as message boxes.
#pragma once

#include <memory>

#include "shell/application.h"

namespace moravel::services {

std::unique_ptr<shell::Service> make_dialog_service();

}  // namespace moravel::services
