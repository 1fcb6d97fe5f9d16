/*
 * Checks the permission set that the manifest builds, and the decision check_operation makes from
 * it for a command and a caller. Most tests read one shared set, comparing its granted entries,
 * numbered scopes, global scopes and catalogues with literal lists, so a change to the grant has
 * to be repeated here. The others ask for decisions: a refusal text, or the scope collected from
 * the entries that match the caller. The last test builds a small set of its own to try patterns
 * and deny lists that the real grant does not contain.
 */
#include <gtest/gtest.h>

#include <set>

#include "manifest/manifest.h"
#include "manifest/permissions.h"

using moravel::manifest::CallerInfo;
using moravel::manifest::check_operation;
using moravel::manifest::PermissionSet;
using nlohmann::json;

namespace {

// The set is built on the first call and shared by the tests after that. It is handed out as
// const, so no test can change what another one sees, and references into it stay valid for the
// whole run.
const PermissionSet& permissions() {
    static const auto set = moravel::manifest::build_permission_set();
    return set;
}

// The caller the grant is meant for: window label "main", an empty webview label, and local
// content.
const CallerInfo kMain{"main", {}, true};

json path(const char* p) { return json{{"path", p}}; }
json url(const std::string& u) { return json{{"url", u}}; }
// Values are compared as whole JSON objects, so an entry with an extra or missing key fails even
// when the name is right.
json program(const char* name) { return json{{"args", true}, {"name", name}, {"sidecar", true}}; }

// Returns the allow list the main window gets for a command. The expectations here do not stop the
// test, so a refused command is reported and its list is still returned for the caller to compare.
std::vector<json> allowed_for(const std::string& command) {
    auto check = check_operation(permissions(), command, kMain);
    EXPECT_FALSE(check.refusal) << command;
    EXPECT_TRUE(check.scope.deny.empty()) << command;
    return check.scope.allow;
}

}  // namespace

// Which operations exist at all is the services' and the catalogues' business
// (test_operation_tables.cpp: every granted operation is served or declared
// unbuilt); here, that each is a service's and that what the page uses is in.
TEST(Permissions, EveryGrantedOperationIsAServicesAndWhatThePageUsesIsIn) {
    const auto& set = permissions();
    EXPECT_TRUE(set.denied.empty());
    std::set<std::string> services;
    for (const auto& catalogue : set.catalogues) services.insert(catalogue.name);
    for (const auto& [command, entries] : set.granted) {
        const auto bar = command.find('|');
        // Must be an ASSERT: without a bar, substr below would take the whole command as the
        // service name and report a misleading failure.
        ASSERT_NE(bar, std::string::npos) << command;
        EXPECT_TRUE(services.contains(command.substr(0, bar))) << command << " belongs to no catalogue";
        // A command listed with no entries would look granted by name, yet nothing in it could
        // match a caller.
        EXPECT_FALSE(entries.empty()) << command;
    }
    for (const char* named : {"app|name",
                              "app|version",
                              "app|identifier",
                              "app|shell_version",
                              "app|bundle_type",
                              "dialog|message",
                              "dialog|ask",
                              "dialog|confirm",
                              "dialog|open",
                              "dialog|save",
                              "fs|exists",
                              "fs|mkdir",
                              "fs|read_text_file",
                              "fs|write_text_file",
                              "fs|stat",
                              "fs|rename",
                              "fs|remove",
                              "fs|read_dir",
                              "fs|read_file",
                              "fs|read_text_file_lines",
                              "fs|read_text_file_lines_next",
                              "fs|scope-app",
                              "fs|scope-app-recursive",
                              "http|fetch",
                              "http|fetch_send",
                              "http|fetch_read_body",
                              "http|fetch_cancel",
                              "opener|open_url",
                              "opener|reveal_item_in_dir",
                              "path|basename",
                              "path|dirname",
                              "path|extname",
                              "path|is_absolute",
                              "path|join",
                              "path|normalize",
                              "path|resolve",
                              "path|resolve_directory",
                              "resources|close",
                              "process|execute",
                              "process|spawn",
                              "process|kill",
                              "process|open",
                              "event|listen",
                              "event|unlisten",
                              "event|emit",
                              "event|emit_to",
                              "window|set_title"}) {
        // This checks one direction only: these names must be granted, but further grants, such as
        // process|check, do not fail here.
        EXPECT_TRUE(set.granted.contains(named)) << named;
    }
}

