#include "services/http_scope.h"

#include <algorithm>

#include "text.h"

#include <curl/curl.h>

#include <memory>

namespace moravel::services {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> get_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK) {
        curl_free(text);  // a failed conversion may still have given text
        return std::nullopt;
    }
    std::string result(text);
    curl_free(text);
    return result;
}

// An address taken apart by libcurl's own parser, the one that the request
// itself will use, so that what is checked is what is fetched.
struct Address {
    std::string scheme;
    std::string host;  // ASCII (punycode), lower case, no trailing dot
    long port = 0;     // explicit or the scheme's default
    bool has_userinfo = false;
    bool has_query_or_fragment = false;
    std::string path;        // as libcurl will send it
    std::string plain_path;  // as a lenient server may read it
    std::string request_url;
};

bool is_unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// What a server may decode before it resolves the path: unreserved
// characters, slashes and backslashes (read as slashes).
bool decoded_before_resolving(unsigned char c) { return is_unreserved(c) || c == '/' || c == '\\'; }

std::string decode_for_comparison(std::string_view path) {
    std::string out = percent_decode(path, decoded_before_resolving);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

void drop_last_segment(std::string& out) {
    const auto slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
}

// Removes "." and ".." segments the standard way.
std::string remove_dot_segments(std::string in) {
    std::string out;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.erase(0, 3);
        } else if (in.starts_with("./")) {
            in.erase(0, 2);
        } else if (in.starts_with("/./")) {
            in.erase(0, 2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../")) {
            in.erase(0, 3);
            drop_last_segment(out);
        } else if (in == "/..") {
            in = "/";
            drop_last_segment(out);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            const auto next = in.find('/', 1);
            const auto length = next == std::string::npos ? in.size() : next;
            out.append(in, 0, length);
            in.erase(0, length);
        }
    }
    return out;
}

std::optional<Address> parse_address(std::string_view text) {
    // A NUL would cut the text short of what the caller sees.
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    UrlHandle url(curl_url());
    if (!url) return std::nullopt;
    const std::string owned(text);
    if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return std::nullopt;

    Address address;
    auto scheme = get_part(url.get(), CURLUPART_SCHEME);
    if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
    address.scheme = *scheme;

    address.has_userinfo = get_part(url.get(), CURLUPART_USER) || get_part(url.get(), CURLUPART_PASSWORD) ||
                           get_part(url.get(), CURLUPART_OPTIONS);
    address.has_query_or_fragment = get_part(url.get(), CURLUPART_QUERY) || get_part(url.get(), CURLUPART_FRAGMENT);

    // International names compare in their ASCII form; a name that has none
    // (or that libcurl cannot convert) matches nothing.
    auto host = get_part(url.get(), CURLUPART_HOST, CURLU_PUNYCODE);
    if (!host) return std::nullopt;
    for (char& c : *host) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == '%') return std::nullopt;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (host->ends_with('.')) host->pop_back();
    if (host->empty() || host->ends_with('.')) return std::nullopt;
    address.host = *host;

    auto port = get_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!port) return std::nullopt;
    address.port = std::stol(*port);

    auto path = get_part(url.get(), CURLUPART_PATH);
    if (!path) return std::nullopt;
    address.path = *path;
    address.plain_path = remove_dot_segments(decode_for_comparison(*path));

    if (curl_url_set(url.get(), CURLUPART_HOST, address.host.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) {
        return std::nullopt;
    }
    auto request_url = get_part(url.get(), CURLUPART_URL);
    if (!request_url) return std::nullopt;
    address.request_url = *request_url;
    return address;
}

struct Pattern {
    Address base;
    bool below = false;  // ends in "/*": every path under base.path
};

std::optional<Pattern> parse_pattern(std::string_view text) {
    Pattern pattern;
    if (text.ends_with("/*")) {
        pattern.below = true;
        text.remove_suffix(1);
    }
    auto base = parse_address(text);
    // A pattern that says more than scheme, host, port and path is not one
    // this matcher understands, so it admits nothing.
    if (!base || base->has_userinfo || base->has_query_or_fragment) return std::nullopt;
    if (base->path.find('*') != std::string::npos) return std::nullopt;
    pattern.base = std::move(*base);
    return pattern;
}

enum class Reading { both, either };

// An allowed pattern needs both readings of the path inside it; a denied one
// catches the address when either reading lands inside.
bool matches(const Pattern& pattern, const Address& address, Reading reading) {
    const Address& base = pattern.base;
    if (address.has_userinfo || address.scheme != base.scheme || address.host != base.host ||
        address.port != base.port) {
        return false;
    }
    auto inside = [&](const std::string& path) {
        return pattern.below ? path.starts_with(base.path) : path == base.path;
    };
    return reading == Reading::both ? inside(address.path) && inside(address.plain_path)
                                    : inside(address.path) || inside(address.plain_path);
}

bool any_matches(const std::vector<nlohmann::json>& objects, const Address& address, Reading reading) {
    for (const auto& object : objects) {
        if (!object.is_object()) continue;
        const auto it = object.find("url");
        if (it == object.end() || !it->is_string()) continue;
        const auto pattern = parse_pattern(it->get_ref<const std::string&>());
        if (pattern && matches(*pattern, address, reading)) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> admit_url(const manifest::Scope& scope, std::string_view url) {
    const auto address = parse_address(url);
    if (!address || address->has_userinfo) return std::nullopt;
    if (!any_matches(scope.allow, *address, Reading::both) || any_matches(scope.deny, *address, Reading::either)) {
        return std::nullopt;
    }
    return address->request_url;
}

std::string url_refusal(std::string_view url) { return "url not allowed on the configured scope: " + std::string(url); }

}  // namespace moravel::services
