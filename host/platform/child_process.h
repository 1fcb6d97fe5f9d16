// A started child process with its standard output and error on non-blocking
// pipes and its standard input on the null device. Never goes through a
// shell. The child leads a process group of its own, so that ending it also
// ends whatever it started (restic's rclone, for one).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace moravel::platform {

struct ChildCommand {
    std::string path;               // the executable file; also the child's argv[0]
    std::vector<std::string> args;  // passed exactly as given, after argv[0]
    // Added to the inherited environment, replacing entries of the same name.
    std::vector<std::pair<std::string, std::string>> env_additions;
    std::optional<std::string> cwd;
};

// How a child ended: an exit code, or the signal that ended it. Both are
// absent when the status could not be learnt.
struct ChildExit {
    std::optional<int> code;
    std::optional<int> signal;
};

enum class ChildStream { Stdout = 0, Stderr = 1 };

// Not thread-safe: one owner (the process service's I/O loop) uses it.
class Child {
public:
    // Starts the child. The calling thread must outlive the child: the child
    // is told to end when that thread ends (on Linux, the parent death signal
    // follows the creating thread, not the process).
    static std::variant<std::unique_ptr<Child>, std::string> start(const ChildCommand& command);

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // The non-blocking read end of a stream, or -1 once closed.
    int stream_fd(ChildStream stream) const { return fds_[static_cast<int>(stream)]; }
    void close_stream(ChildStream stream);
    // Readable (for poll) once the child has ended; it then stays unreaped
    // until reap(), so its process id and group cannot be taken by another.
    int exit_fd() const { return pidfd_; }

    // Collects the status once exit_fd() is readable; signals sent later do
    // nothing.
    ChildExit reap();

    // Signals the child alone, or its whole process group; nothing once reaped.
    void signal_child(int sig);
    void signal_group(int sig);

    // The operating system's process id.
    long os_id() const { return pid_; }

private:
    Child() = default;

    long pid_ = -1;
    int pidfd_ = -1;
    int fds_[2] = {-1, -1};
    bool reaped_ = false;
};

// The file of a companion tool named like "binaries/rclone": its last name
// component in the executable's folder (with the platform's suffix).
std::string companion_tool_path(std::string_view binary_dir, std::string_view program);

}  // namespace moravel::platform
