// The supervisor as an epoll loop: every child's two pipes and its pidfd,
// the report of a sandbox that has not yet said which process its tool is,
// and an eventfd that wakes the loop for work posted from other threads.
#include "platform/child_supervisor.h"

#include <errno.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "log.h"

namespace moravel::platform {
namespace {

using Clock = std::chrono::steady_clock;

// After a child has ended, how long its output may still take to reach the
// end of its pipes; a grandchild that keeps them open must not hold back the
// close for good.
constexpr std::chrono::milliseconds kOutputDrain{1000};
// At shutdown, how long to wait for children that were sent SIGKILL to be reaped.
constexpr std::chrono::milliseconds kReapWait{1000};
// After a child was sent SIGKILL, how long before its whole group is, when
// the child has not ended by then (within the wait above).
constexpr std::chrono::milliseconds kGroupKillDelay{500};
// One read from a pipe, and the most one wake-up reads from one stream, so a
// busy child cannot starve the others.
constexpr std::size_t kReadBytes = std::size_t{64} << 10;
constexpr std::size_t kReadsPerWake = 4;

constexpr ChildStream kStreams[] = {ChildStream::Stdout, ChildStream::Stderr};

struct Watched {
    ChildId id = 0;
    // Its sandbox has not yet reported: nothing of it is known outside, and
    // no call reaches it but the shutdown's.
    bool starting = false;
    std::unique_ptr<Child> process;
    std::shared_ptr<ChildWatcher> watcher;
    bool paused[2] = {false, false};  // not watched, because the reader is behind
    bool exited = false;
    ChildExit status;
    bool ended_on_request = false;
    bool killed = false;
    std::optional<Clock::time_point> escalate_at;
    std::optional<Clock::time_point> drain_until;
};

enum class Source : std::uint64_t { Stdout = 0, Stderr = 1, Exit = 2, Wake = 3, Report = 4 };

std::uint64_t tag(ChildId id, Source source) {
    return (static_cast<std::uint64_t>(id) << 3) | static_cast<std::uint64_t>(source);
}

class EpollSupervisor final : public ChildSupervisor, public std::enable_shared_from_this<EpollSupervisor> {
public:
    explicit EpollSupervisor(std::chrono::milliseconds end_grace) : end_grace_(end_grace) {}

    ~EpollSupervisor() override {
        if (epoll_ >= 0) ::close(epoll_);
        if (wake_ >= 0) ::close(wake_);
    }

    std::optional<std::string> launch() {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (epoll_ < 0 || wake_ < 0) return "cannot watch child processes: " + std::generic_category().message(errno);
        watch(wake_, tag(0, Source::Wake), EPOLL_CTL_ADD);
        try {
            loop_ = std::thread([self = shared_from_this()] { self->run(); });
        } catch (const std::system_error& error) {
            return std::string("cannot start the child-process supervisor: ") + error.what();
        }
        return std::nullopt;
    }

    bool start_child(ChildCommand command, std::shared_ptr<ChildWatcher> watcher) override {
        return post([this, command = std::move(command), watcher = std::move(watcher)]() mutable {
            create(command, std::move(watcher));
        });
    }

    void end(ChildId id) override {
        here_or_posted([this, id] {
            if (auto* child = find(id)) request_end(*child);
        });
    }

    void stop_reading(ChildId id) override {
        here_or_posted([this, id] {
            auto* child = find(id);
            if (child == nullptr) return;
            const auto keep = children_.at(id);  // may leave the map below
            for (auto stream : kStreams) end_stream(*keep, stream);
        });
    }

    void pause(ChildId id) override {
        here_or_posted([this, id] {
            if (auto* child = find(id)) {
                for (auto stream : kStreams) set_paused(*child, stream, true);
            }
        });
    }

    void resume(ChildId id) override {
        here_or_posted([this, id] {
            if (auto* child = find(id)) {
                for (auto stream : kStreams) set_paused(*child, stream, false);
            }
        });
    }

    bool post(std::function<void()> fn) override { return enqueue(std::move(fn), false); }

