// Which addresses the page's HTTP requests may reach.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "manifest/permissions.h"

namespace moravel::services {

// Checks url against the scope's {"url": pattern} objects. A pattern is an
// absolute http(s) address; a final "/*" admits every path below it, else
// the path must be equal. Admitted are only addresses with the pattern's
// scheme, host (case-insensitive, a trailing dot ignored) and port (default
// or explicit), without user-info, whose path (after removing dot-segments,
// also percent-encoded ones) stays within the pattern's. Answers the address
// to request, with the host in canonical form and without a fragment, or
// std::nullopt when the url matches no allowed pattern or any denied one.
std::optional<std::string> admit_url(const manifest::Scope& scope, std::string_view url);

// The text with which a request outside the scope is refused.
std::string url_refusal(std::string_view url);

}  // namespace moravel::services
