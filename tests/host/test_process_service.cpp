#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes.h"
#include "manifest/manifest.h"
#include "manifest/permissions.h"
#include "platform/child_process.h"
#include "platform/child_supervisor.h"
#include "platform/paths.h"
#include "services/process_service.h"
#include "shell/application.h"

namespace moravel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kFixture = "binaries/child_fixture";

using Answer = testing::Recorded;

// The fixture as the one companion tool.
manifest::ApplicationManifest fixture_manifest() {
    auto manifest = manifest::build_application_manifest();
    manifest.config.bundle.external_bins = {kFixture};
    return manifest;
}

// The page's side of the process service: its channels, and when each closed.
class PageSide {
public:
    testing::FakeShell& shell() { return shell_; }
    // The channel's events once its Terminated event has come (or what there
    // is after the limit).
    std::vector<json> wait_closed(std::uint64_t channel, std::chrono::milliseconds limit = 20s) {
        return shell_.wait_events(channel, closed_in, limit);
    }
    std::optional<json> wait_event(std::uint64_t channel, const std::function<bool(const json&)>& pred,
                                   std::chrono::milliseconds limit = 20s) {
        return shell_.wait_event(channel, pred, limit);
    }
    bool is_closed(std::uint64_t channel) { return closed_in(shell_.events(channel)); }
    void hold_back() { shell_.hold_back(); }
    void release() { shell_.release(); }
    // Waits until at least `bytes` of output went out on the channel.
    bool wait_sent(std::uint64_t channel, std::size_t bytes, std::chrono::milliseconds limit) {
        return output_bytes(shell_.wait_events(
                   channel, [&](const std::vector<json>& events) { return output_bytes(events) >= bytes; }, limit)) >=
               bytes;
    }
    // Output bytes sent to the page so far, on every channel.
    std::size_t sent_bytes() {
        std::size_t sent = 0;
        for (const auto& [channel, events] : shell_.all_events()) sent += output_bytes(events);
        return sent;
    }

private:
    static std::size_t output_bytes(const std::vector<json>& events) {
        std::size_t bytes = 0;
        for (const auto& event : events) {
            if (event["event"] == "Stdout" || event["event"] == "Stderr") {
                bytes += event["payload"].get<std::string>().size();
            }
        }
        return bytes;
    }

    static bool closed_in(const std::vector<json>& events) {
        for (const auto& event : events) {
            if (event["event"] == "Terminated") return true;
        }
        return false;
    }

    testing::FakeShell shell_{testing::FakeShell::Background::at_once, fixture_manifest()};
};

manifest::Scope sidecar_scope(std::initializer_list<const char*> names) {
    manifest::Scope scope;
    for (const char* name : names) scope.allow.push_back(json{{"args", true}, {"name", name}, {"sidecar", true}});
    return scope;
}

bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    // A zombie nobody reaps (no init in the container) has ended all the same.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = content.rfind(')');
    return close == std::string::npos || content.substr(close + 2, 1) == "Z";
}

