#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>

namespace moravel::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::int64_t to_ms(const timespec& t) { return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000; }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // close() can report a delayed write error; it must not be lost.
    std::error_code close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? std::error_code() : last_error();
    }

private:
    int fd_;
};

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
            it = it->second.use_count() == 1 ? locks_.erase(it) : std::next(it);
        }
        auto& lock = locks_[path];
        if (!lock) lock = std::make_shared<std::mutex>();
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

std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string temporary_name(const std::string& path) {
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard guard(mutex);
    const auto slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    return path.substr(0, slash + 1) + "." + name + "." + suffix + ".tmp";
}

std::error_code sync_directory(const std::string& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return last_error();
    if (::fsync(fd.get()) != 0) return last_error();
    return fd.close();
}

}  // namespace

std::error_code file_info(const std::string& path, bool follow, FileInfo& out) {
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return last_error();
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.is_file = S_ISREG(st.st_mode);
    out.is_directory = S_ISDIR(st.st_mode);
    out.is_symlink = S_ISLNK(st.st_mode);
    out.mtime_ms = to_ms(st.st_mtim);
    out.atime_ms = to_ms(st.st_atim);
    out.mode = st.st_mode & 07777;
    return {};
}

std::error_code read_whole_file(const std::string& path, std::string& out) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return last_error();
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

std::error_code replace_file(const std::string& path, std::string_view bytes,
                             const std::function<std::error_code()>& before_rename) {
    const auto lock = path_locks().get(path);
    std::lock_guard guard(*lock);

    struct stat existing {};
    const bool has_existing = ::stat(path.c_str(), &existing) == 0;
    if (has_existing && S_ISDIR(existing.st_mode)) return std::make_error_code(std::errc::is_a_directory);

    std::string temp;
    int raw = -1;
    for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
        temp = temporary_name(path);
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (raw < 0 && errno != EEXIST) return last_error();
    }
    if (raw < 0) return last_error();
    Fd fd(raw);

    auto fail = [&](std::error_code ec) {
        if (fd.get() >= 0) fd.close();
        ::unlink(temp.c_str());
        return ec;
    };
    if (has_existing && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) return fail(last_error());
    if (auto ec = write_all(fd.get(), bytes)) return fail(ec);
    if (::fsync(fd.get()) != 0) return fail(last_error());
    if (auto ec = fd.close()) return fail(ec);
    if (before_rename) {
        if (auto ec = before_rename()) return fail(ec);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(last_error());
    // The rename is done; a failure to flush the folder loses no content.
    sync_directory(parent_of(path));
    return {};
}

std::error_code append_file(const std::string& path, std::string_view bytes) {
    const auto lock = path_locks().get(path);
    std::lock_guard guard(*lock);
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (fd.get() < 0) return last_error();
    if (auto ec = write_all(fd.get(), bytes)) return ec;
    return fd.close();
}

std::error_code make_directory(const std::string& path, bool recursive) {
    if (!recursive) return ::mkdir(path.c_str(), 0777) == 0 ? std::error_code() : last_error();
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return ec;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return last_error();
    return S_ISDIR(st.st_mode) ? std::error_code() : std::make_error_code(std::errc::file_exists);
}

std::error_code remove_path(const std::string& path, bool recursive) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return last_error();
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 ? std::error_code() : last_error();
    if (!recursive) return ::rmdir(path.c_str()) == 0 ? std::error_code() : last_error();
    // remove_all looks at each entry without following links, so a link
    // inside goes and what it points to stays.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return ec;
}

std::error_code rename_path(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

std::error_code list_directory(const std::string& path, std::vector<DirEntry>& out) {
    out.clear();
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return last_error();
    std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) return last_error();
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        DirEntry item{name};
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            item.is_symlink = S_ISLNK(st.st_mode);
            item.is_file = S_ISREG(st.st_mode);
            item.is_directory = S_ISDIR(st.st_mode);
        }
        out.push_back(std::move(item));
    }
    return {};
}

}  // namespace moravel::platform
