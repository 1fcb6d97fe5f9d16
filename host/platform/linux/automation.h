// The hooks a test driver uses to control the real window. Only the test
// build links automation.cpp; the shipped one links automation_off.cpp.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "manifest/manifest.h"

namespace moravel::platform {

struct AutomationHost {
    manifest::SemVer version;
    // The view of the main window, handed to the driver's first session.
    std::function<WebKitWebView*()> main_view;
    // A new view in a window of its own, for any further browsing context.
    std::function<WebKitWebView*()> new_view;
};

// Whether this build lets a driver control its views.
bool automation_built();

// Lets a driver start sessions on the context.
void enable_automation(WebKitWebContext* context, AutomationHost host);

}  // namespace moravel::platform
