// What a signal from outside does: the first takes the close path, any
// later one ends the process at once with the shell's code for that signal.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <vector>

#include "shell/end_requests.h"

using moravel::shell::EndRequests;

// Every case starts with a new EndRequests, because the object remembers that a first signal has
// come.
TEST(EndRequests, FirstClosesAndALaterOneEndsAtOnce) {
    struct Case {
        std::vector<int> signals;
        bool close;
        bool end_now;
        int exit_code;
        const char* note;
    };
    // The exit code is 128 plus the number of the latest signal: SIGTERM is 15 and gives 143,
    // SIGINT is 2 and gives 130, SIGHUP is 1 and gives 129. The first signal has no code of its
    // own, since it only starts closing.
    const Case cases[] = {
        {{SIGTERM}, true, false, 0, "SIGTERM: closing as the window's close does"},
        {{SIGINT}, true, false, 0, "SIGINT: closing as the window's close does"},
        {{SIGHUP}, true, false, 0, "SIGHUP: closing as the window's close does"},
        {{SIGTERM, SIGTERM}, false, true, 143, "SIGTERM again while closing: ending now"},
        {{SIGTERM, SIGINT}, false, true, 130, "SIGINT again while closing: ending now"},
        {{SIGHUP, SIGTERM}, false, true, 143, "SIGTERM again while closing: ending now"},
        {{SIGINT, SIGHUP}, false, true, 129, "SIGHUP again while closing: ending now"},
        {{SIGTERM, SIGTERM, SIGINT}, false, true, 130, "SIGINT again while closing: ending now"},
    };
    for (const auto& c : cases) {
        EndRequests requests;
        moravel::shell::EndDecision last;
        // Only the decision on the last signal is kept and compared.
        for (const int signal_number : c.signals) last = requests.on_signal(signal_number);
        EXPECT_EQ(last.close, c.close) << c.note;
        EXPECT_EQ(last.end_now, c.end_now) << c.note;
        EXPECT_EQ(last.exit_code, c.exit_code) << c.note;
        EXPECT_EQ(last.note, c.note);
    }
}

TEST(EndRequests, SignalsFromManyThreadsCloseOnce) {
    EndRequests requests;
    // The threads count at the same time, so the counters must be atomic.
    std::atomic<int> closes{0}, ends{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            const auto decision = requests.on_signal(SIGTERM);
            (decision.close ? closes : ends)++;
        });
    }
    for (auto& thread : threads) thread.join();
    // Eight signals make one close and seven ends. Two closes would mean that two threads both saw
    // themselves as first.
    EXPECT_EQ(closes.load(), 1);
    EXPECT_EQ(ends.load(), 7);
}
