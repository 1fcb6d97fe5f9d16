// Files under the application-data folder and restic's cache folder.
#pragma once

#include <memory>

#include "shell/application.h"

namespace moravel::services {

std::unique_ptr<shell::Service> make_fs_service();

}  // namespace moravel::services