bool wait_gone(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!process_gone(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Whether the process waits in a write to its standard output, which only a
// full pipe makes it do.
bool writing_to_a_full_pipe(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    std::string call, fd;
    file >> call >> fd;
    return call == std::to_string(SYS_write) && fd == "0x1";
}

// The fixture is no companion tool: it runs under a policy that admits all.
services::ProcessServiceOptions fixture_options(std::chrono::milliseconds grace = 500ms) {
    services::ProcessServiceOptions options{MORAVEL_CHILD_FIXTURE_DIR, {kFixture}, grace};
    options.check_command = [](const services::ToolCommand&) { return std::optional<std::string>(); };
    return options;
}

class Host {
public:
    explicit Host(std::chrono::milliseconds grace = 500ms) : Host(fixture_options(grace)) {}
    explicit Host(services::ProcessServiceOptions options)
        : service_(services::make_process_service(std::move(options))) {
        service_->setup(context_.shell());
    }

    std::shared_ptr<Answer> call(const std::string& operation, json args,
                                 const manifest::Scope& scope = sidecar_scope({kFixture})) {
        return testing::call_service(*service_, operation, std::move(args), scope);
    }

    // Runs the fixture to completion and returns the answer's value.
    json execute(std::vector<std::string> script, json options = json::object()) {
        auto answer = call("execute", json{{"program", kFixture}, {"args", script}, {"options", options}});
        answer->wait();
        EXPECT_FALSE(answer->error) << *answer->error;
        return answer->json().value_or(json());
    }

    // Spawns the fixture on a fresh channel; returns {handle, channel}.
    std::pair<std::int64_t, std::uint64_t> spawn(std::vector<std::string> script, json options = json::object()) {
        const std::uint64_t channel = next_channel_++;
        auto answer = call(
            "spawn",
            json{{"program", kFixture}, {"args", script}, {"options", options}, {"onEvent", {{"__channel", channel}}}});
        answer->wait();
        EXPECT_FALSE(answer->error) << answer->error.value_or("");
        last_spawn_ = answer->json().value_or(json::object());
        return {last_spawn_.value("handle", std::int64_t{-1}), channel};
    }

    json kill(json handle) {
        auto answer = call("kill", json{{"handle", handle}});
        answer->wait();
        EXPECT_FALSE(answer->error) << answer->error.value_or("");
        return answer->json().value_or(json("no answer"));
    }

    // The fixture's pid, from its output line "pid N".
    pid_t child_pid(std::uint64_t channel) {
        pid_t pid = -1;
        context_.wait_event(channel, [&](const json& e) {
            if (e["event"] != "Stdout") return false;
            const auto text = e["payload"].get<std::string>();
            const auto at = text.find("pid ");
            if (at == std::string::npos) return false;
            pid = std::stoi(text.substr(at + 4));
            return true;
        });
        return pid;
    }

    PageSide& context() { return context_; }
    shell::Service& service() { return *service_; }
    // The answer of the last spawn: {handle, pid}.
    const json& last_spawn() const { return last_spawn_; }

private:
    json last_spawn_;
    PageSide context_;
    std::unique_ptr<shell::Service> service_;
    std::uint64_t next_channel_ = 1;
};

json line(const char* stream, const std::string& text) { return json{{"event", stream}, {"payload", text}}; }
json terminated(json code, json signal) {
    return json{{"event", "Terminated"}, {"payload", {{"code", code}, {"signal", signal}}}};
}

std::vector<json> only(const std::vector<json>& events, const char* kind) {
    std::vector<json> out;
    for (const auto& event : events) {
        if (event["event"] == kind) out.push_back(event);
    }
    return out;
}

// One stream's output as the page puts it together from the chunks.
std::string joined(const std::vector<json>& events, const char* kind) {
    std::string text;
    for (const auto& event : only(events, kind)) text += event["payload"].get<std::string>();
    return text;
}

// ---------------------------------------------------------------------------

// A sandboxed child cannot write its read-only places by any path, sees its
// writable folder only at its private name, and is itself what the host
// signals: a kill reaches the tool, not only the sandbox around it. It shares
// the host's process ids (restic judges a lock stale by whether its pid
// lives), with no /proc through which a link could lead around the places.
TEST(ChildSandbox, KeepsItsPlacesReadOnlyAndTheToolTakesTheSignals) {
    if (platform::sandbox_unavailable()) GTEST_SKIP() << *platform::sandbox_unavailable();
    const auto root = std::filesystem::temp_directory_path() / ("sandbox-" + std::to_string(::getpid()));
    const auto host = std::to_string(::getpid());
    std::filesystem::create_directories(root / "kept" / "sub");
    std::filesystem::create_directories(root / "open");
    std::filesystem::create_directories(root / "private");
    std::filesystem::create_symlink(root / "kept", root / "open" / "link");
    std::filesystem::create_symlink("/proc/" + host + "/root" + (root / "kept").string(), root / "open" / "byproc");
    std::filesystem::create_symlink("/proc/self/root" + (root / "kept").string(), root / "open" / "byself");
    std::ofstream(root / "kept/conf") << "[a]\n";
    platform::ChildSandbox box{
        {(root / "kept").string()}, (root / "private").string(), (root / "open").string(), "n", ""};
    box.writes = {{(root / "open").string()}};
    const auto sh = [&](const std::string& script, const platform::ChildSandbox& in) {
        platform::ChildCommand command{"/bin/sh", {"-c", script}, {}, std::nullopt, in};
        auto run = platform::run_captured(command, std::chrono::seconds(30));
        EXPECT_TRUE(std::holds_alternative<platform::CapturedRun>(run));
        return std::get<platform::CapturedRun>(run).status.code.value_or(-1);
    };
    const auto boxed = [&](const std::string& script) { return sh(script, box); };
    EXPECT_NE(boxed("echo x > " + (root / "kept/a").string()), 0);
    EXPECT_NE(boxed("echo x > " + (root / "open/link/b").string()), 0);
    EXPECT_NE(boxed("echo x > " + (root / "open/byproc/b").string()), 0);
    EXPECT_NE(boxed("echo x > " + (root / "open/byself/b").string()), 0);
    EXPECT_NE(boxed("ls /proc/" + host), 0);
    EXPECT_NE(boxed("echo x > /proc/x"), 0);
    EXPECT_EQ(boxed("kill -0 " + host), 0);  // the host's own pid names the host
    EXPECT_EQ(boxed("echo x > " + (root / "private/n/c").string()), 0);
    EXPECT_EQ(boxed("echo x > " + (root / "open/d").string()), 0);
    EXPECT_FALSE(std::filesystem::exists(root / "kept/a"));
    EXPECT_FALSE(std::filesystem::exists(root / "kept/b"));
    EXPECT_TRUE(std::filesystem::exists(root / "open/c"));

    // A copy of a file in place of the writable folder: read, and replaced as
    // rclone saves, in the sandbox only.
    auto copying = box;
    copying.writable.clear();
    copying.copied = (root / "kept/conf").string();
    const auto copy = (root / "private/n/conf").string();
    EXPECT_EQ(sh("grep -q a " + copy + " && echo b > " + copy + ".new && mv " + copy + ".new " + copy +
                     " && grep -q b " + copy + " && ! ls " + (root / "private/n/c").string(),
                 copying),
              0);
    std::ifstream kept(root / "kept/conf");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "[a]\n");
    EXPECT_FALSE(std::filesystem::exists(root / "private/n"));

    // Other mounts that show the kept folder: one of the folder above it,
    // and one of a folder inside it.
    const auto above = std::filesystem::temp_directory_path() / ("sandbox-above-" + host);
    const auto inside = root / "open" / "inside";
    std::filesystem::create_directories(above);
    std::filesystem::create_directories(inside);
    // Without set-user-id, as most mounts are: bubblewrap then has no flag of
    // theirs to change, which fails for one that goes meanwhile.
    const auto bind = [](const std::filesystem::path& from, const std::filesystem::path& to) {
        return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               ::mount(nullptr, to.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_NOSUID, nullptr) == 0;
    };
    if (bind(root, above)) {
        EXPECT_TRUE(bind(root / "kept/sub", inside));
        EXPECT_NE(boxed("echo x > " + (above / "kept/e").string()), 0);
        EXPECT_NE(boxed("echo x > " + (inside / "f").string()), 0);
        // The open folder is open at its own path only.
        EXPECT_NE(boxed("echo x > " + (above / "open/g").string()), 0);
        EXPECT_EQ(boxed("echo x > " + (root / "open/g").string()), 0);
        EXPECT_FALSE(std::filesystem::exists(root / "kept/e"));
        EXPECT_FALSE(std::filesystem::exists(root / "kept/sub/f"));
        EXPECT_TRUE(std::filesystem::exists(root / "open/g"));
    }
    ::umount2(inside.c_str(), MNT_DETACH);
    ::umount2(above.c_str(), MNT_DETACH);
    std::filesystem::remove(above);

    // The trap is run between two commands: a signal before the script's last
    // one would end it with that signal.
    platform::ChildCommand waiting{
        "/bin/sh", {"-c", "trap 'exit 7' TERM; echo ready; while :; do sleep 1; done"}, {}, std::nullopt, box};
    auto started = platform::Child::start(waiting);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::Child>>(started));
    auto& child = *std::get<std::unique_ptr<platform::Child>>(started);
    const int out = child.stream_fd(platform::ChildStream::Stdout);
    ::fcntl(out, F_SETFL, 0);
    char said[6] = {};
    ASSERT_EQ(::read(out, said, 5), 5);
    ASSERT_STREQ(said, "ready");
    // The pid is the tool's own, not its sandbox's.
    std::ifstream comm("/proc/" + std::to_string(child.os_id()) + "/comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_EQ(name, "sh");
    child.signal_child(SIGTERM);
    const auto status = child.reap();
    EXPECT_EQ(status.code, 7);
    std::filesystem::remove_all(root);
}

// Everything but the places a sandboxed child writes is read-only to it: a
// link in one of them that leads elsewhere fails, and nothing missing can be
// made beside them. A missing place is made first when the tool would make
// it, without following a link on the way; one with a link on the way fails
// the start. The folder open at the private name keeps its protected places
// read-only there too, but for the file the child saves.
TEST(ChildSandbox, WritesOnlyItsPlacesAndNothingThroughALinkInThem) {
    if (platform::sandbox_unavailable()) GTEST_SKIP() << *platform::sandbox_unavailable();
    const auto root = std::filesystem::temp_directory_path() / ("sandbox-writes-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "open");
    std::filesystem::create_directories(root / "elsewhere");
    std::filesystem::create_directories(root / "private");
    std::filesystem::create_directories(root / "conf/kept");
    std::ofstream(root / "conf/rclone.conf") << "[a]\n";
    std::ofstream(root / "elsewhere/profile") << "mine\n";
    std::filesystem::create_symlink(root / "elsewhere", root / "open/toElsewhere");
    std::filesystem::create_symlink(root / "elsewhere/profile", root / "open/profile");
    std::filesystem::create_symlink(root / "elsewhere/missing.conf", root / "open/missing.conf");
    std::filesystem::create_symlink(root / "elsewhere", root / "linked");
    const auto at = [&](const char* relative) { return (root / relative).string(); };
    platform::ChildSandbox box;
    box.read_only = {at("conf/kept")};
    box.private_folder = at("private");
    box.writable = at("conf");
    box.writable_name = "n";
    box.writes = {{at("open")}, {at("made/deep/er"), true}, {at("missing"), false}};
    const auto sh = [&](const std::string& script, const platform::ChildSandbox& in) {
        platform::ChildCommand command{"/bin/sh", {"-c", script}, {}, std::nullopt, in};
        auto run = platform::run_captured(command, std::chrono::seconds(30));
        if (auto* failure = std::get_if<std::string>(&run)) return *failure;
        return std::to_string(std::get<platform::CapturedRun>(run).status.code.value_or(-1));
    };
    const auto boxed = [&](const std::string& script) { return sh(script, box); };
    const struct {
        std::string script;
        bool written;
    } table[] = {
        {"echo x > " + at("open/a"), true},
        {"echo x > " + at("made/deep/er/a"), true},
        {"mkdir " + at("open/sub") + " && echo x > " + at("open/sub/a"), true},
        {"echo x > " + at("open/toElsewhere/b"), false},
        {"echo x > " + at("open/profile"), false},
        {"echo x > " + at("open/missing.conf"), false},
        {"echo x > " + at("elsewhere/c"), false},
        {"echo x > " + at("d"), false},
        {"mkdir " + at("missing"), false},
        {"echo x > " + at("conf/e"), false},
        {"echo x > " + at("private/n/f"), true},
        {"echo x > " + at("private/n/kept/g"), false},
        {"echo b > " + at("private/n/rclone.conf.new") + " && mv " + at("private/n/rclone.conf.new") + " " +
             at("private/n/rclone.conf"),
         true},
    };
    for (const auto& [script, written] : table) {
        const auto code = boxed(script);
        // A failed write is the shell's failure, not the sandbox's.
        EXPECT_EQ(code == "0", written) << script << ": " << code;
        EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << script << ": " << code;
    }
    EXPECT_TRUE(std::filesystem::is_directory(root / "made/deep/er"));
    EXPECT_TRUE(std::filesystem::exists(root / "open/sub/a"));
    EXPECT_TRUE(std::filesystem::exists(root / "conf/f"));
    EXPECT_FALSE(std::filesystem::exists(root / "missing"));
    EXPECT_EQ(std::vector<std::string>({"profile"}), [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root / "elsewhere"))
            names.push_back(entry.path().filename().string());
        return names;
    }());
    std::ifstream profile(root / "elsewhere/profile");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(profile), {}), "mine\n");
    EXPECT_TRUE(std::filesystem::is_empty(root / "conf/kept"));
    std::ifstream saved(root / "conf/rclone.conf");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "b\n");

    // A place with a link on the way is refused, not followed.
    auto through_link = box;
    through_link.writes = {{at("linked/x"), true}};
    const auto refused = sh("true", through_link);
    EXPECT_NE(refused.find("for it to write, reached with no link on the way: Too many levels of symbolic links"),
              std::string::npos)
        << refused;
    EXPECT_FALSE(std::filesystem::exists(root / "elsewhere/x"));
    std::filesystem::remove_all(root);
}

