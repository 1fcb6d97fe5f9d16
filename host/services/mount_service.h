// Mount points that this application made. The page claims a mount point
// before rclone mounts it there; the service keeps a record of the claims
// (with the process that made them) and, once the mount has settled, of the
// mount itself: the one new rclone mount there while a child of this
// process runs an rclone mount of that folder (its identifier, device, type
// and source). It detaches that mount, and no other, when its rclone has
// gone and left it dead: when the page releases it, when the application
// ends, and at the next start for an application that was killed. A mount
// that something else made on a claimed folder is left alone and reported.
// It starts no program but the system's FUSE helper.
// When the application ends while files written through its mounts still
// wait to be uploaded, it gives rclone a bounded time to finish them.
//
// Page calls (arguments are JSON objects):
//   mounts|claim           {mountPoint: text} -> null; refused while this
//       application holds 32 mount points
//   mounts|release         {mountPoint: text} -> "none" | "detached" | "serving"
//       | "foreign" (only a mount this application did not make is there)
//   mounts|pending_uploads {since: ms} -> number of files written through
//       rclone's mounts since then that its cache still has to upload
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "shell/application.h"

namespace moravel::services {

inline constexpr std::chrono::milliseconds kUploadWaitAtEnd{60000};
// How long the page's count of pending uploads may take: an Unmount asks
// again about every second while it waits.
inline constexpr std::chrono::milliseconds kUploadCountBound{1000};

struct MountServiceOptions {
    // The record of claimed mount points; empty: "mount-points.json" in the
    // application's folder of the user's cache directory.
    std::string record_file;
    // rclone's cache directory; empty: RCLONE_CACHE_DIR, or "rclone" in the
    // user's cache directory, as rclone itself takes it.
    std::string rclone_cache_dir;
    // How long the end of the application waits for files written through
    // its live mounts to be uploaded before rclone is ended.
    std::chrono::milliseconds upload_wait_at_end{kUploadWaitAtEnd};
};

std::unique_ptr<shell::Service> make_mount_service(MountServiceOptions options = {});

}  // namespace moravel::services
