#include "platform/linux/main_loop.h"

#include <glib.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace moravel::platform {
namespace {

std::thread::id main_thread_id;

gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    delete fn;
    return G_SOURCE_REMOVE;
}

}  // namespace

void bind_main_loop() { main_thread_id = std::this_thread::get_id(); }

void run_on_main(std::function<void()> fn) {
    if (std::this_thread::get_id() == main_thread_id) {
        fn();
        return;
    }
    queue_on_main(std::move(fn));
}

void queue_on_main(std::function<void()> fn) {
    // Idle sources of one priority run in the order they were added.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), nullptr);
}

std::int64_t milliseconds_since_start() {
    // Field 22 of /proc/self/stat: start time in clock ticks after boot.
    std::ifstream stat("/proc/self/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = content.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(content.substr(close + 2));
    std::string field;
    long long start_ticks = -1;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
        if (i == 22) start_ticks = std::stoll(field);
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const long ticks = sysconf(_SC_CLK_TCK);
    const std::int64_t now_ms = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return now_ms - start_ticks * 1000 / ticks;
}

}  // namespace moravel::platform
