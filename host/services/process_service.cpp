#include "services/process_service.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "binary_dir.h"
#include "log.h"
#include "manifest/manifest.h"
#include "platform/child_process.h"
#include "platform/child_supervisor.h"
#include "platform/paths.h"
#include "services/call_args.h"
#include "services/rclone_remotes.h"

namespace moravel::services {

using nlohmann::json;
using platform::ChildStream;

namespace {

// The most one output event carries.
constexpr std::size_t kChunkBytes = std::size_t{128} << 10;
// Past the grace, how long a child sent SIGKILL may take to close (its
// output drained, its end reaped).
constexpr std::chrono::milliseconds kClosedAfterKill{2000};

// A run of the page's own `rclone config dump`: its answer is kept as the
// remotes of the file it read, when that file is still as it was before.
struct PageDump {
    std::string file;
    std::string before;  // the file's state before the run
};

struct Invocation {
    std::string program;
    platform::ChildCommand command;
    std::optional<std::uint64_t> channel;
    std::optional<PageDump> dump;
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

// How long the host's own reading of rclone's remotes may take.
constexpr std::chrono::seconds kDumpLimit{30};

// ---------------------------------------------------------------------------
// Runs of the tools under the page's grammar: each in a sandbox where the
// application's own places cannot be written, with rclone's configuration
// chosen afresh and pinned.

std::optional<std::string> real_path(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string out(real);
    ::free(real);
    return out;
}

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the folder and the ones above it, following links on the way (the
// user's own layout); closed to everyone but the user when new.
bool make_folders(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    if (path.empty() || path == "/") return false;
    if (!make_folders(folder_of(path))) return false;
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// What the sandbox needs on the disk: the own folders, so that nothing else
// makes them, and the configuration file rclone is given (made empty when
// there is none, as rclone makes it on its first save), so that no file
// rclone would prefer to it can appear elsewhere.
std::optional<std::string> prepare_places(const ToolPlaces& places) {
    for (const auto& folder : places.own_folders) {
        if (!make_folders(folder))
            return "cannot make the folder " + folder + ": " + std::generic_category().message(errno);
    }
    const auto& config = places.rclone_config;
    struct stat info {};
    if (::stat(config.c_str(), &info) != 0) {
        if (!make_folders(folder_of(config)))
            return "cannot make the folder of " + config + ": " + std::generic_category().message(errno);
        const int fd = ::open(config.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST)
            return "cannot make rclone's configuration file " + config + ": " + std::generic_category().message(errno);
        if (fd >= 0) ::close(fd);
    }
    return std::nullopt;
}

// A name nobody outside the run can guess.
std::string secret_name() {
    std::random_device random;
    std::string name;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        name += part;
    }
    return name;
}

// Whether a word of the line names a remote: a colon before any slash.
bool names_remote(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& arg) {
        const auto colon = arg.find(':');
        return !arg.starts_with('-') && colon != std::string::npos && arg.find('/') > colon;
    });
}

// Whether a remote of the configuration keeps a token that rclone refreshes.
bool holds_token(const RemoteConfig& config) { return config.failure || config.any_token; }

// Why the command may not run: the grammar, and the places it may not reach
// however it spells them, followed through the user's remotes as they are now.
// The places checked, the ones written and the admitted form come back for
// the run's plan.
std::optional<std::string> command_refusal(const ToolRules& rules, std::string_view program,
                                           const platform::ChildCommand& command, ToolPlaces& places, std::string& form,
                                           std::vector<WrittenPlace>* written = nullptr) {
    places = tool_places(rules.identifier, rules.binary_dir);
    places.remotes = [remotes = rules.remotes, file = places.rclone_config] { return remotes->get(file); };
    places.written = written;
    return check_tool_command(ToolCommand{program, command.args, command.env_additions, command.cwd}, places, form);
}

// Where rclone and restic keep their caches and temporary files, as they
// find them in the environment they inherit: their folders in the user's
// cache folder, and the temporary folder.
std::vector<std::string> scratch_places() {
    // NOLINTBEGIN(concurrency-mt-unsafe): nothing changes the environment while the host runs
    const auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value != nullptr ? value : "");
    };
    // NOLINTEND(concurrency-mt-unsafe)
    std::vector<std::string> places;
    auto cache = env("XDG_CACHE_HOME");
    if (cache.empty() && !env("HOME").empty()) cache = env("HOME") + "/.cache";
    for (const auto& [variable, tool] : {std::pair{"RCLONE_CACHE_DIR", "rclone"}, {"RESTIC_CACHE_DIR", "restic"}}) {
        auto folder = env(variable);
        if (folder.empty() && !cache.empty()) folder = cache + "/" + tool;
        if (!folder.empty()) places.push_back(std::move(folder));
    }
    const auto temporary = env("TMPDIR");
    places.push_back(temporary.empty() ? "/tmp" : temporary);
    return places;
}

}  // namespace