    void shutdown() override {
        if (!enqueue([this] { begin_shutdown(); }, true)) return;
        std::unique_lock lock(mutex_);
        const bool ended =
            loop_ended_cv_.wait_for(lock, end_grace_ + kOutputDrain + kReapWait, [&] { return loop_ended_; });
        lock.unlock();
        if (ended) {
            loop_.join();
        } else {
            log_debug("child processes did not end in time; leaving them");
            loop_.detach();
        }
    }

private:
    // Queues fn for the loop; false once the loop no longer takes work.
    bool enqueue(std::function<void()> fn, bool closing) {
        {
            std::lock_guard lock(mutex_);
            if (closing_ || loop_ended_) return false;
            if (closing) closing_ = true;
            tasks_.push_back(std::move(fn));
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
        return true;
    }

    void here_or_posted(std::function<void()> fn) {
        if (std::this_thread::get_id() == loop_id_.load()) return fn();
        post(std::move(fn));
    }

    void watch(int fd, std::uint64_t data, int op, std::uint32_t events = EPOLLIN) {
        epoll_event event{events, {}};
        event.data.u64 = data;
        ::epoll_ctl(epoll_, op, fd, &event);
    }

    Watched* find(ChildId id) {
        const auto it = children_.find(id);
        return it == children_.end() || it->second->starting ? nullptr : it->second.get();
    }

    void run() {
        loop_id_ = std::this_thread::get_id();
        epoll_event events[64];
        for (;;) {
            const int count = ::epoll_wait(epoll_, events, 64, next_timeout());
            for (int i = 0; i < count; ++i) {
                const auto source = static_cast<Source>(events[i].data.u64 & 7);
                const auto id = static_cast<ChildId>(events[i].data.u64 >> 3);
                if (source == Source::Wake) {
                    run_tasks();
                    continue;
                }
                const auto it = children_.find(id);
                if (it == children_.end()) continue;
                const auto child = it->second;  // may leave the map below
                if (source == Source::Report) {
                    if (child->process->read_start()) finish_start(*child);
                } else if (source == Source::Exit) {
                    on_exit(*child);
                } else {
                    on_readable(*child, static_cast<ChildStream>(source));
                }
            }
            on_deadlines();
            if (shutting_down_ && children_.empty()) break;
        }
        std::lock_guard lock(mutex_);
        loop_ended_ = true;
        tasks_.clear();
        loop_ended_cv_.notify_all();
    }

    // Milliseconds to the nearest deadline, -1 for none.
    int next_timeout() const {
        int timeout = -1;
        const auto now = Clock::now();
        for (const auto& [id, child] : children_) {
            const auto report_until = child->starting ? std::optional(child->process->start_deadline()) : std::nullopt;
            for (const auto& deadline : {child->escalate_at, child->drain_until, report_until}) {
                if (!deadline) continue;
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
                const int wait = static_cast<int>(std::clamp<long long>(ms, 0, 60000));
                timeout = timeout < 0 ? wait : std::min(timeout, wait);
            }
        }
        return timeout;
    }

    void run_tasks() {
        std::uint64_t count;
        [[maybe_unused]] auto got = ::read(wake_, &count, sizeof count);
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();
    }

    // A child in a sandbox is started when its sandbox reports which process
    // the tool is; the loop serves the others meanwhile.
    void create(const ChildCommand& command, std::shared_ptr<ChildWatcher> watcher) {
        if (shutting_down_) return watcher->on_start_failed("the application is closing");
        auto started = Child::launch(command);
        if (auto* failure = std::get_if<std::string>(&started)) return watcher->on_start_failed(std::move(*failure));
        auto child = std::make_shared<Watched>();
        child->id = next_id_++;
        child->process = std::move(std::get<std::unique_ptr<Child>>(started));
        child->watcher = std::move(watcher);
        children_.emplace(child->id, child);
        if (child->process->start_fd() < 0) return started_child(*child);
        child->starting = true;
        watch(child->process->start_fd(), tag(child->id, Source::Report), EPOLL_CTL_ADD);
    }

    // The sandbox has reported, or its time is up.
    void finish_start(Watched& child) {
        const auto keep = children_.at(child.id);
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, child.process->start_fd(), nullptr);
        child.starting = false;
        auto failure = child.process->finish_start();
        if (!failure && !child.ended_on_request) return started_child(child);
        if (!failure) {
            // Ended before it was known (only the shutdown does that), as
            // its sandbox reported.
            child.process->signal_group(SIGKILL);
            child.process->reap();
        }
        if (child.ended_on_request) failure = "the application is closing";
        const auto watcher = std::move(child.watcher);
        children_.erase(child.id);
        watcher->on_start_failed(std::move(*failure));
    }

    void started_child(Watched& child) {
        watch(child.process->stream_fd(ChildStream::Stdout), tag(child.id, Source::Stdout), EPOLL_CTL_ADD);
        watch(child.process->stream_fd(ChildStream::Stderr), tag(child.id, Source::Stderr), EPOLL_CTL_ADD);
        watch(child.process->exit_fd(), tag(child.id, Source::Exit), EPOLL_CTL_ADD);
        child.watcher->on_started(child.id, child.process->os_id());
    }

    void request_end(Watched& child) {
        if (child.exited || child.ended_on_request) return;
        child.ended_on_request = true;
        if (child.starting) {
            // Its sandbox and whatever it has started go at once; the start
            // then fails as its report ends.
            child.process->signal_group(SIGKILL);
            return;
        }
        // The child alone first: restic then still has its rclone to remove
        // its lock with. The whole group goes after the grace, or as soon as
        // the child has ended.
        child.process->signal_child(SIGTERM);
        child.escalate_at = Clock::now() + end_grace_;
    }

    void begin_shutdown() {
        shutting_down_ = true;
        for (auto& [id, child] : children_) {
            request_end(*child);
            // Nobody takes output any more: read it and let it go.
            for (auto stream : kStreams) set_paused(*child, stream, false);
        }
    }

