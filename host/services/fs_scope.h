// Where a file request points and whether the grant lets it reach there.
//
// A request names a relative path and a base directory. The two are joined
// and normalised lexically ("." and ".." go), then symbolic links are
// resolved along the existing part of the path; whatever does not exist yet
// is appended as it is. The scope's path patterns are resolved the same way,
// and only the resolved forms are compared, so neither "..", nor a link, nor
// an absolute path can reach past what the patterns allow.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "manifest/permissions.h"

namespace moravel::services::fs {

// A failure whose text goes to the page as it is.
class FsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folders that "$APPDATA" and "$CACHE" stand for, as absolute paths.
struct FsRoots {
    std::string app_data;
    std::string cache;
};

// The absolute, lexically normal path a request names: path joined to the
// base directory ("appData" or "cache"); an absolute path stands for itself
// and needs no base. Throws FsError for an unknown or missing base, or a NUL
// character in the path.
std::string request_path(std::string_view path, std::string_view base_dir, const FsRoots& roots);

// "." and ".." removed, no trailing separator; ".." above the root stays
// at the root. The path must be absolute.
std::string lexically_normal_absolute(std::string_view path);

// Resolves the symbolic links along an absolute, lexically normal path, like
// realpath, except that missing components are kept as they are. A link's
// target is followed whether or not it exists, so a dangling link cannot
// hide where a new file would be created. With follow_last false a link in
// the last component stays unresolved: the path names the link itself.
// Throws FsError when links loop.
std::string resolve_links(const std::string& path, bool follow_last);

// Whether a resolved path matches at least one allowed pattern and no denied
// one. Patterns are {"path": text}: "$APPDATA" or "$CACHE" as the first
// component, or an absolute path; a trailing "/**" matches the folder itself
// and everything below it; any other pattern matches exactly one path.
// Other text is taken literally; a pattern with an unknown variable or a
// relative path matches nothing.
bool scope_allows(const manifest::Scope& scope, const std::string& resolved, const FsRoots& roots);

// The refusal of a path outside the scope; it names the resolved path.
std::string forbidden_path(const std::string& resolved);

}  // namespace moravel::services::fs
