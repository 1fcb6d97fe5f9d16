/*
 * Turns each ending signal into a decision for the caller to carry out: the first asks for a
 * close, later ones for an immediate end.
 */
#include "shell/end_requests.h"

#include <csignal>

namespace moravel::shell {
namespace {

std::string signal_name(int signal_number) {
    switch (signal_number) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signal_number);
    }
}

}  // namespace

EndDecision EndRequests::on_signal(int signal_number) {
    EndDecision decision;
    const std::string name = signal_name(signal_number);
    // The atomic add hands 0 to exactly one caller, even across threads. Different signals share
    // the count, so SIGINT after SIGTERM is a second request.
    if (heard_.fetch_add(1) == 0) {
        decision.close = true;
        decision.note = name + ": closing as the window's close does";
    } else {
        // Whoever sends a second one will not wait for the first.
        decision.end_now = true;
        // For example, SIGINT (2) gives 130.
        decision.exit_code = exit_code_for_signal(signal_number);
        decision.note = name + " again while closing: ending now";
    }
    return decision;
}

}  // namespace moravel::shell
