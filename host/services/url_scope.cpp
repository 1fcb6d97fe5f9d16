/*
 * Decides from the text alone whether a URL may be opened and whether a link belongs outside the
 * web view. Both decisions go through canonical_url first, so text it refuses is neither allowed
 * nor external. Patterns and prefixes therefore meet a lower-case scheme, and no state is kept
 * between calls.
 */
#include "services/url_scope.h"

#include "shell/glob.h"

#include "manifest/permissions.h"
#include "text.h"

namespace moravel::services {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Entries that are no object or have no text under "url" are skipped, so an empty list matches
// nothing.
bool matches_any(const std::vector<nlohmann::json>& objects, std::string_view url) {
    for (const auto& object : objects) {
        if (!object.is_object()) continue;
        auto pattern = object.find("url");
        if (pattern == object.end() || !pattern->is_string()) continue;
        if (shell::glob_match(pattern->get_ref<const std::string&>(), url)) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> canonical_url(std::string_view url) {
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    }
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
    std::string out;
    out.reserve(url.size());
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        out.push_back(ascii_lower(c));
    }
    out.append(url.substr(colon));
    return out;
}

std::optional<std::string> allowed_url(std::string_view url, const manifest::Scope& scope) {
    auto canonical = canonical_url(url);
    if (!canonical) return std::nullopt;
    // A denied pattern wins over an allowed one. The caller gets back the very text that was
    // matched, not its own spelling.
    if (!matches_any(scope.allow, *canonical) || matches_any(scope.deny, *canonical)) return std::nullopt;
    return canonical;
}

bool is_external_address(std::string_view url) {
    const auto canonical = canonical_url(url);
    if (!canonical) return false;
    const std::string_view u = *canonical;
    return u.starts_with("http://") || u.starts_with("https://") || u.starts_with("mailto:") || u.starts_with("tel:");
}

bool opens_externally(std::string_view url, bool new_window, bool ctrl_or_shift) {
    return (new_window || ctrl_or_shift) && is_external_address(url);
}

}  // namespace moravel::services
