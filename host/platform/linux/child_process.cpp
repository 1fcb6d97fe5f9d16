#include "platform/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/fuse_mounts.h"

extern char** environ;

namespace moravel::platform {
namespace {

std::string error_text(int error) { return std::generic_category().message(error); }

// The sandbox is bubblewrap, at the one path the system installs it: a
// program found through PATH would be the environment's choice.
constexpr const char* kBwrap = "/usr/bin/bwrap";
// How long the sandbox may take to tell which process the tool is.
constexpr auto kSandboxStartWait = std::chrono::seconds(10);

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
    const int* keep_fds;  // passed on to the program, or -1
    std::size_t keep_count;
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
    for (std::size_t i = 0; i < setup->keep_count; ++i) {
        if (setup->keep_fds[i] >= 0 && ::fcntl(setup->keep_fds[i], F_SETFD, 0) != 0) fail(3);
    }
    if (setup->cwd != nullptr && ::chdir(setup->cwd) != 0) fail(1);

    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);  // NOLINT(concurrency-mt-unsafe): the child has one thread
    ::execve(setup->path, setup->argv, setup->envp);
    fail(2);
    return 127;  // not reached
}

// bubblewrap's words for a sandbox: the whole file system read-only, /dev
// as it is, the places it writes open over it (each the folder the host
// holds open, whatever its path leads to by then), the protected paths
// read-only over those (and wherever else a mount shows them), then every
// /proc emptied, the private folder last (it may lie in a protected folder).
// The tool shares the process ids of the host, so what it records (restic's
// lock holds its pid, judged stale by whether that process lives) means the
// same outside. It sees no /proc: /proc/<pid>/root of any process outside,
// or /proc/self/fd, would lead a link back to the unprotected tree. The tool
// is the sandbox's own child, in the group the host signals.
std::vector<std::string> sandbox_words(const ChildSandbox& box, int info_fd, int copy_fd,
                                       const std::vector<std::pair<int, std::string>>& writes) {
    std::vector<std::string> words = {"--die-with-parent", "--ro-bind", "/", "/", "--dev-bind", "/dev", "/dev"};
    for (const auto& [fd, path] : writes) words.insert(words.end(), {"--bind-fd", std::to_string(fd), path});
    const auto mounts = mounted_trees();
    std::vector<std::string> kept;
    const auto keep = [&](const std::string& path) {
        if (std::find(kept.begin(), kept.end(), path) == kept.end()) kept.push_back(path);
    };
    for (const auto& path : box.read_only) {
        keep(path);
        for (auto& view : other_views(path, mounts)) keep(view);
    }
    for (const auto& path : kept) words.insert(words.end(), {"--ro-bind", path, path});
    // Every proc file system, the outermost of nested ones; one the host
    // cannot enter is no way out either.
    std::vector<std::string> procs = {"/proc"};
    for (const auto& mount : mounts) {
        if (mount.type == "proc" && ::access(mount.mount_point.c_str(), X_OK) == 0) procs.push_back(mount.mount_point);
    }
    std::sort(procs.begin(), procs.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
    std::vector<std::string> hidden;
    for (const auto& proc : procs) {
        if (std::none_of(hidden.begin(), hidden.end(), [&](const auto& outer) { return within(proc, outer); })) {
            hidden.push_back(proc);
            words.insert(words.end(), {"--tmpfs", proc, "--remount-ro", proc});
        }
    }
    if (!box.private_folder.empty()) {
        words.insert(words.end(), {"--tmpfs", box.private_folder});
        const auto inside = box.private_folder + "/" + box.writable_name;
        if (!box.writable.empty()) {
            words.insert(words.end(), {"--bind", box.writable, inside});
            // The bind shows the folder as it is outside: what is protected in it, again.
            for (const auto& path : kept) {
                if (path != box.writable && within(path, box.writable)) {
                    const auto there = moved(path, box.writable, inside);
                    words.insert(words.end(), {"--ro-bind", path, there});
                }
            }
        } else if (copy_fd >= 0) {
            const auto name = box.copied.substr(box.copied.rfind('/') + 1);
            words.insert(words.end(), {"--perms", "0700", "--tmpfs", inside, "--perms", "0600", "--file",
                                       std::to_string(copy_fd), inside + "/" + name});
        }
        words.insert(words.end(), {"--remount-ro", box.private_folder});
    }
    words.insert(words.end(), {"--info-fd", std::to_string(info_fd)});
    return words;
}

// `path` (absolute, no link on the way) opened from "/" down without
// following a link, its missing folders made when `make`: a folder swapped
// for a link meanwhile fails rather than leading elsewhere. -1 with errno
// when it cannot be (ENOENT: missing and not to be made).
int open_place(const std::string& path, bool make) {
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 0;
    while (fd >= 0 && start < path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const auto name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        int next = -1;
        if (name != "..") {
            next = ::openat(fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0 && errno == ENOENT && make && (::mkdirat(fd, name.c_str(), 0777) == 0 || errno == EEXIST)) {
                next = ::openat(fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            }
        } else {
            errno = EINVAL;
        }
        struct stat info {};
        if (next >= 0 &&
            (::fstat(next, &info) != 0 || S_ISLNK(info.st_mode) || (end < path.size() && !S_ISDIR(info.st_mode)))) {
            ::close(next);
            next = -1;
            errno = S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR;
        }
        const int error = errno;
        ::close(fd);
        fd = next;
        errno = error;
    }
    return fd;
}

// The tool's process id in the sandbox's report; -1 when it is not there.
long reported_tool_pid(const std::string& report) {
    const auto pos = report.find("\"child-pid\"");
    if (pos == std::string::npos) return -1;
    const auto digits = report.find_first_of("0123456789", pos + 11);
    if (digits == std::string::npos) return -1;
    const auto end = report.find_first_not_of("0123456789", digits);
    const auto number = report.substr(digits, end == std::string::npos ? end : end - digits);
    return number.size() > 9 ? -1 : std::stol(number);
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
    auto launched = launch(command);
    auto* child = std::get_if<std::unique_ptr<Child>>(&launched);
    if (child == nullptr || (*child)->start_fd() < 0) return launched;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>((*child)->start_deadline() - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd wait{(*child)->start_fd(), POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (*child)->read_start()) break;
    }
    if (auto failure = (*child)->finish_start()) return *failure;
    return launched;
}

std::variant<std::unique_ptr<Child>, std::string> Child::launch(const ChildCommand& command) {
    // Everything that allocates happens before the clone.
    std::vector<std::string> env = child_environment(command);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    int info[2] = {-1, -1};
    int copy_fd = -1;
    std::vector<std::pair<int, std::string>> writes;  // each place open for writing, held until the clone
    const auto close_writes = [&] {
        for (auto& [fd, path] : writes) close_fd(fd);
    };
    if (command.sandbox) {
        if (::access(kBwrap, X_OK) != 0) {
            return "cannot start " + command.path +
                   ": tools run in a sandbox that keeps them out of the application's own files, and its program " +
                   kBwrap + " (the bubblewrap package) is not installed";
        }
        if (::pipe2(info, O_CLOEXEC) != 0 || !lift_above_stdio(info[0]) || !lift_above_stdio(info[1])) {
            const int error = errno;
            close_fd(info[0]);
            close_fd(info[1]);
            return "cannot create the pipes for the child: " + error_text(error);
        }
        if (command.sandbox->writable.empty() && !command.sandbox->copied.empty()) {
            copy_fd = ::open(command.sandbox->copied.c_str(), O_RDONLY | O_CLOEXEC);
            if (copy_fd < 0 || !lift_above_stdio(copy_fd)) {
                const int error = errno;
                close_fd(info[0]);
                close_fd(info[1]);
                close_fd(copy_fd);
                return "cannot read " + command.sandbox->copied + ": " + error_text(error);
            }
        }
        for (const auto& place : command.sandbox->writes) {
            int fd = open_place(place.path, place.make);
            if (fd < 0 && errno == ENOENT && !place.make) continue;  // nothing there to write
            if (fd < 0 || !lift_above_stdio(fd)) {
                const int error = errno;
                close_fd(info[0]);
                close_fd(info[1]);
                close_fd(copy_fd);
                close_writes();
                return "cannot start " + command.path + ": cannot open " + place.path +
                       " for it to write, reached with no link on the way: " + error_text(error);
            }
            writes.emplace_back(fd, place.path);
        }
    }
    const std::string& program = command.sandbox ? std::string(kBwrap) : command.path;
    std::string argv0 = program;
    std::vector<std::string> args;
    if (command.sandbox) {
        args = sandbox_words(*command.sandbox, info[1], copy_fd, writes);
        args.emplace_back("--");
        args.push_back(command.path);
    }
    args.insert(args.end(), command.args.begin(), command.args.end());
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
        for (int* fd : {&stdin_fd, &out[0], &out[1], &err[0], &err[1], &info[0], &info[1], &copy_fd}) close_fd(*fd);
        close_writes();
    };
    bool ok = stdin_fd >= 0 && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0;
    for (int* fd : {&stdin_fd, &out[0], &out[1], &err[0], &err[1]}) ok = ok && lift_above_stdio(*fd);
    if (!ok) {
        const int error = errno;
        close_all();
        return "cannot create the pipes for the child: " + error_text(error);
    }

    std::vector<int> keep = {info[1], copy_fd};
    for (const auto& [fd, path] : writes) keep.push_back(fd);
    ChildSetup setup{program.c_str(), argv.data(), envp.data(), command.cwd ? command.cwd->c_str() : nullptr,
                     stdin_fd,        out[1],      err[1],      keep.data(),
                     keep.size(),     ::getpid(),  max_fd};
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
    close_fd(info[1]);
    close_fd(copy_fd);
    close_writes();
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
    if (command.sandbox) {
        // Read as it comes, to its end: closed early, it would end the
        // sandbox with SIGPIPE.
        ::fcntl(info[0], F_SETFL, O_NONBLOCK);
        child->report_fd_ = info[0];
        child->report_until_ = std::chrono::steady_clock::now() + kSandboxStartWait;
        child->path_ = command.path;
    }
    return child;
}

bool Child::read_start() {
    char buffer[512];
    for (;;) {
        const ssize_t got = ::read(report_fd_, buffer, sizeof buffer);
        if (got > 0 && report_.size() < 65536) report_.append(buffer, static_cast<std::size_t>(got));
        if (got > 0 || (got < 0 && errno == EINTR)) continue;
        return got == 0 || errno != EAGAIN;
    }
}

std::optional<std::string> Child::finish_start() {
    if (report_fd_ < 0) return std::nullopt;
    close_fd(report_fd_);
    const long tool_pid = reported_tool_pid(report_);
    std::string().swap(report_);
    if (tool_pid > 0) {
        tool_pid_ = tool_pid;
        tool_pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, tool_pid, 0));
        return std::nullopt;
    }
    // The sandbox did not start: what it said is the reason. Whatever it
    // started goes with it.
    signal_group(SIGKILL);
    ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
    reap();
    std::string said;
    char buffer[1024];
    for (ssize_t got; (got = ::read(fds_[1], buffer, sizeof buffer)) > 0 && said.size() < 4096;) {
        said.append(buffer, static_cast<std::size_t>(got));
    }
    close_stream(ChildStream::Stdout);
    close_stream(ChildStream::Stderr);
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    return "cannot start " + path_ + " in its sandbox" + (said.empty() ? "" : ": " + said);
}

