// Handing URLs and paths to the desktop: the default handler and the file
// manager. Call on the main thread; each callback runs once, on the main
// thread, with an error text or none.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace moravel::platform {

using OpenDone = std::function<void(std::optional<std::string> error)>;

// Launches the default handler of the URI's scheme or type; no shell.
void open_in_default_handler(const std::string& uri, OpenDone done);

// Asks the file manager over the session bus to show the path selected; when
// none answers in time, opens the folder that contains it instead.
void reveal_in_file_manager(const std::string& path, OpenDone done);

}  // namespace moravel::platform
