// The toolkit-free parts of the shell: event batches, the worker pool, the
// bridge's message handling and the origin rule.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "fakes.h"
#include "manifest/manifest.h"
#include "shell/event_batcher.h"
#include "shell/shell_core.h"
#include "shell/worker_pool.h"

using moravel::shell::EventBatcher;
using nlohmann::json;

namespace {

// A page that takes batches when told to, and a main loop run by hand.
struct FakePage {
    // Work the batcher defers waits here until run_loop, which lets a test look at the state
    // before the loop turns.
    std::deque<std::function<void()>> loop;
    std::vector<json> batches;
    std::deque<std::function<void()>> handled;  // one per batch at the page
    bool present = true;

    // Both callbacks hold this page's address, so the page must outlive the batcher and stay where
    // it is. The tests declare the page first for that reason.
    EventBatcher batcher() {
        return EventBatcher(
            [this](std::string batch, std::function<void()> done) {
                // A refused batch is reported by false, and its done callback is dropped without
                // being called.
                if (!present) return false;
                // Parsing also checks that the batch is well-formed, since bad JSON would throw
                // here.
                batches.push_back(json::parse(batch));
                handled.push_back(std::move(done));
                return true;
            },
            [this](std::function<void()> fn) { loop.push_back(std::move(fn)); });
    }
    // Each function is taken off the queue before it runs, so it may queue more. The loop ends
    // when nothing is left, including what was added meanwhile.
    void run_loop() {
        while (!loop.empty()) {
            auto fn = std::move(loop.front());
            loop.pop_front();
            fn();
        }
    }
    // Acknowledges the oldest batch. There must be one, because front on an empty deque is
    // undefined.
    void handle_one() {
        auto done = std::move(handled.front());
        handled.pop_front();
        done();
    }
};

}  // namespace

TEST(EventBatcher, GathersOneTurnsEventsInOrderIntoOneBatch) {
    FakePage page;
    auto events = page.batcher();
    int taken = 0;
    // The three events share one counter. The fourth, below, has an empty callback, which the
    // batcher must accept, so four events give a count of 3.
    for (int i = 0; i < 3; ++i) events.emit(7, json{{"n", i}}, [&] { ++taken; });
    events.emit(8, "x", {});
    EXPECT_TRUE(page.batches.empty()) << "nothing goes before the loop turns";
    page.run_loop();
    ASSERT_EQ(page.batches.size(), 1u);
    // A batch is an array of id and payload pairs in the order of emission, even where the ids
    // differ.
    EXPECT_EQ(page.batches[0], json::parse(R"([[7,{"n":0}],[7,{"n":1}],[7,{"n":2}],[8,"x"]])"));
    EXPECT_EQ(taken, 0) << "taken once the page has handled them";
    page.handle_one();
    EXPECT_EQ(taken, 3);
}

TEST(EventBatcher, KeepsBatchesBoundedAndTwoAtThePage) {
    FakePage page;
    auto events = page.batcher();
    // 64 KiB of plain text needs no escaping, so 20 chunks make 1310720 bytes of payload.
    const std::string chunk(64u << 10, 'a');
    const int count = 20;  // about five batches' worth
    int taken = 0;
    for (int i = 0; i < count; ++i) events.emit(1, chunk, [&] { ++taken; });
    page.run_loop();
    // The other events stay in the batcher until the page acknowledges one of these two batches.
    EXPECT_EQ(page.batches.size(), 2u);
    std::size_t delivered = 0;
    while (!page.handled.empty()) {
        // The event that crosses the limit still belongs to its batch, hence one chunk on top. The
        // 16 bytes leave room for brackets, id, quotes and commas.
        EXPECT_LE(page.batches.back().dump().size(), EventBatcher::kBatchBytes + chunk.size() + 16);
        EXPECT_LE(page.handled.size(), 2u);
        page.handle_one();
        page.run_loop();
    }
    // Each batch is a JSON array, so its size is its number of events. The sum shows that none was
    // lost or sent twice.
    for (const auto& batch : page.batches) delivered += batch.size();
    EXPECT_EQ(delivered, std::size_t(count));
    EXPECT_EQ(taken, count);
}

