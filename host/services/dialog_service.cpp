#include "services/dialog_service.h"

#include "services/declared_service.h"

namespace moravel::services {

std::unique_ptr<shell::Service> make_dialog_service() { return std::make_unique<DeclaredService>("dialog"); }

}  // namespace moravel::services
