#include "services/process_service.h"

#include <errno.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "binary_dir.h"
#include "log.h"
#include "manifest/manifest.h"
#include "platform/child_process.h"

namespace moravel::services {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using platform::ChildStream;

namespace {

// After a child has ended, how long its output may still take to reach the
// end of its pipes; a grandchild that keeps them open must not hold back the
// close event for good.
constexpr std::chrono::milliseconds kOutputDrain{1000};
// At exit, how long to wait for children that were sent SIGKILL to be reaped.
constexpr std::chrono::milliseconds kReapWait{1000};
// One read from a pipe, and the most one wake-up reads from one stream, so a
// busy child cannot starve the others.
constexpr std::size_t kReadBytes = 64 * 1024;
constexpr std::size_t kReadsPerWake = 4;
// The most one output event carries.
constexpr std::size_t kChunkBytes = 128 * 1024;

struct Invocation {
    std::string program;
    platform::ChildCommand command;
    std::optional<std::uint64_t> channel;
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Reads the page's arguments; returns the reason when they are malformed.
std::variant<Invocation, std::string> parse_invocation(const json& args, bool wants_channel) {
    if (!args.is_object()) return std::string("the arguments must be an object");
    Invocation out;
    const auto program = args.find("program");
    if (program == args.end() || !program->is_string()) return std::string("program must be a text");
    out.program = program->get<std::string>();

    if (const auto list = args.find("args"); list != args.end() && !list->is_null()) {
        if (!list->is_array()) return std::string("args must be a list of texts");
        for (const auto& arg : *list) {
            if (!arg.is_string()) return std::string("args must be a list of texts");
            out.command.args.push_back(arg.get<std::string>());
            if (has_nul(out.command.args.back())) return std::string("an argument contains a NUL character");
        }
    }

    if (const auto options = args.find("options"); options != args.end() && !options->is_null()) {
        if (!options->is_object()) return std::string("options must be an object");
        if (const auto env = options->find("env"); env != options->end() && !env->is_null()) {
            if (!env->is_object()) return std::string("options.env must map names to texts");
            for (const auto& [name, value] : env->items()) {
                if (!value.is_string()) return std::string("options.env must map names to texts");
                if (name.empty() || name.find('=') != std::string::npos || has_nul(name)) {
                    return "invalid environment variable name: " + name;
                }
                out.command.env_additions.emplace_back(name, value.get<std::string>());
                if (has_nul(out.command.env_additions.back().second)) {
                    return "the value of environment variable " + name + " contains a NUL character";
                }
            }
        }
        if (const auto cwd = options->find("cwd"); cwd != options->end() && !cwd->is_null()) {
            if (!cwd->is_string()) return std::string("options.cwd must be a text");
            auto dir = cwd->get<std::string>();
            if (has_nul(dir)) return std::string("options.cwd contains a NUL character");
            if (!dir.empty()) out.command.cwd = std::move(dir);
        }
    }

    const auto channel = args.find("onEvent");
    if (channel != args.end() && !(channel->is_null() && !wants_channel)) {
        if (!channel->is_object() || !channel->contains("__channel") || !(*channel)["__channel"].is_number_integer() ||
            (*channel)["__channel"].get<std::int64_t>() < 0) {
            return std::string("onEvent must be a channel");
        }
        out.channel = (*channel)["__channel"].get<std::uint64_t>();
    } else if (wants_channel) {
        return std::string("onEvent must be a channel");
    }
    return out;
}

json exit_json(std::optional<int> code, std::optional<int> signal) {
    return json{{"code", code ? json(*code) : json(nullptr)}, {"signal", signal ? json(*signal) : json(nullptr)}};
}

// Where to cut `bytes` at or before `limit` without splitting a UTF-8
// sequence: never just before a continuation byte.
std::size_t utf8_cut(std::string_view bytes, std::size_t limit) {
    if (limit >= bytes.size()) return bytes.size();
    const auto continuation = [&](std::size_t at) { return (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80; };
    std::size_t cut = limit;
    for (int back = 0; back < 3 && cut > 0 && continuation(cut); ++back) --cut;
    return cut == 0 || continuation(cut) ? limit : cut;  // not UTF-8 there anyway
}

// Output as text: as it is when it is UTF-8 already (the usual case), else
// with U+FFFD for what is not.
std::string output_text(std::string_view bytes) {
    return is_utf8(bytes) ? std::string(bytes) : bytes_to_utf8_lossy(bytes);
}

std::string output_text(std::string&& bytes) {
    return is_utf8(bytes) ? std::move(bytes) : bytes_to_utf8_lossy(bytes);
}

struct StreamState {
    std::string pending;  // spawn: read, not yet sent; run to completion: everything
    bool paused = false;  // not watched, because the page is behind
};

struct ChildRecord {
    std::uint32_t handle = 0;
    std::string program;
    std::unique_ptr<platform::Child> process;
    std::optional<std::uint64_t> channel;        // where its events go
    std::optional<shell::Responder> completion;  // run to completion: answered at the end
    StreamState streams[2];
    std::size_t in_flight = 0;  // bytes sent to the page and not yet taken by it
    std::size_t captured = 0;   // run to completion: bytes kept
    bool exited = false;
    platform::ChildExit status;
    bool ended_by_host = false;
    std::optional<std::string> failure;  // run to completion: why it failed
    std::optional<Clock::time_point> escalate_at;
    std::optional<Clock::time_point> drain_until;
};

enum class Source : std::uint64_t { Stdout = 0, Stderr = 1, Exit = 2, Wake = 3 };

std::uint64_t tag(std::uint32_t handle, Source source) {
    return (static_cast<std::uint64_t>(handle) << 2) | static_cast<std::uint64_t>(source);
}

// Every child lives on one I/O loop thread: it creates them (their parent
// death signal follows it), reads their pipes, learns of their ends and
// times the escalation from SIGTERM to SIGKILL.
class ProcessCore : public std::enable_shared_from_this<ProcessCore> {
public:
    ProcessCore(shell::ShellContext& context, const ProcessServiceOptions& options)
        : context_(&context), options_(options) {}

    ~ProcessCore() {
        if (epoll_ >= 0) ::close(epoll_);
        if (wake_ >= 0) ::close(wake_);
    }

    // Returns the reason when the loop cannot run.
    std::optional<std::string> start() {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (epoll_ < 0 || wake_ < 0) return std::string("cannot watch child processes: ") + std::strerror(errno);
        epoll_event event{EPOLLIN, {}};
        event.data.u64 = tag(0, Source::Wake);
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
        try {
            loop_ = std::thread([self = shared_from_this()] { self->run(); });
        } catch (const std::system_error& error) {
            return std::string("cannot start the child-process supervisor: ") + error.what();
        }
        return std::nullopt;
    }

    void start_child(platform::ChildCommand command, std::string program, std::optional<std::uint64_t> channel,
                     bool spawned, shell::Responder responder) {
        auto shared = std::make_shared<shell::Responder>(std::move(responder));
        if (!post([this, command = std::move(command), program = std::move(program), channel, spawned, shared] {
                create_child(command, program, channel, spawned, std::move(*shared));
            })) {
            shared->reject("the application is closing");
        }
    }

    void kill(std::uint32_t handle) {
        post([this, handle] {
            if (auto it = children_.find(handle); it != children_.end()) request_end(*it->second);
        });
    }

    void shutdown() {
        if (!post([this] { begin_shutdown(); }, true)) return;
        std::unique_lock lock(mutex_);
        const bool ended = loop_ended_cv_.wait_for(lock, options_.end_grace + kOutputDrain + kReapWait,
                                                   [&] { return loop_ended_; });
        lock.unlock();
        if (ended) {
            loop_.join();
        } else {
            log_debug("child processes did not end in time; leaving them");
            loop_.detach();
        }
        // Whatever still runs from here on reaches nothing of the shell.
        std::lock_guard context_lock(context_mutex_);
        context_ = nullptr;
    }

private:
    // Queues fn for the loop; false once the loop no longer takes work.
    bool post(std::function<void()> fn, bool closing = false) {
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

    void run() {
        epoll_event events[64];
        for (;;) {
            int timeout = -1;
            const auto now = Clock::now();
            for (const auto& [handle, record] : children_) {
                for (const auto& deadline : {record->escalate_at, record->drain_until}) {
                    if (!deadline) continue;
                    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
                    const int wait = static_cast<int>(std::clamp<long long>(ms, 0, 60000));
                    timeout = timeout < 0 ? wait : std::min(timeout, wait);
                }
            }
            const int count = ::epoll_wait(epoll_, events, 64, timeout);
            for (int i = 0; i < count; ++i) {
                const auto source = static_cast<Source>(events[i].data.u64 & 3);
                const auto handle = static_cast<std::uint32_t>(events[i].data.u64 >> 2);
                if (source == Source::Wake) {
                    run_tasks();
                    continue;
                }
                const auto it = children_.find(handle);
                if (it == children_.end()) continue;
                const auto record = it->second;  // may leave the map below
                if (source == Source::Exit) {
                    on_exit(*record);
                } else {
                    on_readable(*record, static_cast<ChildStream>(source));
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

    void create_child(const platform::ChildCommand& command, const std::string& program,
                      std::optional<std::uint64_t> channel, bool spawned, shell::Responder responder) {
        if (shutting_down_) {
            responder.reject("the application is closing");
            return;
        }
        auto started = platform::Child::start(command);
        if (auto* failure = std::get_if<std::string>(&started)) {
            responder.reject(std::move(*failure));
            return;
        }
        auto record = std::make_shared<ChildRecord>();
        record->handle = next_handle_++;
        record->program = program;
        record->process = std::move(std::get<std::unique_ptr<platform::Child>>(started));
        record->channel = channel;
        const json started_payload = {{"handle", record->handle}, {"pid", record->process->os_id()}};
        for (auto [fd, source] : {std::pair{record->process->stream_fd(ChildStream::Stdout), Source::Stdout},
                                  std::pair{record->process->stream_fd(ChildStream::Stderr), Source::Stderr},
                                  std::pair{record->process->exit_fd(), Source::Exit}}) {
            epoll_event event{EPOLLIN, {}};
            event.data.u64 = tag(record->handle, source);
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
        }
        children_.emplace(record->handle, record);
        // The answer goes before any event of the child.
        if (spawned) {
            responder.resolve(started_payload);
        } else {
            record->completion.emplace(std::move(responder));
            if (channel) emit(*channel, json{{"event", "Started"}, {"payload", started_payload}});
        }
    }

    void request_end(ChildRecord& record) {
        if (record.exited || record.ended_by_host) return;
        record.ended_by_host = true;
        // The child alone first: restic then still has its rclone to remove
        // its lock with. The whole group goes after the grace, or as soon as
        // the child has ended.
        record.process->signal_child(SIGTERM);
        record.escalate_at = Clock::now() + options_.end_grace;
    }

    void begin_shutdown() {
        shutting_down_ = true;
        for (auto& [handle, record] : children_) {
            request_end(*record);
            // Nobody takes output any more: read it and let it go.
            for (auto stream : {ChildStream::Stdout, ChildStream::Stderr}) resume(*record, stream);
        }
    }

    void on_readable(ChildRecord& record, ChildStream stream) {
        auto& state = record.streams[static_cast<int>(stream)];
        const int fd = record.process->stream_fd(stream);
        if (fd < 0) return;
        char buffer[kReadBytes];
        for (std::size_t reads = 0; reads < kReadsPerWake; ++reads) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                take_output(record, stream, std::string_view(buffer, static_cast<std::size_t>(got)));
                if (record.process->stream_fd(stream) < 0 || state.paused) return;
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (got < 0 && record.channel && record.completion == std::nullopt) {
                emit(*record.channel, json{{"event", "Error"},
                                           {"payload", std::string("cannot read the output: ") + std::strerror(errno)}});
            }
            end_stream(record, stream);
            return;
        }
    }

    void take_output(ChildRecord& record, ChildStream stream, std::string_view bytes) {
        auto& state = record.streams[static_cast<int>(stream)];
        if (record.completion) {
            if (record.failure) return;
            record.captured += bytes.size();
            if (record.captured > options_.execute_output_cap) {
                record.failure = "the output of " + record.program + " passed the limit of " +
                                 std::to_string(options_.execute_output_cap >> 20) + " MiB; the run was stopped";
                for (auto& s : record.streams) std::string().swap(s.pending);
                request_end(record);
                for (auto s : {ChildStream::Stdout, ChildStream::Stderr}) end_stream(record, s);
                return;
            }
            state.pending.append(bytes);
            return;
        }
        if (!record.channel || shutting_down_) return;
        state.pending.append(bytes);
        send_lines(record, stream, false);
        if (record.in_flight >= options_.spawn_output_window) {
            for (auto s : {ChildStream::Stdout, ChildStream::Stderr}) pause(record, s);
        }
    }

    // Sends the whole lines that have come (all of it at the stream's end),
    // at most a chunk per event.
    void send_lines(ChildRecord& record, ChildStream stream, bool at_end) {
        auto& pending = record.streams[static_cast<int>(stream)].pending;
        std::size_t start = 0;
        while (start < pending.size()) {
            const std::string_view rest = std::string_view(pending).substr(start);
            std::size_t cut;
            if (rest.size() > kChunkBytes) {
                const auto line_end = rest.rfind('\n', kChunkBytes - 1);
                cut = line_end != std::string_view::npos ? line_end + 1 : utf8_cut(rest, kChunkBytes);
            } else if (at_end) {
                cut = rest.size();
            } else {
                const auto line_end = rest.rfind('\n');
                if (line_end == std::string_view::npos) break;
                cut = line_end + 1;
            }
            if (cut == 0) cut = std::min(rest.size(), kChunkBytes);
            record.in_flight += cut;
            const auto handle = record.handle;
            emit(*record.channel,
                 json{{"event", stream == ChildStream::Stdout ? "Stdout" : "Stderr"},
                      {"payload", output_text(rest.substr(0, cut))}},
                 [weak = weak_from_this(), handle, cut] {
                     if (auto self = weak.lock()) self->post([self = self.get(), handle, cut] { self->taken(handle, cut); });
                 });
            start += cut;
        }
        pending.erase(0, start);
    }

    void taken(std::uint32_t handle, std::size_t bytes) {
        const auto it = children_.find(handle);
        if (it == children_.end()) return;
        auto& record = *it->second;
        record.in_flight -= std::min(bytes, record.in_flight);
        if (record.in_flight <= options_.spawn_output_window / 2) {
            for (auto s : {ChildStream::Stdout, ChildStream::Stderr}) resume(record, s);
        }
    }

    void pause(ChildRecord& record, ChildStream stream) {
        auto& state = record.streams[static_cast<int>(stream)];
        const int fd = record.process->stream_fd(stream);
        if (fd < 0 || state.paused) return;
        state.paused = true;
        epoll_event event{0, {}};
        event.data.u64 = tag(record.handle, static_cast<Source>(stream));
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
    }

    void resume(ChildRecord& record, ChildStream stream) {
        auto& state = record.streams[static_cast<int>(stream)];
        const int fd = record.process->stream_fd(stream);
        if (fd < 0 || !state.paused) return;
        state.paused = false;
        epoll_event event{EPOLLIN, {}};
        event.data.u64 = tag(record.handle, static_cast<Source>(stream));
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
        // The drain after the child's end counts from when reading goes on.
        if (record.exited) record.drain_until = Clock::now() + kOutputDrain;
    }

    void end_stream(ChildRecord& record, ChildStream stream) {
        const int fd = record.process->stream_fd(stream);
        if (fd < 0) return;
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        record.process->close_stream(stream);
        if (record.channel && !record.completion && !shutting_down_) send_lines(record, stream, true);
        finish_if_done(record);
    }

    void on_exit(ChildRecord& record) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, record.process->exit_fd(), nullptr);
        // Still unreaped, the child holds its group id: what it started and
        // left behind goes with it when the host ended it.
        if (record.ended_by_host) record.process->signal_group(SIGKILL);
        record.status = record.process->reap();
        record.exited = true;
        record.escalate_at.reset();
        record.drain_until = Clock::now() + kOutputDrain;
        finish_if_done(record);
    }

    void on_deadlines() {
        const auto now = Clock::now();
        std::vector<std::shared_ptr<ChildRecord>> due;
        for (const auto& [handle, record] : children_) {
            if ((record->escalate_at && *record->escalate_at <= now) ||
                (record->drain_until && *record->drain_until <= now)) {
                due.push_back(record);
            }
        }
        for (const auto& record : due) {
            if (record->escalate_at && *record->escalate_at <= now) {
                log_debug("a child did not end within the grace period; killing its process group");
                record->process->signal_group(SIGKILL);
                record->escalate_at.reset();
            }
            if (record->drain_until && *record->drain_until <= now) {
                record->drain_until.reset();
                // A grandchild still holds the pipes: take what is in them now
                // and end the streams, unless the page is behind on one.
                for (auto stream : {ChildStream::Stdout, ChildStream::Stderr}) {
                    if (record->streams[static_cast<int>(stream)].paused) continue;
                    on_readable(*record, stream);
                    if (!record->streams[static_cast<int>(stream)].paused) end_stream(*record, stream);
                }
            }
        }
    }

    void finish_if_done(ChildRecord& record) {
        if (!record.exited || record.process->stream_fd(ChildStream::Stdout) >= 0 ||
            record.process->stream_fd(ChildStream::Stderr) >= 0) {
            return;
        }
        // The page relies on this: a child that the host ended closes with code 1.
        const json result =
            record.ended_by_host ? exit_json(1, std::nullopt) : exit_json(record.status.code, record.status.signal);
        if (record.completion) {
            if (record.failure) {
                record.completion->reject(*record.failure);
            } else {
                json answer = result;
                answer["stdout"] = output_text(std::move(record.streams[0].pending));
                answer["stderr"] = output_text(std::move(record.streams[1].pending));
                record.completion->resolve(answer);
            }
        } else if (record.channel) {
            emit(*record.channel, json{{"event", "Terminated"}, {"payload", result}});
        }
        children_.erase(record.handle);
    }

    void emit(std::uint64_t channel, json event, std::function<void()> on_taken = {}) {
        std::lock_guard lock(context_mutex_);
        if (context_ != nullptr) {
            context_->emit_channel_event(channel, std::move(event), std::move(on_taken));
        } else if (on_taken) {
            on_taken();
        }
    }

    std::mutex context_mutex_;
    shell::ShellContext* context_;
    const ProcessServiceOptions options_;

    int epoll_ = -1;
    int wake_ = -1;
    std::thread loop_;

    std::mutex mutex_;  // guards the four below
    std::deque<std::function<void()>> tasks_;
    bool closing_ = false;
    bool loop_ended_ = false;
    std::condition_variable loop_ended_cv_;

    // The loop thread's own.
    std::map<std::uint32_t, std::shared_ptr<ChildRecord>> children_;
    std::uint32_t next_handle_ = 1;
    bool shutting_down_ = false;
};

class ProcessService final : public shell::Service {
public:
    explicit ProcessService(ProcessServiceOptions options) : options_(std::move(options)) {
        add_operation("execute", [this](shell::PageCall call, const manifest::Scope& scope) {
            if (ready(call)) start(std::move(call), scope, false);
        });
        add_operation("spawn", [this](shell::PageCall call, const manifest::Scope& scope) {
            if (ready(call)) start(std::move(call), scope, true);
        });
        add_operation("kill", [this](shell::PageCall call, const manifest::Scope&) {
            if (ready(call)) kill(std::move(call));
        });
    }
    ~ProcessService() override { shutdown(); }

    std::string_view name() const override { return "process"; }

    void setup(shell::ShellContext& context) override {
        if (options_.binary_dir.empty()) options_.binary_dir = get_binary_dir();
        if (options_.external_bins.empty()) options_.external_bins = context.manifest().config.bundle.external_bins;
        if (!options_.check_command) {
            options_.check_command = [places = tool_places(context.manifest().config.identity.identifier,
                                                            options_.binary_dir)](const ToolCommand& command) {
                return check_tool_command(command, places);
            };
        }
        auto core = std::make_shared<ProcessCore>(context, options_);
        if (auto failure = core->start()) {
            log_debug(*failure);
            setup_failure_ = std::move(*failure);
            return;
        }
        core_ = std::move(core);
    }

    void shutdown() override {
        if (core_) core_->shutdown();
    }

private:
    static void invalid(shell::PageCall& call, const std::string& reason) {
        call.responder.reject("invalid arguments for " + call.command + ": " + reason);
    }

    bool ready(shell::PageCall& call) {
        if (core_) return true;
        call.responder.reject(setup_failure_.empty() ? "the process service is not set up" : setup_failure_);
        return false;
    }

    void kill(shell::PageCall call) {
        const auto pid = call.args.is_object() ? call.args.find("pid") : call.args.end();
        if (!call.args.is_object() || pid == call.args.end() || !pid->is_number_integer()) {
            return invalid(call, "pid must be a child handle");
        }
        // Handles are never reused: one out of range is simply unknown.
        const auto handle = pid->get<std::int64_t>();
        if (handle > 0 && handle <= std::numeric_limits<std::uint32_t>::max()) {
            core_->kill(static_cast<std::uint32_t>(handle));
        }
        call.responder.resolve(nullptr);
    }

    void start(shell::PageCall call, const manifest::Scope& scope, bool spawned) {
        auto& responder = call.responder;
        auto parsed = parse_invocation(call.args, spawned);
        if (auto* reason = std::get_if<std::string>(&parsed)) return invalid(call, *reason);
        auto& invocation = std::get<Invocation>(parsed);
        if (auto refusal = check_program(invocation.program, options_.external_bins, scope)) {
            responder.reject(std::move(*refusal));
            return;
        }
        if (options_.binary_dir.empty()) {
            responder.reject("cannot start " + invocation.program + ": the executable's folder is unknown");
            return;
        }
        if (auto refusal = options_.check_command(ToolCommand{invocation.program, invocation.command.args,
                                                              invocation.command.env_additions, invocation.command.cwd})) {
            responder.reject(std::move(*refusal));
            return;
        }
        invocation.command.path = platform::companion_tool_path(options_.binary_dir, invocation.program);
        core_->start_child(std::move(invocation.command), invocation.program, invocation.channel, spawned,
                           std::move(responder));
    }

    ProcessServiceOptions options_;
    std::shared_ptr<ProcessCore> core_;
    std::string setup_failure_;
};

}  // namespace

std::optional<std::string> check_program(std::string_view program, const std::vector<std::string>& external_bins,
                                         const manifest::Scope& scope) {
    bool configured = false;
    for (const auto& bin : external_bins) configured = configured || bin == program;
    if (!configured) {
        return "sidecar not configured under bundle.external_bins " + json(external_bins).dump();
    }
    const auto matches = [&](const json& entry) {
        if (!entry.is_object()) return false;
        const auto name = entry.find("name");
        const auto sidecar = entry.find("sidecar");
        return name != entry.end() && name->is_string() && name->get<std::string>() == program &&
               sidecar != entry.end() && sidecar->is_boolean() && sidecar->get<bool>();
    };
    bool allowed = false;
    for (const auto& entry : scope.allow) allowed = allowed || matches(entry);
    for (const auto& entry : scope.deny) allowed = allowed && !matches(entry);
    if (!allowed) return "program not allowed on the configured shell scope: " + std::string(program);
    return std::nullopt;
}

std::unique_ptr<shell::Service> make_process_service(ProcessServiceOptions options) {
    return std::make_unique<ProcessService>(std::move(options));
}

}  // namespace moravel::services
