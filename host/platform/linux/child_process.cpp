#include "platform/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <system_error>

extern char** environ;

namespace moravel::platform {
namespace {

std::string error_text(int error) { return std::generic_category().message(error); }

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Moves fd above the standard streams, so the dup2 calls in the child
// cannot overwrite one of our own pipe ends.
bool lift_above_stdio(int& fd) {
    if (fd >= 3) return true;
    const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = lifted;
    return fd >= 0;
}

// Everything the child needs between clone and exec, prepared beforehand:
// the child shares the host's memory until it execs, so it allocates nothing
// and reports a failure by writing here while the host waits.
struct ChildSetup {
    const char* path;
    char* const* argv;
    char* const* envp;
    const char* cwd;  // nullptr: the host's own
    int stdin_fd, out_fd, err_fd;
    pid_t parent;
    unsigned max_fd;
    int failed_stage = 0;  // 1: working directory, 2: exec, 3: set-up
    int failed_error = 0;
};

// The child before exec: only async-signal-safe calls from here on.
int run_child(void* data) {
    auto* setup = static_cast<ChildSetup*>(data);
    auto fail = [setup](int stage) {
        setup->failed_stage = stage;
        setup->failed_error = errno;
        ::_exit(127);
    };

    // Handlers of the host mean nothing here (and must not run in memory the
    // host shares), and an ignored signal would stay ignored across exec.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);

    // No child outlives the host: end when the creating thread goes away, and
    // close the race with a host that is already gone.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) fail(3);
    if (::getppid() != setup->parent) ::_exit(127);
    // A group of its own: ending the child ends what it started as well.
    if (::setpgid(0, 0) != 0) fail(3);

    if (::dup2(setup->stdin_fd, 0) < 0 || ::dup2(setup->out_fd, 1) < 0 || ::dup2(setup->err_fd, 2) < 0) fail(3);
    // Descriptors opened elsewhere in the host without close-on-exec must not
    // leak into the tool.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (unsigned fd = 3; fd < setup->max_fd; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
    if (setup->cwd != nullptr && ::chdir(setup->cwd) != 0) fail(1);

    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);  // NOLINT(concurrency-mt-unsafe): the child has one thread
    ::execve(setup->path, setup->argv, setup->envp);
    fail(2);
    return 127;  // not reached
}

std::vector<std::string> child_environment(const ChildCommand& command) {
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [add_name, value] : command.env_additions) replaced = replaced || add_name == name;
        if (!replaced) env.emplace_back(text);
    }
    for (const auto& [name, value] : command.env_additions) env.push_back(name + "=" + value);
    return env;
}

}  // namespace

std::variant<std::unique_ptr<Child>, std::string> Child::start(const ChildCommand& command) {
    // Everything that allocates happens before the clone.
    std::vector<std::string> env = child_environment(command);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string argv0 = command.path;
    std::vector<std::string> args = command.args;
    std::vector<char*> argv{argv0.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    rlimit limit{};
    unsigned max_fd = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        max_fd = static_cast<unsigned>(limit.rlim_cur);
    }

    int stdin_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    auto close_all = [&] {
        for (int* fd : {&stdin_fd, &out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
    };
    bool ok = stdin_fd >= 0 && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0;
    for (int* fd : {&stdin_fd, &out[0], &out[1], &err[0], &err[1]}) ok = ok && lift_above_stdio(*fd);
    if (!ok) {
        const int error = errno;
        close_all();
        return "cannot create the pipes for the child: " + error_text(error);
    }

    ChildSetup setup{command.path.c_str(),
                     argv.data(),
                     envp.data(),
                     command.cwd ? command.cwd->c_str() : nullptr,
                     stdin_fd,
                     out[1],
                     err[1],
                     ::getpid(),
                     max_fd};
    // The child borrows the host's memory until it execs (no copy of the
    // host's page tables, which a fork of a large process pays for on every
    // run); the host waits meanwhile.
    constexpr std::size_t kStackBytes = std::size_t{64} << 10;
    std::vector<char> stack(kStackBytes);
    int pidfd = -1;
    // The child must not run a host signal handler before it has reset them.
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid =
        ::clone(run_child, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &setup, &pidfd);
    const int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    close_fd(stdin_fd);
    close_fd(out[1]);
    close_fd(err[1]);
    if (pid < 0) {
        close_all();
        return "cannot start a process: " + error_text(clone_error);
    }
    if (setup.failed_stage != 0) {
        siginfo_t info{};
        while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) < 0 && errno == EINTR) {
        }
        ::close(pidfd);
        close_all();
        switch (setup.failed_stage) {
            case 1:
                return "cannot use the working directory " + command.cwd.value_or("") + ": " +
                       error_text(setup.failed_error);
            case 2:
                return "cannot start " + command.path + ": " + error_text(setup.failed_error);
            default:
                return "cannot prepare the process for " + command.path + ": " + error_text(setup.failed_error);
        }
    }

    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    std::unique_ptr<Child> child(new Child());
    child->pid_ = pid;
    child->pidfd_ = pidfd;
    child->fds_[0] = out[0];
    child->fds_[1] = err[0];
    return child;
}

Child::~Child() {
    close_fd(fds_[0]);
    close_fd(fds_[1]);
    close_fd(pidfd_);
}

void Child::close_stream(ChildStream stream) { close_fd(fds_[static_cast<int>(stream)]); }

ChildExit Child::reap() {
    if (reaped_) return {};
    reaped_ = true;
    siginfo_t info{};
    int got;
    do {
        got = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return {};
    if (info.si_code == CLD_EXITED) return {info.si_status, std::nullopt};
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return {std::nullopt, info.si_status};
    return {};
}

void Child::signal_child(int sig) {
    if (!reaped_) ::syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0);
}

void Child::signal_group(int sig) {
    // Unreaped, the child keeps its group id from being taken by another.
    if (!reaped_) ::kill(-static_cast<pid_t>(pid_), sig);
}

std::string companion_tool_path(std::string_view binary_dir, std::string_view program) {
    const auto slash = program.find_last_of('/');
    const auto name = slash == std::string_view::npos ? program : program.substr(slash + 1);
    return std::string(binary_dir) + "/" + std::string(name);
}

}  // namespace moravel::platform