// A sandboxed run writes the places its command writes, as the check
// resolved them (made first where the tool would make them), rclone's and
// restic's caches and the temporary folder, nothing else; rclone's
// configuration reaches it at a private name: the folder the file really lies
// in (a linked file's target's) for a run that may save it, else a copy.
TEST(ToolRunPlan, OpensOnlyThePlacesTheRunWrites) {
    if (platform::sandbox_unavailable()) GTEST_SKIP() << *platform::sandbox_unavailable();
    const auto root = std::filesystem::temp_directory_path() / ("plan-" + std::to_string(::getpid()));
    const auto home = root / "home";
    const auto at = [&](const char* relative) { return (home / relative).string(); };
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR", "RCLONE_CONFIG", "RCLONE_CACHE_DIR",
                             "RESTIC_CACHE_DIR"}) {
        const char* value = std::getenv(name);
        saved_env.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        ::unsetenv(name);
    }
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", at("config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", at("cache").c_str(), 1);
    ::setenv("TMPDIR", at("tmp").c_str(), 1);
    std::filesystem::create_directories(home / "dotfiles");
    std::filesystem::create_directories(home / "config/rclone");
    std::filesystem::create_directories(home / "work/real");
    std::filesystem::create_directories(root / "bin");
    std::ofstream(home / "dotfiles/rclone.conf") << "[loc]\ntype = local\n";
    std::filesystem::create_symlink(home / "dotfiles/rclone.conf", home / "config/rclone/rclone.conf");
    std::filesystem::create_symlink(home / "work/real", home / "work/link");
    const std::string identifier = "org.example.plan-test";
    services::ToolRules rules{identifier, (root / "bin").string(),
                              std::make_shared<services::RemoteConfigCache>([](const std::string&) {
                                  return services::parse_config_dump(R"({"loc": {"type": "local"}})");
                              })};
    const auto plan = [&](const char* program, std::vector<std::string> args) {
        platform::ChildCommand command{
            (root / "bin" / program).string(), std::move(args), {}, std::nullopt, std::nullopt};
        const auto refusal = services::plan_tool_run(rules, std::string("binaries/") + program, command);
        EXPECT_EQ(refusal, std::nullopt) << refusal.value_or("");
        return command;
    };
    using Writes = std::vector<std::pair<std::string, bool>>;
    const Writes scratch = {{at("cache/rclone"), true}, {at("cache/restic"), true}, {at("tmp"), true}};
    const struct {
        const char* program;
        std::vector<std::string> args;
        Writes writes;
    } table[] = {
        {"rclone", {"copy", at("work/real"), at("work/link/new")}, {{at("work/real/new"), true}}},
        {"rclone", {"move", at("work/link"), at("work/b")}, {{at("work/real"), false}, {at("work/b"), true}}},
        {"rclone", {"mkdir", "loc:" + at("work/m")}, {{at("work/m"), true}}},
        {"rclone", {"lsjson", "loc:" + home.string()}, {}},
        {"restic", {"-r", at("repo"), "init"}, {{at("repo"), true}}},
        {"restic",
         {"-r", at("repo"), "restore", "1a", "--target", at("work/t"), "--json"},
         {{at("repo"), false}, {at("work/t"), true}}},
    };
    for (const auto& [program, args, writes] : table) {
        const auto command = plan(program, args);
        const auto private_folder =
            std::filesystem::canonical(*platform::base_directory("appCache", identifier)) / "tool-sandbox";
        ASSERT_TRUE(command.sandbox.has_value()) << program;
        const auto& box = *command.sandbox;
        Writes got;
        for (const auto& place : box.writes) got.emplace_back(place.path, place.make);
        auto expected = writes;
        expected.insert(expected.end(), scratch.begin(), scratch.end());
        EXPECT_EQ(got, expected) << args[0];
        // No saving run: a copy of the file the link leads to, at a private name.
        EXPECT_EQ(box.writable, "");
        EXPECT_EQ(box.copied, at("dotfiles/rclone.conf"));
        EXPECT_EQ(box.private_folder, private_folder.string());
        const auto config = std::find_if(command.env_additions.begin(), command.env_additions.end(),
                                         [](const auto& entry) { return entry.first == "RCLONE_CONFIG"; });
        ASSERT_NE(config, command.env_additions.end());
        EXPECT_EQ(config->second, box.private_folder + "/" + box.writable_name + "/rclone.conf");
        for (const auto& kept : {at("config/rclone"), at("dotfiles/rclone.conf"), (root / "bin").string()}) {
            EXPECT_NE(std::find(box.read_only.begin(), box.read_only.end(), kept), box.read_only.end()) << kept;
        }
    }
    // A run that saves: the linked file's own folder, open at the private name.
    const auto deleting = plan("rclone", {"config", "delete", "loc"});
    ASSERT_TRUE(deleting.sandbox.has_value());
    EXPECT_EQ(deleting.sandbox->writable, at("dotfiles"));
    EXPECT_EQ(deleting.sandbox->copied, "");
    // Renamed over, the file is no place of its own in any view.
    const auto& kept = deleting.sandbox->read_only;
    EXPECT_EQ(std::find(kept.begin(), kept.end(), at("dotfiles/rclone.conf")), kept.end());
    EXPECT_NE(std::find(kept.begin(), kept.end(), at("config/rclone")), kept.end());
    for (const auto& [name, value] : saved_env) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    for (const char* name : {"appData", "appCache", "appConfig"}) {
        if (auto folder = platform::base_directory(name, identifier)) std::filesystem::remove_all(*folder);
    }
    std::filesystem::remove_all(root);
}

