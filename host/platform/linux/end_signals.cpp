/*
 * Turns end signals into decisions: one thread runs a GLib loop on a private context, where each
 * signal's callback asks the shared listener, prints its note, and may then exit the process or
 * queue the close.
 */
#include "platform/linux/end_signals.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/main_loop.h"
#include "shell/end_requests.h"

namespace moravel::platform {
namespace {

struct Listener {
    std::function<void()> close;
    shell::EndRequests requests;
};

struct Heard {
    Listener* listener;
    int signal_number;
};

// Runs on the signal thread alone, so callbacks take turns and the shared requests need no lock.
gboolean on_signal(gpointer data) {
    const auto* heard = static_cast<Heard*>(data);
    const auto decision = heard->listener->requests.on_signal(heard->signal_number);
    std::fprintf(stderr, "moravel: %s\n", decision.note.c_str());
    std::fflush(stderr);
    // Skips atexit handlers and static destructors, which could clash with threads still running.
    if (decision.end_now) std::_Exit(decision.exit_code);
    if (decision.close) queue_on_main(heard->listener->close);
    return G_SOURCE_CONTINUE;
}

// A null new action only queries; a failed query counts as not ignored.
bool started_ignored(int signal_number) {
    struct sigaction current {};
    return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void hear_end_signals(std::function<void()> close) {
    // Lives as long as the process: a signal may come at any time until the end.
    auto* listener = new Listener{std::move(close), {}};
    GMainContext* context = g_main_context_new();
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        // Must come before the source is created: GLib then installs its own handler, replacing
        // SIG_IGN.
        if (started_ignored(signal_number)) continue;
        GSource* source = g_unix_signal_source_new(signal_number);
        g_source_set_callback(source, on_signal, new Heard{listener, signal_number},
                              [](gpointer data) { delete static_cast<Heard*>(data); });
        g_source_attach(source, context);
        g_source_unref(source);
    }
    // The listener is meant to stay: nothing frees it.
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks)
    GThread* thread = g_thread_new(
        "end-signals",
        [](gpointer data) -> gpointer {
            GMainLoop* loop = g_main_loop_new(static_cast<GMainContext*>(data), FALSE);
            g_main_loop_run(loop);
            return nullptr;
        },
        context);
    // Drops only the handle; the thread runs on and is never joined.
    g_thread_unref(thread);
}

}  // namespace moravel::platform
