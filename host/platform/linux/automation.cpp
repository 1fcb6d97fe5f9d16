/*
 * Lets a test driver open sessions on a WebKit context and gives them views to control. Enabling
 * stores the host's callbacks in one heap object, which every session started on that context then
 * shares.
 */
#include "platform/linux/automation.h"

namespace moravel::platform {
namespace {

struct Sessions {
    AutomationHost host;
    // Kept per context, not per session: once the main view is given out, a later session's first
    // request gets a new view too.
    bool main_view_handed_out = false;
};

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer data) {
    auto* sessions = static_cast<Sessions*>(data);
    // The first browsing context the driver asks for is the real main window.
    if (!sessions->main_view_handed_out) {
        sessions->main_view_handed_out = true;
        return sessions->host.main_view();
    }
    return sessions->host.new_view();
}

void on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* sessions = static_cast<Sessions*>(data);
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "moravel");
    const auto& v = sessions->host.version;
    webkit_application_info_set_version(info, v.major, v.minor, v.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), sessions);
}

}  // namespace

bool automation_built() { return true; }

void enable_automation(WebKitWebContext* context, AutomationHost host) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    // The signal connection owns the Sessions object: its destroy callback deletes it when the
    // handler goes.
    g_signal_connect_data(
        context, "automation-started", G_CALLBACK(on_started), new Sessions{std::move(host)},
        [](gpointer data, GClosure*) { delete static_cast<Sessions*>(data); }, GConnectFlags(0));
}

}  // namespace moravel::platform
