#include "services/opener_service.h"

#include "services/declared_service.h"

namespace moravel::services {

std::unique_ptr<shell::Service> make_opener_service() { return std::make_unique<DeclaredService>("opener"); }

}  // namespace moravel::services
