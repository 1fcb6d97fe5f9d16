// HTTP requests within the URL scope; bodies streamed to the page.
#pragma once

#include <memory>

#include "shell/application.h"

namespace moravel::services {

std::unique_ptr<shell::Service> make_http_service();

}  // namespace moravel::services
