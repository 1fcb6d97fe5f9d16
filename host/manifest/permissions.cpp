#include "manifest/permissions.h"

namespace moravel::manifest {

PermissionSet build_permission_set() { return {}; }

OperationCheck check_operation(const PermissionSet&, std::string_view command, const CallerInfo&) {
    return {"Command " + std::string(command) + " not allowed by ACL", {}};
}

}  // namespace moravel::manifest
