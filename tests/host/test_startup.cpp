/*
 * Runs the application's start with some steps replaced and checks its exit code, its messages and
 * what each step is given. run_application takes the steps as a StartupSteps value: the manifest
 * is built on a separate thread and then passed to the shell along with the services. Tests start
 * from steps_with_shell, which keeps the real manifest and thread, and override one step where a
 * failure is wanted. A shell that returns no error ends with 0, and the failures tried here end
 * with 101.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>

#include "platform/thread.h"
#include "startup.h"

using moravel::StartupSteps;
using moravel::manifest::ApplicationManifest;
using moravel::shell::ApplicationBuilder;

namespace {

// An empty result stands for a normal end, while a text would be an error.
std::optional<std::string> shell_that_ends_normally(ApplicationBuilder, ApplicationManifest) { return std::nullopt; }

// The real manifest and thread; the shell as given.
StartupSteps steps_with_shell(decltype(StartupSteps::run_shell) run_shell) {
    // The values are matched by position: build_manifest, run_thread, run_shell.
    return StartupSteps{moravel::manifest::build_application_manifest, moravel::platform::run_on_thread_and_join,
                        std::move(run_shell)};
}

struct Outcome {
    int code;
    std::string err;
};

Outcome run(const StartupSteps& steps) {
    ::testing::internal::CaptureStderr();
    // The captured text has to be fetched after the run and before another capture starts, since
    // googletest holds one stderr capture at a time.
    const int code = moravel::run_application(steps);
    return {code, ::testing::internal::GetCapturedStderr()};
}

}  // namespace

TEST(Startup, DeclaresTheServicesInOrderAndHandsTheWholeManifestToTheShell) {
    std::vector<std::string> names;
    bool handler_installed = false;
    std::string window;
    auto steps = steps_with_shell([&](ApplicationBuilder builder, ApplicationManifest manifest) {
        // name gives a view into a service that dies with the builder when this lambda returns, so
        // the text is copied.
        for (auto& s : builder.services()) names.emplace_back(s->name());
        handler_installed = builder.command_handler() != nullptr;
        // at throws if the manifest has no window, which would show up as a failed start and not
        // as a bad read.
        window = manifest.config.windows.at(0).label;
        return std::optional<std::string>();
    });
    EXPECT_EQ(moravel::run_application(steps), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"dialog", "fs", "http", "process", "opener", "mounts", "app", "path"}));
    EXPECT_TRUE(handler_installed);
    EXPECT_EQ(window, "main");
}

TEST(Startup, BuildsTheManifestOnANamedThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    std::string name;
    bool on_other_thread = false;
    const pthread_t main_thread = pthread_self();
    auto steps = steps_with_shell(shell_that_ends_normally);
    // The wrapper measures the thread it runs on and then builds the real manifest. The thread is
    // joined before the start goes on, so the captured variables can be read without a lock.
    steps.build_manifest = [&] {
        pthread_attr_t attr;
        // This reads the attributes of the running thread and fills attr, which then has to be
        // destroyed.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        // Linux limits a thread name to 15 characters and a nul. The expected name has exactly 15,
        // so a longer one could not be set.
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
        on_other_thread = !pthread_equal(pthread_self(), main_thread);
        return moravel::manifest::build_application_manifest();
    };
    EXPECT_EQ(moravel::run_application(steps), 0);
    EXPECT_EQ(stack, 8u * 1024 * 1024);
    EXPECT_EQ(name, "gen-app-context");
    EXPECT_TRUE(on_other_thread);
}

TEST(Startup, FailingManifestBuildEndsWith101BeforeAnyWindow) {
    bool shell_ran = false;
    auto steps = steps_with_shell([&](ApplicationBuilder, ApplicationManifest) {
        shell_ran = true;
        return std::optional<std::string>();
    });
    // The exception starts on the manifest thread and must be turned into an exit code there, as
    // one that leaves a thread would end the process.
    steps.build_manifest = []() -> ApplicationManifest { throw std::invalid_argument("bad compiled-in text"); };
    const auto outcome = run(steps);
    EXPECT_EQ(outcome.code, 101);
    // The manifest thread's own report first, then the main thread's line.
    const auto own = outcome.err.find("fatal error on thread 'gen-app-context': bad compiled-in text");
    const auto main = outcome.err.find("failed to create the generated application context");
    // Both searches are checked before the order is compared, because npos is the largest value
    // and a missing second message would satisfy the comparison.
    EXPECT_NE(own, std::string::npos) << outcome.err;
    EXPECT_NE(main, std::string::npos) << outcome.err;
    EXPECT_LT(own, main) << outcome.err;
    EXPECT_FALSE(shell_ran);
}

TEST(Startup, ThreadThatCannotStartEndsWith101) {
    auto steps = steps_with_shell(shell_that_ends_normally);
    steps.run_thread = [](std::size_t, const char*, std::function<void()>) {
        return std::optional<std::string>("Resource temporarily unavailable");
    };
    const auto outcome = run(steps);
    EXPECT_EQ(outcome.code, 101);
    EXPECT_NE(outcome.err.find("unable to create thread with 8MiB stack: Resource temporarily unavailable"),
              std::string::npos)
        << outcome.err;
}

TEST(Startup, ShellErrorEndsWith101) {
    // Here the shell returns its error. The message then has to name the stage as well as the
    // shell's own text.
    const auto outcome = run(steps_with_shell(
        [](ApplicationBuilder, ApplicationManifest) { return std::optional<std::string>("cannot open the display"); }));
    EXPECT_EQ(outcome.code, 101);
    EXPECT_NE(outcome.err.find("running the application"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("cannot open the display"), std::string::npos) << outcome.err;
}

TEST(Startup, AnErrorThatLeavesTheShellEndsWith101) {
    const auto outcome =
        run(steps_with_shell([](ApplicationBuilder, ApplicationManifest) -> std::optional<std::string> {
            // An exception takes another path than a returned error and is reported like a fatal
            // error of the main thread.
            throw std::runtime_error("out of memory");
        }));
    EXPECT_EQ(outcome.code, 101);
    EXPECT_NE(outcome.err.find("fatal error on thread 'main': out of memory"), std::string::npos) << outcome.err;
}
