/*
 * Reads, replaces, appends, lists, renames and removes files and folders through descriptors
 * instead of whole paths, so that a symbolic link on the way is refused rather than followed. Most
 * operations go through open_parent, which opens the folder above the target, and then act on the
 * last name relative to that descriptor. Replacing and appending also take an in-process lock for
 * the path before they touch the file. Descriptors are held in Fd, which closes them on every
 * early return. Errors come back as std::error_code built from errno, so errno has to be read
 * before another system call can change it.
 */
#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <random>

namespace moravel::platform {
namespace {

// New folders and files are open to their owner alone; the process's umask can only take bits away
// from these modes.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

std::error_code last_error() { return {errno, std::system_category()}; }

// The seconds are widened to 64 bits before the multiplication. 2 s and 345678901 ns give 2000 +
// 345 = 2345.
std::int64_t to_ms(const timespec& t) { return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000; }

class NotRegularCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "moravel.file"; }
    std::string message(int) const override { return "Not a regular file"; }
};

// Sole owner of a descriptor, with -1 for none. It moves but does not copy, since two owners would
// close the same number twice, and the second close could hit a descriptor opened in between.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        // Without this check a self-move would close the descriptor and then keep its stale
        // number.
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // The caller has to close what it gets; the destructor no longer will.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // close() can report a delayed write error; it must not be lost.
    std::error_code close() {
        // Given up before the call, so that the destructor does not close the number again even
        // when close() fails: Linux frees the descriptor in that case too.
        const int fd = release();
        return ::close(fd) == 0 ? std::error_code() : last_error();
    }

private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

// write() may take fewer bytes than offered. If it takes 4 of 10, the view shrinks to the last 6
// and the loop goes on. On an error the bytes written so far stay in the file.
std::error_code write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// One lock per path, so that appends and replacements of one file from
// several worker threads follow one another.
class PathLocks {
public:
    std::shared_ptr<std::mutex> get(const std::string& path) {
        std::lock_guard guard(mutex_);
        // Forget the locks nobody holds any more.
        for (auto it = locks_.begin(); it != locks_.end();) {
            // A count of 1 is the map's own reference. Callers keep their copy for as long as they
            // use the mutex, so a lock in use or waited for counts at least 2 and stays.
            it = it->second.use_count() == 1 ? locks_.erase(it) : std::next(it);
        }
        auto& lock = locks_[path];
        // The map's operator[] has just made a null pointer if the path is new.
        if (!lock) lock = std::make_shared<std::mutex>();
        // The copy is made while mutex_ is still held, so the next sweep already sees a count of
        // 2.
        return lock;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

PathLocks& path_locks() {
    static PathLocks locks;
    return locks;
}

// Where the kernel has no openat2 (before 5.6, or a sandbox that filters
// it), the walk goes one component at a time; once seen, for good.
std::atomic<bool> openat2_missing{false};

// Returns a descriptor the caller must close, or -1 with errno set. It is opened with O_PATH: good
// for the *at calls and fstat, but not for reading the folder's entries.
int open_directory(const std::string& path) {
    // Relaxed order is enough: no other data hangs on the flag, and a thread that sees the old
    // value merely tries openat2 once more.
    if (!openat2_missing.load(std::memory_order_relaxed)) {
        Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!root.valid()) return -1;
        open_how how{};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        // RESOLVE_BENEATH refuses absolute paths, so the leading slash goes: "/a/b" becomes "a/b"
        // and "/" becomes ".". The path is therefore expected to be absolute.
        const std::string relative = path.size() > 1 ? path.substr(1) : ".";
        for (;;) {
            const long fd = ::syscall(SYS_openat2, root.get(), relative.c_str(), &how, sizeof how);
            if (fd >= 0) return static_cast<int>(fd);
            // EAGAIN means that the kernel could not rule out a concurrent rename or mount during
            // the walk; asking again is the documented answer.
            if (errno == EINTR || errno == EAGAIN) continue;
            // EPERM counts as a missing call because sandbox filters often answer with it. Other
            // errors concern the path itself and go to the caller.
            if (errno != ENOSYS && errno != EPERM) return -1;
            break;
        }
        openat2_missing.store(true, std::memory_order_relaxed);
    }
    return open_directory_per_component(path);
}

// The folder that holds the path's last component, opened without links,
// and that component's name ("." for the root).
struct Parent {
    Fd dir;
    std::string name;
};

// "/a/b.txt" gives the folder "/a" and the name "b.txt"; "/a" gives the folder "/" and the name
// "a". The last component is not looked at here, so it may be missing or be a link, and each
// caller decides what that means.
std::error_code open_parent(const std::string& path, Parent& out) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") {
        out.dir = Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        out.name = ".";
    } else {
        out.dir = Fd(open_directory(slash == 0 ? "/" : path.substr(0, slash)));
        out.name = path.substr(slash + 1);
    }
    return out.dir.valid() ? std::error_code() : last_error();
}

