#include "platform/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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

// What the child reports through the close-on-exec pipe when it cannot exec.
struct StartFailure {
    int stage;  // 1: working directory, 2: exec, 3: set-up
    int error;
};

// The child between fork and exec: only async-signal-safe calls from here on.
[[noreturn]] void run_child(const ChildCommand& command, char* const* argv, char* const* envp, int stdin_fd,
                            int out_fd, int err_fd, int report_fd, pid_t parent, unsigned max_fd) {
    auto fail = [report_fd](int stage) {
        const StartFailure failure{stage, errno};
        [[maybe_unused]] auto written = ::write(report_fd, &failure, sizeof failure);
        ::_exit(127);
    };

    // Handlers of the host mean nothing here, and an ignored signal would
    // stay ignored across exec.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);

    // No child outlives the host: end when the creating thread goes away, and
    // close the race with a host that is already gone.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) fail(3);
    if (::getppid() != parent) ::_exit(127);

    if (::dup2(stdin_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) fail(3);
    // Descriptors opened elsewhere in the host without close-on-exec must not
    // leak into the tool.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (unsigned fd = 3; fd < max_fd; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
    if (command.cwd && ::chdir(command.cwd->c_str()) != 0) fail(1);

    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(command.path.c_str(), argv, envp);
    fail(2);
    ::_exit(127);  // not reached
}

std::vector<std::string> child_environment(const ChildCommand& command) {
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto eq = text.find('=');
        const auto name = text.substr(0, eq);
        bool replaced = false;
        for (const auto& [add_name, value] : command.env_additions) {
            if (add_name == name) replaced = true;
        }
        if (!replaced) env.emplace_back(text);
    }
    for (const auto& [name, value] : command.env_additions) env.push_back(name + "=" + value);
    return env;
}

}  // namespace

std::variant<std::unique_ptr<Child>, std::string> Child::start(const ChildCommand& command) {
    // Everything that allocates happens before the fork.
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
    int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
    int finish_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    auto close_all = [&] {
        for (int* fd : {&stdin_fd, &out[0], &out[1], &err[0], &err[1], &report[0], &report[1], &finish_fd}) {
            close_fd(*fd);
        }
    };
    bool ok = stdin_fd >= 0 && finish_fd >= 0 && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0 &&
              ::pipe2(report, O_CLOEXEC) == 0;
    for (int* fd : {&stdin_fd, &out[0], &out[1], &err[0], &err[1], &report[0], &report[1]}) {
        ok = ok && lift_above_stdio(*fd);
    }
    if (!ok) {
        const int error = errno;
        close_all();
        return "cannot create the pipes for the child: " + error_text(error);
    }

    // The child must not run a host signal handler before it has reset them.
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) run_child(command, argv.data(), envp.data(), stdin_fd, out[1], err[1], report[1], parent, max_fd);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    close_fd(stdin_fd);
    close_fd(out[1]);
    close_fd(err[1]);
    close_fd(report[1]);
    if (pid < 0) {
        close_all();
        return "cannot start a process: " + error_text(fork_error);
    }

    // The report pipe closes on a successful exec; otherwise it says why not.
    StartFailure failure{};
    ssize_t got;
    do {
        got = ::read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close_fd(report[0]);
    if (got > 0) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        close_all();
        if (got != static_cast<ssize_t>(sizeof failure)) return "cannot start " + command.path;
        switch (failure.stage) {
            case 1:
                return "cannot use the working directory " + command.cwd.value_or("") + ": " +
                       error_text(failure.error);
            case 2:
                return "cannot start " + command.path + ": " + error_text(failure.error);
            default:
                return "cannot prepare the process for " + command.path + ": " + error_text(failure.error);
        }
    }

    // The reader threads wait in poll, with the finish event beside the pipe.
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    std::unique_ptr<Child> child(new Child());
    child->pid_ = pid;
    child->out_fd_ = out[0];
    child->err_fd_ = err[0];
    child->finish_fd_ = finish_fd;
    return child;
}

Child::~Child() {
    close_fd(out_fd_);
    close_fd(err_fd_);
    close_fd(finish_fd_);
}

bool Child::read_some(ChildStream stream, std::string& into) {
    const int fd = stream == ChildStream::Stdout ? out_fd_ : err_fd_;
    char buffer[65536];
    bool finishing = false;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
            return true;
        }
        if (got == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // Nothing left right now; after finish_output() that is the end.
        if (finishing) return false;
        pollfd fds[2] = {{fd, POLLIN, 0}, {finish_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
        if (fds[1].revents & POLLIN) finishing = true;
    }
}

void Child::finish_output() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(finish_fd_, &one, sizeof one);
}

void Child::wait_until_ended() {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) return;  // reaped elsewhere: nothing more to wait for
    }
}

ChildExit Child::reap() {
    std::lock_guard lock(reap_mutex_);
    if (reaped_) return {};
    reaped_ = true;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(static_cast<pid_t>(pid_), &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return {};
    if (WIFEXITED(status)) return {WEXITSTATUS(status), std::nullopt};
    if (WIFSIGNALED(status)) return {std::nullopt, WTERMSIG(status)};
    return {};
}

void Child::request_end() {
    std::lock_guard lock(reap_mutex_);
    if (!reaped_) ::kill(static_cast<pid_t>(pid_), SIGTERM);
}

void Child::force_end() {
    std::lock_guard lock(reap_mutex_);
    if (!reaped_) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

std::string companion_tool_path(std::string_view binary_dir, std::string_view program) {
    const auto slash = program.find_last_of('/');
    const auto name = slash == std::string_view::npos ? program : program.substr(slash + 1);
    return std::string(binary_dir) + "/" + std::string(name);
}

}  // namespace moravel::platform
