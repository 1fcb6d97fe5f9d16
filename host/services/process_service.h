// The companion tools as children: run to completion, spawn, kill.
//
// Page calls (arguments are JSON objects):
//   process|execute {program, args: [text], options?: {env?: {NAME: value}, cwd?: text},
//                    onEvent?: {"__channel": id}}
//     -> {code: number|null, signal: number|null, stdout: text, stderr: text};
//        with a channel, {"event": "Started", "payload": {handle, pid}} comes on
//        it first, so the run can be killed; output beyond kExecuteOutputCap
//        ends the run and fails the call
//   process|spawn   {program, args, options?, onEvent: {"__channel": id}}
//     -> {handle, pid}: the host's handle of the child and its process id;
//        then on the channel, in order per stream:
//        {"event": "Stdout"|"Stderr", "payload": text}  (a chunk: whole lines
//                 except at the end of the stream or inside a line longer than
//                 a chunk; never a split character)
//        {"event": "Error", "payload": text}   (an output stream failed)
//        {"event": "Terminated", "payload": {code, signal}}   (always last)
//   process|kill    {handle} -> null
//   process|check   {program, args, options?}
//     -> the text a spawn or execute of the same command would be refused
//        with, or null when it would be started; nothing is started
// A child ended by process|kill (or by the application's exit) closes with
// code 1 and no signal, whatever its own status. As the application ends,
// every child but the mounts is ended and waited for first: the mounts may
// still be given time to upload what was written through them. Only the command forms of
// tool_policy.h are started.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "services/tool_policy.h"
#include "shell/application.h"

namespace moravel::manifest {
struct Scope;
}

namespace moravel::services {

// Time a child gets to end after SIGTERM before its group is killed with SIGKILL.
inline constexpr std::chrono::milliseconds kChildEndGrace{5000};
// Output a run to completion may produce, both streams together.
inline constexpr std::size_t kExecuteOutputCap = 64u << 20;
// Output of one spawned child that may be on its way to the page; reading
// from the child stops beyond it until the page has taken some.
inline constexpr std::size_t kSpawnOutputWindow = 2u << 20;

struct ProcessServiceOptions {
    // Where the companion tools lie; empty: the executable's own folder.
    std::string binary_dir;
    // The programs that may be started; empty: the manifest's external_bins.
    std::vector<std::string> external_bins;
    std::chrono::milliseconds end_grace = kChildEndGrace;
    // Which command lines and environments are admitted; empty: the tools'
    // grammar with this user's and application's places.
    std::function<std::optional<std::string>(const ToolCommand&)> check_command = {};
    // Which commands serve a mount; empty: the tools' grammar says. The end
    // of the application ends every other child first, mounts last.
    std::function<bool(const ToolCommand&)> serves_mount = {};
    std::size_t execute_output_cap = kExecuteOutputCap;
    std::size_t spawn_output_window = kSpawnOutputWindow;
};

// Whether `program` may be started: it must be one of `external_bins` (the
// companion tools) and match an allowed {"name": program, "sidecar": true}
// object of the scope (and no denied one). Returns the refusal text, or
// nothing when allowed.
std::optional<std::string> check_program(std::string_view program, const std::vector<std::string>& external_bins,
                                         const manifest::Scope& scope);

std::unique_ptr<shell::Service> make_process_service(ProcessServiceOptions options = {});

// What a run of the tools is checked against: the application's identifier
// (its own folders), the executables' folder and the user's remotes.
struct ToolRules {
    std::string identifier;
    std::string binary_dir;
    std::shared_ptr<RemoteConfigCache> remotes;
};

// Checks the command (`command.path` the tool's file) against the grammar
// and the places of this run, then pins rclone's configuration and puts the
// run in its sandbox: it writes only the places the check found, the tools'
// caches and temporary folder, and the configuration when it may save it.
// rclone's mounts stay outside: a mount made in a private view of the file
// system is seen by no one else. So does the creation of a remote through
// the browser, whose browser would end with the sandbox; its words are only
// settings. The refusal or failure, or nothing with the command ready.
std::optional<std::string> plan_tool_run(const ToolRules& rules, std::string_view program,
                                         platform::ChildCommand& command);

}  // namespace moravel::services
