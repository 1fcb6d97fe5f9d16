#include "platform/fuse_mounts.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace moravel::platform {
namespace {

// How long a mount's serving process is given to answer whether it is there.
constexpr auto kStatfsWait = std::chrono::seconds(2);

// mountinfo writes a space, tab, newline and backslash as \ooo.
std::string unescape_octal(std::string_view field) {
    std::string out;
    const auto digit = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && digit(i + 1) && digit(i + 2) && digit(i + 3)) {
            out.push_back(
                static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<std::string_view> split_spaces(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start <= line.size()) {
        const auto end = line.find(' ', start);
        fields.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return fields;
}

// A file of /proc read whole; empty when it cannot be read. Read with the
// system's calls: a process that ends while it is read fails the read, which
// the C++ streams would throw out of.
std::string proc_file(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// The start time of a process in clock ticks since boot, from /proc/<pid>/stat.
std::optional<std::string> start_time_of(const std::string& pid) {
    const std::string stat = proc_file("/proc/" + pid + "/stat");
    // The command name may hold spaces and parentheses; the fields follow the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    // Field 3 (state) is the first after the name; the start time is field 22.
    for (int number = 3; rest >> field; ++number) {
        if (number == 22) return field;
    }
    return std::nullopt;
}

std::string error_text(int error) { return std::generic_category().message(error); }

// fusermount is the set-user-id helper through which a user who is not root
// unmounts a FUSE mount of their own.
std::optional<std::string> fusermount_detach(const std::string& path) {
    for (const char* helper : {"/usr/bin/fusermount3", "/bin/fusermount3", "/usr/bin/fusermount", "/bin/fusermount"}) {
        if (::access(helper, X_OK) != 0) continue;
        const char* argv[] = {helper, "-u", "-z", "-q", "--", path.c_str(), nullptr};
        gchar* err = nullptr;
        gint status = 0;
        GError* error = nullptr;
        const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr, nullptr,
                                      &err, &status, &error);
        std::string message = err != nullptr ? err : "";
        g_free(err);
        if (!ran) {
            message = error->message;
            g_error_free(error);
            return message;
        }
        if (g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        return message.empty() ? std::string(helper) + " failed" : message;
    }
    return std::string("no fusermount helper is installed");
}

// Calls `take` with the fields of each line of mountinfo and the position of
// the lone "-" that ends the optional fields (the type and the source follow it).
template <typename Take>
void each_mount(Take take) {
    std::ifstream file("/proc/self/mountinfo");
    for (std::string line; std::getline(file, line);) {
        const auto fields = split_spaces(line);
        if (fields.size() < 7) continue;
        for (std::size_t i = 6; i + 1 < fields.size(); ++i) {
            if (fields[i] == "-") {
                take(fields, i);
                break;
            }
        }
    }
}

bool same_file(const std::string& one, const std::string& other) {
    struct stat a {};
    struct stat b {};
    return ::stat(one.c_str(), &a) == 0 && ::stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

}  // namespace

bool within(const std::string& inner, const std::string& outer) {
    return inner == outer || outer == "/" || (inner.starts_with(outer) && inner[outer.size()] == '/');
}

std::string moved(const std::string& below, const std::string& outer, const std::string& to) {
    const auto rest = outer == "/" ? below : below.substr(outer.size());
    if (rest.empty() || rest == "/") return to;
    return to == "/" ? rest : to + rest;
}

std::vector<std::string> other_views(const std::string& path, const std::vector<MountedTree>& mounts) {
    // The mount that shows the path: the deepest above it, the last mounted on top.
    const MountedTree* home = nullptr;
    for (const auto& mount : mounts) {
        if (within(path, mount.mount_point) &&
            (home == nullptr || mount.mount_point.size() >= home->mount_point.size())) {
            home = &mount;
        }
    }
    std::vector<std::string> views;
    if (home == nullptr) return views;
    const auto in_volume = moved(path, home->mount_point, home->root);
    for (const auto& mount : mounts) {
        if (&mount == home || mount.device != home->device) continue;
        std::string view, here;
        if (within(in_volume, mount.root)) {
            view = moved(in_volume, mount.root, mount.mount_point);
            here = path;
        } else if (within(mount.root, in_volume)) {
            view = mount.mount_point;
            here = moved(mount.root, in_volume, path);
        } else {
            continue;
        }
        if (!within(view, path) && same_file(view, here)) views.push_back(view);
    }
    return views;
}

std::vector<MountEntry> mounts_at(const std::string& path) {
    std::vector<MountEntry> found;
    each_mount([&](const std::vector<std::string_view>& fields, std::size_t dash) {
        if (unescape_octal(fields[4]) != path) return;
        found.push_back({std::string(fields[0]), std::string(fields[dash + 1]), std::string(fields[2]),
                         dash + 2 < fields.size() ? unescape_octal(fields[dash + 2]) : std::string()});
    });
    return found;  // in mount order: the last one is on top
}

std::vector<MountedTree> mounted_trees() {
    std::vector<MountedTree> found;
    each_mount([&](const std::vector<std::string_view>& fields, std::size_t dash) {
        found.push_back({unescape_octal(fields[4]), unescape_octal(fields[3]), std::string(fields[2]),
                         std::string(fields[dash + 1])});
    });
    return found;
}

bool mount_is_disconnected(const std::string& path) {
    // statfs always asks the serving process; a stat may be answered from
    // attributes the kernel still holds for a while after it has gone. The
    // serving process may itself wait on a server that does not answer: an
    // answer that does not come in time counts as a live mount, and the
    // question stays open (one per mount point) rather than being asked again.
    static std::mutex mutex;
    static std::map<std::string, std::shared_future<bool>> open_questions;
    std::shared_future<bool> answer;
    {
        std::lock_guard lock(mutex);
        auto& open = open_questions[path];
        if (!open.valid()) {
            auto promise = std::make_shared<std::promise<bool>>();
            open = promise->get_future().share();
            try {
                std::thread([path, promise] {
                    struct statfs info {};
                    const bool gone = ::statfs(path.c_str(), &info) != 0 && errno == ENOTCONN;
                    promise->set_value(gone);
                }).detach();
            } catch (const std::system_error&) {
                open_questions.erase(path);
                return false;
            }
        }
        answer = open;
    }
    if (answer.wait_for(kStatfsWait) != std::future_status::ready) return false;
    std::lock_guard lock(mutex);
    if (auto it = open_questions.find(path);
        it != open_questions.end() && it->second.valid() &&
        it->second.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        open_questions.erase(it);
    }
    return answer.get();
}

std::optional<std::string> detach_mount(const std::string& path) {
    if (::umount2(path.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0) return std::nullopt;
    const int error = errno;
    if (error != EPERM) return error_text(error);
    return fusermount_detach(path);
}

std::string resolved_mount_point(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute.front() != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) != nullptr) absolute = std::string(cwd) + "/" + absolute;
    }
    if (char* real = ::realpath(absolute.c_str(), nullptr)) {
        std::string out(real);
        ::free(real);
        return out;
    }
    // A dead mount cannot be looked into: resolve the folder that holds it.
    while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    const auto slash = absolute.rfind('/');
    const std::string parent = slash == 0 ? "/" : absolute.substr(0, slash);
    const std::string name = absolute.substr(slash + 1);
    if (char* real = ::realpath(parent.c_str(), nullptr)) {
        std::string out(real);
        ::free(real);
        return (out == "/" ? "" : out) + "/" + name;
    }
    return absolute;
}

bool own_child_mounts_at(const std::string& path) {
    const std::string me = std::to_string(::getpid());
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    if (proc == nullptr) return false;
    bool found = false;
    while (const char* name = g_dir_read_name(proc)) {
        const std::string pid = name;
        if (found || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // The parent is field 4 of the stat line, after the name in parentheses.
        const std::string stat = proc_file("/proc/" + pid + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state, parent;
        if (!(rest >> state >> parent) || parent != me) continue;
        std::istringstream cmdline(proc_file("/proc/" + pid + "/cmdline"));
        std::vector<std::string> args;
        for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
        if (args.empty()) continue;
        const auto slash = args[0].rfind('/');
        if (args[0].substr(slash == std::string::npos ? 0 : slash + 1) != "rclone") continue;
        const bool mounting = std::find(args.begin(), args.end(), "mount") != args.end();
        for (std::size_t i = 1; mounting && !found && i < args.size(); ++i) {
            found = !args[i].empty() && args[i][0] != '-' && resolved_mount_point(args[i]) == path;
        }
    }
    g_dir_close(proc);
    return found;
}

std::string own_process_identity() {
    const std::string pid = std::to_string(::getpid());
    return pid + ":" + start_time_of(pid).value_or("");
}

bool process_identity_alive(const std::string& identity) {
    const auto colon = identity.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    const std::string pid = identity.substr(0, colon);
    if (pid.find_first_not_of("0123456789") != std::string::npos) return false;
    const auto started = start_time_of(pid);
    return started && *started == identity.substr(colon + 1);
}

}  // namespace moravel::platform