std::optional<std::string> plan_tool_run(const ToolRules& rules, std::string_view program,
                                         platform::ChildCommand& command) {
    ToolPlaces places;
    std::string form;
    std::vector<WrittenPlace> written;
    if (auto refusal = command_refusal(rules, program, command, places, form, &written)) return refusal;
    if (auto failure = prepare_places(places)) return "cannot start " + std::string(program) + ": " + *failure;
    auto& env = command.env_additions;
    env.erase(std::remove_if(env.begin(), env.end(), [](const auto& entry) { return entry.first == "RCLONE_CONFIG"; }),
              env.end());
    const bool rclone = program.ends_with("/rclone");
    const bool by_browser =
        rclone && form == "config create" &&
        std::find(command.args.begin(), command.args.end(), "config_is_local=true") != command.args.end();
    if ((rclone && form == "mount") || by_browser) {
        env.emplace_back("RCLONE_CONFIG", places.rclone_config);
        return std::nullopt;
    }
    if (auto missing = platform::sandbox_unavailable()) return "cannot start " + std::string(program) + ": " + *missing;

    platform::ChildSandbox box;
    // The run writes where the check found its places, made when the tool
    // would make them, and where the tools keep their scratch files; nowhere
    // else, so a link in a destination that leads elsewhere meets a
    // read-only file system, and no protected file that is missing can be made.
    for (auto& place : written) box.writes.push_back({std::move(place.path), place.made});
    for (const auto& place : scratch_places()) box.writes.push_back({resolved_place(place), true});
    const auto config = real_path(places.rclone_config);
    if (!config) return "cannot start " + std::string(program) + ": rclone's configuration file is missing";
    const auto config_folder = folder_of(*config);
    std::vector<std::string> protected_folders;
    for (const auto& folder : places.own_folders) protected_folders.push_back(real_path(folder).value_or(folder));
    protected_folders.push_back(real_path(rules.binary_dir).value_or(rules.binary_dir));
    // rclone saves its configuration beside the file, through a new file renamed
    // over it: a file protected by itself cannot be saved (the kernel refuses to
    // rename over a mount point in any view), so one that may be saved is only
    // in the read-only tree. The folder the file really lies in (a linked file
    // is saved where the link leads, and the link stays) is open to the run
    // through a path only it knows, so no link in a place the run writes can
    // lead there, with the protected places in it still read-only. A file in a
    // folder of its own is open so to every run; one in a shared folder (the old
    // hidden file in the home folder, a linked one in the user's own folder)
    // only to the runs that may save it: creating or deleting a remote, and runs
    // on remotes while the configuration holds a token that rclone may refresh.
    // The other runs there read and save a copy of their own, which ends with
    // them: what rclone saves of its own accord (sftp notes the shell it found)
    // neither waits on a file it cannot write, nor, once a saving run has
    // replaced the file (which undoes the read-only view of it in every
    // sandbox), puts back what was there when it started.
    const bool own_folder =
        std::find(protected_folders.begin(), protected_folders.end(), config_folder) != protected_folders.end();
    const bool saves = form == "config create" || form == "config delete" ||
                       (names_remote(command.args) && holds_token(*places.remotes()));
    const auto keep = [&](const std::string& path) {
        auto real = real_path(path);
        if (!real || ((own_folder || saves) && *real == *config)) return;
        if (std::find(box.read_only.begin(), box.read_only.end(), *real) == box.read_only.end()) {
            box.read_only.push_back(std::move(*real));
        }
    };
    for (const auto& place : places.own_places) keep(place);
    // The folder the tool's file really lies in, where rclone also looks.
    if (auto tool = real_path(command.path)) keep(folder_of(*tool));
    const auto cache = platform::base_directory("appCache", rules.identifier);
    if (!cache) return "cannot start " + std::string(program) + ": the application's cache folder is unknown";
    box.private_folder = *cache + "/tool-sandbox";
    if (!make_folders(box.private_folder)) {
        return "cannot start " + std::string(program) + ": cannot make the folder " + box.private_folder;
    }
    box.private_folder = real_path(box.private_folder).value_or(box.private_folder);
    if (own_folder || saves) {
        box.writable = config_folder;
    } else {
        box.copied = *config;
    }
    box.writable_name = secret_name();
    env.emplace_back("RCLONE_CONFIG",
                     box.private_folder + "/" + box.writable_name + "/" + config->substr(config->rfind('/') + 1));
    command.sandbox = std::move(box);
    return std::nullopt;
}

