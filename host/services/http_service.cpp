#include "services/http_service.h"

#include "services/declared_service.h"

namespace moravel::services {

std::unique_ptr<shell::Service> make_http_service() { return std::make_unique<DeclaredService>("http"); }

}  // namespace moravel::services