Child::~Child() {
    close_fd(fds_[0]);
    close_fd(fds_[1]);
    close_fd(pidfd_);
    close_fd(tool_pidfd_);
    close_fd(report_fd_);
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
    // The keeper passes on the death of the tool that the host killed as 128+n.
    if (info.si_code == CLD_EXITED && tool_killed_ && info.si_status == 128 + SIGKILL) return {std::nullopt, SIGKILL};
    if (info.si_code == CLD_EXITED) return {info.si_status, std::nullopt};
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return {std::nullopt, info.si_status};
    return {};
}

void Child::signal_child(int sig) {
    if (reaped_) return;
    // In a sandbox the tool itself: its keeper would only pass a kill on.
    ::syscall(SYS_pidfd_send_signal, tool_pidfd_ >= 0 ? tool_pidfd_ : pidfd_, sig, nullptr, 0);
    tool_killed_ = tool_killed_ || (tool_pidfd_ >= 0 && sig == SIGKILL);
}

void Child::signal_group(int sig) {
    // Unreaped, the child keeps its group id from being taken by another.
    if (!reaped_) ::kill(-static_cast<pid_t>(pid_), sig);
}

std::optional<std::string> sandbox_unavailable() {
    // Asked once it works; while it does not, asked again each time.
    static std::mutex mutex;
    static bool works = false;
    std::lock_guard lock(mutex);
    if (works) return std::nullopt;
    ChildCommand probe{kBwrap, {"--version"}, {}, std::nullopt, ChildSandbox{}};
    auto started = Child::start(probe);
    if (auto* failure = std::get_if<std::string>(&started)) return *failure;
    auto& child = *std::get<std::unique_ptr<Child>>(started);
    std::string said;
    for (int fd : {child.stream_fd(ChildStream::Stderr)}) {
        ::fcntl(fd, F_SETFL, 0);
        char buffer[1024];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0 && said.size() < 4096;) {
            said.append(buffer, static_cast<std::size_t>(got));
        }
    }
    const auto status = child.reap();
    if (status.code == 0) {
        works = true;
        return std::nullopt;
    }
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    return "tools run in a sandbox that keeps them out of the application's own files, and it cannot be made here" +
           (said.empty() ? std::string() : ": " + said);
}