// Opens a regular file in a folder for reading or writing. Anything else is
// refused before it is opened, and checked again once open, so a FIFO never
// makes this wait.
std::error_code open_regular(int dir, const std::string& name, int flags, Fd& out) {
    struct stat st {};
    // A missing file passes only when the flags let openat create it.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode))
            return S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory) : not_regular_file();
    } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
        return last_error();
    }
    // O_NOFOLLOW and O_NONBLOCK cover a name that was swapped for a link or a FIFO after the check
    // above. The mode matters only when the file is created.
    Fd fd(::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kFileMode));
    if (!fd.valid()) return last_error();
    if (::fstat(fd.get(), &st) != 0) return last_error();
    if (!S_ISREG(st.st_mode)) return not_regular_file();
    // O_NONBLOCK was wanted for the open alone, so it is cleared before the caller reads or
    // writes.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return last_error();
    out = std::move(fd);
    return {};
}

std::string random_suffix() {
    // The generator is shared by all threads and changes with each draw, hence the lock.
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard guard(mutex);
    // 16 hex digits and the closing zero; %016llx pads small numbers so that the length is fixed,
    // which is_temporary_of relies on.
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    return suffix;
}

// The new file of a replacement: "." name "." 16 hex digits ".tmp".
std::string temporary_name(const std::string& name) { return "." + name + "." + random_suffix() + ".tmp"; }

bool is_temporary_of(std::string_view entry, const std::string& name) {
    const std::string prefix = "." + name + ".";
    if (!entry.starts_with(prefix) || !entry.ends_with(".tmp")) return false;
    // For the name "a" and the entry ".a.tmp" the prefix and the ending overlap: 6 - 3 - 4 wraps
    // around to the largest size, substr yields "tmp", and the length check turns it down.
    const auto hex = entry.substr(prefix.size(), entry.size() - prefix.size() - 4);
    return hex.size() == 16 && hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The entries of an open folder, each described without following links.
std::error_code list_entries(int dir, std::vector<DirEntry>& out) {
    out.clear();
    // Opened anew because the given descriptor may be an O_PATH one, which cannot be read, and so
    // that the listing has a read position of its own.
    Fd listing(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* stream = listing.valid() ? ::fdopendir(listing.get()) : nullptr;
    if (stream == nullptr) return last_error();
    // From here on the stream owns the descriptor and closedir closes it; on the failure above,
    // listing still does.
    listing.release();
    std::unique_ptr<DIR, int (*)(DIR*)> guard(stream, ::closedir);
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        errno = 0;
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) return errno != 0 ? last_error() : std::error_code();
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        DirEntry item{name};
        struct stat st {};
        // An entry that vanished since readdir is still listed, with its type flags left at their
        // defaults.
        if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            item.is_symlink = S_ISLNK(st.st_mode);
            item.is_file = S_ISREG(st.st_mode);
            item.is_directory = S_ISDIR(st.st_mode);
        }
        out.push_back(std::move(item));
    }
}

