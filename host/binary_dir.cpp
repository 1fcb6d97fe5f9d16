#include "binary_dir.h"

#include <cstdint>

namespace moravel {
namespace {

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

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

std::string utf16_to_utf8_lossy(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                const char32_t cp = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
                append_utf8(out, cp);
                ++i;
            } else {
                append_utf8(out, kReplacement);
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::string bytes_to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<std::uint8_t>(bytes[i]);
        std::size_t len = 0;
        char32_t cp = 0;
        if (b0 < 0x80) { len = 1; cp = b0; }
        else if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; cp = b0 & 0x1F; }
        else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; cp = b0 & 0x0F; }
        else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; cp = b0 & 0x07; }
        bool ok = len > 0 && i + len <= bytes.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<std::uint8_t>(bytes[i + k]);
            if ((b & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (b & 0x3F);
        }
        // Reject overlong forms, surrogates and values past U+10FFFF.
        if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                   (cp >= 0xD800 && cp <= 0xDFFF))) {
            ok = false;
        }
        if (ok) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            append_utf8(out, kReplacement);
            ++i;
        }
    }
    return out;
}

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
