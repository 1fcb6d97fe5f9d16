// Requests to end the application that come from outside it (a logout, a
// shutdown, `kill`, Ctrl+C in a terminal): the first takes the same path as
// closing the window, with its bounds, and the application ends as a closed
// window does; one that comes while that path runs ends the process at once.
#pragma once

#include <atomic>
#include <string>

namespace moravel::shell {

struct EndDecision {
    // Take the window's close path (it does nothing when it runs already).
    bool close = false;
    // End the process now, with this exit code.
    bool end_now = false;
    int exit_code = 0;
    // One line for standard error.
    std::string note;
};

// Safe from any thread.
class EndRequests {
public:
    EndDecision on_signal(int signal_number);

private:
    std::atomic<int> heard_{0};
};

// The exit code of a process ended by a signal, as shells report it.
inline constexpr int exit_code_for_signal(int signal_number) { return 128 + signal_number; }

}  // namespace moravel::shell
