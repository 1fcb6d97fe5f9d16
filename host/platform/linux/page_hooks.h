// The GTK/WebKit backend's desktop: native dialogs, the page's script-dialog
// and link hooks, and what the shell wires into its window and web views so
// that they take effect. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/desktop.h"

namespace moravel::platform {

using shell::FileDialogOptions;
using shell::FileFilter;
using shell::LinkOpener;
using shell::MessageButtons;
using shell::MessageKind;
using shell::MessageOptions;

void show_file_dialog(const FileDialogOptions& options, std::function<void(std::vector<std::string>)> done);
void show_message_box(const MessageOptions& options, std::function<void(bool)> done);
void route_script_dialogs_to_message_boxes(bool on);
void set_external_link_opener(LinkOpener opener);
std::string engine_version();

// The window that dialogs are modal to.
void set_main_window(GtkWindow* window);

// Connects the script-dialog hook on a new web view.
void connect_page_hooks(WebKitWebView* view);

// For a navigation decision: when it is a link that leaves for the default
// handler, hands it over, ignores the navigation and answers true.
bool take_external_link(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

}  // namespace moravel::platform
