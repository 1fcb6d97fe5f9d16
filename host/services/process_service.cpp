#include "services/process_service.h"

#include "services/declared_service.h"

namespace moravel::services {

std::unique_ptr<shell::Service> make_process_service() { return std::make_unique<DeclaredService>("process"); }

}  // namespace moravel::services
