// Process start-up: c_main -> program_main -> run_application.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "manifest/manifest.h"
#include "shell/application.h"

namespace moravel {

// A failure that ends start-up; the runtime start-up turns it into exit code 101.
class FatalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kManifestThreadStack = 8 * 1024 * 1024;
inline constexpr int kFatalExitCode = 101;

// What start-up calls out to; tests swap these to reach the failure paths.
struct StartupHooks {
    std::function<manifest::ApplicationManifest()> build_manifest = manifest::build_application_manifest;
    std::function<std::optional<std::string>(shell::ApplicationBuilder, manifest::ApplicationManifest)>
        run_shell = shell::run_application_shell;
    std::function<std::optional<std::string>(std::size_t, const char*, std::function<void()>)>
        run_thread;  // empty: the platform's thread
};

void run_application();
void run_application_with(const StartupHooks& hooks);
void program_main();

// Runs main_fn as the program's main: 0 when it returns, 101 when a fatal
// error leaves it.
int runtime_start(const std::function<void()>& main_fn);

int c_main(int argc, char** argv);

}  // namespace moravel