    void on_readable(Watched& child, ChildStream stream) {
        const int fd = child.process->stream_fd(stream);
        if (fd < 0) return;
        char buffer[kReadBytes];
        for (std::size_t reads = 0; reads < kReadsPerWake; ++reads) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                if (shutting_down_) continue;
                child.watcher->on_output(stream, std::string_view(buffer, static_cast<std::size_t>(got)));
                // The watcher may have stopped or paused the reading.
                if (child.process->stream_fd(stream) < 0 || child.paused[static_cast<int>(stream)]) return;
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (got < 0)
                child.watcher->on_read_error(stream,
                                             "cannot read the output: " + std::generic_category().message(errno));
            end_stream(child, stream);
            return;
        }
    }

    void set_paused(Watched& child, ChildStream stream, bool paused) {
        bool& state = child.paused[static_cast<int>(stream)];
        const int fd = child.process->stream_fd(stream);
        if (fd < 0 || state == paused) return;
        state = paused;
        watch(fd, tag(child.id, static_cast<Source>(stream)), EPOLL_CTL_MOD, paused ? 0u : std::uint32_t{EPOLLIN});
        // The drain after the child's end counts from when reading goes on.
        if (!paused && child.exited) child.drain_until = Clock::now() + kOutputDrain;
    }

    void end_stream(Watched& child, ChildStream stream) {
        const int fd = child.process->stream_fd(stream);
        if (fd < 0) return;
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        child.process->close_stream(stream);
        child.watcher->on_stream_end(stream);
        close_if_done(child);
    }

    void on_exit(Watched& child) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, child.process->exit_fd(), nullptr);
        // Still unreaped, the child holds its group id: what it started and
        // left behind goes with it when it was ended on request.
        if (child.ended_on_request) child.process->signal_group(SIGKILL);
        child.status = child.process->reap();
        child.exited = true;
        child.escalate_at.reset();
        child.drain_until = Clock::now() + kOutputDrain;
        close_if_done(child);
    }

    void on_deadlines() {
        const auto now = Clock::now();
        std::vector<std::shared_ptr<Watched>> due;
        for (const auto& [id, child] : children_) {
            if ((child->escalate_at && *child->escalate_at <= now) ||
                (child->drain_until && *child->drain_until <= now) ||
                (child->starting && child->process->start_deadline() <= now)) {
                due.push_back(child);
            }
        }
        for (const auto& child : due) {
            if (child->starting) {
                finish_start(*child);
                continue;
            }
            if (child->escalate_at && *child->escalate_at <= now && !child->killed) {
                // The child first: a tool in a sandbox is then reaped by its
                // keeper at once. Killed together with it, the tool would be
                // an orphan left for the system to reap when it gets to it,
                // its pid meanwhile that of a live process (restic would judge
                // the lock of the killed run held). The group goes when the
                // child has ended, or after a short wait if it does not.
                log_debug("a child did not end within the grace period; killing it");
                child->process->signal_child(SIGKILL);
                child->killed = true;
                child->escalate_at = now + kGroupKillDelay;
            } else if (child->escalate_at && *child->escalate_at <= now) {
                log_debug("a killed child has not ended; killing its process group");
                child->process->signal_group(SIGKILL);
                child->escalate_at.reset();
            }
            if (child->drain_until && *child->drain_until <= now) {
                child->drain_until.reset();
                // A grandchild still holds the pipes: take what is in them now
                // and end the streams, unless the reader is behind on one.
                for (auto stream : kStreams) {
                    if (child->paused[static_cast<int>(stream)]) continue;
                    on_readable(*child, stream);
                    if (!child->paused[static_cast<int>(stream)]) end_stream(*child, stream);
                }
            }
        }
    }

    void close_if_done(Watched& child) {
        if (!child.exited || child.process->stream_fd(ChildStream::Stdout) >= 0 ||
            child.process->stream_fd(ChildStream::Stderr) >= 0) {
            return;
        }
        const auto watcher = std::move(child.watcher);
        const ChildExit status = child.status;
        const bool on_request = child.ended_on_request;
        children_.erase(child.id);
        watcher->on_closed(status, on_request);
    }

    const std::chrono::milliseconds end_grace_;
    int epoll_ = -1;
    int wake_ = -1;
    std::thread loop_;
    std::atomic<std::thread::id> loop_id_;  // set by the loop when it starts

    std::mutex mutex_;  // guards the four below
    std::deque<std::function<void()>> tasks_;
    bool closing_ = false;
    bool loop_ended_ = false;
    std::condition_variable loop_ended_cv_;

    // The loop thread's own.
    std::map<ChildId, std::shared_ptr<Watched>> children_;
    ChildId next_id_ = 1;
    bool shutting_down_ = false;
};

}  // namespace

std::variant<std::shared_ptr<ChildSupervisor>, std::string> ChildSupervisor::start(
    std::chrono::milliseconds end_grace) {
    auto supervisor = std::make_shared<EpollSupervisor>(end_grace);
    if (auto failure = supervisor->launch()) return *failure;
    return std::shared_ptr<ChildSupervisor>(std::move(supervisor));
}

}  // namespace moravel::platform
