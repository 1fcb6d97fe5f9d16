/*
 * Decides which location on disk a requested path means and whether a scope lets the page reach
 * it. request_path makes an absolute, normalised path, resolve_links walks it part by part through
 * symbolic links, and scope_allows compares the outcome with the allow and deny patterns. Patterns
 * pass through the same normalising and link walk, so both sides of the comparison have one form.
 * The steps must run in that order, since the comparison is on plain text and knows nothing of
 * links.
 */
#include "services/fs_scope.h"

#include "services/path_ops.h"

#include <deque>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace moravel::services::fs {
namespace {

namespace stdfs = std::filesystem;

// Same limit as the kernel's: more links than this along one path is a loop.
constexpr int kMaxLinks = 40;

// Empty parts are dropped, so "/a//b/" gives "a" and "b".
std::vector<std::string> split_components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

// Needs an absolute path. "/a/b" becomes "/a", "/a" becomes "/", and "/" stays as it is, so ".."
// cannot climb above the root.
void pop_component(std::string& path) {
    const auto slash = path.rfind('/');
    path.erase(slash == 0 ? 1 : slash);
}

void push_component(std::string& path, const std::string& name) {
    if (path.back() != '/') path += '/';
    path += name;
}

// Expands a pattern's variable; nothing for a pattern that names no
// absolute folder.
std::optional<std::string> expand_pattern(std::string_view pattern, const FsRoots& roots) {
    std::string root;
    std::string_view rest = pattern;
    if (pattern.starts_with('$')) {
        const auto slash = pattern.find('/');
        const auto name = pattern.substr(0, slash);
        if (name == "$APPDATA") {
            root = roots.app_data;
        } else if (name == "$CACHE") {
            root = roots.cache;
        } else {
            return std::nullopt;
        }
        rest = slash == std::string_view::npos ? std::string_view() : pattern.substr(slash);
    }
    std::string full = root + std::string(rest);
    if (!full.starts_with('/')) return std::nullopt;
    return full;
}

bool is_at_or_below(const std::string& path, const std::string& folder) {
    if (path == folder) return true;
    if (folder == "/") return true;  // every resolved path is absolute
    // The slash test keeps out a sibling with the same beginning: for the folder "/data/app",
    // "/data/apple" has "l" at index 9 and does not match.
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

bool pattern_matches(std::string_view pattern, const std::string& resolved, const FsRoots& roots) {
    bool recursive = false;
    if (pattern.ends_with("/**")) {
        recursive = true;
        pattern.remove_suffix(3);
    }
    const auto expanded = expand_pattern(pattern, roots);
    if (!expanded) return false;
    const std::string base = lexically_normal_absolute(*expanded);
    try {
        // The pattern's folder may itself be a link: it is reachable under
        // its real location, and the link itself stands where it is.
        for (const bool follow : {true, false}) {
            const std::string candidate = resolve_links(base, follow);
            if (recursive ? is_at_or_below(resolved, candidate) : resolved == candidate) return true;
        }
    } catch (const FsError&) {
        // A pattern whose links loop names nothing.
    }
    return false;
}

// Scope entries that are not objects or have no string under "path" are skipped.
bool any_matches(const std::vector<nlohmann::json>& objects, const std::string& resolved, const FsRoots& roots) {
    for (const auto& object : objects) {
        if (!object.is_object()) continue;
        const auto found = object.find("path");
        if (found == object.end() || !found->is_string()) continue;
        if (pattern_matches(found->get_ref<const std::string&>(), resolved, roots)) return true;
    }
    return false;
}

}  // namespace

// Drops a final slash except on "/" itself, because matching compares strings and "/a/" would
// differ from "/a".
std::string lexically_normal_absolute(std::string_view path) {
    std::string normal = path_ops::normalize(path.starts_with('/') ? std::string(path) : "/" + std::string(path));
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

std::string request_path(std::string_view path, std::string_view base_dir, const FsRoots& roots) {
    // C functions end a string at NUL, so the system could open a shorter path than the one
    // checked.
    if (path.find('\0') != std::string_view::npos) throw FsError("invalid path: it contains a NUL character");
    // An absolute path ignores base_dir, even an unknown one. A relative one goes below the chosen
    // root: "notes/a.txt" under "/data/app" gives "/data/app/notes/a.txt".
    if (path.starts_with('/')) return lexically_normal_absolute(path);
    const std::string* root = nullptr;
    if (base_dir == "appData") {
        root = &roots.app_data;
    } else if (base_dir == "cache") {
        root = &roots.cache;
    } else if (base_dir.empty()) {
        throw FsError("a relative path needs a base directory: " + std::string(path));
    } else {
        throw FsError("unknown base directory: " + std::string(base_dir));
    }
    if (!root->starts_with('/')) throw FsError("the " + std::string(base_dir) + " directory is unknown");
    return lexically_normal_absolute(*root + "/" + std::string(path));
}

// Works through a queue of parts, growing resolved as it goes; the path need not exist. If
// "/a/link" points to "../b", then "/a/link/f" leaves "..", "b" and "f" in the queue with resolved
// still "/a"; ".." leads back to "/", and the result is "/b/f".
std::string resolve_links(const std::string& path, bool follow_last) {
    std::deque<std::string> pending;
    for (auto& part : split_components(path)) pending.push_back(std::move(part));
    std::string resolved = "/";
    // Components appended below the last one that exists.
    int missing = 0;
    int links = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            // Only link targets bring these; they count from the link's folder.
            // Back in an existing folder, what follows is looked at again.
            pop_component(resolved);
            if (missing > 0) --missing;
            continue;
        }
        std::string candidate = resolved;
        push_component(candidate, part);
        // Below a missing part there is nothing to look up, and the last part stays unexamined
        // when a link there is not to be followed.
        if (missing > 0 || (pending.empty() && !follow_last)) {
            if (missing > 0) ++missing;
            resolved = std::move(candidate);
            continue;
        }
        std::error_code ec;
        const auto status = stdfs::symlink_status(candidate, ec);
        if (ec || !stdfs::exists(status)) {
            // Nothing exists below here; the rest is kept as written.
            ++missing;
            resolved = std::move(candidate);
            continue;
        }
        if (!stdfs::is_symlink(status)) {
            resolved = std::move(candidate);
            continue;
        }
        // Counts over the whole path: the 40th link is still followed, the 41st throws.
        if (++links > kMaxLinks) {
            throw FsError("failed to resolve " + path + ": " +
                          std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
        }
        const auto target = stdfs::read_symlink(candidate, ec);
        if (ec) throw FsError("failed to resolve " + path + ": " + ec.message());
        const std::string text = target.string();
        // An absolute target starts again at the root; a relative one counts from resolved, which
        // is still the folder holding the link.
        if (text.starts_with('/')) resolved = "/";
        auto parts = split_components(text);
        pending.insert(pending.begin(), parts.begin(), parts.end());
    }
    return resolved;
}

// Needs a matching allow entry and no matching deny entry, so deny wins over allow and an empty
// allow list refuses every path.
bool scope_allows(const manifest::Scope& scope, const std::string& resolved, const FsRoots& roots) {
    return any_matches(scope.allow, resolved, roots) && !any_matches(scope.deny, resolved, roots);
}

std::string forbidden_path(const std::string& resolved) { return "forbidden path: " + resolved; }

}  // namespace moravel::services::fs
