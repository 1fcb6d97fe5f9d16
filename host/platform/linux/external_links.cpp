// The hook for links that leave the page, and the web engine's version.
#include <utility>

#include "platform/linux/page_hooks.h"

namespace moravel::platform {
namespace {

LinkOpener link_opener;  // main thread only

}  // namespace

void set_external_link_opener(LinkOpener opener) { link_opener = std::move(opener); }

bool take_external_link(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (!link_opener) return false;
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return false;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // Links the user followed only: a script's window.open or location change is no link.
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return false;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr) return false;
    const bool ctrl_or_shift =
        (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
    if (!link_opener(uri, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, ctrl_or_shift)) return false;
    webkit_policy_decision_ignore(decision);
    return true;
}

std::string engine_version() {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

}  // namespace moravel::platform
