/*
 * Checks how a file request becomes an absolute path and whether a granted scope admits it.
 * request_path joins path and base as text, resolve_links then replaces symbolic links found on
 * disk, and scope_allows compares the result with the scope's patterns. The first tests take the
 * path steps singly; the later ones run the whole chain through the helper allowed, or hand
 * finished paths to scope_allows. Where links or folders matter, a test builds them in its own
 * TempTree before it asks.
 */
#include <gtest/gtest.h>

#include "fs_test_tree.h"
#include "services/fs_scope.h"

namespace fs = moravel::services::fs;
using moravel::testing::GrantedScopes;
using moravel::testing::path_scope;
using moravel::testing::TempTree;

namespace {

// Links have to be resolved before the scope is consulted: "escape/secret.txt" lies inside the app
// data folder as text and leaves it only once the link is followed. An FsError from either path
// step is not caught here and fails the calling test.
bool allowed(const moravel::manifest::Scope& scope, const std::string& path, const std::string& base, bool follow,
             const fs::FsRoots& roots) {
    const auto resolved = fs::resolve_links(fs::request_path(path, base, roots), follow);
    return fs::scope_allows(scope, resolved, roots);
}

}  // namespace

TEST(FsPaths, LexicalNormalisation) {
    // A trailing slash is dropped, and ".." at the root stays there, so "/a/../../.." ends as "/".
    // Only the exact components "." and ".." are special; "..." and "..b" are ordinary names and
    // must survive.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/c", "/a/b/c"}, {"/a/./b/", "/a/b"},      {"/a/b/../c", "/a/c"},
        {"//a//b", "/a/b"},   {"/a/../../..", "/"},     {"/", "/"},
        {"/a/b/..", "/a"},    {"/a/.../b", "/a/.../b"}, {"/a/..b/c", "/a/..b/c"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(fs::lexically_normal_absolute(in), out) << in;
}

TEST(FsPaths, RequestPathJoinsTheBaseOrTakesAnAbsolutePath) {
    const fs::FsRoots roots{"/home/u/.local/share/app.moravel.desktop", "/home/u/.cache"};
    EXPECT_EQ(fs::request_path("logs/moravel.log", "appData", roots),
              "/home/u/.local/share/app.moravel.desktop/logs/moravel.log");
    EXPECT_EQ(fs::request_path("restic", "cache", roots), "/home/u/.cache/restic");
    EXPECT_EQ(fs::request_path("", "appData", roots), "/home/u/.local/share/app.moravel.desktop");
    // The join may leave the base folder: ".." takes off "app.moravel.desktop" and "x" becomes its
    // sibling. request_path does not refuse this, so the scope check has to judge the finished
    // path.
    EXPECT_EQ(fs::request_path("../x", "appData", roots), "/home/u/.local/share/x");
    EXPECT_EQ(fs::request_path("/etc/./passwd", "appData", roots), "/etc/passwd");
    EXPECT_EQ(fs::request_path("/etc/passwd", "", roots), "/etc/passwd");

    // The explicit length 12 keeps the bytes after the NUL; built from the bare literal, the
    // string would end at "a" and be a valid request. Base names are case-sensitive, so "AppData"
    // is unknown.
    const std::pair<std::string, std::string> bad[] = {
        {"x", "home"}, {"x", "AppData"}, {"x", ""}, {std::string("a\0/../../etc", 12), "appData"}};
    // texts[i] belongs to bad[i], so a new case needs an entry at the same position in both
    // arrays.
    const char* texts[] = {"unknown base directory: home", "unknown base directory: AppData",
                           "a relative path needs a base directory: x", "invalid path: it contains a NUL character"};
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        try {
            fs::request_path(bad[i].first, bad[i].second, roots);
            ADD_FAILURE() << "accepted case " << i;
        } catch (const fs::FsError& error) {
            EXPECT_STREQ(error.what(), texts[i]);
        }
    }
}

TEST(FsPaths, LinksResolveAlongTheExistingPartAndMissingPartsStay) {
    TempTree t;
    const auto ad = t.app_data();
    std::filesystem::create_directory(ad / "real");
    std::filesystem::create_directory_symlink(ad / "real", ad / "abs-link");
    std::filesystem::create_directory_symlink("real", ad / "rel-link");
    std::filesystem::create_symlink("../outside/new.txt", t.root() / "data" / "dangling");
    // "gone" does not exist, ".." takes it off again, and "rel-link" is back on existing ground.
    // Link checking has to resume there, which turns via-missing/f into real/f.
    std::filesystem::create_symlink("gone/../rel-link", ad / "via-missing");
    std::filesystem::create_symlink("loop-b", ad / "loop-a");
    std::filesystem::create_symlink("loop-a", ad / "loop-b");

    const std::string a = ad.string();
    const std::string r = t.root().string();
    // Input, follow, expected result. The expected paths start from the root as TempTree reports
    // it, so they hold only while that root has no link in its own path.
    const std::tuple<std::string, bool, std::string> cases[] = {
        {a + "/abs-link/x/y", true, a + "/real/x/y"},
        {a + "/rel-link", true, a + "/real"},
        {a + "/rel-link", false, a + "/rel-link"},             // the link itself
        {a + "/rel-link/f", false, a + "/real/f"},             // only the last is kept
        {r + "/data/dangling", true, r + "/outside/new.txt"},  // followed although missing
        {a + "/via-missing/f", true, a + "/real/f"},           // existing again after ".."
        {a + "/no/such/dir", true, a + "/no/such/dir"},
    };
    for (const auto& [in, follow, out] : cases) EXPECT_EQ(fs::resolve_links(in, follow), out) << in;

    try {
        // The loop sits before the last component, yet it must still be reported. The error names
        // the path as requested, with "/x", not just the link.
        fs::resolve_links(a + "/loop-a/x", true);
        ADD_FAILURE() << "a link loop resolved";
    } catch (const fs::FsError& error) {
        EXPECT_EQ(std::string(error.what()), "failed to resolve " + a + "/loop-a/x: Too many levels of symbolic links");
    }
}

