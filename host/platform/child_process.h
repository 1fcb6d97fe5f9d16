// A started child process with its standard output and error on pipes and
// its standard input on the null device. Never goes through a shell.
#pragma once

#include <memory>
#include <mutex>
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

enum class ChildStream { Stdout, Stderr };

class Child {
public:
    // Starts the child. Whichever thread calls this must outlive the child:
    // the child is told to end when that thread ends (on Linux, the parent
    // death signal follows the creating thread, not the process).
    static std::variant<std::unique_ptr<Child>, std::string> start(const ChildCommand& command);

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // Reads what is available on one stream, appending it to `into`; blocks
    // until bytes arrive or the stream ends. Returns false once the stream has
    // ended (nothing was appended then). One reader per stream.
    bool read_some(ChildStream stream, std::string& into);
    // Makes both streams end once what is already in them has been read, even
    // when a grandchild still holds their write ends open.
    void finish_output();

    // Blocks until the child has ended. Leaves it unreaped, so its process
    // id cannot be taken by another process while signals may still be sent.
    void wait_until_ended();
    // Collects the status after wait_until_ended; signals sent later do nothing.
    ChildExit reap();

    // Asks the child to end (SIGTERM); does nothing once it has been reaped.
    void request_end();
    // Ends the child at once (SIGKILL); does nothing once it has been reaped.
    void force_end();

    // The operating system's process id, for diagnostics only.
    long os_id() const { return pid_; }

private:
    Child() = default;

    long pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int finish_fd_ = -1;
    std::mutex reap_mutex_;
    bool reaped_ = false;
};

// The file of a companion tool named like "binaries/rclone": its last name
// component in the executable's folder (with the platform's suffix).
std::string companion_tool_path(std::string_view binary_dir, std::string_view program);

}  // namespace moravel::platform