TEST(Permissions, EveryEntryIsForTheMainWindowAndLocalContent) {
    std::vector<std::string> doubled;
    for (const auto& [command, entries] : permissions().granted) {
        if (entries.size() > 1) doubled.push_back(command);
        int scoped = 0;
        for (const auto& entry : entries) {
            // The whole list is compared, so an additional window pattern beside "main" fails as
            // well as a different one.
            EXPECT_EQ(entry.windows, std::vector<std::string>{"main"}) << command;
            EXPECT_TRUE(entry.webviews.empty()) << command;
            EXPECT_TRUE(entry.local) << command;
            if (entry.scope) ++scoped;
        }
        // Where a command has two entries, exactly one carries a scope. Two scoped entries would
        // merge their allow lists for a caller matching both, and none would leave the command
        // without paths of its own.
        if (entries.size() > 1) {
            EXPECT_EQ(scoped, 1) << command;
        }
    }
    // The comparison is of sequences, so it also relies on the granted commands being walked in
    // this order.
    EXPECT_EQ(doubled, (std::vector<std::string>{"fs|exists", "fs|mkdir", "fs|read_text_file"}));
}

TEST(Permissions, TheScopesInTheOrderTheGrantWasComposed) {
    const auto& set = permissions();
    const json app_data = path("$APPDATA/**");
    const json base = url(std::string(moravel::manifest::kServiceBaseUrl) + "/*");
    const std::vector<json> tools = {program("binaries/rclone"), program("binaries/restic")};
    // Scope number, then the command that owns it and its allow list in order. The numbers are
    // what the granted entries refer to, so inserting a scope in the middle shifts those after it
    // and this table has to follow.
    const std::map<int, std::pair<std::string, std::vector<json>>> expected = {
        {1, {"fs|exists", {app_data, path("$CACHE/restic")}}},
        {2, {"fs|mkdir", {app_data}}},
        {3, {"fs|read_text_file", {app_data}}},
        {4, {"fs|write_text_file", {app_data}}},
        {5, {"fs|stat", {app_data}}},
        {6, {"fs|rename", {app_data}}},
        {7, {"fs|remove", {app_data, path("$CACHE/restic"), path("$CACHE/restic/**")}}},
        {8, {"http|fetch", {base}}},
        {9, {"http|fetch_cancel", {base}}},
        {10, {"http|fetch_read_body", {base}}},
        {11, {"http|fetch_send", {base}}},
        {12, {"process|execute", tools}},
        {13, {"process|spawn", tools}},
        {14, {"process|check", tools}},
    };
    // Equal sizes here, together with the lookup of each expected number further down, leave no
    // room for a scope that the table does not know.
    ASSERT_EQ(set.scopes.size(), expected.size());
    std::set<int> used;
    for (const auto& [command, entries] : set.granted)
        for (const auto& entry : entries)
            if (entry.scope) {
                // insert reports false in its second member when the number was already there,
                // which means that two entries share a scope. One command's paths would then
                // change along with another's.
                EXPECT_TRUE(used.insert(*entry.scope).second) << "scope " << *entry.scope << " used twice";
                // Guards the at() on the next line, which would throw for an unknown number.
                ASSERT_TRUE(expected.contains(*entry.scope)) << command;
                EXPECT_EQ(expected.at(*entry.scope).first, command);
            }
    // Each used number is known to be in the table, so equal counts mean that no scope is left
    // without an entry pointing to it.
    EXPECT_EQ(used.size(), expected.size());
    for (const auto& [number, want] : expected) {
        ASSERT_TRUE(set.scopes.contains(number)) << number;
        // The allow lists are vectors, so order counts: rclone has to come before restic.
        EXPECT_EQ(set.scopes.at(number).allow, want.second) << number;
        EXPECT_TRUE(set.scopes.at(number).deny.empty()) << number;
    }
    // The program objects keep their keys in this order when written out.
    EXPECT_EQ(set.scopes.at(12).allow[0].dump(), R"({"args":true,"name":"binaries/rclone","sidecar":true})");
}

TEST(Permissions, GlobalScopesForFilesAndOpener) {
    const auto& globals = permissions().global_scopes;
    std::set<std::string> services;
    for (const auto& [service, scope] : globals) services.insert(service);
    // Stops the test if either service is missing, since the at() calls below would throw.
    ASSERT_EQ(services, (std::set<std::string>{"fs", "opener"}));
    // The fs entry exists but is empty, so it adds no path to any fs command: what such a command
    // reaches comes from its own scoped entries alone.
    EXPECT_TRUE(globals.at("fs").allow.empty());
    EXPECT_TRUE(globals.at("fs").deny.empty());
    // These four patterns are all that the opener commands receive, as none of them has a numbered
    // scope.
    EXPECT_EQ(globals.at("opener").allow,
              (std::vector<json>{url("mailto:*"), url("tel:*"), url("http://*"), url("https://*")}));
    EXPECT_TRUE(globals.at("opener").deny.empty());
}