TEST(FsScope, GrantedScopesAgainstRequests) {
    TempTree t;
    const auto ad = t.app_data();
    std::filesystem::create_directory_symlink(t.outside(), ad / "escape");
    std::filesystem::create_directory(ad / "logs");
    std::filesystem::create_directory_symlink(ad / "logs", ad / "inner");
    std::filesystem::create_symlink(t.outside() / "new.txt", ad / "dangling");
    // trick/secret.txt reads as missing/../escape/secret.txt and ends in the outside folder. A
    // resolver that gave up on links at the first missing part would report a path inside app data
    // instead.
    std::filesystem::create_symlink("missing/../escape", ad / "trick");
    std::filesystem::create_directory_symlink(t.cache() / "restic", ad / "to-cache");
    // These siblings begin with the same characters as the app data folder; a prefix comparison
    // that did not require a separator would let them in.
    std::filesystem::create_directories(t.root() / "data" / "app.moravel.desktop-evil");
    std::filesystem::create_directories(t.root() / "data" / "app.moravel.desktop2");

    const GrantedScopes g;
    const auto roots = t.roots();
    const std::string out = t.outside().string();
    struct Case {
        const char* what;
        const moravel::manifest::Scope* scope;
        std::string path;
        const char* base;
        // False keeps a link in last position as itself, while links before it are still resolved.
        // With remove, "escape" stays inside app data and is allowed, but "escape/secret.txt"
        // becomes a path in the outside folder and is refused.
        bool follow;
        bool allowed;
    };
    // The cache rows show how grants differ for one folder: exists covers restic but not restic/x,
    // remove covers both, and app_data covers neither. Only the final path is judged, so
    // "../app.moravel.desktop/x" may leave the folder and return.
    const Case cases[] = {
        {"app data file", &g.app_data, "tasks/tasks.json", "appData", true, true},
        {"app data folder itself", &g.exists, "", "appData", true, true},
        {"dot dot inside", &g.app_data, "logs/../tasks/../x", "appData", true, true},
        {"dot dot out", &g.app_data, "../outside.txt", "appData", true, false},
        {"dot dot out and back in", &g.app_data, "../app.moravel.desktop/x", "appData", true, true},
        {"deep dot dot out", &g.app_data, "logs/../../../outside/secret.txt", "appData", true, false},
        {"prefix twin -evil", &g.app_data, "../app.moravel.desktop-evil/x", "appData", true, false},
        {"prefix twin 2", &g.app_data, "../app.moravel.desktop2", "appData", true, false},
        {"link out, read below it", &g.app_data, "escape/secret.txt", "appData", true, false},
        {"link out, followed", &g.app_data, "escape", "appData", true, false},
        {"link out, the link itself", &g.remove, "escape", "appData", false, true},
        {"link out, below it, not followed last", &g.remove, "escape/secret.txt", "appData", false, false},
        {"link inside", &g.app_data, "inner/moravel.log", "appData", true, true},
        {"dangling link out", &g.app_data, "dangling", "appData", true, false},
        {"link through a missing folder", &g.app_data, "trick/secret.txt", "appData", true, false},
        {"absolute outside", &g.app_data, out + "/secret.txt", "appData", true, false},
        {"absolute outside, no base", &g.app_data, out + "/secret.txt", "", true, false},
        {"absolute inside", &g.app_data, ad.string() + "/x", "", true, true},
        {"cache restic exists", &g.exists, "restic", "cache", true, true},
        {"cache restic remove", &g.remove, "restic", "cache", false, true},
        {"cache restic read", &g.app_data, "restic", "cache", true, false},
        {"cache restic file read", &g.app_data, "restic/x", "cache", true, false},
        {"cache restic file exists", &g.exists, "restic/x", "cache", true, false},
        {"cache restic file remove", &g.remove, "restic/x", "cache", false, true},
        {"cache restic deep remove", &g.remove, "restic/data/a/b", "cache", false, true},
        {"cache other remove", &g.remove, "other", "cache", false, false},
        {"cache other exists", &g.exists, "other", "cache", true, false},
        {"cache itself remove", &g.remove, "", "cache", false, false},
        {"cache restic twin", &g.remove, "restic-evil", "cache", false, false},
        {"cache restic dot dot", &g.remove, "restic/../other", "cache", false, false},
        {"app data link into restic, read", &g.app_data, "to-cache/x", "appData", true, false},
        {"ungranted operation", &g.none, "tasks/tasks.json", "appData", true, false},
        {"ungranted operation, folder", &g.none, "", "appData", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(allowed(*c.scope, c.path, c.base, c.follow, roots), c.allowed) << c.what << ": " << c.path;
    }
}

TEST(FsScope, PatternForms) {
    TempTree t;
    const auto roots = t.roots();
    const std::string a = t.app_data().string();
    const std::string o = t.outside().string();
    const std::tuple<const char*, moravel::manifest::Scope, std::string, bool> cases[] = {
        {"plain matches itself", path_scope({"$APPDATA/tasks"}), a + "/tasks", true},
        {"plain matches nothing below", path_scope({"$APPDATA/tasks"}), a + "/tasks/x", false},
        {"recursive matches itself", path_scope({"$APPDATA/tasks/**"}), a + "/tasks", true},
        {"recursive matches deep", path_scope({"$APPDATA/tasks/**"}), a + "/tasks/a/b/c", true},
        {"recursive needs a separator", path_scope({"$APPDATA/tasks/**"}), a + "/tasks2", false},
        {"variable alone", path_scope({"$APPDATA"}), a, true},
        {"absolute pattern", path_scope({"/"}), "/", true},
        {"absolute recursive pattern", path_scope({(o + "/**").c_str()}), o + "/secret.txt", true},
        {"deny wins", path_scope({"$APPDATA/**"}, {"$APPDATA/secret/**"}), a + "/secret/k", false},
        {"deny elsewhere", path_scope({"$APPDATA/**"}, {"$APPDATA/secret/**"}), a + "/open", true},
        {"unknown variable", path_scope({"$HOME/**"}), a, false},
        {"variable needs a whole component", path_scope({"$APPDATAX/**"}), a, false},
        {"relative pattern", path_scope({"data/**"}), a, false},
        {"wildcards are literal", path_scope({"$APPDATA/*.json"}), a + "/x.json", false},
        {"empty allow list", moravel::manifest::Scope{}, a, false},
    };
    for (const auto& [what, scope, path, expected] : cases) {
        EXPECT_EQ(fs::scope_allows(scope, path, roots), expected) << what;
    }
    // Objects that are not path patterns allow nothing.
    moravel::manifest::Scope odd;
    odd.allow = {nlohmann::json{{"url", "/**"}}, nlohmann::json("$APPDATA/**"), nlohmann::json{{"path", 1}}};
    EXPECT_FALSE(fs::scope_allows(odd, a, roots));
}

TEST(FsScope, BaseFoldersThatAreLinksResolveTheSameWay) {
    TempTree t;
    // The XDG folders given through links, as a user may have set them up.
    std::filesystem::create_directory_symlink(t.root() / "data", t.root() / "data-link");
    std::filesystem::create_directory_symlink(t.root() / "cache", t.root() / "cache-link");
    // The roots are spelled through the links, while resolved requests come out under data and
    // cache. The roots need resolving too before the comparison, or the grants below would fail.
    const fs::FsRoots linked{(t.root() / "data-link" / "app.moravel.desktop").string(),
                             (t.root() / "cache-link").string()};
    const GrantedScopes g;
    EXPECT_TRUE(allowed(g.app_data, "tasks/tasks.json", "appData", true, linked));
    EXPECT_TRUE(allowed(g.app_data, t.app_data().string() + "/x", "", true, linked));
    EXPECT_TRUE(allowed(g.remove, "restic", "cache", false, linked));
    EXPECT_TRUE(allowed(g.remove, "restic/x", "cache", false, linked));
    EXPECT_FALSE(allowed(g.app_data, "../../outside/secret.txt", "appData", true, linked));
    EXPECT_FALSE(allowed(g.remove, "other", "cache", false, linked));

    // restic's own folder as a link elsewhere: the link may go, and what it
    // points to is reachable as restic's folder.
    std::filesystem::remove_all(t.cache() / "restic");
    std::filesystem::create_directories(t.root() / "big" / "restic-cache");
    // Creating the link throws if the name is taken, hence the removal of the old folder first.
    std::filesystem::create_directory_symlink(t.root() / "big" / "restic-cache", t.cache() / "restic");
    EXPECT_TRUE(allowed(g.remove, "restic", "cache", false, t.roots()));
    // Following the link gives big/restic-cache, which is not under cache at all. It is admitted
    // because the granted folder is resolved through the same link; the unfollowed removal above
    // needs the link's own path to match as well.
    EXPECT_TRUE(allowed(g.exists, "restic", "cache", true, t.roots()));
    EXPECT_TRUE(allowed(g.remove, "restic/x", "cache", false, t.roots()));
    // The grant reaches the link's target, not the folder "big" that holds it.
    EXPECT_FALSE(allowed(g.remove, "../big", "cache", false, t.roots()));
}
