#include "services/process_service.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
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

namespace {

// After a child has ended, how long its output may still take to reach the
// end of its pipes; a grandchild that keeps them open must not hold back the
// close event for good.
constexpr std::chrono::milliseconds kOutputDrain{1000};
// At exit, how long to wait for children that were sent SIGKILL to be reaped.
constexpr std::chrono::milliseconds kReapWait{1000};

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

    if (wants_channel) {
        const auto channel = args.find("onEvent");
        if (channel == args.end() || !channel->is_object() || !channel->contains("__channel") ||
            !(*channel)["__channel"].is_number_integer() || (*channel)["__channel"].get<std::int64_t>() < 0) {
            return std::string("onEvent must be a channel");
        }
        out.channel = (*channel)["__channel"].get<std::uint64_t>();
    }
    return out;
}

json exit_json(std::optional<int> code, std::optional<int> signal) {
    return json{{"code", code ? json(*code) : json(nullptr)}, {"signal", signal ? json(*signal) : json(nullptr)}};
}

struct ChildRecord {
    std::uint32_t handle = 0;
    std::unique_ptr<platform::Child> process;
    std::optional<std::uint64_t> channel;        // spawned: where its events go
    std::optional<shell::Responder> completion;  // run to completion: answered at the end
    std::atomic<bool> ended_by_host{false};
    bool ended = false;  // guarded by the core's mutex
    // Run to completion: each written by its own reader, read after both end.
    std::string stdout_bytes;
    std::string stderr_bytes;

    std::mutex readers_mutex;
    std::condition_variable readers_cv;
    int readers_done = 0;
};

// Shared with the per-child threads, so it lives as long as the last of them.
class ProcessCore : public std::enable_shared_from_this<ProcessCore> {
public:
    ProcessCore(shell::ShellContext& context, std::chrono::milliseconds grace) : context_(&context), grace_(grace) {}

    void start() {
        control_ = std::thread([self = shared_from_this()] { self->control_loop(); });
    }

    // Children are created on the control thread only: it lives until the
    // application exits, and a child's parent death signal follows it.
    void start_child(platform::ChildCommand command, std::optional<std::uint64_t> channel,
                     shell::Responder responder) {
        std::lock_guard lock(mutex_);
        if (stop_control_) {
            responder.reject("the application is closing");
            return;
        }
        tasks_.push_back([self = shared_from_this(), command = std::move(command), channel,
                          responder = std::make_shared<shell::Responder>(std::move(responder))]() mutable {
            self->create_child(command, channel, std::move(*responder));
        });
        control_cv_.notify_all();
    }

    void kill(std::uint32_t handle) {
        std::shared_ptr<ChildRecord> record;
        {
            std::lock_guard lock(mutex_);
            const auto it = children_.find(handle);
            if (it == children_.end() || it->second->ended || it->second->completion) return;
            record = it->second;
            record->ended_by_host = true;
            escalations_.emplace(Clock::now() + grace_, record);
            control_cv_.notify_all();
        }
        record->process->request_end();
    }

    void shutdown() {
        const auto deadline = Clock::now() + grace_;
        {
            std::lock_guard lock(mutex_);
            if (stop_control_) return;
            stop_control_ = true;
            control_cv_.notify_all();
        }
        // Queued starts are refused; no child is created after this.
        if (control_.joinable()) control_.join();

        std::vector<std::shared_ptr<ChildRecord>> running;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [handle, record] : children_) {
                if (!record->ended) running.push_back(record);
            }
        }
        for (const auto& record : running) {
            record->ended_by_host = true;
            record->process->request_end();
        }
        std::unique_lock lock(mutex_);
        const auto all_ended = [&] {
            for (const auto& record : running) {
                if (!record->ended) return false;
            }
            return true;
        };
        if (!changed_cv_.wait_until(lock, deadline, all_ended)) {
            for (const auto& record : running) {
                if (!record->ended) record->process->force_end();
            }
        }
        changed_cv_.wait_for(lock, kOutputDrain + kReapWait, [&] { return watchers_ == 0; });
        lock.unlock();
        // Threads that are still around from here on reach nothing of the shell.
        std::lock_guard context_lock(context_mutex_);
        context_ = nullptr;
    }