TEST(Permissions, CataloguesOfTheShellAndEachServiceWhoseDefaultsNameRealOperations) {
    const auto& set = permissions();
    std::vector<std::string> names;
    for (const auto& catalogue : set.catalogues) names.push_back(catalogue.name);
    // Compared as a vector, so the order of the catalogues is fixed along with their names.
    EXPECT_EQ(names,
              (std::vector<std::string>{"core", "app", "event", "image", "menu", "path", "resources", "tray", "webview",
                                        "window", "dialog", "fs", "http", "opener", "process", "mounts"}));
    std::set<std::string> from_defaults;
    for (const auto& catalogue : set.catalogues) {
        // Without a "default" permission the at() further down would throw, so the test stops here
        // and names the catalogue.
        ASSERT_TRUE(catalogue.permissions.contains("default")) << catalogue.name;
        for (const auto& [name, operations] : catalogue.permissions)
            for (const auto& op : operations)
                if (op != "process|write") {  // offered, never granted
                    EXPECT_TRUE(set.granted.contains(op)) << catalogue.name << ":" << name << " -> " << op;
                }
        // Defaults of all catalogues are pooled in one set, so an operation named by several of
        // them counts once.
        for (const auto& op : catalogue.permissions.at("default")) from_defaults.insert(op);
    }
    // What the defaults leave out is exactly what was granted one by one.
    std::set<std::string> by_hand;
    // What remains after taking the defaults away. Adding an operation to a default moves it out
    // of this list, and granting a new one by hand adds it, so either change shows up here.
    for (const auto& [command, entries] : set.granted)
        if (!from_defaults.contains(command)) by_hand.insert(command);
    EXPECT_EQ(by_hand, (std::set<std::string>{"fs|write_text_file", "fs|stat", "fs|rename", "fs|remove",
                                              "process|execute", "process|spawn", "process|kill", "process|check"}));
}

TEST(Permissions, OtherWindowsAndRemoteContentAreRefusedEverything) {
    // Each caller misses in its own way: remote content in the right window, another or empty
    // label, different case, a longer label with the same start, and a webview called "main"
    // inside another window. The last one fails because the entries name windows and no webviews.
    const std::vector<CallerInfo> strangers = {{"main", {}, false}, {"other", {}, true}, {"", {}, true},
                                               {"Main", {}, true},  {"main2", {}, true}, {"other", "main", true}};
    for (const auto& [command, entries] : permissions().granted) {
        // The main window is asked first, so that the refusals below are known to come from the
        // caller and not from the command.
        EXPECT_FALSE(check_operation(permissions(), command, kMain).refusal) << command;
        for (const auto& caller : strangers) {
            const auto check = check_operation(permissions(), command, caller);
            EXPECT_EQ(check.refusal, "Command " + command + " not allowed by ACL")
                << command << " from " << caller.window_label << (caller.local ? "" : " (remote)");
            // A refused caller must not learn or use any scope, even for commands that have one.
            EXPECT_TRUE(check.scope.allow.empty());
        }
    }
}

TEST(Permissions, OperationsOutsideTheGrantAreRefusedByName) {
    // Near misses of real names: another case, a trailing space, one half missing, no bar at all.
    // Names are matched exactly, with no trimming or folding. The name process|write appears in a
    // catalogue but was not granted, so being offered is not enough.
    for (const std::string command : {"process|write", "fs|write_file", "fs|copy_file", "http|fetch_all",
                                      "get_binary_dir", "fs|", "|exists", "", "FS|exists", "fs|exists ", "nosuch|op"}) {
        const auto check = check_operation(permissions(), command, kMain);
        // The name is repeated as it was given, so for the empty command the text has two spaces
        // in a row: "Command  not allowed by ACL".
        EXPECT_EQ(check.refusal, "Command " + command + " not allowed by ACL");
        EXPECT_TRUE(check.scope.allow.empty()) << command;
    }
    EXPECT_FALSE(permissions().granted.contains("get_binary_dir"));
}

