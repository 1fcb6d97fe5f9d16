// URLs against {"url": pattern} scope objects, and which links leave the
// window for the default handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace moravel::manifest {
struct Scope;
}

namespace moravel::services {

// The URL as patterns see it, its scheme lower-cased (schemes ignore case).
// None when the text is no URL: no valid scheme before a ":", or a space or
// control character anywhere, which a browser would strip or reinterpret.
std::optional<std::string> canonical_url(std::string_view url);

// The URL to open when it matches an allowed pattern and no denied one.
std::optional<std::string> allowed_url(std::string_view url, const manifest::Scope& scope);

// A web, mail or telephone address: the links that open outside the window.
bool is_external_address(std::string_view url);

// Whether a link navigation goes to the default handler instead of the web
// view: an external address opened in a new window (target "_blank") or
// clicked with ctrl or shift.
bool opens_externally(std::string_view url, bool new_window, bool ctrl_or_shift);

}  // namespace moravel::services