namespace {

// The file whose state the page's dump is judged by, taken before its run
// reads anything: only the exact form the page builds, which rclone answers
// as the host's own dump would.
std::optional<PageDump> page_dump(const ToolRules& rules, const Invocation& invocation) {
    const auto& command = invocation.command;
    if (invocation.program != "binaries/rclone" || command.args != std::vector<std::string>{"config", "dump"} ||
        !command.env_additions.empty() || command.cwd) {
        return std::nullopt;
    }
    auto file = tool_places(rules.identifier, rules.binary_dir).rclone_config;
    auto before = config_file_state(file);
    if (!before) return std::nullopt;
    return PageDump{std::move(file), std::move(*before)};
}

RemoteConfig dump_remotes(const std::string& binary_dir, const std::string& config_file) {
    platform::ChildCommand command{platform::companion_tool_path(binary_dir, "binaries/rclone"),
                                   {"config", "dump"},
                                   {{"RCLONE_CONFIG", config_file}},
                                   std::nullopt,
                                   std::nullopt};
    auto run = platform::run_captured(command, kDumpLimit);
    RemoteConfig config;
    if (auto* failure = std::get_if<std::string>(&run)) {
        config.failure = *failure;
        return config;
    }
    auto& done = std::get<platform::CapturedRun>(run);
    if (done.status.code != 0) {
        auto said = output_text(done.err);
        while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
        config.failure = said.empty() ? std::string("rclone config dump failed") : said;
        return config;
    }
    return parse_config_dump(done.out);
}

// Where the children's events go; nowhere once the service has shut down.
class PageLink {
public:
    explicit PageLink(shell::ShellContext& context) : context_(&context) {}

