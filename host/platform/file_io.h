// File primitives of the file service. Every path is absolute, free of links
// and already checked against the service's scope. Between the check and the
// use a link may appear along it (another process swapping a folder for a
// link): no operation follows a link on the way, so such a path fails rather
// than reaching elsewhere. Failures come back as the operating system's error
// codes, or not_regular_file.
//
// Folders are created readable only by the user (0700) and new files too
// (0600): all of it is the user's own data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace moravel::platform {

struct FileInfo {
    std::uint64_t size = 0;
    bool is_file = false;
    bool is_directory = false;
    bool is_symlink = false;
    std::int64_t mtime_ms = 0;
    std::int64_t atime_ms = 0;
    std::uint32_t mode = 0;  // permission bits
};

struct DirEntry {
    std::string name;
    bool is_file = false;
    bool is_directory = false;
    bool is_symlink = false;
};

// A FIFO, a device or a socket, where only a regular file will do: reading
// one could block for ever.
std::error_code not_regular_file();

// Describes the path itself; a link at the end is not followed.
std::error_code file_info(const std::string& path, FileInfo& out);

// Refuses anything but a regular file, without ever waiting on it.
std::error_code read_whole_file(const std::string& path, std::string& out);

// Replaces the file's content so that it holds either the old or the new
// bytes, never a part: the bytes go to a new file beside it, are flushed to
// disk and renamed over it. An existing file keeps its permission bits.
// before_rename runs once the new file is complete; an error from it
// abandons the replacement (tests use it to stand for a crash). New files
// left beside it by a replacement that never ended (the process was killed)
// are removed first.
std::error_code replace_file(const std::string& path, std::string_view bytes,
                             const std::function<std::error_code()>& before_rename = {});

// Adds the bytes at the end, creating the file when it is absent; anything
// but a regular file is refused. Writes to one file from this process never
// mix with each other.
std::error_code append_file(const std::string& path, std::string_view bytes);

// recursive: create missing parents too, and accept an existing folder.
std::error_code make_directory(const std::string& path, bool recursive);

// The application's own folder: created like make_directory(path, true),
// and closed to everyone but the user when it exists already.
std::error_code make_private_directory(const std::string& path);

// A link is removed itself, never what it points to, also when recursive;
// a folder is emptied first only when recursive.
std::error_code remove_path(const std::string& path, bool recursive);

std::error_code rename_path(const std::string& from, const std::string& to);

std::error_code list_directory(const std::string& path, std::vector<DirEntry>& out);

// Opens a folder for openat and its kin, following no link on the way, one
// component at a time (what the faster single call does where the kernel
// lacks it). Gives the descriptor, or -1 with errno set.
int open_directory_per_component(const std::string& path);

}  // namespace moravel::platform