// Past the grace a tool in a sandbox is killed before its sandbox, which
// reaps it at once: when the run closes, the tool's pid names no process,
// not even one waiting to be reaped, and what it started has gone too. restic
// judges a lock stale by exactly that.
TEST(ChildSandbox, AToolKilledAfterTheGraceIsGoneWhenItsRunCloses) {
    if (platform::sandbox_unavailable()) GTEST_SKIP() << *platform::sandbox_unavailable();
    struct Watcher final : platform::ChildWatcher {
        std::mutex mutex;
        std::condition_variable changed;
        long pid = 0;
        platform::ChildId id = 0;
        std::string out;
        std::optional<platform::ChildExit> status;
        bool on_request = false;
        bool tool_was_there = false;
        void on_started(platform::ChildId child, long os_id) override {
            std::lock_guard lock(mutex);
            id = child;
            pid = os_id;
            changed.notify_all();
        }
        void on_start_failed(std::string reason) override { ADD_FAILURE() << reason; }
        void on_output(platform::ChildStream, std::string_view bytes) override {
            std::lock_guard lock(mutex);
            out.append(bytes);
            changed.notify_all();
        }
        void on_read_error(platform::ChildStream, std::string) override {}
        void on_stream_end(platform::ChildStream) override {}
        void on_closed(platform::ChildExit exit, bool request) override {
            std::lock_guard lock(mutex);
            // Asked here, before anyone else could reap an orphan.
            tool_was_there = ::kill(static_cast<pid_t>(pid), 0) == 0;
            status = exit;
            on_request = request;
            changed.notify_all();
        }
    };
    auto started = platform::ChildSupervisor::start(300ms);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<platform::ChildSupervisor>>(started));
    auto supervisor = std::get<std::shared_ptr<platform::ChildSupervisor>>(started);
    auto watcher = std::make_shared<Watcher>();
    // The tool and a child of its own both ignore SIGTERM.
    platform::ChildCommand stubborn{"/bin/sh",
                                    {"-c", "trap '' TERM; sleep 60 & echo $!; while :; do sleep 1; done"},
                                    {},
                                    std::nullopt,
                                    platform::ChildSandbox{}};
    ASSERT_TRUE(supervisor->start_child(stubborn, watcher));
    std::unique_lock lock(watcher->mutex);
    ASSERT_TRUE(watcher->changed.wait_for(lock, 30s, [&] { return watcher->out.find('\n') != std::string::npos; }));
    const auto grandchild = static_cast<pid_t>(std::stol(watcher->out));
    const auto tool = static_cast<pid_t>(watcher->pid);
    supervisor->end(watcher->id);
    ASSERT_TRUE(watcher->changed.wait_for(lock, 30s, [&] { return watcher->status.has_value(); }));
    EXPECT_TRUE(watcher->on_request);
    EXPECT_EQ(watcher->status->signal, SIGKILL);
    EXPECT_FALSE(watcher->status->code.has_value());
    EXPECT_FALSE(watcher->tool_was_there) << "the killed tool " << tool << " was still there";
    lock.unlock();
    EXPECT_TRUE(wait_gone(grandchild, 10s));
    supervisor->shutdown();
}

// What the supervisor tells one child's watcher, as it comes.
struct RecordingWatcher final : platform::ChildWatcher {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<platform::ChildId> id;
    std::optional<std::string> failed;
    std::string out;
    std::optional<platform::ChildExit> status;
    bool on_request = false;

    void on_started(platform::ChildId child, long) override {
        tell([&] { id = child; });
    }
    void on_start_failed(std::string reason) override {
        tell([&] { failed = std::move(reason); });
    }
    void on_output(platform::ChildStream, std::string_view bytes) override {
        tell([&] { out.append(bytes); });
    }
    void on_read_error(platform::ChildStream, std::string) override {}
    void on_stream_end(platform::ChildStream) override {}
    void on_closed(platform::ChildExit exit, bool request) override {
        tell([&] {
            status = exit;
            on_request = request;
        });
    }
    bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, done);
    }

private:
    template <typename Change>
    void tell(Change change) {
        std::lock_guard lock(mutex);
        change();
        changed.notify_all();
    }
};

// The write end of a FIFO once the sandbox program held back by it reads
// there; -1 if that does not happen within the bound.
int held_sandbox(const std::string& fifo) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() > until) return fd;
        std::this_thread::sleep_for(10ms);
    }
}

