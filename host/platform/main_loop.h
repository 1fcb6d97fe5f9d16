// Hand-off of work to the main loop from any thread.
#pragma once

#include <cstdint>
#include <functional>

namespace moravel::platform {

// Records the calling thread as the main loop's thread.
void bind_main_loop();

// Runs fn on the main loop's thread: at once when called there, otherwise on
// a later turn of the loop. Calls made from one thread run in their order.
void run_on_main(std::function<void()> fn);

// Always queues fn for a later turn of the main loop, also from the main
// thread; used to gather work done in one turn into one.
void queue_on_main(std::function<void()> fn);

// Main thread, once the loop has ended: releases what is still queued
// without running it. Answers how many there were.
std::size_t discard_queued_on_main();

// Milliseconds since the process started.
std::int64_t milliseconds_since_start();

}  // namespace moravel::platform
