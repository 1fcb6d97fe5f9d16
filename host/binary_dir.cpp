#include "binary_dir.h"

#include <cstdint>

#include "text.h"

namespace moravel {
namespace {

bool is_windows_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the prefix and root of a Windows path ("C:\", "C:", "\\server\share\", "\").
std::size_t windows_root_length(std::string_view p) {
    if (p.size() >= 2 && is_ascii_letter(p[0]) && p[1] == ':') {
        return (p.size() >= 3 && is_windows_separator(p[2])) ? 3 : 2;
    }
    if (p.size() >= 2 && is_windows_separator(p[0]) && is_windows_separator(p[1])) {
        // \\?\C:\..., \\.\device\..., \\server\share\...
        std::size_t pos = 2;
        if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && is_windows_separator(p[3])) {
            pos = 4;
            if (p.size() >= pos + 2 && is_ascii_letter(p[pos]) && p[pos + 1] == ':') {
                return (p.size() > pos + 2 && is_windows_separator(p[pos + 2])) ? pos + 3 : pos + 2;
            }
        }
        // Server (or device) and share: two components.
        for (int parts = 0; parts < 2 && pos < p.size(); ++parts) {
            while (pos < p.size() && !is_windows_separator(p[pos])) ++pos;
            if (pos < p.size()) ++pos;
        }
        return pos;
    }
    if (!p.empty() && is_windows_separator(p[0])) return 1;
    return 0;
}

template <typename IsSeparator>
std::string parent_with_root(std::string_view p, std::size_t root, IsSeparator is_sep) {
    std::size_t end = p.size();
    while (end > root && is_sep(p[end - 1])) --end;  // trailing separators name no component
    if (end == root) return "";                      // a root, or nothing: no parent
    std::size_t cut = end;
    while (cut > root && !is_sep(p[cut - 1])) --cut;  // drop the last component
    while (cut > root && is_sep(p[cut - 1])) --cut;   // and the separators before it
    return std::string(p.substr(0, cut));
}

}  // namespace

std::string windows_parent_path(std::u16string_view path) {
    // Separators are ASCII, so the rule gives the same result on the UTF-8 form.
    const std::string p = utf16_to_utf8_lossy(path);
    return parent_with_root(p, windows_root_length(p), is_windows_separator);
}

std::string posix_parent_path(std::string_view path) {
    const std::size_t root = (!path.empty() && path[0] == '/') ? 1 : 0;
    return parent_with_root(path, root, [](char c) { return c == '/'; });
}

}  // namespace moravel
