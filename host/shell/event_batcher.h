// Channel events on their way to the page: queued from any thread, carried in
// bounded batches, a bounded number of batches at the page at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace moravel::shell {

// One event as the page receives it: the JSON text [channel, event], invalid
// UTF-8 in its texts replaced.
std::string event_json(std::uint64_t channel, const nlohmann::json& event);

class EventBatcher {
public:
    // The most one batch carries; the page then handles it in slices of its
    // own. A second batch may wait at the page meanwhile, so the page never
    // waits for the host between two.
    static constexpr std::size_t kBatchBytes = 256u << 10;
    static constexpr int kBatchesInFlight = 2;

    // Hands one batch, the JSON text [[channel, event], ...], to the page;
    // done runs on the main thread once the page has handled it (or failed
    // to). Answers false when no page is there to take it.
    using Deliver = std::function<bool(std::string batch, std::function<void()> done)>;
    // Runs fn on a later turn of the main loop.
    using Queue = std::function<void(std::function<void()> fn)>;

    EventBatcher(Deliver deliver, Queue queue) : deliver_(std::move(deliver)), queue_(std::move(queue)) {}

    // Any thread. Events of one channel arrive in the order emitted; on_taken
    // runs once the page has handled the event (or nobody is there for it).
    // The event is written out as JSON here, on the emitting thread, so the
    // main thread only joins texts.
    void emit(std::uint64_t channel, const nlohmann::json& event, std::function<void()> on_taken);

    // Main thread: from now on no page takes events; what waits counts as taken.
    void page_gone();

private:
    void flush();

    Deliver deliver_;
    Queue queue_;

    struct PendingEvent {
        std::string text;  // [channel, event] as JSON
        std::function<void()> on_taken;
    };
    std::mutex mutex_;
    std::deque<PendingEvent> pending_;
    bool flush_scheduled_ = false;
    // Main thread only.
    bool page_gone_ = false;
    int in_flight_ = 0;  // batches with the page, not yet handled by it
};

}  // namespace moravel::shell
