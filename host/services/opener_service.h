// Opening URLs in the default handler and revealing paths.
#pragma once

#include <memory>

#include "shell/application.h"

namespace moravel::services {

std::unique_ptr<shell::Service> make_opener_service();

}  // namespace moravel::services
