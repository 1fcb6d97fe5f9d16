/*
 * Checks which web addresses a URL scope admits and in what form they are requested. admit_url
 * takes a scope and an address and returns the normalised address, or nothing when it refuses. The
 * tests compare the whole returned text, since the address that was checked has to be the one
 * requested. url_scope builds scopes from pattern strings and expect_cases runs a table against
 * one scope. One test switches the process's character set, which host name conversion depends on,
 * and restores it at its end.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "manifest/manifest.h"
#include "services/http_scope.h"

using moravel::manifest::Scope;
using moravel::services::admit_url;

namespace {

// Wraps each pattern in an object under the key "url". Entries of any other shape have to be built
// by hand, as the test for unusable patterns does.
Scope url_scope(std::vector<std::string> allow, std::vector<std::string> deny = {}) {
    Scope scope;
    for (auto& pattern : allow) scope.allow.push_back({{"url", pattern}});
    for (auto& pattern : deny) scope.deny.push_back({{"url", pattern}});
    return scope;
}

struct Case {
    const char* url;
    std::optional<std::string> admitted;  // the address requested, or refused
};

void expect_cases(const Scope& scope, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(admit_url(scope, c.url), c.admitted) << c.url;
    }
}

}  // namespace

TEST(HttpScope, TheServiceBaseUrlAdmitsOnlyItsOwnHostOverHttps) {
    // The table below spells the host out, so it has to change together with kServiceBaseUrl.
    const auto scope = url_scope({std::string(moravel::manifest::kServiceBaseUrl) + "/*"});
    const std::string version = "https://api.moravel.app/version";
    // Host case, one trailing dot, an escape in the host, the fragment and dot segments are
    // normalised away, so those rows return version. An explicit port 443 is admitted and kept; as
    // the pattern names no port, 80 and 8443 are refused. User info is refused even in front of
    // the right host. With "#@" or "?@" the host has already ended at "#" or "?", so it is
    // evil.com and the allowed name is mere fragment or query text.
    expect_cases(
        scope,
        {
            {"https://api.moravel.app/version", version},
            {"https://API.MORAVEL.APP/version", version},
            {"HTTPS://Api.Moravel.App/version", version},
            {"https://api.moravel.app./version", version},  // the fully qualified form
            {"https://api.moravel.app:443/version", "https://api.moravel.app:443/version"},
            {"https://api%2Emoravel.app/version", version},     // libcurl decodes the host itself
            {"https://api.moravel.app/version#part", version},  // a fragment is never sent
            {"https://api.moravel.app/version?a=1&b=2", "https://api.moravel.app/version?a=1&b=2"},
            {"https://api.moravel.app/a/../version", version},        // stays inside
            {"https://api.moravel.app/../../version", version},       // cannot climb above the root
            {"https://api.moravel.app", "https://api.moravel.app/"},  // requests "/", which lies under "/*"
            {"https://api.moravel.app/", "https://api.moravel.app/"},

            {"https://api.moravel.app.evil.com/x", std::nullopt},
            {"https://evil.api.moravel.app/x", std::nullopt},
            {"https://moravel.app/x", std::nullopt},
            {"https://api.moravel.app@evil.com/x", std::nullopt},
            {"https://api.moravel.app\\@evil.com/x", std::nullopt},
            {"https://evil.com#@api.moravel.app/", std::nullopt},
            {"https://evil.com?@api.moravel.app/", std::nullopt},
            {"https://evil.com/https://api.moravel.app/x", std::nullopt},
            {"https://user:pw@api.moravel.app/x", std::nullopt},
            {"https://user@api.moravel.app/x", std::nullopt},
            {"https://:pw@api.moravel.app/x", std::nullopt},
            {"http://api.moravel.app/x", std::nullopt},
            {"ftp://api.moravel.app/x", std::nullopt},
            {"wss://api.moravel.app/x", std::nullopt},
            {"https://api.moravel.app:8443/x", std::nullopt},
            {"https://api.moravel.app:80/x", std::nullopt},
            {"https://api.moravel.app../x", std::nullopt},
            {"https://www.google-analytics.com/mp/collect?measurement_id=G-ABCDEFGHIJ&api_secret=abc", std::nullopt},
            {"https://1.2.3.4/x", std::nullopt},
            {"https://[::1]/x", std::nullopt},
            {"api.moravel.app/version", std::nullopt},  // no scheme is guessed
            {"//api.moravel.app/version", std::nullopt},
            {"/version", std::nullopt},
            {" https://api.moravel.app/version", std::nullopt},
            {"https://api.moravel.app/ver sion", std::nullopt},
            {"https://api.moravel.app/x\n", std::nullopt},
            {"", std::nullopt},
            {"not a url", std::nullopt},
        });
    // A NUL must not hide what follows it.
    EXPECT_EQ(admit_url(scope, std::string_view("https://api.moravel.app/x\0@evil.com", 34)), std::nullopt);
}

TEST(HttpScope, APathPatternCannotBeLeftThroughDotSegmentsInAnySpelling) {
    const auto scope = url_scope({"https://api.moravel.app/v1/*"});
    // A path has to lie under /v1/ both as written and once decoded. "/v1/%2e%2e/admin" decodes to
    // /admin and is refused, while "/v1/a/%2e%2e/c" decodes to /v1/c and is admitted with its
    // escapes unchanged. The other way round, "/%76%31/x" decodes to /v1/x but is not under /v1/
    // as written. Encoded slashes and backslashes count as separators when decoded, so
    // "..%2fadmin" and "..%5cadmin" climb too.
    expect_cases(scope,
                 {
                     {"https://api.moravel.app/v1/version", "https://api.moravel.app/v1/version"},
                     {"https://api.moravel.app/v1/a/b/../c", "https://api.moravel.app/v1/a/c"},
                     {"https://api.moravel.app/v1/a/%2e%2e/c", "https://api.moravel.app/v1/a/%2e%2e/c"},
                     {"https://api.moravel.app/v1/", "https://api.moravel.app/v1/"},

                     {"https://api.moravel.app/v1", std::nullopt},  // "/*" admits what lies below the folder only
                     {"https://api.moravel.app/v10/x", std::nullopt},
                     {"https://api.moravel.app/v2/x", std::nullopt},
                     {"https://api.moravel.app/v1/../admin", std::nullopt},
                     {"https://api.moravel.app/v1/%2e%2e/admin", std::nullopt},
                     {"https://api.moravel.app/v1/%2E%2E/admin", std::nullopt},
                     {"https://api.moravel.app/v1/.%2e/admin", std::nullopt},
                     {"https://api.moravel.app/v1/%2e./admin", std::nullopt},
                     {"https://api.moravel.app/v1/..%2fadmin", std::nullopt},
                     {"https://api.moravel.app/v1/..%2Fadmin", std::nullopt},
                     {"https://api.moravel.app/v1/..%5cadmin", std::nullopt},
                     {"https://api.moravel.app/v1/..\\admin", std::nullopt},
                     {"https://api.moravel.app/v1\\..\\admin", std::nullopt},
                     {"https://api.moravel.app/v1%2f../admin", std::nullopt},
                     {"https://api.moravel.app/v1%2fx", std::nullopt},    // one segment "v1/x" to a strict server
                     {"https://api.moravel.app/%76%31/x", std::nullopt},  // an encoded prefix is not the prefix
                 });
}

TEST(HttpScope, PatternsMatchExactPathsPortsAndInternationalHosts) {
    expect_cases(url_scope({"https://api.moravel.app/version"}),
                 {
                     {"https://api.moravel.app/version", "https://api.moravel.app/version"},
                     {"https://api.moravel.app/version?x=1", "https://api.moravel.app/version?x=1"},
                     {"https://api.moravel.app/version/", std::nullopt},
                     {"https://api.moravel.app/version/x", std::nullopt},
                     {"https://api.moravel.app/versions", std::nullopt},
                 });
    // Scheme, host and port must all agree. An address without a port means 80 for http, not the
    // pattern's 8080, and "localhost" is not looked up to see that it is the same machine.
    expect_cases(url_scope({"http://127.0.0.1:8080/*"}), {
                                                             {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
                                                             {"http://127.0.0.1/x", std::nullopt},
                                                             {"http://127.0.0.1:80/x", std::nullopt},
                                                             {"http://localhost:8080/x", std::nullopt},
                                                             {"https://127.0.0.1:8080/x", std::nullopt},
                                                         });
}

TEST(HttpScope, InternationalHostsCompareInTheirAsciiFormOrNotAtAll) {
    // libcurl converts names by the process's character set; the shell runs
    // in the user's, as a rule UTF-8.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    // The old setting is copied into a string because a later setlocale call may overwrite the
    // text it returned. If this character set is not installed, the call returns null and changes
    // nothing, so leaving the test here needs no restore.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    // Pattern and request are both converted, so a pattern written with "ü" also admits the xn--
    // spelling. The returned address carries the ASCII form whichever spelling came in.
    expect_cases(url_scope({"https://bücher.example/*"}),
                 {
                     {"https://bücher.example/x", "https://xn--bcher-kva.example/x"},
                     {"https://BÜCHER.example/x", "https://xn--bcher-kva.example/x"},
                     {"https://xn--bcher-kva.example/x", "https://xn--bcher-kva.example/x"},
                     {"https://bucher.example/x", std::nullopt},
                 });
    // A look-alike that maps onto the allowed name is requested under that
    // name, so it reaches nothing else.
    expect_cases(url_scope({"https://api.moravel.app/*"}),
                 {
                     {"https://ａpi.moravel.app/x", "https://api.moravel.app/x"},
                     {"https://аpi.moravel.app/x", std::nullopt},  // Cyrillic a: another name
                 });
    // Where names cannot be converted, they are refused.
    std::setlocale(LC_CTYPE, "C");
    // The second pattern is already ASCII, so the refusals come from the request's own name
    // failing to convert. The xn-- request needs no conversion and still passes.
    expect_cases(url_scope({"https://api.moravel.app/*", "https://xn--bcher-kva.example/*"}),
                 {
                     {"https://ａpi.moravel.app/x", std::nullopt},
                     {"https://bücher.example/x", std::nullopt},
                     {"https://xn--bcher-kva.example/x", "https://xn--bcher-kva.example/x"},
                 });
    // The character set belongs to the whole process, so tests that run later would otherwise
    // inherit "C". The checks above are EXPECTs, which do not return early, so a failed row still
    // reaches this line.
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(HttpScope, DenyWinsAndUnusablePatternsAdmitNothing) {
    // Deny applies if either reading of the path matches, where allow needs both: "/%70rivate/key"
    // is not under /private/ as written, but decodes to it and is refused. Dot segments are
    // removed first, so "/x/../private/key" is caught as well.
    expect_cases(url_scope({"https://api.moravel.app/*"}, {"https://api.moravel.app/private/*"}),
                 {
                     {"https://api.moravel.app/version", "https://api.moravel.app/version"},
                     {"https://api.moravel.app/private/key", std::nullopt},
                     {"https://api.moravel.app/x/../private/key", std::nullopt},
                     {"https://api.moravel.app/%70rivate/key", std::nullopt},  // a decoding server reads /private
                 });
    EXPECT_EQ(admit_url(url_scope({"https://api.moravel.app/*"}, {"https://api.moravel.app/*"}),
                        "https://api.moravel.app/version"),
              std::nullopt);
    // Global wildcards, user-info, queries and other keys are not patterns
    // this matcher admits anything for.
    for (const char* pattern : {"https://*", "https://*.moravel.app/*", "*", "https://u@api.moravel.app/*",
                                "https://api.moravel.app/*?x", "api.moravel.app/*", ""}) {
        // Each pattern is the only one in its scope, so an admission could come from nowhere else.
        EXPECT_EQ(admit_url(url_scope({pattern}), "https://api.moravel.app/version"), std::nullopt) << pattern;
    }
    Scope odd;
    // A bare string, the right pattern under the wrong key, and a number under the right key. The
    // first two carry text that would admit the address below if the shape of the entry were not
    // checked.
    odd.allow = {nlohmann::json("https://api.moravel.app/*"), nlohmann::json{{"path", "https://api.moravel.app/*"}},
                 nlohmann::json{{"url", 1}}};
    EXPECT_EQ(admit_url(odd, "https://api.moravel.app/version"), std::nullopt);
    EXPECT_EQ(admit_url(Scope{}, "https://api.moravel.app/version"), std::nullopt);
}

TEST(HttpScope, RefusalText) {
    // The message repeats the address as given after a fixed text. url_refusal receives no scope,
    // so it only words a refusal that admit_url has already decided.
    EXPECT_EQ(moravel::services::url_refusal("https://www.google-analytics.com/mp/collect"),
              "url not allowed on the configured scope: https://www.google-analytics.com/mp/collect");
}
