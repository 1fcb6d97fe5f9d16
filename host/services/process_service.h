// The companion tools as children: run to completion, spawn, kill.
//
// Page calls (arguments are JSON objects):
//   process|execute {program, args: [text], options?: {env?: {NAME: value}, cwd?: text}}
//     -> {code: number|null, signal: number|null, stdout: text, stderr: text}
//   process|spawn   {program, args, options?, onEvent: {"__channel": id}}
//     -> the child's handle (a number); then on the channel, in order per stream:
//        {"event": "Stdout"|"Stderr", "payload": one line, terminator included}
//        {"event": "Error", "payload": text}   (an output stream failed)
//        {"event": "Terminated", "payload": {code, signal}}   (always last)
//   process|kill    {pid: handle} -> null
// A child ended by process|kill (or by the application's exit) closes with
// code 1 and no signal, whatever its own status.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/application.h"

namespace moravel::manifest {
struct Scope;
}

namespace moravel::services {

// Time a child gets to end after SIGTERM before it is killed with SIGKILL.
inline constexpr std::chrono::milliseconds kChildEndGrace{5000};

struct ProcessServiceOptions {
    // Where the companion tools lie; empty: the executable's own folder.
    std::string binary_dir;
    // The programs that may be started; empty: the manifest's external_bins.
    std::vector<std::string> external_bins;
    std::chrono::milliseconds end_grace = kChildEndGrace;
};

// Whether `program` may be started: it must be one of `external_bins` and
// match an allowed {"name": program, "sidecar": true} object of the scope
// (and no denied one). Returns the refusal text, or nothing when allowed.
std::optional<std::string> check_program(std::string_view program, const std::vector<std::string>& external_bins,
                                         const manifest::Scope& scope);

std::unique_ptr<shell::Service> make_process_service(ProcessServiceOptions options = {});

}  // namespace moravel::services
