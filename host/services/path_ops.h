// Pure path arithmetic on "/"-separated paths; nothing here touches the disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace moravel::services::path_ops {

bool is_absolute(std::string_view path);

// Collapses repeated "/", drops "." and resolves ".." against the segment
// before it; ".." above the root stays at the root, above a relative start it
// is kept. A trailing "/" is kept; the empty path becomes ".".
std::string normalize(std::string_view path);

// The non-empty parts joined with "/", then normalised; "." when none is left.
std::string join(const std::vector<std::string>& parts);

// Right to left until a part is absolute, then against cwd; normalised and
// without a trailing "/" (except the root itself).
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);

// The path without its last segment (trailing "/" ignored): "." for a bare
// name, "/" for the root and its direct children.
std::string dirname(std::string_view path);

// The last segment (trailing "/" ignored), less `ext` when it ends with it
// and is longer than it.
std::string basename(std::string_view path, std::string_view ext = {});

// The last segment's extension from its last ".", or "" when it has none or
// is a dot file.
std::string extname(std::string_view path);

}  // namespace moravel::services::path_ops