private:
    void control_loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!tasks_.empty()) {
                auto task = std::move(tasks_.front());
                tasks_.pop_front();
                lock.unlock();
                task();
                lock.lock();
                continue;
            }
            if (stop_control_) return;
            const auto now = Clock::now();
            while (!escalations_.empty() && escalations_.begin()->first <= now) {
                if (auto record = escalations_.begin()->second.lock(); record && !record->ended) {
                    log_debug("a child did not end within the grace period; killing it");
                    record->process->force_end();
                }
                escalations_.erase(escalations_.begin());
            }
            if (escalations_.empty()) {
                control_cv_.wait(lock);
            } else {
                control_cv_.wait_until(lock, escalations_.begin()->first);
            }
        }
    }

    void create_child(const platform::ChildCommand& command, std::optional<std::uint64_t> channel,
                      shell::Responder responder) {
        {
            std::lock_guard lock(mutex_);
            if (stop_control_) {
                responder.reject("the application is closing");
                return;
            }
        }
        auto started = platform::Child::start(command);
        if (auto* failure = std::get_if<std::string>(&started)) {
            responder.reject(std::move(*failure));
            return;
        }
        auto record = std::make_shared<ChildRecord>();
        record->process = std::move(std::get<std::unique_ptr<platform::Child>>(started));
        record->channel = channel;
        if (!channel) record->completion.emplace(std::move(responder));
        {
            std::lock_guard lock(mutex_);
            record->handle = next_handle_++;
            children_.emplace(record->handle, record);
            ++watchers_;
        }
        // The handle is answered before any event of the child can be sent.
        if (channel) responder.resolve(record->handle);
        try {
            std::thread([self = shared_from_this(), record] { self->watch(record); }).detach();
        } catch (const std::system_error& error) {
            // Without a waiter nothing would ever report this child: end it here.
            record->process->force_end();
            record->process->wait_until_ended();
            const auto status = record->process->reap();
            const std::string message = std::string("cannot watch the child: ") + error.what();
            if (record->channel) {
                emit(*record->channel, json{{"event", "Error"}, {"payload", message}});
                emit_close(*record->channel, exit_json(status.code, status.signal));
            } else {
                record->completion->reject(message);
            }
            finish_record(*record);
        }
    }

    // The waiter of one child; the close comes only after both readers ended.
    void watch(const std::shared_ptr<ChildRecord>& record) {
        std::thread out([this, record] { read_stream(*record, platform::ChildStream::Stdout); });
        std::thread err([this, record] { read_stream(*record, platform::ChildStream::Stderr); });
        record->process->wait_until_ended();
        const auto status = record->process->reap();
        {
            std::lock_guard lock(mutex_);
            record->ended = true;
        }
        changed_cv_.notify_all();
        {
            std::unique_lock lock(record->readers_mutex);
            if (!record->readers_cv.wait_for(lock, kOutputDrain, [&] { return record->readers_done == 2; })) {
                record->process->finish_output();
            }
        }
        out.join();
        err.join();

        // The page relies on this: a child that the host ended closes with code 1.
        const json result = record->ended_by_host ? exit_json(1, std::nullopt) : exit_json(status.code, status.signal);
        if (record->channel) {
            emit_close(*record->channel, result);
        } else {
            json answer = result;
            answer["stdout"] = bytes_to_utf8_lossy(record->stdout_bytes);
            answer["stderr"] = bytes_to_utf8_lossy(record->stderr_bytes);
            record->completion->resolve(answer);
        }
        finish_record(*record);
    }

    void finish_record(const ChildRecord& record) {
        std::lock_guard lock(mutex_);
        children_.erase(record.handle);
        --watchers_;
        changed_cv_.notify_all();
    }

    // Spawned children: one event per line, terminator included, and what is
    // left at the end as a line of its own. Run to completion: everything.
    void read_stream(ChildRecord& record, platform::ChildStream stream) {
        const char* kind = stream == platform::ChildStream::Stdout ? "Stdout" : "Stderr";
        std::string pending;
        std::size_t scanned = 0;
        while (record.process->read_some(stream, pending)) {
            if (!record.channel) continue;
            std::size_t start = 0;
            for (auto end = pending.find('\n', scanned); end != std::string::npos; end = pending.find('\n', start)) {
                emit_line(*record.channel, kind, std::string_view(pending).substr(start, end + 1 - start));
                start = end + 1;
            }
            pending.erase(0, start);
            scanned = pending.size();
        }
        if (record.channel) {
            if (!pending.empty()) emit_line(*record.channel, kind, pending);
        } else {
            (stream == platform::ChildStream::Stdout ? record.stdout_bytes : record.stderr_bytes) = std::move(pending);
        }
        {
            std::lock_guard lock(record.readers_mutex);
            ++record.readers_done;
        }
        record.readers_cv.notify_all();
    }

    void emit_line(std::uint64_t channel, const char* kind, std::string_view bytes) {
        emit(channel, json{{"event", kind}, {"payload", bytes_to_utf8_lossy(bytes)}});
    }

    void emit_close(std::uint64_t channel, json status) {
        emit(channel, json{{"event", "Terminated"}, {"payload", std::move(status)}});
    }

    void emit(std::uint64_t channel, json event) {
        std::lock_guard lock(context_mutex_);
        if (context_ != nullptr) context_->emit_channel_event(channel, std::move(event));
    }

    std::mutex context_mutex_;
    shell::ShellContext* context_;
    const std::chrono::milliseconds grace_;

    std::mutex mutex_;
    std::condition_variable control_cv_;
    std::condition_variable changed_cv_;  // a child ended or its waiter finished
    std::deque<std::function<void()>> tasks_;
    std::multimap<Clock::time_point, std::weak_ptr<ChildRecord>> escalations_;
    std::map<std::uint32_t, std::shared_ptr<ChildRecord>> children_;
    std::uint32_t next_handle_ = 1;
    int watchers_ = 0;
    bool stop_control_ = false;
    std::thread control_;
};

