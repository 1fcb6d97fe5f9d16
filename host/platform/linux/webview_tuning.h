// How the GTK shell sets up its web views for a quick first screen and a
// small footprint on the machine at hand.
#pragma once

#include <webkit2/webkit2.h>

namespace moravel::platform {

// Whether the web view can render with a GPU here: a DRM render node that
// this user may open, and no request for software GL.
bool gpu_rendering_available();

// Applies the app's settings to a new web view.
void tune_web_view(WebKitWebView* view);

}  // namespace moravel::platform