    // Work for the host's workers; none once the service has shut down.
    void in_background(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        if (context_ != nullptr) context_->run_in_background(std::move(work));
    }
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
// application ends the others first and waits for them. A start whose check
// is still going on when the close begins never launches its tool.
class LiveChildren {
public:
    bool closing() const {
        std::lock_guard lock(mutex_);
        return closing_;
    }
    // A start, its command checked, launches its tool: false, and it must
    // not, once closing.
    bool launching() {
        std::lock_guard lock(mutex_);
        if (closing_) return false;
        ++launching_;
        return true;
    }
    void not_started() {
        std::lock_guard lock(mutex_);
        --launching_;
        gone_.notify_all();
    }
    // True when the close has already taken the runs to end: this one is
    // ended at once too.
    bool add(platform::ChildId id, bool mount) {
        std::lock_guard lock(mutex_);
        --launching_;
        running_[id] = mount;
        gone_.notify_all();
        return taken_ && !mount;
    }
    // No launch from now on; the ones on their way have started or failed
    // within `limit`. The runs (not the mounts) to end: any that is reported
    // started later is ended as it is.
    std::vector<platform::ChildId> close(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        closing_ = true;
        gone_.wait_for(lock, limit, [&] { return launching_ == 0; });
        taken_ = true;
        std::vector<platform::ChildId> ids;
        for (const auto& [id, mount] : running_) {
            if (!mount) ids.push_back(id);
        }
        return ids;
    }
    void remove(platform::ChildId id) {
        std::lock_guard lock(mutex_);
        running_.erase(id);
        gone_.notify_all();
    }
    // Whether every run but the mounts has closed within `limit`.
    bool wait_runs_closed(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return gone_.wait_for(lock, limit, [&] {
            return std::none_of(running_.begin(), running_.end(), [](const auto& entry) { return !entry.second; });
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable gone_;
    std::map<platform::ChildId, bool> running_;
    int launching_ = 0;
    bool closing_ = false;
    bool taken_ = false;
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
        if (live_->add(id, mount_)) {
            if (auto supervisor = supervisor_.lock()) supervisor->end(id);
        }
        const json started = {{"handle", id}, {"pid", pid}};
        // The answer goes before any event of the child.
        if (spawned_) return responder_.resolve(started);
        if (channel_) page_->emit(*channel_, json{{"event", "Started"}, {"payload", started}});
    }

    // A run to completion's standard output goes to `keep` when it ends with
    // code 0, before the answer. Set before the start.
    void keep_output(std::function<void(std::string_view)> keep) { keep_ = std::move(keep); }

    void on_start_failed(std::string reason) override {
        live_->not_started();
        responder_.reject(std::move(reason));
    }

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
        if (keep_ && !on_request && status.code == 0) keep_(pending_[0]);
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
    std::function<void(std::string_view)> keep_;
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
        context_ = &context;
        if (!options_.check_command) {
            rules_ = std::make_shared<ToolRules>();
            rules_->identifier = context.manifest().config.identity.identifier;
            rules_->binary_dir = options_.binary_dir;
            rules_->remotes = std::make_shared<RemoteConfigCache>(
                [binary_dir = options_.binary_dir](const std::string& file) { return dump_remotes(binary_dir, file); });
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
        for (const auto id : live_->close(options_.end_grace)) supervisor_->end(id);
        if (!live_->wait_runs_closed(options_.end_grace + kClosedAfterKill)) {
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

    // Why starting the invocation would be refused by what the call may run,
    // or nothing; the command itself is judged by `judge`.
    std::optional<std::string> refusal_of(const Invocation& invocation, const manifest::Scope& scope) const {
        if (auto refusal = check_program(invocation.program, options_.external_bins, scope)) return refusal;
        if (options_.binary_dir.empty()) {
            return "cannot start " + invocation.program + ": the executable's folder is unknown";
        }
        return std::nullopt;
    }

    // Judges the command as a start does and hands `then` the refusal, or
    // nothing with the invocation ready to start (pinned and sandboxed when
    // `plan`). The check reads the disk and may ask rclone for the remotes:
    // never on the window's thread.
    void judge(Invocation invocation, bool plan,
               std::function<void(std::optional<std::string>, Invocation&)> then) const {
        invocation.command.path = platform::companion_tool_path(options_.binary_dir, invocation.program);
        if (!rules_) {
            auto refusal = options_.check_command(ToolCommand{
                invocation.program, invocation.command.args, invocation.command.env_additions, invocation.command.cwd});
            then(std::move(refusal), invocation);
            return;
        }
        auto pending = std::make_shared<Invocation>(std::move(invocation));
        context_->run_in_background([rules = rules_, plan, pending, then = std::move(then)] {
            auto& work = *pending;
            std::optional<std::string> refusal;
            if (plan) {
                auto dump = page_dump(*rules, work);
                refusal = plan_tool_run(*rules, work.program, work.command);
                // Only the file the run was given is watched, were another chosen meanwhile.
                if (!refusal && dump && tool_places(rules->identifier, rules->binary_dir).rclone_config == dump->file) {
                    work.dump = std::move(dump);
                }
            } else {
                ToolPlaces places;
                std::string form;
                refusal = command_refusal(*rules, work.program, work.command, places, form);
            }
            then(std::move(refusal), work);
        });
    }

    // The same checks as a start, answered without starting anything.
    void check(shell::PageCall call, const manifest::Scope& scope) {
        std::optional<Invocation> read;
        with_args(call, [&](const CallArgs& args) { read = read_invocation(args, false); });
        if (!read) return;
        if (auto refusal = refusal_of(*read, scope)) {
            call.responder.resolve(json(std::move(*refusal)));
            return;
        }
        judge(std::move(*read), false,
              [responder = std::make_shared<shell::Responder>(call.responder.share())](auto refusal, Invocation&) {
                  responder->resolve(refusal ? json(std::move(*refusal)) : json(nullptr));
              });
    }

    void start(shell::PageCall call, const manifest::Scope& scope, bool spawned) {
        std::optional<Invocation> read;
        with_args(call, [&](const CallArgs& args) { read = read_invocation(args, spawned); });
        if (!read) return;
        auto& invocation = *read;
        if (auto refusal = refusal_of(invocation, scope)) {
            call.responder.reject(std::move(*refusal));
            return;
        }
        const bool mount = options_.serves_mount(ToolCommand{invocation.program, invocation.command.args,
                                                             invocation.command.env_additions, invocation.command.cwd});
        if (live_->closing()) {
            call.responder.reject("the application is closing");
            return;
        }
        judge(std::move(invocation), true,
              [options = options_, page = page_, live = live_, supervisor = supervisor_, rules = rules_,
               responder = std::make_shared<shell::Responder>(call.responder.share()), spawned,
               mount](auto refusal, Invocation& ready) {
                  if (refusal) return responder->reject(std::move(*refusal));
                  // A check can take long (rclone's remotes are read): a close
                  // that began meanwhile has not waited for it.
                  if (!live->launching()) return responder->reject("the application is closing");
                  auto run = std::make_shared<ToolRun>(options, ready.program, ready.channel, spawned, mount,
                                                       responder->share(), page, live, supervisor);
                  if (ready.dump && !spawned) {
                      // One dump serves the page and the checks of the runs after it.
                      run->keep_output([cache = rules->remotes, dump = std::move(*ready.dump), page](auto out) {
                          cache->offer(dump.file, dump.before, std::string(out));
                          page->in_background([cache] { cache->settle(); });
                      });
                  }
                  if (!supervisor->start_child(std::move(ready.command), std::move(run))) {
                      live->not_started();
                      responder->reject("the application is closing");
                  }
              });
    }

    ProcessServiceOptions options_;
    shell::ShellContext* context_ = nullptr;
    std::shared_ptr<ToolRules> rules_;  // the tools' grammar and sandbox; none when a test checks instead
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
