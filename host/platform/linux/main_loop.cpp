#include "platform/main_loop.h"

#include <glib.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace moravel::platform {
namespace {

std::thread::id main_thread_id;

// The sources queued and not yet run, so that what the loop never reaches is
// still released.
std::mutex queued_mutex;
std::set<guint> queued;

struct Posted {
    std::function<void()> fn;
    guint source = 0;
};

gboolean run_posted(gpointer data) {
    auto* posted = static_cast<Posted*>(data);
    {
        std::lock_guard lock(queued_mutex);
        queued.erase(posted->source);
    }
    posted->fn();
    return G_SOURCE_REMOVE;  // the source's release deletes it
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
    auto* posted = new Posted{std::move(fn)};
    std::lock_guard lock(queued_mutex);
    posted->source = g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, posted,
                                     [](gpointer data) { delete static_cast<Posted*>(data); });
    queued.insert(posted->source);
}

std::size_t discard_queued_on_main() {
    std::set<guint> sources;
    {
        std::lock_guard lock(queued_mutex);
        sources.swap(queued);
    }
    // Releasing one may queue another (a reply released on this thread).
    std::size_t count = 0;
    for (const guint source : sources) count += g_source_remove(source) ? 1 : 0;
    if (!sources.empty()) count += discard_queued_on_main();
    return count;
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
