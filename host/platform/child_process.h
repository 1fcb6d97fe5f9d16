// A started child process with its standard output and error on non-blocking
// pipes and its standard input on the null device. Never goes through a
// shell. The child leads a process group of its own, so that ending it also
// ends whatever it started (restic's rclone, for one).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace moravel::platform {

// A private view of the file system for a child and all it starts: the
// same files and processes, but only the places in `writes` can be written,
// and inside those not `read_only` either, through any path or link of the
// child's (no /proc is there to lead a link around it, and other mounts that
// show the same files are read-only too). A link in a writable place that
// leads anywhere else meets a read-only file system, and nothing can be made
// beside what exists outside them. /dev stays as it is. One folder,
// `writable`, is open for writing at a path of its own only: inside
// `private_folder` (an existing folder that the child sees empty and
// read-only), under `writable_name`, a name no one outside knows; the
// `read_only` places inside it stay read-only there too. In its place there
// may be a folder of the child's own that holds a copy of the file `copied`
// under its name, written as the child likes and gone with it.
struct ChildSandbox {
    // A place the child may write: absolute, with no link on the way. Each is
    // reached from "/" without following a link, so a folder swapped for a
    // link meanwhile fails the start rather than opening where it leads.
    struct Place {
        std::string path;
        bool make = false;  // made with the folders above it when missing; else skipped when missing
    };
    std::vector<std::string> read_only;  // existing files and folders, links resolved
    std::string private_folder;
    std::string writable;  // empty: none
    std::string writable_name;
    std::string copied;  // when `writable` is empty; empty: none
    std::vector<Place> writes = {};
};

struct ChildCommand {
    std::string path;               // the executable file; also the child's argv[0]
    std::vector<std::string> args;  // passed exactly as given, after argv[0]
    // Added to the inherited environment, replacing entries of the same name.
    std::vector<std::pair<std::string, std::string>> env_additions;
    std::optional<std::string> cwd;
    std::optional<ChildSandbox> sandbox;
};

// Whether children can be started in a sandbox here; the reason when not.
std::optional<std::string> sandbox_unavailable();

// How a child ended: an exit code, or the signal that ended it. Both are
// absent when the status could not be learnt. A tool in a sandbox that dies
// of signal n ends with code 128+n: its keeper, whose status this is, reaps
// it and passes only that on (a killed keeper is still a signal, and so is
// the tool's death after the host sent it SIGKILL).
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
    // As start(), without waiting for a sandbox to tell which process the
    // tool is: while start_fd() is not -1 the start is unfinished. Then
    // read_start() when start_fd() is readable, until it says the report
    // has come, and finish_start(), also once start_deadline() has passed.
    static std::variant<std::unique_ptr<Child>, std::string> launch(const ChildCommand& command);
    int start_fd() const { return report_fd_; }
    std::chrono::steady_clock::time_point start_deadline() const { return report_until_; }
    // Takes what the sandbox has reported so far; true once all of it has come.
    bool read_start();
    // Nothing when the tool runs; else why it did not start, the child
    // (and its group) then ended and reaped.
    std::optional<std::string> finish_start();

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

    // Signals the child alone (in a sandbox, the tool itself), or its whole
    // process group; nothing once reaped.
    void signal_child(int sig);
    void signal_group(int sig);

    // The operating system's process id: in a sandbox, the tool's own.
    long os_id() const { return tool_pid_ > 0 ? tool_pid_ : pid_; }

private:
    Child() = default;

    long pid_ = -1;
    int pidfd_ = -1;
    long tool_pid_ = -1;  // in a sandbox: the tool, a child of the sandbox's keeper
    int tool_pidfd_ = -1;
    bool tool_killed_ = false;  // sent SIGKILL by the host
    int fds_[2] = {-1, -1};
    bool reaped_ = false;
    // An unfinished start in a sandbox: its report so far.
    int report_fd_ = -1;
    std::chrono::steady_clock::time_point report_until_;
    std::string report_;
    std::string path_;
};

// A child run to its end with its output kept: for the host's own short
// runs of a tool. Past `limit` its group is killed.
struct CapturedRun {
    ChildExit status;
    std::string out;
    std::string err;
};
std::variant<CapturedRun, std::string> run_captured(const ChildCommand& command, std::chrono::milliseconds limit);

// The file of a companion tool named like "binaries/rclone": its last name
// component in the executable's folder (with the platform's suffix).
std::string companion_tool_path(std::string_view binary_dir, std::string_view program);

}  // namespace moravel::platform