std::variant<CapturedRun, std::string> run_captured(const ChildCommand& command, std::chrono::milliseconds limit) {
    auto started = Child::start(command);
    if (auto* failure = std::get_if<std::string>(&started)) return *failure;
    auto& child = *std::get<std::unique_ptr<Child>>(started);
    CapturedRun run;
    const auto until = std::chrono::steady_clock::now() + limit;
    bool killed = false;
    while (child.stream_fd(ChildStream::Stdout) >= 0 || child.stream_fd(ChildStream::Stderr) >= 0) {
        pollfd fds[2] = {{child.stream_fd(ChildStream::Stdout), POLLIN, 0},
                         {child.stream_fd(ChildStream::Stderr), POLLIN, 0}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 && !killed) {
            child.signal_group(SIGKILL);
            killed = true;
        }
        const int ready = ::poll(fds, 2, killed ? 1000 : static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0 && killed) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[16384];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                child.close_stream(i == 0 ? ChildStream::Stdout : ChildStream::Stderr);
            }
        }
    }
    run.status = child.reap();
    if (killed) return "the run of " + command.path + " did not end in time";
    return run;
}

std::string companion_tool_path(std::string_view binary_dir, std::string_view program) {
    const auto slash = program.find_last_of('/');
    const auto name = slash == std::string_view::npos ? program : program.substr(slash + 1);
    return std::string(binary_dir) + "/" + std::string(name);
}

}  // namespace moravel::platform