// A sandbox slow to say which process its tool is delays that start alone:
// meanwhile another child's output comes and its end is served. A shutdown
// while a sandbox has not reported ends it at once.
TEST(ChildSandbox, ASandboxSlowToReportHoldsBackNoOtherChild) {
    if (platform::sandbox_unavailable()) GTEST_SKIP() << *platform::sandbox_unavailable();
    const auto root = std::filesystem::temp_directory_path() / ("sandbox-hold-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    const auto held_fifo = (root / "held").string(), never_fifo = (root / "never").string();
    ASSERT_EQ(::mkfifo(held_fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(never_fifo.c_str(), 0600), 0);
    const std::string fixture = std::string(MORAVEL_CHILD_FIXTURE_DIR) + "/child_fixture";
    // A system program as the tool: the sanitizers' runtime in the fixture
    // cannot do without the /proc that the sandbox hides.
    const auto held_back = [&](const std::string& fifo) {
        return platform::ChildCommand{"/bin/echo",
                                      {"held"},
                                      {{"LD_PRELOAD", MORAVEL_SANDBOX_HOLD}, {"SANDBOX_HOLD_FIFO", fifo}},
                                      std::nullopt,
                                      platform::ChildSandbox{}};
    };
    auto started = platform::ChildSupervisor::start(300ms);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<platform::ChildSupervisor>>(started));
    auto supervisor = std::get<std::shared_ptr<platform::ChildSupervisor>>(started);

    auto held = std::make_shared<RecordingWatcher>();
    ASSERT_TRUE(supervisor->start_child(held_back(held_fifo), held));
    const int release = held_sandbox(held_fifo);
    ASSERT_GE(release, 0) << "the sandbox program was not held back";
    const auto held_since = std::chrono::steady_clock::now();
    auto other = std::make_shared<RecordingWatcher>();
    ASSERT_TRUE(supervisor->start_child(
        platform::ChildCommand{fixture, {"out", "first", "sleep", "60000"}, {}, std::nullopt, std::nullopt}, other));
    EXPECT_TRUE(other->wait([&] { return other->out == "first\n"; }));
    if (other->id) supervisor->end(*other->id);
    EXPECT_TRUE(other->wait([&] { return other->status.has_value(); }));
    const auto served = std::chrono::steady_clock::now() - held_since;
    std::printf("another child's output and end took %lld ms while a sandbox held back its report\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(served).count()));
    EXPECT_TRUE(other->on_request);
    {
        std::lock_guard lock(held->mutex);
        EXPECT_FALSE(held->id) << "the held-back start was reported before the other child was served";
        EXPECT_FALSE(held->failed) << *held->failed;
    }
    // Let go, the held-back start runs its tool.
    EXPECT_EQ(::write(release, "x", 1), 1);
    ::close(release);
    EXPECT_TRUE(held->wait([&] { return held->status.has_value() || held->failed.has_value(); }));
    EXPECT_FALSE(held->failed) << *held->failed;
    EXPECT_TRUE(held->id);
    EXPECT_EQ(held->out, "held\n");
    EXPECT_EQ(held->status.value_or(platform::ChildExit{}).code, 0);

    auto never = std::make_shared<RecordingWatcher>();
    ASSERT_TRUE(supervisor->start_child(held_back(never_fifo), never));
    const int keep = held_sandbox(never_fifo);
    EXPECT_GE(keep, 0) << "the sandbox program was not held back";
    supervisor->shutdown();
    EXPECT_TRUE(never->wait([&] { return never->failed.has_value() || never->id.has_value(); }));
    EXPECT_EQ(never->failed, "the application is closing");
    ::close(keep);
    // No reader is left at the FIFO: the held sandbox program has gone.
    EXPECT_LT(::open(never_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), 0);
    EXPECT_EQ(errno, ENXIO);
    std::filesystem::remove_all(root);
}

TEST(ProcessProgramCheck, OnlyTheConfiguredSidecarsInTheScopePass) {
    const std::vector<std::string> bins = {"binaries/rclone", "binaries/restic"};
    const auto not_configured = [](const std::string& program) {
        return "sidecar not configured under bundle.external_bins: " + program;
    };
    const auto not_allowed = [](const std::string& program) {
        return "program not allowed on the configured shell scope: " + program;
    };
    const auto both = sidecar_scope({"binaries/rclone", "binaries/restic"});
    manifest::Scope not_sidecar;
    not_sidecar.allow.push_back(json{{"args", true}, {"name", "binaries/rclone"}, {"sidecar", false}});
    not_sidecar.allow.push_back(json{{"args", true}, {"name", "binaries/restic"}});
    auto denied = both;
    denied.deny.push_back(json{{"args", true}, {"name", "binaries/restic"}, {"sidecar", true}});
    manifest::Scope odd_entries;
    odd_entries.allow = {json("binaries/rclone"), json{{"name", 1}, {"sidecar", true}}, json{{"url", "https://*"}}};

    struct Case {
        std::string program;
        manifest::Scope scope;  // a copy: some are temporaries
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases = {
        {"binaries/rclone", both, std::nullopt},
        {"binaries/restic", both, std::nullopt},
        {"binaries/../binaries/rclone", both, not_configured("binaries/../binaries/rclone")},
        {"./binaries/rclone", both, not_configured("./binaries/rclone")},
        {"rclone", both, not_configured("rclone")},
        {"/usr/bin/rclone", both, not_configured("/usr/bin/rclone")},
        {"", both, not_configured("")},
        {"Binaries/rclone", both, not_configured("Binaries/rclone")},
        {"binaries/RCLONE", both, not_configured("binaries/RCLONE")},
        {"binaries/rclone ", both, not_configured("binaries/rclone ")},
        {"binaries/sh", both, not_configured("binaries/sh")},
        {"binaries/rclone", sidecar_scope({"binaries/restic"}), not_allowed("binaries/rclone")},
        {"binaries/rclone", manifest::Scope{}, not_allowed("binaries/rclone")},
        {"binaries/rclone", not_sidecar, not_allowed("binaries/rclone")},
        {"binaries/restic", not_sidecar, not_allowed("binaries/restic")},
        {"binaries/restic", denied, not_allowed("binaries/restic")},
        {"binaries/rclone", denied, std::nullopt},
        {"binaries/rclone", odd_entries, not_allowed("binaries/rclone")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(services::check_program(c.program, bins, c.scope), c.refusal) << "program: '" << c.program << "'";
    }
}

TEST(ProcessService, RefusesWhatItMustNotStartAndStartsNothing) {
    Host host;
    const auto scope = sidecar_scope({kFixture, "binaries/other"});
    struct Case {
        std::string operation;
        json args;
        std::string error;
    };
    const json channel = {{"__channel", 7}};
    const std::vector<Case> cases = {
        {"execute",
         {{"program", "binaries/sh"}, {"args", {"-c", "true"}}},
         "sidecar not configured under bundle.external_bins: binaries/sh"},
        {"spawn",
         {{"program", "child_fixture"}, {"args", json::array()}, {"onEvent", channel}},
         "sidecar not configured under bundle.external_bins: child_fixture"},
        {"execute", json::array(), "invalid arguments for process|execute: expected an object"},
        {"execute", {{"args", json::array()}}, "invalid arguments for process|execute: program must be text"},
        {"execute",
         {{"program", kFixture}, {"args", "out x"}},
         "invalid arguments for process|execute: args must be a list of texts"},
        {"execute",
         {{"program", kFixture}, {"args", {"out", 1}}},
         "invalid arguments for process|execute: args must be a list of texts"},
        {"execute",
         {{"program", kFixture}, {"args", {std::string("out\0x", 5)}}},
         "invalid arguments for process|execute: an argument contains a NUL character"},
        {"execute",
         {{"program", kFixture}, {"options", {{"env", {{"A", 1}}}}}},
         "invalid arguments for process|execute: options.env must map names to texts"},
        {"execute",
         {{"program", kFixture}, {"options", {{"env", {{"A=B", "c"}}}}}},
         "invalid arguments for process|execute: invalid environment variable name: A=B"},
        {"execute",
         {{"program", kFixture}, {"options", {{"env", {{"", "c"}}}}}},
         "invalid arguments for process|execute: invalid environment variable name: "},
        {"execute",
         {{"program", kFixture}, {"options", {{"cwd", 3}}}},
         "invalid arguments for process|execute: options.cwd must be text"},
        {"spawn",
         {{"program", kFixture}, {"args", json::array()}},
         "invalid arguments for process|spawn: onEvent must be a channel"},
        {"spawn",
         {{"program", kFixture}, {"onEvent", {{"__channel", "7"}}}},
         "invalid arguments for process|spawn: onEvent must be a channel"},
        {"execute",
         {{"program", kFixture}, {"options", "x"}},
         "invalid arguments for process|execute: options must be an object"},
        {"kill", {{"handle", "1"}}, "invalid arguments for process|kill: handle must be a child handle"},
        {"kill", {{"handle", 1.5}}, "invalid arguments for process|kill: handle must be a child handle"},
        {"kill", {{"pid", 1}}, "invalid arguments for process|kill: handle must be a child handle"},
    };
    for (const auto& c : cases) {
        auto answer = host.call(c.operation, c.args, scope);
        answer->wait();
        EXPECT_EQ(answer->error, c.error) << c.args.dump();
        EXPECT_EQ(answer->answers, 1);
    }
    // The fixture in the list but not in the call's scope is refused as well.
    auto answer = host.call("execute", {{"program", kFixture}, {"args", {"out", "x"}}}, sidecar_scope({"binaries/x"}));
    answer->wait();
    EXPECT_EQ(answer->error, "program not allowed on the configured shell scope: binaries/child_fixture");
}

TEST(ProcessService, CheckAnswersTheRefusalAStartWouldMeetAndStartsNothing) {
    auto options = fixture_options();
    std::vector<std::vector<std::string>> checked;
    options.check_command = [&checked](const services::ToolCommand& command) -> std::optional<std::string> {
        checked.push_back(command.args);
        if (command.args.size() > 1 && command.args[1] == "refuse") return "refused: not this one";
        if (command.cwd) return "refused: cwd " + *command.cwd;
        return std::nullopt;
    };
    Host host(options);
    const auto scope = sidecar_scope({kFixture});
    const auto check = [&](json args, const manifest::Scope& in) {
        auto answer = host.call("check", std::move(args), in);
        answer->wait();
        EXPECT_EQ(answer->answers, 1);
        return answer;
    };
    // The fixture would write the file if it were started.
    const auto marker = std::filesystem::temp_directory_path() / ("moravel-check-" + std::to_string(::getpid()));
    std::filesystem::remove(marker);
    const json admitted = {{"program", kFixture}, {"args", {"touch", marker.string()}}};
    EXPECT_EQ(check(admitted, scope)->json(), json(nullptr));
    EXPECT_EQ(check({{"program", kFixture}, {"args", {"out", "refuse"}}}, scope)->json(),
              json("refused: not this one"));
    EXPECT_EQ(check({{"program", kFixture}, {"args", json::array()}, {"options", {{"cwd", "/w"}}}}, scope)->json(),
              json("refused: cwd /w"));
    // What the grant refuses comes as the answer too, as a start would be refused.
    EXPECT_EQ(check({{"program", "binaries/sh"}, {"args", {"-c", "true"}}}, scope)->json(),
              json("sidecar not configured under bundle.external_bins: binaries/sh"));
    EXPECT_EQ(check(admitted, sidecar_scope({"binaries/x"}))->json(),
              json("program not allowed on the configured shell scope: binaries/child_fixture"));
    // Arguments it cannot read fail the call, as they fail a start.
    EXPECT_EQ(check({{"program", kFixture}, {"args", "x"}}, scope)->error,
              "invalid arguments for process|check: args must be a list of texts");
    EXPECT_EQ(checked.size(), 3u);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the check started the command";
}

TEST(ProcessService, DeclaresExactlyItsFourOperations) {
    Host host;
    for (const char* op : {"execute", "spawn", "kill", "check"}) EXPECT_TRUE(host.service().has_operation(op)) << op;
    for (const char* op : {"open", "write", "Execute", ""}) EXPECT_FALSE(host.service().has_operation(op)) << op;
}

TEST(ProcessService, RunToCompletionAnswersCodeSignalAndOutput) {
    Host host;
    EXPECT_EQ(host.execute({"out", "hello", "err", "oops", "raw-out", "no end", "exit", "3"}),
              (json{{"code", 3}, {"signal", nullptr}, {"stdout", "hello\nno end"}, {"stderr", "oops\n"}}));
    EXPECT_EQ(host.execute({"out", "before", "signal", std::to_string(SIGUSR1)}),
              (json{{"code", nullptr}, {"signal", SIGUSR1}, {"stdout", "before\n"}, {"stderr", ""}}));
    // Bytes that are not UTF-8 become U+FFFD; valid text stays as it is.
    EXPECT_EQ(host.execute({"bytes", "61ff62", "out", "ünï"})["stdout"],
              "a\xEF\xBF\xBD"
              "bünï\n");
    // Far more than a pipe holds, on both streams at once.
    const auto big = host.execute({"out-lines", "40000", "err-lines", "40000"});
    std::string expected_out, expected_err;
    for (int i = 0; i < 40000; ++i) {
        expected_out += "out " + std::to_string(i) + "\n";
        expected_err += "err " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(big["stdout"], expected_out);
    EXPECT_EQ(big["stderr"], expected_err);
    EXPECT_EQ(big["code"], 0);
}

TEST(ProcessService, ChildGetsEnvironmentAdditionsCwdNullStdinAndNoStrayDescriptors) {
    Host host;
    ::setenv("MORAVEL_TEST_INHERITED", "from host", 1);
    ::setenv("MORAVEL_TEST_REPLACED", "old", 1);
    // A descriptor the host opened without close-on-exec must not reach the child.
    const int stray = ::open("/dev/null", O_RDONLY);
    const auto dir = std::filesystem::temp_directory_path() / ("moravel cwd ✓ " + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    const auto result = host.execute(
        {"env", "MORAVEL_TEST_INHERITED", "env", "MORAVEL_TEST_REPLACED", "env", "MORAVEL_TEST_ADDED", "env",
         "MORAVEL_TEST_EMPTY", "cwd", "stdin", "fds"},
        {{"env", {{"MORAVEL_TEST_REPLACED", "new"}, {"MORAVEL_TEST_ADDED", "a b=c;$(x)"}, {"MORAVEL_TEST_EMPTY", ""}}},
         {"cwd", dir.string()}});
    EXPECT_EQ(result["stdout"],
              "MORAVEL_TEST_INHERITED=from host\nMORAVEL_TEST_REPLACED=new\n"
              "MORAVEL_TEST_ADDED=a b=c;$(x)\nMORAVEL_TEST_EMPTY=\n" +
                  dir.string() + "\nstdin-eof\nfds 0 1 2\n");
    // Without options: the host's own working directory and environment.
    const auto plain = host.execute({"cwd", "env", "MORAVEL_TEST_ADDED"}, {{"cwd", ""}});
    EXPECT_EQ(plain["stdout"], std::filesystem::current_path().string() + "\nMORAVEL_TEST_ADDED unset\n");

    ::close(stray);
    std::filesystem::remove_all(dir);
    ::unsetenv("MORAVEL_TEST_INHERITED");
    ::unsetenv("MORAVEL_TEST_REPLACED");
}

TEST(ProcessService, StartFailuresAreClearErrors) {
    Host host;
    for (const char* op : {"execute", "spawn"}) {
        auto answer = host.call(op, {{"program", kFixture},
                                     {"args", json::array()},
                                     {"options", {{"cwd", "/no/such/moravel/dir"}}},
                                     {"onEvent", {{"__channel", 1}}}});
        answer->wait();
        EXPECT_EQ(answer->error, "cannot use the working directory /no/such/moravel/dir: No such file or directory");
    }
    // A configured tool whose file is missing.
    auto missing_options = fixture_options();
    missing_options.binary_dir = "/no/such/moravel/bin";
    auto missing = services::make_process_service(missing_options);
    PageSide page;
    missing->setup(page.shell());
    auto answer = testing::call_service(*missing, "execute", {{"program", kFixture}}, sidecar_scope({kFixture}));
    answer->wait();
    EXPECT_EQ(answer->error, "cannot start /no/such/moravel/bin/child_fixture: No such file or directory");
}

TEST(ProcessService, SpawnStreamsEachStreamInOrderInChunksOfWholeLinesAndClosesLast) {
    Host host;
    auto [handle, channel] = host.spawn({"out-lines", "300000", "err", "middle", "err-lines", "30000", "out", "last"});
    EXPECT_GT(handle, 0);
    const auto events = host.context().wait_closed(channel);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), terminated(0, nullptr));
    EXPECT_EQ(only(events, "Terminated").size(), 1u);

    std::string expected_out, expected_err = "middle\n";
    for (int i = 0; i < 300000; ++i) expected_out += "out " + std::to_string(i) + "\n";
    for (int i = 0; i < 30000; ++i) expected_err += "err " + std::to_string(i) + "\n";
    expected_out += "last\n";
    EXPECT_EQ(joined(events, "Stdout"), expected_out);
    EXPECT_EQ(joined(events, "Stderr"), expected_err);
    // Far fewer events than lines, each of whole lines.
    EXPECT_LT(only(events, "Stdout").size(), 1000u);
    for (const auto& event : only(events, "Stdout")) EXPECT_EQ(event["payload"].get<std::string>().back(), '\n');
}

TEST(ProcessService, ChunksNeverSplitACharacterAndLongLinesComeWhole) {
    Host host;
    // One line of 600,000 bytes of three-byte characters, longer than a chunk.
    auto [handle, channel] = host.spawn({"repeat", "e29c93", "200000", "out", "", "out", "next"});
    const auto events = host.context().wait_closed(channel);
    std::string expected;
    for (int i = 0; i < 200000; ++i) expected += "\u2713";
    EXPECT_EQ(joined(events, "Stdout"), expected + "\nnext\n");
    for (const auto& event : only(events, "Stdout")) {
        EXPECT_EQ(event["payload"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos) << "a split character";
    }
}

TEST(ProcessService, ReadingStopsWhileThePageIsBehindAndGoesOnWhenItCatchesUp) {
    constexpr std::size_t window = 64 * 1024;
    auto options = fixture_options();
    options.spawn_output_window = window;
    Host host(options);
    host.context().hold_back();
    auto [handle, channel] = host.spawn({"pid", "out-lines", "2000000", "exit", "0"});
    const pid_t pid = host.child_pid(channel);
    ASSERT_GT(pid, 0);
    // The page takes nothing: the window fills, and then the child waits in
    // a write to its full pipe.
    ASSERT_TRUE(host.context().wait_sent(channel, window, 60s)) << host.context().sent_bytes() << " bytes sent";
    ASSERT_TRUE(testing::eventually([&] { return writing_to_a_full_pipe(pid); }, 60s)) << "the child was not held back";
    // Only the window, and the chunk that crossed it, went out; and no more
    // goes while the page is behind.
    const auto sent = host.context().sent_bytes();
    EXPECT_LT(sent, window + 300u * 1024);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(host.context().sent_bytes(), sent);
    EXPECT_FALSE(host.context().is_closed(channel));
    EXPECT_TRUE(writing_to_a_full_pipe(pid));

    host.context().release();
    const auto events = host.context().wait_closed(channel, 60s);
    EXPECT_EQ(events.back(), terminated(0, nullptr));
    const auto out = joined(events, "Stdout");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2000001);
    EXPECT_EQ(out.substr(out.size() - 12), "out 1999999\n");
}

TEST(ProcessService, UnterminatedLastChunkComesAsItsOwnLine) {
    Host host;
    auto [handle, channel] =
        host.spawn({"out", "first", "raw-out", "pa", "sleep", "50", "raw-out", "rt", "bytes", "0d0a0d", "exit", "4"});
    EXPECT_EQ(host.context().wait_closed(channel),
              (std::vector<json>{line("Stdout", "first\n"), line("Stdout", "part\r\n"), line("Stdout", "\r"),
                                 terminated(4, nullptr)}));
    // Handles are the host's own, counted from 1, never the system's pid.
    auto [second, second_channel] = host.spawn({"exit", "0"});
    EXPECT_EQ(second, handle + 1);
    host.context().wait_closed(second_channel);
}

TEST(ProcessService, KilledChildClosesWithCodeOneWhateverItsStatus) {
    Host host;
    // Ended by SIGTERM itself, or exiting 0 or 7 in its handler: all close with code 1.
    for (const std::vector<std::string>& script :
         {std::vector<std::string>{"pid", "sleep", "60000"},
          std::vector<std::string>{"term-exit", "0", "pid", "sleep", "60000"},
          std::vector<std::string>{"term-exit", "7", "pid", "sleep", "60000"}}) {
        auto [handle, channel] = host.spawn(script);
        const pid_t pid = host.child_pid(channel);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(host.kill(handle), json(nullptr));
        const auto events = host.context().wait_closed(channel);
        EXPECT_EQ(events.back(), terminated(1, nullptr)) << script[0];
        EXPECT_TRUE(process_gone(pid));
    }
}

TEST(ProcessService, KillOfAnEndedOrUnknownChildSucceedsAndDoesNothing) {
    Host host;
    auto [handle, channel] = host.spawn({"exit", "5"});
    EXPECT_EQ(host.context().wait_closed(channel).back(), terminated(5, nullptr));
    EXPECT_EQ(host.kill(handle), json(nullptr));
    EXPECT_EQ(host.kill(handle), json(nullptr));
    for (const json& unknown : {json(9999), json(0), json(-3), json(std::int64_t{1} << 40)}) {
        EXPECT_EQ(host.kill(unknown), json(nullptr)) << unknown;
    }
    // A live child is not touched by a kill addressed to another handle.
    auto [live, live_channel] = host.spawn({"pid", "sleep", "60000"});
    const pid_t pid = host.child_pid(live_channel);
    host.kill(handle);
    host.kill(live + 100);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(host.context().is_closed(live_channel));
    EXPECT_FALSE(process_gone(pid));
    host.kill(live);
    EXPECT_EQ(host.context().wait_closed(live_channel).back(), terminated(1, nullptr));
}

TEST(ProcessService, ChildIgnoringSigtermIsKilledAfterTheGrace) {
    constexpr auto grace = 800ms;
    Host host(grace);
    auto [handle, channel] = host.spawn({"ignore-term", "pid", "sleep", "60000"});
    const pid_t pid = host.child_pid(channel);
    ASSERT_GT(pid, 0);
    const auto asked = std::chrono::steady_clock::now();
    host.kill(handle);
    const bool closed = host.context().is_closed(channel);
    const bool gone = process_gone(pid);
    // A look taken after the grace (a slow machine) proves nothing either way.
    if (std::chrono::steady_clock::now() - asked < grace) {
        EXPECT_FALSE(closed) << "ended before the grace was over";
        EXPECT_FALSE(gone);
    }
    auto forced = terminated(1, nullptr);
    forced["payload"]["forced"] = true;
    EXPECT_EQ(host.context().wait_closed(channel).back(), forced);
    EXPECT_TRUE(process_gone(pid));
}

TEST(ProcessService, GrandchildHoldingThePipesDoesNotHoldBackTheClose) {
    Host host;
    auto [handle, channel] = host.spawn({"grandchild", "60000", "out", "done", "exit", "0"});
    // Well before the grandchild's minute is over.
    const auto events = host.context().wait_closed(channel, 30s);
    EXPECT_EQ(events.back(), terminated(0, nullptr));
    const auto out = joined(events, "Stdout");
    ASSERT_EQ(out.rfind("grandchild ", 0), 0u) << out;
    EXPECT_EQ(out.substr(out.find('\n') + 1), "done\n");
    const auto grandchild = std::stoi(out.substr(11));
    // It ended on its own, so what it left running stays.
    EXPECT_FALSE(process_gone(grandchild));
    ::kill(grandchild, SIGKILL);
}

TEST(ProcessService, KillEndsTheWholeProcessGroupAfterTheGrace) {
    constexpr auto grace = 600ms;
    Host host(grace);
    // Both ignore SIGTERM: the grandchild is only ended by the group's SIGKILL.
    auto [handle, channel] = host.spawn({"ignore-term", "grandchild", "60000", "pid", "sleep", "60000"});
    const pid_t pid = host.child_pid(channel);
    const auto first = host.context().wait_event(channel, [](const json& e) { return e["event"] == "Stdout"; });
    ASSERT_TRUE(first);
    const pid_t grandchild = std::stoi((*first)["payload"].get<std::string>().substr(11));
    host.kill(handle);
    auto forced = terminated(1, nullptr);
    forced["payload"]["forced"] = true;
    EXPECT_EQ(host.context().wait_closed(channel).back(), forced);
    EXPECT_TRUE(process_gone(pid));
    EXPECT_TRUE(wait_gone(grandchild, testing::kPatience)) << "grandchild " << grandchild << " outlived the kill";

    // A child that ends on SIGTERM takes what it started with it at once.
    auto [quick, quick_channel] = host.spawn({"grandchild", "60000", "pid", "sleep", "60000"});
    const auto quick_first =
        host.context().wait_event(quick_channel, [](const json& e) { return e["event"] == "Stdout"; });
    ASSERT_TRUE(quick_first);
    const pid_t quick_grandchild = std::stoi((*quick_first)["payload"].get<std::string>().substr(11));
    host.child_pid(quick_channel);
    host.kill(quick);
    EXPECT_EQ(host.context().wait_closed(quick_channel).back(), terminated(1, nullptr));
    EXPECT_TRUE(wait_gone(quick_grandchild, testing::kPatience));
}

TEST(ProcessService, SpawnAnswersTheHandleAndTheChildsProcessId) {
    Host host;
    auto [handle, channel] = host.spawn({"pid", "exit", "0"});
    EXPECT_EQ(host.last_spawn()["pid"], host.child_pid(channel));
    EXPECT_NE(host.last_spawn()["pid"], handle);
    host.context().wait_closed(channel);
}

TEST(ProcessService, RunToCompletionCanBeKilledThroughItsStartedHandle) {
    Host host;
    const auto begun = std::filesystem::temp_directory_path() / ("moravel-begun-" + std::to_string(::getpid()));
    std::filesystem::remove(begun);
    auto answer = host.call("execute", {{"program", kFixture},
                                        {"args", {"out", "begun", "touch", begun.string(), "sleep", "60000"}},
                                        {"onEvent", {{"__channel", 5}}}});
    const auto started = host.context().wait_event(5, [](const json& e) { return e["event"] == "Started"; });
    ASSERT_TRUE(started);
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(begun); }));
    std::filesystem::remove(begun);
    const pid_t pid = (*started)["payload"]["pid"].get<pid_t>();
    EXPECT_FALSE(process_gone(pid));
    host.kill((*started)["payload"]["handle"]);
    answer->wait();
    ASSERT_TRUE(answer->value) << answer->error.value_or("no answer");
    EXPECT_EQ(*answer->json(), (json{{"code", 1}, {"signal", nullptr}, {"stdout", "begun\n"}, {"stderr", ""}}));
    EXPECT_TRUE(process_gone(pid));
}

TEST(ProcessService, RunToCompletionOverTheOutputCapIsStoppedWithAClearError) {
    auto options = fixture_options();
    options.execute_output_cap = 1u << 20;
    Host host(options);
    auto answer = host.call("execute", {{"program", kFixture},
                                        {"args", {"pid", "out-lines", "10000000", "sleep", "60000"}},
                                        {"onEvent", {{"__channel", 9}}}});
    const auto started = host.context().wait_event(9, [](const json& e) { return e["event"] == "Started"; });
    ASSERT_TRUE(started);
    answer->wait();
    EXPECT_EQ(answer->error, "the output of binaries/child_fixture passed the limit of 1 MiB; the run was stopped");
    EXPECT_TRUE(wait_gone((*started)["payload"]["pid"].get<pid_t>(), testing::kPatience));
    // Within the cap, all of it comes back.
    EXPECT_EQ(host.execute({"out-lines", "1000"})["code"], 0);
}

TEST(ProcessService, ShutdownEndsEveryChildInParallelAndRefusesNewOnes) {
    constexpr auto grace = 2000ms;
    Host host(grace);
    std::vector<std::pair<std::int64_t, std::uint64_t>> children;
    std::vector<pid_t> pids;
    for (int i = 0; i < 3; ++i) {
        children.push_back(host.spawn({"ignore-term", "pid", "sleep", "60000"}));
        pids.push_back(host.child_pid(children.back().second));
    }
    children.push_back(host.spawn({"pid", "sleep", "60000"}));
    pids.push_back(host.child_pid(children.back().second));
    const auto started = std::filesystem::temp_directory_path() / ("moravel-started-" + std::to_string(::getpid()));
    std::filesystem::remove(started);
    auto running = host.call(
        "execute", {{"program", kFixture}, {"args", {"ignore-term", "touch", started.string(), "sleep", "60000"}}});
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(started); }));
    std::filesystem::remove(started);

    const auto start = std::chrono::steady_clock::now();
    host.service().shutdown();
    const auto took = std::chrono::steady_clock::now() - start;
    // One grace for all of them, not one each: four ignore SIGTERM, and the
    // rest of the grace is room for a loaded machine.
    EXPECT_LT(took, grace * 4);
    for (pid_t pid : pids) EXPECT_TRUE(process_gone(pid)) << pid;
    // The three that ignored SIGTERM had to be killed after the grace.
    auto forced = terminated(1, nullptr);
    forced["payload"]["forced"] = true;
    for (std::size_t i = 0; i < children.size(); ++i) {
        EXPECT_EQ(host.context().wait_closed(children[i].second).back(), i < 3 ? forced : terminated(1, nullptr));
    }
    running->wait();
    ASSERT_TRUE(running->value);
    EXPECT_EQ((*running->json())["code"], 1);

    auto late = host.call("spawn", {{"program", kFixture}, {"args", {"exit", "0"}}, {"onEvent", {{"__channel", 99}}}});
    late->wait();
    EXPECT_EQ(late->error, "the application is closing");
}

