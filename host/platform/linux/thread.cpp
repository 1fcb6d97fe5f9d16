/*
 * Runs a function on a thread with a stack size of the caller's choosing and blocks until it
 * returns. A failure to set up or start the thread comes back as text, and then the body has not
 * run.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <system_error>

namespace moravel::platform {
namespace {

struct ThreadStart {
    std::function<void()> body;
    const char* name;
};

void* thread_entry(void* arg) {
    auto* start = static_cast<ThreadStart*>(arg);
    ::pthread_setname_np(::pthread_self(), start->name);  // 15 characters at most
    start->body();
    return nullptr;
}

}  // namespace

std::optional<std::string> run_on_thread_and_join(std::size_t stack_bytes, const char* name,
                                                  std::function<void()> body) {
    pthread_attr_t attr;
    if (int rc = ::pthread_attr_init(&attr); rc != 0) return std::generic_category().message(rc);
    // May live on this stack because the join below outlasts the thread's use of it.
    ThreadStart start{std::move(body), name};
    pthread_t thread;
    int rc = ::pthread_attr_setstacksize(&attr, stack_bytes);
    if (rc == 0) rc = ::pthread_create(&thread, &attr, thread_entry, &start);
    ::pthread_attr_destroy(&attr);
    if (rc != 0) return std::generic_category().message(rc);
    ::pthread_join(thread, nullptr);
    return std::nullopt;
}

}  // namespace moravel::platform
