#include "services/core_services.h"

#include "services/declared_service.h"

namespace moravel::services {

std::unique_ptr<shell::Service> make_app_service() { return std::make_unique<DeclaredService>("app"); }
std::unique_ptr<shell::Service> make_path_service() { return std::make_unique<DeclaredService>("path"); }

}  // namespace moravel::services