TEST(ProcessService, TheEndEndsEveryRunFirstAndLeavesTheMountsToTheLast) {
    auto options = fixture_options();
    // The fixture stands in for a mount when its script begins "out mount".
    options.serves_mount = [](const services::ToolCommand& command) {
        return command.args.size() > 1 && command.args[0] == "out" && command.args[1] == "mount";
    };
    Host host(options);
    const auto mount = host.spawn({"out", "mount", "pid", "sleep", "60000"});
    const pid_t mount_pid = host.child_pid(mount.second);
    const auto copy = host.spawn({"pid", "sleep", "60000"});
    const pid_t copy_pid = host.child_pid(copy.second);
    const auto stubborn = host.spawn({"ignore-term", "pid", "sleep", "60000"});
    const pid_t stubborn_pid = host.child_pid(stubborn.second);

    host.service().wind_down();
    // The runs have ended and closed, the one that ignored SIGTERM after the grace.
    EXPECT_TRUE(host.context().is_closed(copy.second));
    EXPECT_TRUE(host.context().is_closed(stubborn.second));
    EXPECT_TRUE(process_gone(copy_pid));
    EXPECT_TRUE(process_gone(stubborn_pid));
    // The mount still serves.
    EXPECT_FALSE(host.context().is_closed(mount.second));
    EXPECT_FALSE(process_gone(mount_pid));

    host.service().shutdown();
    EXPECT_EQ(host.context().wait_closed(mount.second).back(), terminated(1, nullptr));
    EXPECT_TRUE(wait_gone(mount_pid, testing::kPatience));
}

