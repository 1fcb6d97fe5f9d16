#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <stdexcept>

#include "run_application.h"

using moravel::StartupHooks;
using moravel::manifest::ApplicationManifest;
using moravel::shell::ApplicationBuilder;

namespace {

std::optional<std::string> shell_that_ends_normally(ApplicationBuilder, ApplicationManifest) { return std::nullopt; }

StartupHooks hooks_with_shell(decltype(StartupHooks::run_shell) run_shell) {
    StartupHooks hooks;
    hooks.run_shell = std::move(run_shell);
    return hooks;
}

}  // namespace

TEST(Startup, DeclaresTheServicesInOrderAndHandsTheWholeManifestToTheShell) {
    std::vector<std::string> names;
    bool handler_installed = false;
    std::string window;
    auto hooks = hooks_with_shell([&](ApplicationBuilder builder, ApplicationManifest manifest) {
        for (auto& s : builder.services()) names.emplace_back(s->name());
        handler_installed = builder.handler() != nullptr;
        window = manifest.config.windows.at(0).label;
        return std::optional<std::string>();
    });
    EXPECT_EQ(moravel::runtime_start([&] { moravel::run_application_with(hooks); }), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"dialog", "fs", "http", "process", "opener", "mounts", "app", "path"}));
    EXPECT_TRUE(handler_installed);
    EXPECT_EQ(window, "main");
}

TEST(Startup, BuildsTheManifestOnANamedThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    std::string name;
    bool on_other_thread = false;
    const pthread_t main_thread = pthread_self();
    auto hooks = hooks_with_shell(shell_that_ends_normally);
    hooks.build_manifest = [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
        on_other_thread = !pthread_equal(pthread_self(), main_thread);
        return moravel::manifest::build_application_manifest();
    };
    EXPECT_EQ(moravel::runtime_start([&] { moravel::run_application_with(hooks); }), 0);
    EXPECT_EQ(stack, 8u * 1024 * 1024);
    EXPECT_EQ(name, "gen-app-context");
    EXPECT_TRUE(on_other_thread);
}

TEST(StartupDeathTest, FailingManifestBuildEndsWith101BeforeAnyWindow) {
    std::atomic<bool> shell_ran{false};
    auto hooks = hooks_with_shell([&](ApplicationBuilder, ApplicationManifest) {
        shell_ran = true;
        return std::optional<std::string>();
    });
    hooks.build_manifest = []() -> ApplicationManifest { throw std::invalid_argument("bad compiled-in text"); };
    EXPECT_EXIT(moravel::runtime_start([&] { moravel::run_application_with(hooks); }),
                ::testing::ExitedWithCode(101),
                "bad compiled-in text(.|\n)*failed to create the generated application context");
    EXPECT_FALSE(shell_ran);
}

TEST(Startup, ThreadThatCannotStartEndsWith101) {
    auto hooks = hooks_with_shell(shell_that_ends_normally);
    hooks.run_thread = [](std::size_t, const char*, std::function<void()>) {
        return std::optional<std::string>("Resource temporarily unavailable");
    };
    ::testing::internal::CaptureStderr();
    const int code = moravel::runtime_start([&] { moravel::run_application_with(hooks); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_NE(err.find("unable to create thread with 8MiB stack: Resource temporarily unavailable"), std::string::npos)
        << err;
}

TEST(Startup, ShellErrorEndsWith101) {
    auto hooks = hooks_with_shell([](ApplicationBuilder, ApplicationManifest) {
        return std::optional<std::string>("cannot open the display");
    });
    ::testing::internal::CaptureStderr();
    const int code = moravel::runtime_start([&] { moravel::run_application_with(hooks); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_NE(err.find("running the application"), std::string::npos) << err;
    EXPECT_NE(err.find("cannot open the display"), std::string::npos) << err;
}
