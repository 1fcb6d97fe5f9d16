// Children watched from one thread of their own: it starts them (their
// parent death signal follows it), reads their output, learns of their ends
// and times the step from SIGTERM to SIGKILL. What happens to a child is
// told to its watcher, on that thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "platform/child_process.h"

namespace moravel::platform {

// Never reused within one supervisor.
using ChildId = std::uint32_t;

// The output/exit interface: called on the supervisor's thread, in order.
class ChildWatcher {
public:
    virtual ~ChildWatcher() = default;
    // The child runs; comes before anything else of it.
    virtual void on_started(ChildId id, long pid) = 0;
    // The child could not be started; nothing else follows.
    virtual void on_start_failed(std::string reason) = 0;
    // Bytes read from one stream, as they came.
    virtual void on_output(ChildStream stream, std::string_view bytes) = 0;
    // A stream could not be read; its end follows.
    virtual void on_read_error(ChildStream stream, std::string reason) = 0;
    // No more output from this stream.
    virtual void on_stream_end(ChildStream stream) = 0;
    // The child has ended and both streams are done; the last call.
    // `on_request`: end() was called before it ended of itself.
    virtual void on_closed(ChildExit status, bool on_request) = 0;
};

class ChildSupervisor {
public:
    virtual ~ChildSupervisor() = default;

    // Starts the supervisor's thread; the reason when it cannot. `end_grace`
    // is how long an ended child gets after SIGTERM before its whole process
    // group is killed.
    static std::variant<std::shared_ptr<ChildSupervisor>, std::string> start(std::chrono::milliseconds end_grace);

    // Starts a child; its watcher hears of it. A child in a sandbox is told
    // started once the sandbox reports which process its tool is: a slow
    // sandbox holds back no other child. False, and nothing happens, once
    // the supervisor is shutting down.
    virtual bool start_child(ChildCommand command, std::shared_ptr<ChildWatcher> watcher) = 0;
    // The calls below take effect at once on the supervisor's thread (from a
    // watcher) and a moment later from any other; unknown ids are ignored.
    // SIGTERM to the child alone, then SIGKILL to its group after the grace
    // or as soon as the child has ended.
    virtual void end(ChildId id) = 0;
    // Reading stops: what the child writes from now on is lost and both
    // streams end.
    virtual void stop_reading(ChildId id) = 0;
    // Reading pauses while the reader is behind, and goes on.
    virtual void pause(ChildId id) = 0;
    virtual void resume(ChildId id) = 0;
    // Runs fn on the supervisor's thread; false once it takes no more work.
    virtual bool post(std::function<void()> fn) = 0;
    // Ends every child at once and waits (bounded) for them; their output
    // is read and dropped meanwhile. Then the thread ends. Any thread but the
    // supervisor's own.
    virtual void shutdown() = 0;
};

}  // namespace moravel::platform
