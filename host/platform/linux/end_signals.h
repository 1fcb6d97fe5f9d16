// SIGTERM, SIGINT and SIGHUP for the GTK shell.
#pragma once

#include <functional>

namespace moravel::platform {

// From now until the process ends, SIGTERM, SIGINT and SIGHUP ask for the
// window's close: `close` runs on the main loop. One more while that close
// runs ends the process at once. The signals are taken by GLib's signal
// sources on a thread of their own, so that one is heard also while the main
// thread waits at the end (for uploads, for workers). A signal the process
// was started to ignore (nohup, a background job) stays ignored.
void hear_end_signals(std::function<void()> close);

}  // namespace moravel::platform
