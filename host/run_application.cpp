/*
 * Builds the application manifest on a thread of its own, then hands it with a prepared builder to
 * the shell. Errors that leave program_main as exceptions end in runtime_start, which reports them
 * and answers the fatal exit code; a failed manifest build ends the process directly with that
 * same code.
 */
#include "run_application.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "dispatch.h"
#include "platform/thread.h"
#include "services/core_services.h"
#include "services/services.h"

namespace moravel {
namespace {

// One copy per thread, so renaming the manifest thread leaves the main thread's label alone in
// reports.
thread_local const char* current_thread_name = "main";

void fatal_report(const std::string& text) {
    std::fprintf(stderr, "moravel: fatal error on thread '%s': %s\n", current_thread_name, text.c_str());
    std::fflush(stderr);
}

}  // namespace

void run_application_with(const StartupHooks& hooks) {
    auto builder = shell::ApplicationBuilder::with_defaults();
    services::register_host_services(builder);
    services::register_core_services(builder);
    builder.invoke_handler(dispatch_command_shim);

    std::optional<manifest::ApplicationManifest> manifest;
    bool build_failed = false;
    auto body = [&] {
        current_thread_name = "gen-app-context";
        // Nothing may be thrown out of the thread's body: failures are reported here, under this
        // thread's name, and reach the caller through build_failed.
        try {
            manifest.emplace(hooks.build_manifest());
        } catch (const std::exception& e) {
            fatal_report(e.what());
            build_failed = true;
        } catch (...) {
            fatal_report("unknown error");
            build_failed = true;
        }
    };
    const auto thread_error = hooks.run_thread
                                  ? hooks.run_thread(kManifestThreadStack, "gen-app-context", body)
                                  : platform::run_on_thread_and_join(kManifestThreadStack, "gen-app-context", body);
    if (thread_error) {
        throw FatalError("unable to create thread with 8MiB stack: " + *thread_error);
    }
    // The empty-manifest test also covers a run_thread hook that reports success without having
    // run body.
    if (build_failed || !manifest) {
        std::fprintf(stderr, "moravel: failed to create the generated application context\n");
        std::fflush(stderr);
        // Exits without unwinding, so runtime_start adds no second report.
        std::exit(kFatalExitCode);
    }

    if (auto error = hooks.run_shell(std::move(builder), std::move(*manifest))) {
        throw FatalError("error while running the application: " + *error);
    }
}

void run_application() { run_application_with(StartupHooks{}); }

void program_main() { run_application(); }

int runtime_start(const std::function<void()>& main_fn) {
    current_thread_name = "main";
    try {
        main_fn();
        return 0;
    } catch (const std::exception& e) {
        fatal_report(e.what());
    } catch (...) {
        fatal_report("unknown error");
    }
    return kFatalExitCode;
}

int c_main(int /*argc*/, char** /*argv*/) { return runtime_start(program_main); }

}  // namespace moravel
