#include "startup.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "dispatch.h"
#include "services/core_services.h"
#include "services/services.h"

namespace moravel {
namespace {

// The thread a fatal report comes from, for its first words.
thread_local const char* current_thread_name = "main";

void fatal_report(const std::string& text) {
    std::fprintf(stderr, "moravel: fatal error on thread '%s': %s\n", current_thread_name, text.c_str());
    std::fflush(stderr);
}

std::string what_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

int start(const StartupSteps& steps) {
    // 1. The host services, in the order the shell sets them up, and the
    //    handler of the host's own commands.
    shell::ApplicationBuilder builder;
    services::register_host_services(builder);
    services::register_core_services(builder);
    builder.set_command_handler(dispatch_command);

    // 2. The manifest, on a thread of its own with a large stack; the main
    //    thread only waits for it.
    std::optional<manifest::ApplicationManifest> manifest;
    const auto thread_error = steps.run_thread(kManifestThreadStack, kManifestThreadName, [&] {
        current_thread_name = kManifestThreadName;
        try {
            manifest.emplace(steps.build_manifest());
        } catch (...) {
            fatal_report(what_of(std::current_exception()));
        }
    });
    if (thread_error) {
        fatal_report("unable to create thread with 8MiB stack: " + *thread_error);
        return kFatalExitCode;
    }
    if (!manifest) {
        std::fprintf(stderr, "moravel: failed to create the generated application context\n");
        std::fflush(stderr);
        return kFatalExitCode;
    }

    // 3. The window and its event loop, until the window closes.
    if (auto error = steps.run_shell(std::move(builder), std::move(*manifest))) {
        fatal_report("error while running the application: " + *error);
        return kFatalExitCode;
    }
    return 0;
}

}  // namespace

int run_application(const StartupSteps& steps) {
    current_thread_name = "main";
    try {
        return start(steps);
    } catch (...) {
        fatal_report(what_of(std::current_exception()));
        return kFatalExitCode;
    }
}

}  // namespace moravel
