#include "services/fs_service.h"

#include "services/declared_service.h"

namespace moravel::services {

std::unique_ptr<shell::Service> make_fs_service() { return std::make_unique<DeclaredService>("fs"); }

}  // namespace moravel::services
