/*
 * Table-driven tests for the checks that decide which addresses may be handed on outside the
 * application. The glob matcher is tested by itself first, then the lookup that runs an address
 * against a scope's allow and deny patterns, and last the rule for links that leave the window.
 * The lookup returns the address to open, with its scheme in lower case, or an empty optional for
 * a refusal. The tests share one constant scope and otherwise build their own, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include "manifest/permissions.h"
#include "services/url_scope.h"
#include "shell/glob.h"

using moravel::manifest::Scope;
using namespace moravel::services;

namespace {

// Wraps each pattern in a JSON object under the key "url", so "tel:*" becomes {"url": "tel:*"}.
// With no second argument the deny list stays empty.
Scope url_scope(std::initializer_list<const char*> allow, std::initializer_list<const char*> deny = {}) {
    Scope scope;
    for (const char* p : allow) scope.allow.push_back({{"url", p}});
    for (const char* p : deny) scope.deny.push_back({{"url", p}});
    return scope;
}

// The opener's global scope as the application grants it.
const Scope& opener_scope() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The web patterns include "//" while "mailto:*" and "tel:*" stop at the colon, which
    // is why "https:/evil.example" is refused below.
    static const Scope scope = url_scope({"mailto:*", "tel:*", "http://*", "https://*"});
    return scope;
}

}  // namespace

TEST(UrlScope, GlobMatchesTheWholeTextWithStarAsAnyRun) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    // A star may match nothing and also crosses slashes, but both ends are anchored: "a*b" takes
    // "a/x/y/b" and fails on "a/x/y/bc" because the final "c" is left over.
    for (const auto& c : std::initializer_list<Case>{
             {"*", "", true},
             {"*", "any/thing:at all", true},
             {"", "", true},
             {"", "a", false},
             {"abc", "abc", true},
             {"abc", "abcd", false},
             {"abc", "ab", false},
             {"a*b", "ab", true},
             {"a*b", "a/x/y/b", true},
             {"a*b", "a/x/y/bc", false},
             {"a*b*c", "abxbxc", true},
             {"a*b*c", "acb", false},
             {"a**b", "ab", true},
             {"*.txt", "a.txt.bak", false},
             {"https://*", "https://", true},
             {"https://*", "http://x", false},
             {"https://*", "xhttps://x", false},
             {"https://*/v", "https://a/b/v", true},
             {"a?c", "abc", false},  // "?" is an ordinary character
             {"a?c", "a?c", true},
         }) {
        EXPECT_EQ(moravel::shell::glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
    }
}

TEST(UrlScope, OpenerScopeAdmitsWebMailAndTelephoneAddressesOnly) {
    struct Case {
        std::string url;
        std::optional<std::string> opened;  // none: refused
    };
    const std::vector<Case> cases{
        {"https://moravel.app/", "https://moravel.app/"},
        {"http://localhost:8080/a?b=c#d", "http://localhost:8080/a?b=c#d"},
        {"mailto:someone@example.com?subject=Hi%20there", "mailto:someone@example.com?subject=Hi%20there"},
        {"tel:+1-555-0100", "tel:+1-555-0100"},
        // Schemes ignore case; what opens carries the lower-case one.
        {"HTTPS://Example.COM/Path", "https://Example.COM/Path"},
        {"MailTo:x@y.z", "mailto:x@y.z"},
        // Look-alikes without the real scheme or its "//".
        {"https:evil.example", std::nullopt},
        {"https:/evil.example", std::nullopt},
        {"javascript:alert(1)//https://", std::nullopt},
        {"javascript://https://x/%0aalert(1)", std::nullopt},
        {"xhttps://a", std::nullopt},
        {"1https://a", std::nullopt},
        {"ht tps://a", std::nullopt},
        {"https%3A//a", std::nullopt},
        {"//example.com", std::nullopt},
        {"example.com", std::nullopt},
        {"", std::nullopt},
        // Other schemes.
        {"file:///etc/passwd", std::nullopt},
        {"ftp://example.com/", std::nullopt},
        {"data:text/html,hi", std::nullopt},
        {"smb://host/share", std::nullopt},
        // Spaces and control characters, which a browser strips or reads anew.
        {" https://example.com", std::nullopt},
        {"https://example.com ", std::nullopt},
        {"https://exa mple.com", std::nullopt},
        {"https://example.com/\n", std::nullopt},
        {"\thttps://example.com", std::nullopt},
        {std::string("https://example.com/\0x", 22), std::nullopt},
        {"https://example.com/\x7f", std::nullopt},
        {"java\nscript:alert(1)", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(allowed_url(c.url, opener_scope()), c.opened) << c.url;
    }
}

TEST(UrlScope, DenyWinsAndObjectsWithoutAUrlAreIgnored) {
    Scope scope = url_scope({"https://*"}, {"https://blocked.example/*"});
    // Under the key "path" the pattern "**" must not count; if it did, it would admit
    // "/etc/passwd" below.
    scope.allow.push_back({{"path", "**"}});
    // A bare string instead of an object. Its pattern is already allowed above, so this shows that
    // such an entry does not upset the lookup.
    scope.allow.push_back(nlohmann::json("https://*"));
    EXPECT_EQ(allowed_url("https://ok.example/x", scope), "https://ok.example/x");
    EXPECT_EQ(allowed_url("https://blocked.example/x", scope), std::nullopt);
    // Deny patterns must hold whatever the case of the scheme.
    EXPECT_EQ(allowed_url("HTTPS://blocked.example/x", scope), std::nullopt);
    EXPECT_EQ(allowed_url("/etc/passwd", scope), std::nullopt);
    // An empty scope admits nothing, so access has to be granted explicitly.
    EXPECT_EQ(allowed_url("https://ok.example/x", Scope{}), std::nullopt);
}

TEST(UrlScope, LinksLeaveTheWindowOnlyForExternalAddressesInANewWindowOrWithCtrlOrShift) {
    struct Case {
        const char* url;
        bool new_window;
        bool ctrl_or_shift;
        bool external;
    };
    // Both conditions are needed: a web, mail or telephone scheme, and a new window or a held key.
    // The same https address stays inside when both flags are false, and "file:" stays inside even
    // when both are true.
    for (const auto& c : std::initializer_list<Case>{
             {"https://moravel.app/", true, false, true},
             {"https://moravel.app/", false, true, true},
             {"https://moravel.app/", true, true, true},
             {"https://moravel.app/", false, false, false},
             {"http://example.com", true, false, true},
             {"mailto:a@b.c", false, true, true},
             {"tel:123", true, false, true},
             {"HTTPS://example.com", true, false, true},
             {"moravel://localhost/settings", true, true, false},
             {"file:///etc/passwd", true, true, false},
             {"ftp://example.com", true, false, false},
             {"javascript:alert(1)", false, true, false},
             {"about:blank", true, false, false},
         }) {
        // The flags are printed too, because one address appears in several rows.
        EXPECT_EQ(opens_externally(c.url, c.new_window, c.ctrl_or_shift), c.external)
            << c.url << " new_window=" << c.new_window << " ctrl_or_shift=" << c.ctrl_or_shift;
    }
}
