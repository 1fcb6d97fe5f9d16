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

const std::vector<std::string_view>& unbuilt_operations() {
    // The one window is the shell's to manage, not the page's; files are
    // opened through the opener, never by process|open.
    static const std::vector<std::string_view> unbuilt = {
        "event|*", "image|*", "menu|*", "resources|*", "tray|*", "webview|*", "window|*", "process|open",
    };
    return unbuilt;
}

}  // namespace moravel::services
