#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace moravel::platform {

// Runs body on a new thread with the given stack size and name, and waits for
// it. Returns the system's error text when the thread cannot be started.
std::optional<std::string> run_on_thread_and_join(std::size_t stack_bytes, const char* name,
                                                  std::function<void()> body);

}  // namespace moravel::platform
