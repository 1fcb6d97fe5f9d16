#include "platform/linux/webview_tuning.h"

#include "platform/linux/automation.h"

#include <unistd.h>

#include <cstring>
#include <string>

namespace moravel::platform {

bool gpu_rendering_available() {
    const char* software = g_getenv("LIBGL_ALWAYS_SOFTWARE");
    if (software != nullptr && *software != '\0' && std::strcmp(software, "0") != 0 &&
        g_ascii_strcasecmp(software, "false") != 0) {
        return false;
    }
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (dir == nullptr) return false;
    bool found = false;
    while (const char* name = g_dir_read_name(dir)) {
        if (!g_str_has_prefix(name, "renderD")) continue;
        const std::string path = std::string("/dev/dri/") + name;
        if (::access(path.c_str(), R_OK | W_OK) == 0) {
            found = true;
            break;
        }
    }
    g_dir_close(dir);
    return found;
}

void tune_web_view(WebKitWebView* view) {
    // The test driver's screenshots never complete without compositing, so
    // the test build keeps the web view's own choice.
    if (automation_built()) return;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Without a GPU, composited rendering runs through Mesa's software
    // rasteriser: at every start it costs about a second of CPU and some
    // 90 MiB over painting without layers, and shows the page later.
    if (!gpu_rendering_available()) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
}

}  // namespace moravel::platform
