/*
 * Drives the path functions through tables of literal inputs and expected results, without
 * touching the file system. Each table row is independent, and the input is streamed into the
 * failure message where it is a plain string. Together the tables fix how the functions differ:
 * normalize and join keep a trailing slash, while resolve drops it and always ends at an absolute
 * path.
 */
#include <gtest/gtest.h>

#include "services/path_ops.h"

using namespace moravel::services;

TEST(PathOps, NormalizeCollapsesDotsAndSlashes) {
    // A ".." cancels the name before it, is kept at the front of a relative path and is dropped at
    // the root: "../../x/.." gives "../..", but "/../a" gives "/a". An input that cancels out
    // entirely becomes ".", not an empty string.
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"", "."},
             {"/", "/"},
             {"//", "/"},
             {"a", "a"},
             {"a/", "a/"},
             {"./", "./"},
             {"a/..", "."},
             {"a/../", "./"},
             {"../a", "../a"},
             {"../../x/..", "../.."},
             {"/../a", "/a"},
             {"/a/b/../../..", "/"},
             {"a//b/./c/", "a/b/c/"},
             {"/a/./b/.", "/a/b"},
             {"~/x", "~/x"},
             {"/a b/ü.txt", "/a b/ü.txt"},
         }) {
        EXPECT_EQ(path_ops::normalize(in), out) << in;
    }
}

TEST(PathOps, JoinSkipsEmptyPartsAndNormalises) {
    // The results equal the non-empty parts put together with slashes and then normalised: "/logs"
    // with "../../etc" becomes "/logs/../../etc", where the second ".." stops at the root, leaving
    // "/etc".
    for (const auto& [parts, out] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{}, "."},
             {{""}, "."},
             {{"/data/app.moravel.desktop", "logs"}, "/data/app.moravel.desktop/logs"},
             {{"/data/app/", "moravel.log"}, "/data/app/moravel.log"},
             {{"/a", "b", "c/"}, "/a/b/c/"},
             {{"a", "", "b"}, "a/b"},
             {{"a", "/b"}, "a/b"},  // a later absolute part does not restart the path
             {{"/a/", "/b/"}, "/a/b/"},
             {{"a", "..", ".."}, ".."},
             {{"/", "..", "x"}, "/x"},
             {{"/logs", "../../etc"}, "/etc"},
         }) {
        EXPECT_EQ(path_ops::join(parts), out);
    }
}

TEST(PathOps, ResolveWorksFromTheRightAgainstTheCurrentFolder) {
    // The rightmost absolute part wins and what stands before it is ignored, so "/a", "b", "/c",
    // "d" gives "/c/d". Without one, the given folder is the base: five ".." after "/work/cwd/a"
    // climb past its three levels and stop at "/".
    for (const auto& [parts, out] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{}, "/work/cwd"},
             {{""}, "/work/cwd"},
             {{"a/b/"}, "/work/cwd/a/b"},
             {{"/a", "b", "/c", "d"}, "/c/d"},
             {{"a", "../..", "../../.."}, "/"},
             {{"/"}, "/"},
             {{"/x/", ".", "y/./z/.."}, "/x/y"},
         }) {
        EXPECT_EQ(path_ops::resolve(parts, "/work/cwd"), out);
    }
}

TEST(PathOps, DirnameBasenameExtnameAndIsAbsolute) {
    struct Case {
        const char* path;
        const char* dir;
        const char* base;
        const char* ext;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"", ".", "", ""},
             {"/", "/", "", ""},
             {"a", ".", "a", ""},
             {"/a", "/", "a", ""},
             {"/a/b", "/a", "b", ""},
             {"/a/b/", "/a", "b", ""},
             {"a//b", "a", "b", ""},
             {"//a", "/", "a", ""},
             {"/logs/moravel.log.1", "/logs", "moravel.log.1", ".1"},
             {"a.tar.gz", ".", "a.tar.gz", ".gz"},
             {".bashrc", ".", ".bashrc", ""},
             {"a.", ".", "a.", "."},
             {"..", ".", "..", ""},
             {"/x/y.md/", "/x", "y.md", ".md"},
             {"a/b.c/d", "a/b.c", "d", ""},
         }) {
        EXPECT_EQ(path_ops::dirname(c.path), c.dir) << c.path;
        EXPECT_EQ(path_ops::basename(c.path), c.base) << c.path;
        EXPECT_EQ(path_ops::extname(c.path), c.ext) << c.path;
        // For the empty path, index 0 reads the terminating NUL, so the expected answer is false
        // without a special case.
        EXPECT_EQ(path_ops::is_absolute(c.path), c.path[0] == '/') << c.path;
    }
    EXPECT_EQ(path_ops::basename("/logs/moravel.log", ".log"), "moravel");
    // A name that consists of the suffix alone is kept whole, so stripping never yields an empty
    // name.
    EXPECT_EQ(path_ops::basename("/logs/.log", ".log"), ".log");
    EXPECT_EQ(path_ops::basename("/logs/a.txt", ".log"), "a.txt");
}
