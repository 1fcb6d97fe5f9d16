#include "services/process_service.h"

#include <csignal>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <variant>

#include "binary_dir.h"
#include "log.h"
#include "manifest/manifest.h"
#include "platform/child_process.h"
#include "platform/child_supervisor.h"
#include "services/call_args.h"

namespace moravel::services {

using nlohmann::json;
using platform::ChildStream;

namespace {

// The most one output event carries.
constexpr std::size_t kChunkBytes = std::size_t{128} << 10;
// Past the grace, how long a child sent SIGKILL may take to close (its
// output drained, its end reaped).
constexpr std::chrono::milliseconds kClosedAfterKill{2000};

struct Invocation {
    std::string program;
    platform::ChildCommand command;
    std::optional<std::uint64_t> channel;
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

Invocation read_invocation(const CallArgs& args, bool wants_channel) {
    Invocation out;
    out.program = args.text("program");
    out.command.args = args.optional_texts("args").value_or(std::vector<std::string>{});
    for (const auto& arg : out.command.args) {
        if (has_nul(arg)) args.fail("an argument contains a NUL character");
    }
    const CallArgs options = args.member("options");
    for (auto& [name, value] : options.text_map("env")) {
        if (name.empty() || name.find('=') != std::string::npos || has_nul(name)) {
            args.fail("invalid environment variable name: " + name);
        }
        if (has_nul(value)) args.fail("the value of environment variable " + name + " contains a NUL character");
        out.command.env_additions.emplace_back(std::move(name), std::move(value));
    }
    if (auto dir = options.optional_text("cwd")) {
        if (has_nul(*dir)) args.fail("options.cwd contains a NUL character");
        if (!dir->empty()) out.command.cwd = std::move(*dir);
    }
    out.channel = wants_channel ? args.channel("onEvent") : args.optional_channel("onEvent");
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

std::string output_text(std::string&& bytes) { return is_utf8(bytes) ? std::move(bytes) : bytes_to_utf8_lossy(bytes); }

// Where the children's events go; nowhere once the service has shut down.
class PageLink {
public:
    explicit PageLink(shell::ShellContext& context) : context_(&context) {}

    void emit(std::uint64_t channel, json event, std::function<void()> on_taken = {}) {
        std::lock_guard lock(mutex_);
        if (context_ != nullptr) {
            context_->emit_channel_event(channel, std::move(event), std::move(on_taken));
        } else if (on_taken) {
            on_taken();
        }
    }
    void cut() {
        std::lock_guard lock(mutex_);
        context_ = nullptr;
    }

private:
    std::mutex mutex_;
    shell::ShellContext* context_;
};

// The children that run, and whether each serves a mount: the end of the
// application ends the others first and waits for them.
class LiveChildren {
public:
    void add(platform::ChildId id, bool mount) {
        std::lock_guard lock(mutex_);
        running_[id] = mount;
    }
    void remove(platform::ChildId id) {
        std::lock_guard lock(mutex_);
        running_.erase(id);
        gone_.notify_all();
    }
    std::vector<platform::ChildId> runs() const {
        std::lock_guard lock(mutex_);
        std::vector<platform::ChildId> ids;
        for (const auto& [id, mount] : running_) {
            if (!mount) ids.push_back(id);
        }
        return ids;
    }
    // Whether every one of `ids` has closed within `limit`.
    bool wait_closed(const std::vector<platform::ChildId>& ids, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return gone_.wait_for(lock, limit, [&] {
            return std::none_of(ids.begin(), ids.end(), [&](platform::ChildId id) { return running_.contains(id); });
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable gone_;
    std::map<platform::ChildId, bool> running_;
};

// One started tool and what it owes the page: a run to completion answers
// once, at its end, with everything it wrote; a spawned one sends its output
// on the channel as it comes and closes it with its end. Lives on the
// supervisor's thread.
class ToolRun final : public platform::ChildWatcher, public std::enable_shared_from_this<ToolRun> {
public:
    ToolRun(const ProcessServiceOptions& options, std::string program, std::optional<std::uint64_t> channel,
            bool spawned, bool mount, shell::Responder responder, std::shared_ptr<PageLink> page,
            std::shared_ptr<LiveChildren> live, std::weak_ptr<platform::ChildSupervisor> supervisor)
        : output_cap_(options.execute_output_cap),
          output_window_(options.spawn_output_window),
          program_(std::move(program)),
          channel_(channel),
          spawned_(spawned),
          mount_(mount),
          responder_(std::move(responder)),
          page_(std::move(page)),
          live_(std::move(live)),
          supervisor_(std::move(supervisor)) {}

    void on_started(platform::ChildId id, long pid) override {
        id_ = id;
        live_->add(id, mount_);
        const json started = {{"handle", id}, {"pid", pid}};
        // The answer goes before any event of the child.
        if (spawned_) return responder_.resolve(started);
        if (channel_) page_->emit(*channel_, json{{"event", "Started"}, {"payload", started}});
    }

    void on_start_failed(std::string reason) override { responder_.reject(std::move(reason)); }

    void on_output(ChildStream stream, std::string_view bytes) override {
        auto& pending = pending_[static_cast<int>(stream)];
        if (!spawned_) {
            if (failure_) return;
            captured_ += bytes.size();
            if (captured_ > output_cap_) return give_up_output();
            pending.append(bytes);
            return;
        }
        if (!channel_) return;
        pending.append(bytes);
        send_lines(stream, false);
        if (in_flight_ >= output_window_) {
            if (auto supervisor = supervisor_.lock()) supervisor->pause(id_);
        }
    }

    void on_read_error(ChildStream, std::string reason) override {
        if (spawned_ && channel_) page_->emit(*channel_, json{{"event", "Error"}, {"payload", std::move(reason)}});
    }

    void on_stream_end(ChildStream stream) override {
        if (spawned_ && channel_) send_lines(stream, true);
    }

    void on_closed(platform::ChildExit status, bool on_request) override {
        answer_end(status, on_request);
        // Only once its end has been passed on does the child count as closed.
        live_->remove(id_);
    }

private:
    void answer_end(platform::ChildExit status, bool on_request) {
        // The page relies on this: a child that the host ended closes with code 1,
        // marked "forced" when it did not end within the grace and was killed
        // (it had no chance to clean up: a tool's lock may be left behind).
        json result = on_request ? exit_json(1, std::nullopt) : exit_json(status.code, status.signal);
        if (on_request && status.signal == SIGKILL) result["forced"] = true;
        if (spawned_) {
            if (channel_) page_->emit(*channel_, json{{"event", "Terminated"}, {"payload", result}});
            return;
        }
        if (failure_) return responder_.reject(*failure_);
        json answer = result;
        answer["stdout"] = output_text(std::move(pending_[0]));
        answer["stderr"] = output_text(std::move(pending_[1]));
        responder_.resolve(answer);
    }

    // A run to completion that wrote more than it may: it is ended and fails.
    void give_up_output() {
        failure_ = "the output of " + program_ + " passed the limit of " + std::to_string(output_cap_ >> 20) +
                   " MiB; the run was stopped";
        for (auto& pending : pending_) std::string().swap(pending);
        if (auto supervisor = supervisor_.lock()) {
            supervisor->end(id_);
            supervisor->stop_reading(id_);
        }
    }

    // Sends the whole lines that have come (all of it at the stream's end),
    // at most a chunk per event.
    void send_lines(ChildStream stream, bool at_end) {
        auto& pending = pending_[static_cast<int>(stream)];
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
            in_flight_ += cut;
            page_->emit(*channel_,
                        json{{"event", stream == ChildStream::Stdout ? "Stdout" : "Stderr"},
                             {"payload", output_text(rest.substr(0, cut))}},
                        [weak = weak_from_this(), supervisor = supervisor_, cut] {
                            auto self = weak.lock();
                            auto owner = supervisor.lock();
                            if (self && owner) owner->post([self, cut] { self->taken(cut); });
                        });
            start += cut;
        }
        pending.erase(0, start);
    }

    // Supervisor's thread: the page has handled `bytes` of output.
    void taken(std::size_t bytes) {
        in_flight_ -= std::min(bytes, in_flight_);
        if (in_flight_ <= output_window_ / 2) {
            if (auto supervisor = supervisor_.lock()) supervisor->resume(id_);
        }
    }

    const std::size_t output_cap_;
    const std::size_t output_window_;
    const std::string program_;
    const std::optional<std::uint64_t> channel_;
    const bool spawned_;
    const bool mount_;
    shell::Responder responder_;
    const std::shared_ptr<PageLink> page_;
    const std::shared_ptr<LiveChildren> live_;
    const std::weak_ptr<platform::ChildSupervisor> supervisor_;

    platform::ChildId id_ = 0;
    std::string pending_[2];              // spawn: read, not yet sent; run to completion: everything
    std::size_t in_flight_ = 0;           // spawn: bytes sent to the page and not yet taken by it
    std::size_t captured_ = 0;            // run to completion: bytes kept
    std::optional<std::string> failure_;  // run to completion: why it failed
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
        add_operation("check", [this](shell::PageCall call, const manifest::Scope& scope) {
            if (ready(call)) check(std::move(call), scope);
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
        if (!options_.serves_mount) options_.serves_mount = services::serves_mount;
        auto started = platform::ChildSupervisor::start(options_.end_grace);
        if (auto* failure = std::get_if<std::string>(&started)) {
            log_debug(*failure);
            setup_failure_ = std::move(*failure);
            return;
        }
        supervisor_ = std::get<std::shared_ptr<platform::ChildSupervisor>>(std::move(started));
        page_ = std::make_shared<PageLink>(context);
    }

    // Transfers, backups and restores end here, before the mounts are
    // given their time: nothing of theirs goes on meanwhile unrecorded.
    void wind_down() override {
        if (!supervisor_) return;
        const auto runs = live_->runs();
        for (const auto id : runs) supervisor_->end(id);
        if (!live_->wait_closed(runs, options_.end_grace + kClosedAfterKill)) {
            log_debug("children still running at the end did not close in time");
        }
    }

    void shutdown() override {
        if (!supervisor_) return;
        supervisor_->shutdown();
        // Whatever still runs from here on reaches nothing of the shell.
        page_->cut();
    }

private:
    bool ready(shell::PageCall& call) {
        if (supervisor_) return true;
        call.responder.reject(setup_failure_.empty() ? "the process service is not set up" : setup_failure_);
        return false;
    }

    void kill(shell::PageCall call) {
        with_args(call, [&](const CallArgs& args) {
            const auto& handle = args.raw("handle");
            if (!handle.is_number_integer()) args.fail("handle must be a child handle");
            // Handles are never reused: one out of range is simply unknown.
            const auto number = handle.get<std::int64_t>();
            if (number > 0 && number <= std::numeric_limits<platform::ChildId>::max()) {
                supervisor_->end(static_cast<platform::ChildId>(number));
            }
            call.responder.resolve(nullptr);
        });
    }

    // Why starting the invocation would be refused, or nothing when it would start.
    std::optional<std::string> refusal_of(const Invocation& invocation, const manifest::Scope& scope) const {
        if (auto refusal = check_program(invocation.program, options_.external_bins, scope)) return refusal;
        if (options_.binary_dir.empty()) {
            return "cannot start " + invocation.program + ": the executable's folder is unknown";
        }
        return options_.check_command(ToolCommand{invocation.program, invocation.command.args,
                                                  invocation.command.env_additions, invocation.command.cwd});
    }

    // The same checks as a start, answered without starting anything.
    void check(shell::PageCall call, const manifest::Scope& scope) {
        std::optional<Invocation> read;
        with_args(call, [&](const CallArgs& args) { read = read_invocation(args, false); });
        if (!read) return;
        auto refusal = refusal_of(*read, scope);
        call.responder.resolve(refusal ? json(std::move(*refusal)) : json(nullptr));
    }

    void start(shell::PageCall call, const manifest::Scope& scope, bool spawned) {
        std::optional<Invocation> read;
        with_args(call, [&](const CallArgs& args) { read = read_invocation(args, spawned); });
        if (!read) return;
        auto& invocation = *read;
        auto& responder = call.responder;
        if (auto refusal = refusal_of(invocation, scope)) {
            responder.reject(std::move(*refusal));
            return;
        }
        const bool mount = options_.serves_mount(ToolCommand{invocation.program, invocation.command.args,
                                                             invocation.command.env_additions, invocation.command.cwd});
        invocation.command.path = platform::companion_tool_path(options_.binary_dir, invocation.program);
        auto run = std::make_shared<ToolRun>(options_, invocation.program, invocation.channel, spawned, mount,
                                             responder.share(), page_, live_, supervisor_);
        if (!supervisor_->start_child(std::move(invocation.command), std::move(run))) {
            responder.reject("the application is closing");
        }
    }

    ProcessServiceOptions options_;
    std::shared_ptr<platform::ChildSupervisor> supervisor_;
    std::shared_ptr<PageLink> page_;
    std::shared_ptr<LiveChildren> live_ = std::make_shared<LiveChildren>();
    std::string setup_failure_;
};

}  // namespace

std::optional<std::string> check_program(std::string_view program, const std::vector<std::string>& external_bins,
                                         const manifest::Scope& scope) {
    bool configured = false;
    for (const auto& bin : external_bins) configured = configured || bin == program;
    if (!configured) {
        return "sidecar not configured under bundle.external_bins: " + std::string(program);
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
