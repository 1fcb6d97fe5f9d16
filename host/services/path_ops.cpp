/*
 * Splits paths at "/", drops or resolves the segments that carry no name, and joins the rest;
 * normalize, join and resolve all come down to that. dirname, basename and extname cut the text as
 * it stands instead, so "." and ".." are ordinary segments to them. The segments are views into
 * the given path, which must stay alive until joined has copied them.
 */
#include "services/path_ops.h"

namespace moravel::services::path_ops {
namespace {

// With keep_above_start "a/../../b" gives "..", "b"; without it the second ".." is dropped and
// only "b" is left.
std::vector<std::string_view> segments(std::string_view path, bool keep_above_start) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= path.size()) {
        const auto slash = path.find('/', i);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        const auto part = path.substr(i, end - i);
        if (part == "..") {
            // A ".." in the list was kept on purpose and names no folder to step back from, so
            // "../.." keeps both.
            if (!out.empty() && out.back() != "..") {
                out.pop_back();
            } else if (keep_above_start) {
                out.push_back(part);
            }
        } else if (!part.empty() && part != ".") {
            out.push_back(part);
        }
        i = end + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string_view>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out.push_back('/');
        out.append(part);
    }
    return out;
}

std::string_view without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = is_absolute(path);
    const bool trailing = path.back() == '/';
    std::string body = joined(segments(path, !absolute));
    if (body.empty() && !absolute) body = ".";
    // The root's body is empty and gets no second "/", while "a/../" becomes "./".
    if (trailing && !body.empty()) body.push_back('/');
    return absolute ? "/" + body : body;
}

std::string join(const std::vector<std::string>& parts) {
    std::string all;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        // A later absolute part does not start afresh as in resolve: "a" and "/b" give "a/b".
        if (!all.empty()) all.push_back('/');
        all.append(part);
    }
    return normalize(all);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
    std::string all;
    bool absolute = false;
    // For "/a", "/b", "c" this builds "c", then "/b/c", and stops without looking at "/a".
    for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
        if (it->empty()) continue;
        all = all.empty() ? *it : *it + "/" + all;
        absolute = is_absolute(*it);
    }
    if (!absolute) all = all.empty() ? std::string(cwd) : std::string(cwd) + "/" + all;
    return "/" + joined(segments(all, false));
}

std::string dirname(std::string_view path) {
    if (path.empty()) return ".";
    path = without_trailing_slashes(path);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    auto parent = path.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
    // Empty here means that only slashes came before the last segment, as in "/a" or "//a".
    return parent.empty() ? "/" : std::string(parent);
}

std::string basename(std::string_view path, std::string_view ext) {
    path = without_trailing_slashes(path);
    if (path == "/") return "";
    const auto slash = path.rfind('/');
    auto base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.remove_suffix(ext.size());
    return std::string(base);
}

std::string extname(std::string_view path) {
    const std::string base = basename(path);
    const auto dot = base.rfind('.');
    // "a.tar.gz" gives ".gz" and "a." gives "."; ".." needs its own test because its last dot is
    // at 1, not 0.
    if (dot == std::string::npos || dot == 0 || base == "..") return "";
    return base.substr(dot);
}

}  // namespace moravel::services::path_ops
