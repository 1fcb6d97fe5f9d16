/*
 * Runs the file operations against a temporary tree and checks both the answers and what is then
 * on disk. A call passes an operation name, JSON arguments and a scope; the path is resolved
 * against its base folder, checked against the scope and then used, and a failure arrives as an
 * FsError with the text for the page. The remaining tests call the platform functions underneath
 * directly: whole-file replacement through a temporary and a rename, appending, the folder walk
 * that refuses links, and private folders. Several tests use threads, a forked child or a FIFO to
 * reach states a single call cannot.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "fs_test_tree.h"
#include "platform/file_io.h"
#include "services/fs_operations.h"

namespace fs = moravel::services::fs;
namespace stdfs = std::filesystem;
using moravel::testing::GrantedScopes;
using moravel::testing::path_scope;
using moravel::testing::TempTree;
using nlohmann::json;

namespace {

// Arguments with more keys: at("x") + json{{"recursive", true}}.
json operator+(json args, const json& more) {
    // The left side is a copy, so the original arguments stay as they were. A key present on both
    // sides takes the value from the right.
    args.update(more);
    return args;
}

// The tree must be declared before ops, which is built from its folders. GoogleTest makes a new
// fixture for each test, so every test starts with its own tree.
struct Fixture : ::testing::Test {
    TempTree tree;
    fs::FileOperations ops{tree.roots()};
    GrantedScopes granted;

    // Lets an FsError escape, which GoogleTest reports as a failure. Calls that are meant to fail
    // go through error_of.
    json run(std::string_view op, const json& args, const moravel::manifest::Scope& scope) {
        return ops.run(op, args, scope);
    }
    // The error text the page would get; fails the test when there is none.
    std::string error_of(std::string_view op, const json& args, const moravel::manifest::Scope& scope) {
        try {
            ops.run(op, args, scope);
        } catch (const fs::FsError& error) {
            return error.what();
        }
        ADD_FAILURE() << op << " " << args.dump() << " succeeded";
        return {};
    }
    static json at(const std::string& path, const char* base = "appData") {
        return {{"path", path}, {"baseDir", base}};
    }
    // Lists one level only. A set makes the comparison independent of the order in which the file
    // system returns entries.
    std::set<std::string> names_in(const stdfs::path& dir) {
        std::set<std::string> names;
        for (const auto& entry : stdfs::directory_iterator(dir)) names.insert(entry.path().filename().string());
        return names;
    }
};

using FsOperations = Fixture;

}  // namespace

TEST_F(FsOperations, RunLogAndTaskFileRoundTripUnderAppData) {
    const auto& g = granted;
    const auto ad = tree.app_data();
    EXPECT_EQ(run("exists", at("logs"), g.exists), false);
    EXPECT_EQ(run("mkdir", at("logs") + json{{"recursive", true}}, g.app_data), nullptr);
    // A recursive mkdir of a folder that already exists succeeds, so the page can call it before
    // each use. Without recursive the same request fails with "File exists".
    EXPECT_EQ(run("mkdir", {{"path", "logs"}, {"baseDir", "appData"}, {"recursive", true}}, g.app_data), nullptr);
    EXPECT_TRUE(stdfs::is_directory(ad / "logs"));

    // Appending creates the file, then adds at the end.
    auto append = [&](const std::string& text) {
        return run("write_text_file",
                   {{"path", "logs/moravel.log"}, {"baseDir", "appData"}, {"contents", text}, {"append", true}},
                   g.app_data);
    };
    append("first ✓\n");
    append("second\r\n");
    EXPECT_EQ(TempTree::read(ad / "logs" / "moravel.log"), "first ✓\nsecond\r\n");
    const auto info = run("stat", at("logs/moravel.log"), g.app_data);
    // "first " is 6 bytes, the check mark 3 and the line feed 1; "second" with its CR and LF adds
    // 8, which makes 18. The size counts bytes, and line endings are not converted.
    EXPECT_EQ(info["size"], 18);
    EXPECT_EQ(info["isFile"], true);
    EXPECT_EQ(info["isDirectory"], false);
    EXPECT_EQ(info["isSymlink"], false);
    // The time is in milliseconds. A value in seconds would be about a thousand times too small to
    // pass.
    EXPECT_GT(info["mtime"].get<std::int64_t>(), 1'600'000'000'000);
    EXPECT_EQ(run("stat", at("logs"), g.app_data)["isDirectory"], true);

    // Rotation: remove the old generation, rename the live file onto it.
    TempTree::write(ad / "logs" / "moravel.log.1", "old");
    EXPECT_EQ(run("exists", at("logs/moravel.log.1"), g.exists), true);
    run("remove", at("logs/moravel.log.1"), g.remove);
    // Old and new path each have their own base folder, but one scope has to allow both.
    run("rename",
        {{"oldPath", "logs/moravel.log"},
         {"oldBaseDir", "appData"},
         {"newPath", "logs/moravel.log.1"},
         {"newBaseDir", "appData"}},
        g.app_data);
    EXPECT_FALSE(stdfs::exists(ad / "logs" / "moravel.log"));
    EXPECT_EQ(TempTree::read(ad / "logs" / "moravel.log.1"), "first ✓\nsecond\r\n");

    // The task file is replaced whole and read back as written.
    run("mkdir", {{"path", "tasks"}, {"baseDir", "appData"}, {"recursive", true}}, g.app_data);
    const std::string tasks = R"({"version":1,"tasks":[{"id":"t1","name":"Fotos – 2025 🎉"}]})";
    // The second round writes over an existing file without "append", so none of the first content
    // may remain.
    for (const auto& text : {std::string("{}"), tasks}) {
        run("write_text_file", {{"path", "tasks/tasks.json"}, {"baseDir", "appData"}, {"contents", text}}, g.app_data);
    }
    EXPECT_EQ(TempTree::read(ad / "tasks" / "tasks.json"), tasks);
    EXPECT_EQ(run("read_text_file", at("tasks/tasks.json"), g.app_data), tasks);
    // A replacement goes through a temporary file in the same folder, and none may be left behind.
    EXPECT_EQ(names_in(ad / "tasks"), std::set<std::string>{"tasks.json"});

    run("remove", at("logs") + json{{"recursive", true}}, g.remove);
    EXPECT_FALSE(stdfs::exists(ad / "logs"));
}

TEST_F(FsOperations, ReadReplacesInvalidUtf8AndErrorsNameTheOsReason) {
    const auto ad = tree.app_data().string();
    // The length is given as 5 for the bytes a, FF, FE, b, C3. The literal is split so that "b" is
    // not read as part of the hex escape.
    TempTree::write(tree.app_data() / "bad.txt", std::string("a\xff\xfe"
                                                             "b\xc3",
                                                             5));
    // FF and FE can never occur in UTF-8 and are replaced one by one. C3 opens a two-byte sequence
    // that the end of the file cuts short, and it becomes one replacement character.
    EXPECT_EQ(run("read_text_file", at("bad.txt"), granted.app_data),
              "a\xEF\xBF\xBD\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");

    // An empty path names the base folder itself, hence "Is a directory" and "File exists".
    // Without recursive, mkdir does not create the parent "a". Argument errors name the key at
    // fault, and arguments that are a list are treated as having no "path".
    const std::pair<std::pair<const char*, json>, std::string> cases[] = {
        {{"read_text_file", at("missing.txt")}, "failed to read " + ad + "/missing.txt: No such file or directory"},
        {{"read_text_file", at("")}, "failed to read " + ad + ": Is a directory"},
        {{"stat", at("missing.txt")}, "failed to stat " + ad + "/missing.txt: No such file or directory"},
        {{"mkdir", at("")}, "failed to create directory " + ad + ": File exists"},
        {{"mkdir", at("a/b")}, "failed to create directory " + ad + "/a/b: No such file or directory"},
        {{"write_text_file", at("no/dir.txt") + json{{"contents", "x"}}},
         "failed to write " + ad + "/no/dir.txt: No such file or directory"},
        {{"write_text_file", at("") + json{{"contents", "x"}}}, "failed to write " + ad + ": Is a directory"},
        {{"rename", {{"oldPath", "a"}, {"oldBaseDir", "appData"}, {"newPath", "b"}, {"newBaseDir", "appData"}}},
         "failed to rename " + ad + "/a to " + ad + "/b: No such file or directory"},
        {{"write_text_file", at("x")}, "invalid arguments: \"contents\" must be text"},
        {{"write_text_file", at("x") + json{{"contents", "x"}, {"append", "yes"}}},
         "invalid arguments: \"append\" must be true or false"},
        {{"read_text_file", json{{"baseDir", "appData"}}}, "invalid arguments: \"path\" must be text"},
        {{"read_text_file", json::array()}, "invalid arguments: \"path\" must be text"},
        {{"read_text_file", at("x", "desktop")}, "unknown base directory: desktop"},
    };
    for (const auto& [call, text] : cases) {
        // The remove scope serves all the cases here. None of the expected texts is a scope
        // refusal, so each one comes from reading the arguments or from the operating system.
        EXPECT_EQ(error_of(call.first, call.second, granted.remove), text) << call.first << " " << call.second.dump();
    }
}

TEST_F(FsOperations, CacheResticCanBeTestedAndRemovedButNotRead) {
    const auto& g = granted;
    const auto restic = tree.cache() / "restic";
    TempTree::write(restic / "data" / "pack", "bytes");
    EXPECT_EQ(run("exists", at("restic", "cache"), g.exists), true);
    // The same file can be deleted through the remove scope below, so the refusal depends on the
    // scope passed with the operation and not on the path alone.
    EXPECT_EQ(error_of("read_text_file", at("restic/data/pack", "cache"), g.app_data),
              "forbidden path: " + (restic / "data" / "pack").string());
    run("remove", at("restic", "cache") + json{{"recursive", true}}, g.remove);
    EXPECT_FALSE(stdfs::exists(restic));
    // The recursive removal ends at the named folder and leaves its parent.
    EXPECT_TRUE(stdfs::exists(tree.cache()));
    EXPECT_EQ(run("exists", at("restic", "cache"), g.exists), false);
    // Gone already: the operating system's answer.
    EXPECT_EQ(error_of("remove", at("restic", "cache") + json{{"recursive", true}}, g.remove),
              "failed to remove " + restic.string() + ": No such file or directory");
}

TEST_F(FsOperations, RefusedRequestsChangeNothing) {
    const auto& g = granted;
    const auto ad = tree.app_data();
    const auto out = tree.outside();
    // This link lies inside the allowed folder and leads out of it, so checking the path only as
    // written would let it through.
    stdfs::create_directory_symlink(out, ad / "escape");
    TempTree::write(ad / "mine.txt", "mine");
    const std::string o = out.string();

    // The expected path is the resolved one: "escape/secret.txt" is reported as the file in the
    // outside folder, and "../outside.txt" as a neighbour of the application's folder. An absolute
    // path is taken as it stands in spite of its base folder. For rename, one case leads out with
    // the new path and one with the old. The last three are refused even for the application's own
    // files, because their scope allows nothing.
    const std::tuple<const char*, json, const moravel::manifest::Scope*, std::string> cases[] = {
        {"write_text_file", at("../outside.txt") + json{{"contents", "x"}}, &g.app_data,
         tree.root().string() + "/data/outside.txt"},
        {"write_text_file", at("escape/secret.txt") + json{{"contents", "x"}, {"append", true}}, &g.app_data,
         o + "/secret.txt"},
        {"read_text_file", at("escape/secret.txt"), &g.app_data, o + "/secret.txt"},
        {"read_text_file", at(o + "/secret.txt"), &g.app_data, o + "/secret.txt"},
        {"mkdir", at("escape/new") + json{{"recursive", true}}, &g.app_data, o + "/new"},
        {"remove", at("escape/secret.txt"), &g.remove, o + "/secret.txt"},
        {"remove", at("../../outside") + json{{"recursive", true}}, &g.remove, o},
        {"rename",
         {{"oldPath", "mine.txt"},
          {"oldBaseDir", "appData"},
          {"newPath", "escape/mine.txt"},
          {"newBaseDir", "appData"}},
         &g.app_data,
         o + "/mine.txt"},
        {"rename",
         {{"oldPath", "escape/secret.txt"},
          {"oldBaseDir", "appData"},
          {"newPath", "stolen.txt"},
          {"newBaseDir", "appData"}},
         &g.app_data,
         o + "/secret.txt"},
        {"stat", at("escape"), &g.app_data, o},
        {"exists", at("other", "cache"), &g.exists, tree.cache().string() + "/other"},
        {"read_dir", at(""), &g.none, ad.string()},
        {"read_file", at("mine.txt"), &g.none, ad.string() + "/mine.txt"},
        {"read_text_file_lines", at("mine.txt"), &g.none, ad.string() + "/mine.txt"},
    };
    for (const auto& [op, args, scope, path] : cases) {
        EXPECT_EQ(error_of(op, args, *scope), "forbidden path: " + path) << op << " " << args.dump();
    }
    // The refusal texts alone would not show that a check came before the change, so the folders
    // are compared too.
    EXPECT_EQ(names_in(out), std::set<std::string>{"secret.txt"});
    EXPECT_EQ(TempTree::read(out / "secret.txt"), "keep me");
    EXPECT_EQ(names_in(ad), (std::set<std::string>{"escape", "mine.txt"}));
    // The write to "../outside.txt" would have shown up here.
    EXPECT_EQ(names_in(tree.root() / "data"), std::set<std::string>{"app.moravel.desktop"});
    // The follow-up call takes a reader number and no path, so it fails on the unknown number
    // instead of the scope.
    EXPECT_EQ(error_of("read_text_file_lines_next", {{"rid", 1}}, granted.none), "unknown line reader: 1");
}

// The link is met in three places: inside a folder being removed, as the named target of a
// recursive removal, and as a link to a file. In each case the link goes and what it points to
// stays.
TEST_F(FsOperations, RecursiveRemoveNeverFollowsALinkOut) {
    const auto ad = tree.app_data();
    const auto out = tree.outside();
    TempTree::write(out / "sub" / "deep.txt", "keep");
    TempTree::write(ad / "dir" / "own.txt", "mine");
    stdfs::create_directory_symlink(out, ad / "dir" / "link-out");
    stdfs::create_directory_symlink(out, ad / "top-link");
    stdfs::create_symlink(out / "secret.txt", ad / "file-link");

    run("remove", at("dir") + json{{"recursive", true}}, granted.remove);
    // The last component names the link itself, so this is allowed although its target lies
    // outside. A path that continues through such a link is refused.
    run("remove", at("top-link") + json{{"recursive", true}}, granted.remove);
    run("remove", at("file-link"), granted.remove);

    EXPECT_TRUE(stdfs::is_empty(ad));
    EXPECT_EQ(TempTree::read(out / "secret.txt"), "keep me");
    EXPECT_EQ(TempTree::read(out / "sub" / "deep.txt"), "keep");

    // Without recursive a folder must be empty.
    TempTree::write(ad / "full" / "f", "x");
    EXPECT_EQ(error_of("remove", at("full"), granted.remove),
              "failed to remove " + (ad / "full").string() + ": Directory not empty");
    // The refused removal must not have started on the contents.
    EXPECT_TRUE(stdfs::exists(ad / "full" / "f"));
}

TEST_F(FsOperations, LinksInsideAppDataAreFollowedForContents) {
    const auto ad = tree.app_data();
    TempTree::write(ad / "real.txt", "0123456789");
    // The target is relative, so it is resolved from the folder the link is in.
    stdfs::create_symlink("real.txt", ad / "alias.txt");
    const auto info = run("stat", at("alias.txt"), granted.app_data);
    // isSymlink describes the name that was asked for, while isFile and size describe the file it
    // leads to, here 10 bytes.
    EXPECT_EQ(info["isSymlink"], true);
    EXPECT_EQ(info["isFile"], true);
    EXPECT_EQ(info["size"], 10);

    // Replacing through the link rewrites the file it names and keeps the link.
    run("write_text_file", at("alias.txt") + json{{"contents", "new"}}, granted.app_data);
    EXPECT_TRUE(stdfs::is_symlink(ad / "alias.txt"));
    // Renaming a temporary onto the name as given would have replaced the link with a file and
    // left "real.txt" unchanged. The link therefore has to be resolved first.
    EXPECT_EQ(TempTree::read(ad / "real.txt"), "new");
    EXPECT_EQ(names_in(ad), (std::set<std::string>{"alias.txt", "real.txt"}));
}

TEST(FsAtomicWrite, AFailureBeforeTheRenameLeavesTheOldFileAndNoTemporary) {
    TempTree tree;
    const auto target = tree.app_data() / "tasks.json";
    TempTree::write(target, "old content");
    ::chmod(target.c_str(), 0640);
    // The third argument is called just before the rename. An error from it cancels the
    // replacement and is returned to the caller, which stands in for any failure up to that point.
    const auto before = moravel::platform::replace_file(target.string(), "new content that never lands",
                                                        [] { return std::make_error_code(std::errc::io_error); });
    EXPECT_EQ(before, std::make_error_code(std::errc::io_error));
    EXPECT_EQ(TempTree::read(target), "old content");
    std::set<std::string> names;
    for (const auto& e : stdfs::directory_iterator(tree.app_data())) names.insert(e.path().filename().string());
    // The temporary must be removed on the error path as well.
    EXPECT_EQ(names, std::set<std::string>{"tasks.json"});

    // The temporary is complete when the rename is due.
    std::string seen;
    // An error code converts to false when there is no error, so EXPECT_FALSE means success here
    // and in the checks below. The callback reads whatever file lies beside the target, which is
    // the temporary.
    EXPECT_FALSE(moravel::platform::replace_file(target.string(), "complete", [&] {
        for (const auto& e : stdfs::directory_iterator(tree.app_data())) {
            if (e.path() != target) seen = TempTree::read(e.path());
        }
        // An empty error code lets the rename go ahead.
        return std::error_code();
    }));
    EXPECT_EQ(seen, "complete");
    EXPECT_EQ(TempTree::read(target), "complete");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. The mode has to be carried
    // over to the temporary, because the rename puts a new file in the old one's place.
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // the existing file's mode stays
}

// Eight threads append 100 lines each to one log, and then eight threads replace one file while a
// ninth reads it.
TEST(FsAtomicWrite, ConcurrentAppendsAndReplacementsKeepWholeLines) {
    TempTree tree;
    const auto log = (tree.app_data() / "moravel.log").string();
    constexpr int kThreads = 8;
    constexpr int kLines = 100;
    // Long lines, so that unserialised writers would interleave mid-line.
    const std::string filler(4000, 'x');
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                // The tag holds thread and line number, so every line is unique and can be
                // accounted for.
                const std::string line = "[" + std::to_string(t) + ":" + std::to_string(i) + "] " + filler + "\n";
                EXPECT_FALSE(moravel::platform::append_file(log, line));
            }
        });
    }
    for (auto& w : writers) w.join();
    std::istringstream in(TempTree::read(log));
    std::set<std::string> seen;
    for (std::string line; std::getline(in, line);) {
        // For "[3:42] " the bracket is at index 5, and adding 2 gives the 7 characters in front of
        // the filler. A torn or merged line has a different length.
        ASSERT_EQ(line.size(), filler.size() + line.find(']') + 2) << line.substr(0, 40);
        ASSERT_TRUE(line.ends_with(filler));
        seen.insert(line.substr(0, line.find(']') + 1));
    }
    // 8 times 100 distinct tags are 800, so no append was lost.
    EXPECT_EQ(seen.size(), std::size_t(kThreads * kLines));

    // Replacements racing each other: the file is always one whole version.
    const auto file = (tree.app_data() / "tasks.json").string();
    std::vector<std::thread> replacers;
    for (int t = 0; t < kThreads; ++t) {
        replacers.emplace_back([&, t] {
            // Each thread writes one letter 100000 times, from 'a' for the first to 'h' for the
            // eighth, so a mixture of two versions can be recognised by its letters.
            const std::string body(100000, char('a' + t));
            for (int i = 0; i < 10; ++i) EXPECT_FALSE(moravel::platform::replace_file(file, body));
        });
    }
    std::thread reader([&] {
        for (int i = 0; i < 200; ++i) {
            const std::string now = TempTree::read(file);
            if (now.empty()) continue;  // not written yet
            ASSERT_EQ(now.size(), 100000u);
            // Finding no character other than the first one proves that the text comes from a
            // single writer. An ASSERT in here ends only this thread's function, so the joins
            // below still run.
            ASSERT_EQ(now.find_first_not_of(now[0]), std::string::npos);
        }
    });
    for (auto& r : replacers) r.join();
    reader.join();
    std::set<std::string> names;
    for (const auto& e : stdfs::directory_iterator(tree.app_data())) names.insert(e.path().filename().string());
    // The 80 replacements have left no temporary behind.
    EXPECT_EQ(names, (std::set<std::string>{"moravel.log", "tasks.json"}));
}

TEST_F(FsOperations, OperationsWithoutAScopeOfTheirOwnWorkWhereAScopeAllowsThem) {
    // The shipped grant reaches no path with these; a scope that does shows
    // what they answer.
    const auto any = path_scope({"$APPDATA/**"});
    TempTree::write(tree.app_data() / "lines.txt", "one\r\ntwo\n\nfour");
    stdfs::create_directory(tree.app_data() / "sub");
    const auto listing = run("read_dir", at(""), any);
    EXPECT_EQ(listing.size(), 2u);
    // The bytes are 5 for "one" with CR and LF, 4 for "two" with its LF, 1 for the empty line and
    // 4 for "four". A JSON text would have size 1, so the answer holds one entry per byte.
    EXPECT_EQ(run("read_file", at("lines.txt"), any).size(), 14u);
    const auto reader = run("read_text_file_lines", at("lines.txt"), any)["rid"];
    std::vector<json> lines;
    // Null marks the end, which is why an empty line has to come back as "" to be told apart from
    // it.
    for (json line; !(line = run("read_text_file_lines_next", {{"rid", reader}}, any)).is_null();) {
        lines.push_back(line);
    }
    // Both kinds of line ending are removed, and the last line counts although nothing ends it.
    EXPECT_EQ(lines, (std::vector<json>{"one", "two", "", "four"}));
    // Reaching the end closes the reader, so its number is unknown from then on.
    EXPECT_EQ(error_of("read_text_file_lines_next", {{"rid", reader}}, any), "unknown line reader: " + reader.dump());
}

namespace {

// Runs one call on its own thread; should it wait on the FIFO after all, the
// FIFO is opened from the other side so that the test ends and fails.
std::string error_without_waiting(fs::FileOperations& ops, std::string_view op, const json& args,
                                  const moravel::manifest::Scope& scope, const stdfs::path& fifo) {
    // A blocked open cannot be cancelled from here, so the call runs on a thread of its own and
    // the future gives a way to wait with a limit.
    auto answer = std::async(std::launch::async, [&] {
        try {
            ops.run(op, args, scope);
        } catch (const fs::FsError& error) {
            return std::string(error.what());
        }
        return std::string("succeeded");
    });
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << op << " waits on the FIFO";
        ::signal(SIGPIPE, SIG_IGN);
        // Opening a FIFO for reading and writing does not wait on Linux and serves as the other
        // side for a blocked reader or writer. After the pause it is closed, so a reader sees the
        // end of its input; SIGPIPE is ignored because a writer may then find nobody reading.
        const int unblock = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::close(unblock);
        // The thread uses this function's arguments by reference and must finish before they go
        // away.
        answer.wait();
    }
    return answer.get();
}

}  // namespace

// Opening a FIFO normally blocks until someone opens the other end, which would hang the
// operation. The expected result is an immediate error, for reading as well as appending.
TEST_F(FsOperations, AFifoOrOtherSpecialFileIsRefusedAndNeverWaitedOn) {
    const auto ad = tree.app_data();
    const auto fifo = ad / "logs" / "moravel.log";
    stdfs::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string refused = "Not a regular file";
    const std::pair<const char*, json> calls[] = {
        {"read_text_file", at("logs/moravel.log")},
        {"read_file", at("logs/moravel.log")},
        {"read_text_file_lines", at("logs/moravel.log")},
        {"write_text_file", at("logs/moravel.log") + json{{"contents", "x"}, {"append", true}}},
    };
    // The shipped grant allows no path to two of these operations, so a wider scope is needed to
    // get as far as the file itself.
    const auto any = path_scope({"$APPDATA/**"});
    for (const auto& [op, args] : calls) {
        // Repeating the call checks that a refused attempt leaves nothing behind that would make
        // the next one block.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(error_without_waiting(ops, op, args, any, fifo),
                      std::string("failed to ") + (std::string_view(op).starts_with("write") ? "write " : "read ") +
                          fifo.string() + ": " + refused)
                << op;
        }
    }
    EXPECT_EQ(run("exists", at("logs/moravel.log"), granted.exists), true);
    EXPECT_EQ(run("stat", at("logs/moravel.log"), granted.app_data)["isFile"], false);
    // A whole replacement puts a regular file in its place.
    run("write_text_file", at("logs/moravel.log") + json{{"contents", "now a file"}}, granted.app_data);
    // A replacement renames a new file onto the name and never opens the old one, so it works
    // where appending is refused.
    EXPECT_EQ(TempTree::read(fifo), "now a file");
}

// Checks the gap between checking a path and using it: "d" may be a real folder when it is checked
// and a link to the outside folder when it is used.
TEST_F(FsOperations, AFolderSwappedForALinkMeanwhileNeverLetsAWriteOut) {
    const auto ad = tree.app_data();
    const auto out = tree.outside();
    stdfs::create_directory(ad / "d");
    stdfs::create_directory_symlink(out, ad / "d.swap");
    std::atomic<bool> stop{false};
    // Another local process swapping the folder and the link back and forth.
    std::thread swapper([&] {
        // RENAME_EXCHANGE swaps both names in one step, so "d" is at any moment either the folder
        // or the link and never absent.
        const auto a = (ad / "d").string();
        const auto b = (ad / "d.swap").string();
        while (!stop.load()) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    });
    int done = 0;
    for (int i = 0; i < 1000; ++i) {
        // The five calls cover appending, replacing, creating folders, removing them and renaming,
        // all through "d". A thousand rounds give the swap many chances to fall in the middle of
        // one.
        const json calls[][2] = {
            {"write_text_file", at("d/run.log") + json{{"contents", "line\n"}, {"append", true}}},
            {"write_text_file", at("d/tasks.json") + json{{"contents", "{}"}}},
            {"mkdir", at("d/new/deeper") + json{{"recursive", true}}},
            {"remove", at("d/new") + json{{"recursive", true}}},
            {"rename",
             {{"oldPath", "d/tasks.json"},
              {"oldBaseDir", "appData"},
              {"newPath", "d/moved.json"},
              {"newBaseDir", "appData"}}},
        };
        for (const auto& [op, args] : calls) {
            try {
                ops.run(op.get<std::string>(), args, granted.remove);
                ++done;
            } catch (const fs::FsError&) {
                // Refused or failed: both fine, as long as nothing went out.
            }
        }
    }
    // The swapper loops until it sees this flag, so it must be set before the join.
    stop = true;
    swapper.join();
    // If every call had been refused, the checks below would pass without showing anything.
    EXPECT_GT(done, 0);
    EXPECT_EQ(names_in(out), std::set<std::string>{"secret.txt"});
    EXPECT_EQ(TempTree::read(out / "secret.txt"), "keep me");
}

TEST(FsNoLinks, TheFolderWalkStopsAtALink) {
    TempTree tree;
    stdfs::create_directory_symlink(tree.outside(), tree.app_data() / "link");
    // Cleared first, so that the value checked below must come from the walk.
    errno = 0;
    // The link leads to an existing folder and an ordinary open would succeed. The walk opens one
    // component after another without following links, so it fails with ENOTDIR.
    EXPECT_EQ(moravel::platform::open_directory_per_component((tree.app_data() / "link").string()), -1);
    EXPECT_EQ(errno, ENOTDIR);
    const int fd = moravel::platform::open_directory_per_component(tree.app_data().string());
    ASSERT_GE(fd, 0);
    struct stat st {};
    // Looks up "link" relative to the descriptor and without following it, which shows that the
    // walk ended in the right folder.
    EXPECT_EQ(::fstatat(fd, "link", &st, AT_SYMLINK_NOFOLLOW), 0);
    ::close(fd);
}

TEST(FsAtomicWrite, LeftoversOfAKilledReplacementGoAtTheNextOne) {
    TempTree tree;
    const auto dir = tree.app_data() / "tasks";
    const auto target = dir / "tasks.json";
    TempTree::write(target, "saved");
    // The child writes a byte into this pipe when it is ready to be killed, so the test does not
    // depend on timing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Two rounds, because the second replacement also has to clean up what the first one left.
    for (int kill = 0; kill < 2; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child stops in the callback, with its 1 MiB temporary written and the rename still
        // to come. Should it ever get past that, _exit ends it without running this process's
        // destructors, among them the one of the shared tree.
        if (child == 0) {
            moravel::platform::replace_file(target.string(), std::string(1 << 20, 'x'), [&] {
                (void)::write(ready[1], "k", 1);
                ::pause();
                return std::error_code();
            });
            ::_exit(0);
        }
        char byte = 0;
        // Blocks until the child has reached the callback, so the kill always lands between
        // writing and renaming.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ::close(ready[0]);
    ::close(ready[1]);
    // A live replacement in another process holds its file locked: it stays.
    TempTree::write(dir / ".tasks.json.00000000000000aa.tmp", "being written");
    // The lock belongs to this open file. Another descriptor for the same file conflicts with it
    // even within one process, so the test can play the other writer itself.
    const int live = ::open((dir / ".tasks.json.00000000000000aa.tmp").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    // The user's own files of a similar name stay too.
    TempTree::write(dir / ".tasks.json.mine.tmp", "mine");
    TempTree::write(dir / ".other.json.00000000000000bb.tmp", "another file's");
    std::set<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir)) names.insert(e.path().filename().string());
    // The second killed replacement removed what the first had left.
    EXPECT_EQ(names.size(), 5u);

    EXPECT_FALSE(moravel::platform::replace_file(target.string(), "new"));
    names.clear();
    for (const auto& e : stdfs::directory_iterator(dir)) names.insert(e.path().filename().string());
    // Only the unlocked leftover is gone. ".tasks.json.mine.tmp" lacks the 16 hex digits of a
    // temporary's name, and ".other.json" belongs to a different target.
    EXPECT_EQ(names, (std::set<std::string>{"tasks.json", ".tasks.json.00000000000000aa.tmp", ".tasks.json.mine.tmp",
                                            ".other.json.00000000000000bb.tmp"}));
    EXPECT_EQ(TempTree::read(target), "new");
    ::close(live);
}

TEST_F(FsOperations, WhatTheServiceCreatesOnlyTheUserMayRead) {
    // With this mask, folders and files created with the usual modes would be 0755 and 0644,
    // readable by others. The stricter modes below must therefore come from the service. The mask
    // applies to the whole process and is put back afterwards.
    const mode_t old_mask = ::umask(022);
    // With the application's folder gone, the recursive mkdir has to create it too, so its mode
    // can be checked as well.
    stdfs::remove_all(tree.app_data());
    run("mkdir", at("tasks") + json{{"recursive", true}}, granted.app_data);
    run("mkdir", at("logs"), granted.app_data);
    run("write_text_file", at("tasks/tasks.json") + json{{"contents", "{}"}}, granted.app_data);
    run("write_text_file", at("logs/moravel.log") + json{{"contents", "x\n"}, {"append", true}}, granted.app_data);
    ::umask(old_mask);
    auto mode = [](const stdfs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    };
    const auto ad = tree.app_data();
    EXPECT_EQ(mode(ad), 0700u);
    EXPECT_EQ(mode(ad / "tasks"), 0700u);
    EXPECT_EQ(mode(ad / "logs"), 0700u);
    EXPECT_EQ(mode(ad / "tasks" / "tasks.json"), 0600u);
    EXPECT_EQ(mode(ad / "logs" / "moravel.log"), 0600u);
}

TEST(FsPrivateFolder, TheApplicationFolderIsCreatedOrClosedToOthers) {
    TempTree tree;
    // The parent does not exist either, so the call has to create more than one level.
    const auto fresh = tree.root() / "new-data" / "app.moravel.desktop";
    const auto old = tree.app_data();
    ::chmod(old.c_str(), 0755);
    TempTree::write(old / "kept.txt", "kept");
    ::chmod((old / "kept.txt").c_str(), 0644);
    const mode_t old_mask = ::umask(022);
    EXPECT_FALSE(moravel::platform::make_private_directory(fresh.string()));
    EXPECT_FALSE(moravel::platform::make_private_directory(old.string()));
    ::umask(old_mask);
    // The existing folder goes from 0755 to 0700 while the file in it keeps 0644. Closing the
    // folder is enough, since others can no longer reach what is inside.
    for (const auto& [path, mode] : {std::pair{fresh, 0700u}, {old, 0700u}, {old / "kept.txt", 0644u}}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << path;
    }
    EXPECT_EQ(TempTree::read(old / "kept.txt"), "kept");
}