class ProcessService final : public shell::Service {
public:
    explicit ProcessService(ProcessServiceOptions options) : options_(std::move(options)) {}
    ~ProcessService() override { shutdown(); }

    std::string_view name() const override { return "process"; }

    bool has_operation(std::string_view operation) const override {
        return operation == "execute" || operation == "spawn" || operation == "kill";
    }

    void setup(shell::ShellContext& context) override {
        if (options_.binary_dir.empty()) options_.binary_dir = get_binary_dir();
        if (options_.external_bins.empty()) options_.external_bins = context.manifest().config.bundle.external_bins;
        core_ = std::make_shared<ProcessCore>(context, options_.end_grace);
        core_->start();
    }

    void call(std::string_view operation, shell::PageCall call, const manifest::Scope& scope) override {
        auto& responder = call.responder;
        const auto invalid = [&](const std::string& reason) {
            responder.reject("invalid arguments for " + call.command + ": " + reason);
        };
        if (!core_) {
            responder.reject("the process service is not set up");
            return;
        }
        if (operation == "kill") {
            const auto pid = call.args.is_object() ? call.args.find("pid") : call.args.end();
            if (!call.args.is_object() || pid == call.args.end() || !pid->is_number_integer()) {
                invalid("pid must be a child handle");
                return;
            }
            // Handles are never reused: one out of range is simply unknown.
            const auto handle = pid->get<std::int64_t>();
            if (handle > 0 && handle <= std::numeric_limits<std::uint32_t>::max()) {
                core_->kill(static_cast<std::uint32_t>(handle));
            }
            responder.resolve(nullptr);
            return;
        }

        auto parsed = parse_invocation(call.args, operation == "spawn");
        if (auto* reason = std::get_if<std::string>(&parsed)) {
            invalid(*reason);
            return;
        }
        auto& invocation = std::get<Invocation>(parsed);
        if (auto refusal = check_program(invocation.program, options_.external_bins, scope)) {
            responder.reject(std::move(*refusal));
            return;
        }
        if (options_.binary_dir.empty()) {
            responder.reject("cannot start " + invocation.program + ": the executable's folder is unknown");
            return;
        }
        invocation.command.path = platform::companion_tool_path(options_.binary_dir, invocation.program);
        core_->start_child(std::move(invocation.command), invocation.channel, std::move(responder));
    }

    void shutdown() override {
        if (core_) core_->shutdown();
    }

private:
    ProcessServiceOptions options_;
    std::shared_ptr<ProcessCore> core_;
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