// A check can take far longer than the close waits for starts (rclone's
// remotes are read): a start whose check is still going on when the close
// begins launches nothing and is refused as the close refuses.
TEST(ProcessService, AStartWhoseCheckOutlastsTheClosesWaitLaunchesNothing) {
    std::mutex mutex;
    std::condition_variable changed;
    bool checking = false, released = false;
    auto options = fixture_options(300ms);
    options.check_command = [&](const services::ToolCommand& command) {
        if (!command.args.empty() && command.args[0] == "pid") {
            std::unique_lock lock(mutex);
            checking = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }
        return std::optional<std::string>();
    };
    Host host(options);
    std::shared_ptr<Answer> answer;
    std::thread starter([&] {
        answer = host.call(
            "spawn", {{"program", kFixture}, {"args", {"pid", "sleep", "60000"}}, {"onEvent", {{"__channel", 7}}}});
    });
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 20s, [&] { return checking; }));
    }
    // The close's wait passes while the check still runs.
    host.service().wind_down();
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    starter.join();
    answer->wait(20s);
    EXPECT_EQ(answer->error, "the application is closing");
    EXPECT_FALSE(answer->value) << *answer->value;
    host.service().shutdown();
    EXPECT_TRUE(host.context().shell().events(7).empty());
}

// The orphan check runs a second copy of this test program as the host: it
// spawns a long-lived child, reports the child's pid on a pipe, and waits to
// be killed.
int run_orphan_driver(int report_fd) {
    Host host;
    auto [handle, channel] = host.spawn({"pid", "sleep", "60000"});
    const std::string pid = std::to_string(host.child_pid(channel)) + "\n";
    [[maybe_unused]] auto written = ::write(report_fd, pid.data(), pid.size());
    for (;;) ::pause();
}