TEST(Permissions, ScopeIsTheUnionOfTheKeptEntriesAndTheServicesGlobalScope) {
    const json base = url(std::string(moravel::manifest::kServiceBaseUrl) + "/*");
    const std::vector<json> tools = {program("binaries/rclone"), program("binaries/restic")};
    // In the real grant a command takes its list from one side only: fs, http and process commands
    // from their own scopes, opener commands from the global one. An empty list with no refusal
    // means the command may be called but brings no allowed entries with it.
    const std::vector<std::pair<std::string, std::vector<json>>> cases = {
        {"fs|exists", {path("$APPDATA/**"), path("$CACHE/restic")}},
        {"fs|mkdir", {path("$APPDATA/**")}},
        {"fs|remove", {path("$APPDATA/**"), path("$CACHE/restic"), path("$CACHE/restic/**")}},
        {"fs|read_dir", {}},  // granted without a scope: reaches no path
        {"fs|scope-app", {}},
        {"http|fetch", {base}},
        {"http|fetch_send", {base}},
        {"http|fetch_read_body", {base}},
        {"http|fetch_cancel", {base}},
        {"process|execute", tools},
        {"process|spawn", tools},
        {"process|check", tools},
        {"process|kill", {}},
        {"opener|open_url", {url("mailto:*"), url("tel:*"), url("http://*"), url("https://*")}},
        {"opener|reveal_item_in_dir", {url("mailto:*"), url("tel:*"), url("http://*"), url("https://*")}},
        {"dialog|open", {}},
        {"window|set_title", {}},
    };
    for (const auto& [command, want] : cases) EXPECT_EQ(allowed_for(command), want) << command;
}

// Uses a hand-made set, because the real grant has no wildcards, webview patterns, remote entries
// or deny lists. An entry matches when its local flag equals the caller's and either a window
// pattern or a webview pattern fits.
TEST(Permissions, WindowAndWebviewPatternsAreGlobs) {
    using moravel::manifest::GrantEntry;
    PermissionSet set;
    // The first list is allow, the second deny. Only this scope denies anything, so "/a/secret" in
    // a result shows that the first entry was among those kept.
    set.scopes[1] = {{path("/a")}, {path("/a/secret")}};
    set.scopes[2] = {{path("/b")}, {}};
    set.global_scopes["fs"] = {{path("/g")}, {}};
    // Three entries: local windows "main-*" with scope 1, local webviews by either of two patterns
    // with scope 2, and any window with remote content and no scope.
    set.granted["fs|op"] = {GrantEntry{{"main-*"}, {}, true, 1}, GrantEntry{{}, {"view?x", "*-pane"}, true, 2},
                            GrantEntry{{"*"}, {}, false, std::nullopt}};
    struct Case {
        CallerInfo caller;
        bool allowed;
        std::vector<json> allow;
        std::vector<json> deny;
    };
    // For window "main-2" with webview "-pane" the first two entries both match, "*" standing for
    // nothing in "-pane". The result is "/a", "/b", then the global "/g", with "/a/secret" denied.
    // The same kind of window with remote content matches only the third entry and gets "/g"
    // alone. Local "main" lacks the dash, matches nothing and is refused, without even the global
    // scope.
    const std::vector<Case> cases = {
        {{"main-1", "", true}, true, {path("/a"), path("/g")}, {path("/a/secret")}},
        {{"main-", "", true}, true, {path("/a"), path("/g")}, {path("/a/secret")}},
        {{"main", "", true}, false, {}, {}},
        {{"x", "side-pane", true}, true, {path("/b"), path("/g")}, {}},
        {{"main-2", "-pane", true}, true, {path("/a"), path("/b"), path("/g")}, {path("/a/secret")}},
        {{"x", "view?x", true}, true, {path("/b"), path("/g")}, {}},  // '?' is a plain character
        {{"x", "viewax", true}, false, {}, {}},
        {{"anything", "", false}, true, {path("/g")}, {}},  // remote entry, no scope of its own
        {{"main-1", "", false}, true, {path("/g")}, {}},
    };
    for (const auto& c : cases) {
        const auto check = check_operation(set, "fs|op", c.caller);
        // refusal is empty when the call is allowed, hence the negation before comparing it with
        // the expected flag.
        EXPECT_EQ(!check.refusal, c.allowed) << c.caller.window_label << "/" << c.caller.webview_label;
        EXPECT_EQ(check.scope.allow, c.allow) << c.caller.window_label << "/" << c.caller.webview_label;
        // Deny lists are checked apart from allow lists: a denied path is handed on beside the
        // allowed ones and is not subtracted from them here.
        EXPECT_EQ(check.scope.deny, c.deny) << c.caller.window_label << "/" << c.caller.webview_label;
    }
}