TEST(EventBatcher, WithThePageGoneWhatWaitsCountsAsTaken) {
    FakePage page;
    auto events = page.batcher();
    int taken = 0;
    // The page now refuses the batch, and the callback must run all the same, or a producer
    // waiting for it would stall.
    page.present = false;
    events.emit(1, 1, [&] { ++taken; });
    page.run_loop();
    EXPECT_EQ(taken, 1);
    events.emit(1, 2, [&] { ++taken; });
    // The second event has not met the loop yet, so page_gone itself has to release it. The turn
    // after that must not count it again.
    events.page_gone();
    EXPECT_EQ(taken, 2);
    page.run_loop();
    EXPECT_TRUE(page.batches.empty());
}

TEST(EventBatcher, WritesEachEventAsTheLibraryWouldWithBadBytesReplaced) {
    // The cases mix escapes, valid UTF-8, broken bytes in values and in a key, nesting, empty
    // containers and the largest unsigned 64-bit number, which a double could not hold exactly.
    const json events[] = {
        "plain line\n",
        "quote \" backslash \\ slash / tab \t cr \r bell \a nul " + std::string(1, '\0') + " del \x7f",
        "\xc3\xa9t\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x93\x81",  // UTF-8, a line separator among it
        "cut \xc3 and \xff alone",                          // not UTF-8
        "",
        json{{"event", "Stdout"}, {"payload", "a\nb\n"}},
        json{{"event", "Terminated"}, {"payload", {{"code", 0}, {"signal", nullptr}}}},
        json{{"k\xff", "v"}, {"list", {1, 2.5, -3, true, false, nullptr, "x"}}, {"empty", json::object()}},
        json::array(),
        18446744073709551615ull,
    };
    for (const auto& event : events) {
        // With the replace handler the library writes U+FFFD for bad bytes, where its default
        // would throw. The false argument keeps valid UTF-8 unescaped.
        const std::string expected = json::array({42, event}).dump(-1, ' ', false, json::error_handler_t::replace);
        EXPECT_EQ(moravel::shell::event_json(42, event), expected) << expected;
    }
}

TEST(WorkerPool, RunsWhatIsQueuedBeforeItFinishes) {
    // Declared before the pool, so the counter outlives the workers that use it.
    std::atomic<int> done = 0;
    moravel::shell::WorkerPool pool(2);
    for (int i = 0; i < 10; ++i) {
        pool.run([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++done;
        });
    }
    // Two workers need about 25 ms for ten jobs of 5 ms. The result is the number of jobs still
    // unfinished, here 0.
    EXPECT_EQ(pool.finish(std::chrono::seconds(10)), 0);
    EXPECT_EQ(done, 10);
}