// A replacement holds a lock on its new file until the rename; one that
// nobody holds was left by a process that ended mid-write. Failures here
// change nothing: the replacement goes on.
void remove_abandoned_temporaries(int dir, const std::string& name) {
    std::vector<DirEntry> entries;
    if (list_entries(dir, entries)) return;
    for (const auto& entry : entries) {
        if (!entry.is_file || !is_temporary_of(entry.name, name)) continue;
        Fd temp(::openat(dir, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!temp.valid() || ::fstat(temp.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // LOCK_NB keeps this from waiting behind a replacement that is still writing. The lock
        // taken here goes when temp is closed at the end of the turn.
        if (::flock(temp.get(), LOCK_EX | LOCK_NB) == 0) ::unlinkat(dir, entry.name.c_str(), 0);
    }
}

// Empties the folder depth first, then removes it. Each level keeps its descriptor open while the
// ones below are worked on. The first error stops the work, and what was removed by then stays
// removed.
std::error_code remove_tree(int parent, const std::string& name) {
    Fd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return last_error();
    std::vector<DirEntry> entries;
    if (auto ec = list_entries(dir.get(), entries)) return ec;
    // A link inside is removed itself; what it points to stays.
    for (const auto& entry : entries) {
        if (entry.is_directory) {
            if (auto ec = remove_tree(dir.get(), entry.name)) return ec;
        } else if (::unlinkat(dir.get(), entry.name.c_str(), 0) != 0 && errno != ENOENT) {
            return last_error();
        }
    }
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 ? std::error_code() : last_error();
}

}  // namespace

// The value is 1 because an error_code of 0 reads as success. The category is static because error
// codes point to it and compare it by address.
std::error_code not_regular_file() {
    static const NotRegularCategory category;
    return {1, category};
}

// Each step opens the next part relative to the folder before it and closes that folder on
// assignment. The first failure leaves dir invalid and ends the loop, so -1 is returned with errno
// set; otherwise the caller owns the descriptor.
int open_directory_per_component(const std::string& path) {
    Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::size_t start = 1;
    while (dir.valid() && start < path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        // A link here fails with "Not a directory" instead of being followed.
        dir = Fd(::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return dir.release();
}

std::error_code file_info(const std::string& path, FileInfo& out) {
    Parent parent;
    if (auto ec = open_parent(path, parent)) return ec;
    struct stat st {};
    if (::fstatat(parent.dir.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.is_file = S_ISREG(st.st_mode);
    out.is_directory = S_ISDIR(st.st_mode);
    out.is_symlink = S_ISLNK(st.st_mode);
    out.mtime_ms = to_ms(st.st_mtim);
    out.atime_ms = to_ms(st.st_atim);
    // Drops the type bits and keeps permissions, set-id and sticky bits: 0100644 becomes 0644.
    out.mode = st.st_mode & 07777;
    return {};
}

std::error_code read_whole_file(const std::string& path, std::string& out) {
    Parent parent;
    if (auto ec = open_parent(path, parent)) return ec;
    Fd fd;
    if (auto ec = open_regular(parent.dir.get(), parent.name, O_RDONLY, fd)) return ec;
    // Cleared only once the file is open, so a failed open leaves the caller's string as it was; a
    // failed read leaves the part read so far.
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return {};
}

// Writes the bytes to a new file in the same folder and renames it over the old one, so a reader
// finds either the old content or the new. before_rename runs with the path's lock held and must
// not replace or append to the same path, as the mutex is not recursive.
std::error_code replace_file(const std::string& path, std::string_view bytes,
                             const std::function<std::error_code()>& before_rename) {
    const auto lock = path_locks().get(path);
    std::lock_guard guard(*lock);

    Parent parent;
    if (auto ec = open_parent(path, parent)) return ec;
    const int dir = parent.dir.get();
    struct stat existing {};
    // A link at the name is not followed: the rename replaces the link itself.
    const bool has_existing = ::fstatat(dir, parent.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (has_existing && S_ISDIR(existing.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    remove_abandoned_temporaries(dir, parent.name);

    std::string temp;
    Fd fd;
    for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
        temp = temporary_name(parent.name);
        fd = Fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
        // Only a name already taken is worth another try. After 100 of them errno is still EEXIST,
        // and that is what is returned.
        if (!fd.valid() && errno != EEXIST) return last_error();
    }
    if (!fd.valid()) return last_error();

    // Callers pass last_error() as the argument, so errno is read before unlinkat can overwrite
    // it.
    auto fail = [&](std::error_code ec) {
        ::unlinkat(dir, temp.c_str(), 0);
        return ec;
    };
    // Held until the rename: it tells a live replacement from an abandoned one.
    if (::flock(fd.get(), LOCK_EX) != 0) return fail(last_error());
    // The old file's mode is carried over, as the rename would otherwise turn a 0644 file into
    // 0600.
    if (has_existing && S_ISREG(existing.st_mode) && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) {
        return fail(last_error());
    }
    if (auto ec = write_all(fd.get(), bytes)) return fail(ec);
    // The content has to reach the disk before the name points to it, or a crash could leave the
    // name on a file with missing data.
    if (::fsync(fd.get()) != 0) return fail(last_error());
    if (before_rename) {
        if (auto ec = before_rename()) return fail(ec);
    }
    if (::renameat(dir, temp.c_str(), dir, parent.name.c_str()) != 0) return fail(last_error());
    // A close error after fsync loses nothing that was not flushed already.
    fd.close();
    // The rename is done; a failure to flush the folder loses no content.
    ::fsync(dir);
    return {};
}

// Creates the file if it is missing. Unlike a replacement this works in place, so a failed write
// can leave part of the bytes at the end.
std::error_code append_file(const std::string& path, std::string_view bytes) {
    const auto lock = path_locks().get(path);
    std::lock_guard guard(*lock);
    Parent parent;
    if (auto ec = open_parent(path, parent)) return ec;
    Fd fd;
    if (auto ec = open_regular(parent.dir.get(), parent.name, O_WRONLY | O_APPEND | O_CREAT, fd)) return ec;
    if (auto ec = write_all(fd.get(), bytes)) return ec;
    // Nothing was flushed with fsync, so an error from close() is passed on.
    return fd.close();
}

// Without recursive, a folder that already exists is an error; with it, an existing folder counts
// as success.
std::error_code make_directory(const std::string& path, bool recursive) {
    if (!recursive) {
        Parent parent;
        if (auto ec = open_parent(path, parent)) return ec;
        return ::mkdirat(parent.dir.get(), parent.name.c_str(), kFolderMode) == 0 ? std::error_code() : last_error();
    }
    // Down from the root, creating what is missing; a link on the way fails.
    Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return last_error();
    std::size_t start = 1;
    while (start < path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        // Doubled and trailing slashes give empty parts: "/a//b/" creates just a and b.
        if (part.empty()) continue;
        Fd next(::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid() && errno == ENOENT) {
            // EEXIST means somebody else created the name in the meantime; the open that follows
            // decides whether it is a folder.
            if (::mkdirat(dir.get(), part.c_str(), kFolderMode) != 0 && errno != EEXIST) return last_error();
            next = Fd(::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next.valid()) {
            // Something that is no folder stands where one should be.
            if (errno == ENOTDIR && end == path.size()) return std::make_error_code(std::errc::file_exists);
            return last_error();
        }
        dir = std::move(next);
    }
    return {};
}

// Takes the group's and others' rights off the last folder only; folders above it that already
// existed keep their modes.
std::error_code make_private_directory(const std::string& path) {
    if (auto ec = make_directory(path, true)) return ec;
    Fd dir(open_directory(path));
    if (!dir.valid()) return last_error();
    // An O_PATH descriptor takes no fchmod; its /proc name does, without a
    // second walk along the path.
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return last_error();
    // 0755 & 077 is 055, so the folder is changed to 0755 & 07700 = 0700. At 0700 nothing is left
    // to do.
    if ((st.st_mode & 077) == 0) return {};
    const std::string self = "/proc/self/fd/" + std::to_string(dir.get());
    return ::chmod(self.c_str(), st.st_mode & 07700) == 0 ? std::error_code() : last_error();
}

std::error_code remove_path(const std::string& path, bool recursive) {
    Parent parent;
    if (auto ec = open_parent(path, parent)) return ec;
    const int dir = parent.dir.get();
    const char* name = parent.name.c_str();
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
    // A link is removed itself, even when it points to a folder.
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name, 0) == 0 ? std::error_code() : last_error();
    if (!recursive) return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 ? std::error_code() : last_error();
    return remove_tree(dir, parent.name);
}

std::error_code rename_path(const std::string& from, const std::string& to) {
    Parent source;
    Parent target;
    if (auto ec = open_parent(from, source)) return ec;
    if (auto ec = open_parent(to, target)) return ec;
    // An existing file at the target is replaced. Between two file systems this fails with EXDEV;
    // nothing is copied instead.
    return ::renameat(source.dir.get(), source.name.c_str(), target.dir.get(), target.name.c_str()) == 0
               ? std::error_code()
               : last_error();
}

std::error_code list_directory(const std::string& path, std::vector<DirEntry>& out) {
    out.clear();
    Parent parent;
    if (auto ec = open_parent(path, parent)) return ec;
    // The last component is opened without following links too, and for reading, which an O_PATH
    // descriptor would not allow.
    Fd dir(::openat(parent.dir.get(), parent.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return last_error();
    return list_entries(dir.get(), out);
}

}  // namespace moravel::platform
