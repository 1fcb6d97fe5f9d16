// Mount points as the system lists them, for the mount service: which file
// system is mounted at a path, whether its serving process has gone, and a
// lazy unmount. Nothing here starts a program of the caller's choosing.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace moravel::platform {

// One mount as the system lists it: its identifier (unique among the
// mounts that exist), its device, its file-system type and its source.
struct MountEntry {
    std::string id;
    std::string type;
    std::string device;  // "major:minor"
    std::string source;

    // The same mount: identifier, device, type and source all agree (an
    // identifier alone is given again once its mount has gone).
    bool same(const MountEntry& other) const {
        return id == other.id && device == other.device && type == other.type && source == other.source;
    }
};

// The mounts whose mount point is exactly `path` (an absolute path with
// links resolved), the topmost last.
std::vector<MountEntry> mounts_at(const std::string& path);

// Every mount as the system lists it, in mount order: where it is mounted,
// which folder of its file system it shows there, its device and its type.
// One file system may be shown at several places (bind mounts, the top of a
// volume mounted beside one of its subvolumes).
struct MountedTree {
    std::string mount_point;
    std::string root;    // the folder of the file system seen at the mount point
    std::string device;  // "major:minor"
    std::string type;
};
std::vector<MountedTree> mounted_trees();

// Whether the absolute path `inner` is `outer` or lies below it, by their text.
bool within(const std::string& inner, const std::string& outer);
// `below` (a path below `outer`, or `outer` itself) moved from `outer` to `to`.
std::string moved(const std::string& below, const std::string& outer, const std::string& to);

// The other paths at which the file system shows `path` (absolute, links
// resolved) or a folder inside it: a bind mount of it or of a folder above
// or below it, the top of a volume mounted beside its subvolume. A link to
// one of them, or a place inside one, passes by `path` in name only. Each
// is checked to be the same file as seen from here.
std::vector<std::string> other_views(const std::string& path, const std::vector<MountedTree>& mounts);

// The type rclone's mounts carry on this system.
inline constexpr const char* kRcloneMountType = "fuse.rclone";

// Whether the mount at `path` has lost the process that served it. A
// serving process that does not answer within a moment counts as there.
bool mount_is_disconnected(const std::string& path);

// Detaches the mount at `path` now; it goes once nothing uses it any more.
// Returns the error text on failure.
std::optional<std::string> detach_mount(const std::string& path);

// `path` made absolute with its links resolved, as far as it exists.
std::string resolved_mount_point(const std::string& path);

// Whether a child process of this one runs an rclone mount at `path` (an
// absolute path with links resolved).
bool own_child_mounts_at(const std::string& path);

// This process as no later process can be: its id and its start time.
std::string own_process_identity();
// Whether the process of an identity is still running.
bool process_identity_alive(const std::string& identity);

}  // namespace moravel::platform
