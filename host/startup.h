// The life of the process, from the services' declaration to the window's
// end, in one function.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "manifest/manifest.h"
#include "shell/application.h"

namespace moravel {

inline constexpr std::size_t kManifestThreadStack = std::size_t{8} << 20;
inline constexpr const char* kManifestThreadName = "gen-app-context";  // 15 characters at most
inline constexpr int kFatalExitCode = 101;

// The three things start-up hands work to: building the manifest, starting a
// thread (an error text when it cannot), and running the window until it
// closes (an error text when it cannot). main() gives the real ones; tests
// give their own to reach the failures.
struct StartupSteps {
    std::function<manifest::ApplicationManifest()> build_manifest;
    std::function<std::optional<std::string>(std::size_t stack_bytes, const char* name, std::function<void()> body)>
        run_thread;
    std::function<std::optional<std::string>(shell::ApplicationBuilder, manifest::ApplicationManifest)> run_shell;
};

// Answers the process's exit code: 0 when the window has closed, 101 after a
// fatal start-up failure (reported on standard error).
int run_application(const StartupSteps& steps);

}  // namespace moravel