[[maybe_unused]] const bool orphan_driver_mode = [] {
    if (const char* fd = std::getenv("MORAVEL_ORPHAN_DRIVER_FD")) std::exit(run_orphan_driver(std::atoi(fd)));
    return false;
}();

TEST(ProcessService, NoChildOutlivesAHostThatIsKilled) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    std::string driver_var = "MORAVEL_ORPHAN_DRIVER_FD=" + std::to_string(report[1]);
    std::vector<char*> env{driver_var.data()};
    for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
    env.push_back(nullptr);
    char arg0[] = "moravel_host_tests";
    char* argv[] = {arg0, nullptr};
    const pid_t driver = ::fork();
    if (driver == 0) {
        ::close(report[0]);
        ::execve("/proc/self/exe", argv, env.data());
        ::_exit(127);
    }
    ::close(report[1]);
    std::string text;
    char buffer[64];
    ssize_t got;
    while (text.find('\n') == std::string::npos && (got = ::read(report[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    const pid_t child = std::atoi(text.c_str());
    ASSERT_GT(child, 0) << "the driver reported no child";
    EXPECT_FALSE(process_gone(child));

    ::kill(driver, SIGKILL);
    ::waitpid(driver, nullptr, 0);
    EXPECT_TRUE(wait_gone(child, testing::kPatience)) << "child " << child << " outlived its host";
    if (!process_gone(child)) ::kill(child, SIGKILL);
}

}  // namespace
}  // namespace moravel