TEST(WorkerPool, AnswersWhatIsStillRunningWhenTheWaitRunsOut) {
    std::atomic<bool> release = false;
    auto pool = std::make_unique<moravel::shell::WorkerPool>(1);
    pool->run([&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // The single job cannot end before release is set, so the wait runs out and reports it as 1.
    EXPECT_EQ(pool->finish(std::chrono::milliseconds(20)), 1);
    release = true;
    // finish may be called again after a timeout, and it then waits for the same job.
    EXPECT_EQ(pool->finish(std::chrono::seconds(10)), 0);
}

TEST(ShellOrigin, OnlyTheEmbeddedPageIsLocal) {
    const struct {
        const char* uri;
        bool local;
    } cases[] = {
        {"moravel://localhost", true},       {"moravel://localhost/", true},
        {"moravel://localhost/a/b?c", true}, {"moravel://localhost.evil/", false},
        {"moravel://localhostx", false},     {"https://moravel://localhost/", false},
        {"http://localhost/", false},        {"", false},
    };
    // The local prefix must be followed by nothing or a slash: localhostx and localhost.evil share
    // its letters and are refused. The label is passed through whatever the address.
    for (const auto& c : cases) {
        const auto origin = moravel::shell::call_origin("main", c.uri);
        EXPECT_EQ(origin.local, c.local) << c.uri;
        EXPECT_EQ(origin.window_label, "main");
    }
    EXPECT_EQ(moravel::shell::call_origin("automation-1", "moravel://localhost/").window_label, "automation-1");
}

namespace {

// Runs main-loop work at once on the calling thread, so an answer is there when receive returns.
// No page ever takes an event.
struct NoBackend final : moravel::shell::ShellBackend {
    void run_on_main(std::function<void()> fn) override { fn(); }
    void queue_on_main(std::function<void()> fn) override { fn(); }
    bool deliver_events(std::string, std::function<void()>) override { return false; }
};

}  // namespace

TEST(ShellCore, RefusesMessagesThatAreNoCall) {
    NoBackend backend;
    moravel::testing::FakeDesktop desktop;
    moravel::manifest::ApplicationManifest manifest;
    moravel::shell::ShellCore core(moravel::shell::ApplicationBuilder(), std::move(manifest), backend, desktop);
    // Empty text, a list, a cmd that is no text, a missing cmd and broken JSON must give the same
    // answer, not an exception.
    for (const char* message : {"", "[]", "{\"cmd\": 3}", "{\"args\": {}}", "not json"}) {
        auto out = std::make_shared<moravel::testing::Recorded>();
        core.receive(message, {"main", true}, std::make_unique<moravel::testing::RecordingTarget>(out));
        EXPECT_EQ(out->error, "invalid page call: expected {\"cmd\": text, \"args\": value}") << message;
    }
    auto out = std::make_shared<moravel::testing::Recorded>();
    // This message has the right shape without args, so it gets as far as the lookup by name and
    // fails there.
    core.receive(R"({"cmd": "nosuch"})", {"main", true}, std::make_unique<moravel::testing::RecordingTarget>(out));
    EXPECT_EQ(out->error, "Command nosuch not found");
    core.stop();
}

namespace {

// Notes when it winds down and shuts down.
struct Staged final : moravel::shell::Service {
    // The log is held by reference and gets entries as the core stops, so it must outlive the
    // core.
    Staged(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    std::string_view name() const override { return name_; }
    void wind_down() override { log_.push_back("wind down " + name_); }
    void shutdown() override { log_.push_back("shut down " + name_); }
    std::string name_;
    std::vector<std::string>& log_;
};

}  // namespace

// The processes' service ends the runs as it winds down, before the mounts'
// service, registered after it, waits for uploads as it shuts down.
TEST(ShellCore, EveryServiceWindsDownInOrderBeforeAnyShutsDownInReverse) {
    NoBackend backend;
    moravel::testing::FakeDesktop desktop;
    std::vector<std::string> log;
    moravel::shell::ApplicationBuilder builder;
    builder.register_service(std::make_unique<Staged>("process", log))
        .register_service(std::make_unique<Staged>("mounts", log));
    moravel::shell::ShellCore core(std::move(builder), moravel::manifest::ApplicationManifest(), backend, desktop);
    core.start();
    core.stop();
    // Both wind-downs come first in the order of registration. The shutdowns then run backwards,
    // from mounts to process.
    EXPECT_EQ(log, (std::vector<std::string>{"wind down process", "wind down mounts", "shut down mounts",
                                             "shut down process"}));
}

#include "platform/main_loop.h"

TEST(MainLoop, WhatTheLoopNeverReachesIsReleasedUnrun) {
    // The test's thread becomes the main loop's thread, but the loop is not run, so what is queued
    // stays queued.
    moravel::platform::bind_main_loop();
    auto held = std::make_shared<int>(0);
    bool ran = false;
    for (int i = 0; i < 3; ++i) moravel::platform::queue_on_main([held, &ran] { ran = true; });
    // This call comes from a second thread. The join ends although the loop is idle, so
    // run_on_main queues its work there without waiting for it.
    std::thread([held, &ran] { moravel::platform::run_on_main([held, &ran] { ran = true; }); }).join();
    // Five owners: held itself, the three queued closures and the one queued from the thread. The
    // thread's own copies are gone after the join.
    EXPECT_EQ(held.use_count(), 5);
    EXPECT_EQ(moravel::platform::discard_queued_on_main(), 4u);
    // Discarding destroys the closures, not merely the queue's count, so what they captured is
    // released.
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_FALSE(ran);
    EXPECT_EQ(moravel::platform::discard_queued_on_main(), 0u);
}
