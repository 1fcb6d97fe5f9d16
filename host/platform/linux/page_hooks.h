// What the GTK/WebKit shell wires into its window and web views so that the
// services' page hooks (script dialogs, external links) take effect.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace moravel::platform {

// The window that dialogs are modal to.
void set_main_window(GtkWindow* window);

// Connects the script-dialog hook on a new web view.
void connect_page_hooks(WebKitWebView* view);

// For a navigation decision: when it is a link that leaves for the default
// handler, hands it over, ignores the navigation and answers true.
bool take_external_link(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

}  // namespace moravel::platform
