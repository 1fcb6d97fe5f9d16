#include "services/services.h"

#include "services/dialog_service.h"
#include "services/fs_service.h"
#include "services/http_service.h"
#include "services/mount_service.h"
#include "services/opener_service.h"
#include "services/process_service.h"

namespace moravel::services {

void register_host_services(shell::ApplicationBuilder& builder) {
    builder.register_service(make_dialog_service())
        .register_service(make_fs_service())
        .register_service(make_http_service())
        .register_service(make_process_service())
        .register_service(make_opener_service())
        .register_service(make_mount_service());
}

}  // namespace moravel::services
