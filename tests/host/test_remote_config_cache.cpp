// The host's record of rclone's remotes: kept while the configuration file
// stays as it was, whether the host's own dump or the page's read it. Real
// rclone reads and writes a real file; the host's dump is counted.
#include <fcntl.h>
#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes.h"
#include "manifest/manifest.h"
#include "platform/child_process.h"
#include "services/process_service.h"
#include "services/rclone_remotes.h"

namespace moravel {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using services::RemoteConfig;

// The code stays -1 both when rclone cannot be started and when it ends without an exit code, so a
// test that expects 0 fails in either case.
struct Run {
    int code = -1;
    std::string out;
    std::string err;
};

// Real rclone on the file.
Run rclone(const std::string& config_file, std::vector<std::string> args) {
    // The configuration file is named through RCLONE_CONFIG in the child's environment, so each
    // call reads and writes the given file and not the user's own.
    platform::ChildCommand command{MORAVEL_RCLONE, std::move(args), {{"RCLONE_CONFIG", config_file}}, {}, {}};
    auto run = platform::run_captured(command, 60s);
    // A string in the result means the run itself failed; its text goes into err, where the
    // assertions print it.
    if (auto* failure = std::get_if<std::string>(&run)) return Run{-1, {}, *failure};
    auto& done = std::get<platform::CapturedRun>(run);
    return Run{done.status.code.value_or(-1), std::move(done.out), std::move(done.err)};
}

// A new folder of the test's own.
stdfs::path temporary_folder() {
    // GLib allocates the returned string. The path takes its own copy, so the string is freed here
    // and the folder is left for the fixture to remove.
    gchar* dir = g_dir_make_tmp("remote-config-XXXXXX", nullptr);
    stdfs::path folder(dir);
    g_free(dir);
    return folder;
}

// Gives each test a fresh folder, a fresh configuration file and a cache whose dump function
// counts its calls. The tests judge the cache by that count: an unchanged dumps_ after get() means
// the answer came from what was kept or offered, and a step of one means the file was read again.
class RemoteConfigCache : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = temporary_folder();
        file_ = (root_ / "rclone.conf").string();
        write(file_, "[first]\ntype = local\n");
    }
    void TearDown() override { stdfs::remove_all(root_); }

    static void write(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        ASSERT_TRUE(out.good()) << path;
    }

    // The dump the host runs, counted.
    services::RemoteConfigCache cache_{[this](const std::string& file) {
        // Counted before rclone runs, so a dump that fails is counted too; the test of failed
        // reads depends on this.
        ++dumps_;
        auto run = rclone(file, {"config", "dump"});
        if (run.code != 0) {
            RemoteConfig failed;
            // Some text is always stored, even when rclone printed nothing, so a failed dump is
            // never mistaken for an empty configuration.
            failed.failure = run.err.empty() ? "rclone config dump failed" : run.err;
            return failed;
        }
        return services::parse_config_dump(run.out);
    }};
    int dumps_ = 0;
    stdfs::path root_;
    std::string file_;
};

bool names(const RemoteConfig& config, const std::string& remote) { return config.sections.contains(remote); }

TEST_F(RemoteConfigCache, ThePagesDumpIsTheAnswerWhileTheFileStaysAsItWas) {
    write(file_, "[first]\ntype = local\n\n[drive1]\ntype = drive\ntoken = {\"access_token\":\"x\"}\n");
    // The state is taken before the dump starts. Taken afterwards, it could describe a newer file
    // than the one the dump read, and the mismatch would go unseen.
    const auto before = services::config_file_state(file_);
    ASSERT_TRUE(before);
    const auto page = rclone(file_, {"config", "dump"});
    ASSERT_EQ(page.code, 0) << page.err;
    cache_.offer(file_, *before, page.out);

    const auto first = cache_.get(file_);
    EXPECT_EQ(dumps_, 0);
    EXPECT_TRUE(names(*first, "first"));
    EXPECT_TRUE(names(*first, "drive1"));
    EXPECT_TRUE(first->any_token);
    // Compares the pointers, not the contents: both calls must hand out the same object.
    EXPECT_FALSE(first->failure);
    // A warm run is handed the same answer, not a copy of it.
    EXPECT_EQ(cache_.get(file_).get(), first.get());
    EXPECT_EQ(dumps_, 0);

    // Read in the background before any run asks.
    ASSERT_EQ(rclone(file_, {"config", "create", "second", "local"}).code, 0);
    // The file was just changed by rclone, so the earlier state no longer describes it; the new
    // dump is offered with a state of its own.
    const auto again = services::config_file_state(file_);
    cache_.offer(file_, *again, rclone(file_, {"config", "dump"}).out);
    // Waits for the offered dump to be dealt with before get() is called, so this part covers an
    // answer that is ready ahead of the first request.
    cache_.settle();
    const auto settled = cache_.get(file_);
    EXPECT_EQ(dumps_, 0);
    EXPECT_TRUE(names(*settled, "second"));
}

TEST_F(RemoteConfigCache, APagesDumpOfAFileThatChangedDuringItsRunIsNotKept) {
    // This state belongs to the file with only "first" in it. By the time of the offer the file
    // also holds "meanwhile", so state and file no longer agree and the page's dump must be
    // dropped.
    const auto before = services::config_file_state(file_);
    const auto page = rclone(file_, {"config", "dump"});
    ASSERT_EQ(page.code, 0) << page.err;
    // Saved by another run while the page's dump was on its way.
    ASSERT_EQ(rclone(file_, {"config", "create", "meanwhile", "local"}).code, 0);
    cache_.offer(file_, *before, page.out);

    const auto answer = cache_.get(file_);
    // The single dump is the host's own, made because the offer was refused; the calls to rclone()
    // in the test itself are not counted.
    EXPECT_EQ(dumps_, 1);
    EXPECT_TRUE(names(*answer, "meanwhile"));
}

TEST_F(RemoteConfigCache, AFailedReadIsTriedAgainAtEveryRun) {
    // Encrypted, and no password to give: rclone cannot read it.
    write(file_, "# Encrypted rclone configuration File\n\nRCLONE_ENCRYPT_V0:\nAAAA\n");
    for (int run = 1; run <= 2; ++run) {
        const auto answer = cache_.get(file_);
        // The file does not change between the two rounds, so a kept failure would leave the count
        // at 1 in the second.
        EXPECT_EQ(dumps_, run);
        EXPECT_TRUE(answer->failure);
    }
    // Nor is a page's answer that does not read kept as one.
    const auto before = services::config_file_state(file_);
    cache_.offer(file_, *before, "not a dump");
    EXPECT_TRUE(cache_.get(file_)->failure);
    // Two dumps from the loop and one more now: the unreadable offer did not stand in for a read,
    // although its state matched the file.
    EXPECT_EQ(dumps_, 3);

    // Once the file reads, its remotes are kept.
    write(file_, "[readable]\ntype = local\n");
    const auto read = cache_.get(file_);
    EXPECT_TRUE(names(*read, "readable"));
    EXPECT_FALSE(read->any_token);
    EXPECT_TRUE(names(*cache_.get(file_), "readable"));
    // The first get() after the rewrite makes the fourth dump, and the second is served from it.
    EXPECT_EQ(dumps_, 4);
}

// Changes that keep the size (and even the modification time) still end
// the kept answer: the identity and the change time tell them.
TEST_F(RemoteConfigCache, AnyChangeOfTheFilesIdentityOrTimesIsReadAgain) {
    // One way of changing the file: how labels a failure in the test output, and make receives the
    // file's path and the text that should replace its contents.
    struct Change {
        const char* how;
        std::function<void(const std::string& file, const std::string& text)> make;
    };
    const auto keep_mtime = [](const std::string& file, const struct stat& was) {
        // utimensat takes the access time first and the modification time second. It cannot set
        // the change time, which the system moves forward on this very call, so that trace of the
        // write remains.
        const struct timespec times[2] = {was.st_atim, was.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    const std::vector<Change> changes = {
        {"saved by rclone",
         [](const std::string& file, const std::string&) {
             // rclone adds its remote to the file itself, so the replacement text goes unused here
             // and the size does change.
             ASSERT_EQ(rclone(file, {"config", "create", "zzzz", "local"}).code, 0);
         }},
        {"written in place, same size and modification time",
         [&](const std::string& file, const std::string& text) {
             struct stat was {};
             ASSERT_EQ(::stat(file.c_str(), &was), 0);
             // Opened for reading and writing without truncation, so the same file is overwritten
             // from its start. Both texts are 20 bytes long and differ only in the four letters of
             // the name, so the size stays too.
             std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
             out.seekp(0);
             out << text;
             // Closed before the times are put back: text still in the stream's buffer would
             // otherwise be written later and move the modification time again.
             out.close();
             keep_mtime(file, was);
         }},
        {"replaced by a file of the same size and modification time",
         [&](const std::string& file, const std::string& text) {
             struct stat was {};
             ASSERT_EQ(::stat(file.c_str(), &was), 0);
             // Made beside the original, so the rename stays within one file system and puts a
             // different file, with another inode, under the same name.
             const auto next = file + ".new";
             write(next, text);
             keep_mtime(next, was);
             ASSERT_EQ(::rename(next.c_str(), file.c_str()), 0);
         }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.how);
        // Every round starts from the same text, whatever the previous change left behind.
        write(file_, "[aaaa]\ntype = local\n");
        ASSERT_TRUE(names(*cache_.get(file_), "aaaa"));
        const int before = dumps_;
        ASSERT_TRUE(names(*cache_.get(file_), "aaaa"));
        // Shows that the answer was really being kept before the change; without this, a cache
        // that read the file every time would pass as well.
        ASSERT_EQ(dumps_, before);

        change.make(file_, "[zzzz]\ntype = local\n");
        const auto answer = cache_.get(file_);
        EXPECT_EQ(dumps_, before + 1);
        EXPECT_TRUE(names(*answer, "zzzz"));
    }
}

// Through the process service, as the page runs it: its `rclone config dump`
// at the start serves the check of the next run that names a remote. The
// bundled rclone is started through a script beside it that notes each
// command line, which is how the host's own dump is seen.
class PagesDump : public ::testing::Test {
protected:
    // Points the home and XDG folders into the test's own folder before the service is made, so
    // that neither rclone nor the service meets the user's configuration.
    void SetUp() override {
        root_ = temporary_folder();
        const auto home = root_ / "home";
        for (const auto& [name, value] :
             std::vector<std::pair<std::string, stdfs::path>>{{"HOME", home},
                                                              {"XDG_CONFIG_HOME", home / "config"},
                                                              {"XDG_DATA_HOME", home / "data"},
                                                              {"XDG_CACHE_HOME", home / "cache"}}) {
            const char* was = ::getenv(name.c_str());
            // An empty optional records that the variable was not set, which TearDown must tell
            // apart from one set to an empty string.
            saved_env_.emplace_back(name, was != nullptr ? std::optional<std::string>(was) : std::nullopt);
            stdfs::create_directories(value);
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        const char* configured = ::getenv("RCLONE_CONFIG");
        saved_env_.emplace_back("RCLONE_CONFIG",
                                configured != nullptr ? std::optional<std::string>(configured) : std::nullopt);
        ::unsetenv("RCLONE_CONFIG");

        stdfs::create_directories(root_ / "source" / "folder");
        std::ofstream(root_ / "source" / "folder" / "file.txt") << "moravel\n";
        // With RCLONE_CONFIG unset, this is the place where rclone looks by default under
        // XDG_CONFIG_HOME.
        config_ = home / "config" / "rclone" / "rclone.conf";
        stdfs::create_directories(config_.parent_path());
        // The alias makes src: stand for the source folder, so src:folder can be listed without
        // any network.
        std::ofstream(config_) << "[src]\ntype = alias\nremote = " << (root_ / "source").string() << "\n";

        // While `change_` exists, a dump first adds a line to the file it reads.
        log_ = root_ / "runs.log";
        change_ = root_ / "change-during-dump";
        stdfs::create_directories(root_ / "tools");
        const auto script = root_ / "tools" / "rclone";
        // The script notes its arguments as one line, then replaces itself with the real rclone
        // through exec, so output and exit code pass through untouched. The added line is blank:
        // it alters the file's size and times but none of its remotes. The append relies on
        // RCLONE_CONFIG being set in the script's environment.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log_.string() << "'\n"
                              << "if [ \"$*\" = 'config dump' ] && [ -e '" << change_.string()
                              << "' ]; then printf '\\n' >> \"$RCLONE_CONFIG\"; fi\n"
                              << "exec '" << MORAVEL_RCLONE << "' \"$@\"\n";
        stdfs::permissions(script, stdfs::perms::owner_all);

        services::ProcessServiceOptions options;
        // The service looks for its programs in this folder, so it starts the script in place of
        // the bundled rclone.
        options.binary_dir = (root_ / "tools").string();
        service_ = services::make_process_service(std::move(options));
        service_->setup(shell_);
    }
    void TearDown() override {
        // The service goes first, while the environment and the folder it was set up with are
        // still there.
        service_.reset();
        for (const auto& [name, value] : saved_env_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        stdfs::remove_all(root_);
    }

    nlohmann::json execute(std::vector<std::string> args) {
        manifest::Scope scope;
        // The scope allows this one sidecar with any arguments, so the runs are not refused for
        // their command line.
        scope.allow.push_back(nlohmann::json{{"args", true}, {"name", "binaries/rclone"}, {"sidecar", true}});
        auto answer = testing::call_service(
            *service_, "execute",
            nlohmann::json{
                {"program", "binaries/rclone"}, {"args", std::move(args)}, {"options", nlohmann::json::object()}},
            scope);
        EXPECT_TRUE(answer->wait(60s));
        // The error is read only when the expectation fails, which is when there is one to print.
        EXPECT_FALSE(answer->error) << *answer->error;
        return answer->json().value_or(nlohmann::json());
    }

    // The command lines rclone was started with, in order.
    std::vector<std::string> runs() const {
        // If nothing has run yet there is no log, and the result is an empty list.
        std::ifstream in(log_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    const std::vector<std::string> listing_{"lsjson",        "src:folder",   "--fast-list",
                                            "--no-mimetype", "--no-modtime", "--metadata=false"};
    stdfs::path root_, config_, log_, change_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
    testing::FakeShell shell_;
    std::unique_ptr<shell::Service> service_;
};

TEST_F(PagesDump, ServesTheChecksOfTheRunsAfterIt) {
    if (auto missing = platform::sandbox_unavailable()) GTEST_SKIP() << *missing;
    const auto dump = execute({"config", "dump"});
    ASSERT_EQ(dump["code"], 0) << dump.dump();
    ASSERT_TRUE(nlohmann::json::parse(dump["stdout"].get<std::string>()).contains("src"));
    const auto listed = execute(listing_);
    ASSERT_EQ(listed["code"], 0) << listed.dump();
    // Exactly two lines: a dump by the host for the listing's check would show as a second "config
    // dump" between them.
    EXPECT_EQ(runs(), (std::vector<std::string>{"config dump",
                                                "lsjson src:folder --fast-list --no-mimetype "
                                                "--no-modtime --metadata=false"}));
}

TEST_F(PagesDump, OfAFileThatChangedDuringItIsNotTakenForTheFile) {
    if (auto missing = platform::sandbox_unavailable()) GTEST_SKIP() << *missing;
    // Only the existence of this file counts, so it is left empty.
    std::ofstream(change_) << "";
    ASSERT_EQ(execute({"config", "dump"})["code"], 0);
    // Removed before the listing, so the host's own dump reads a file that stays still.
    stdfs::remove(change_);
    const auto listed = execute(listing_);
    ASSERT_EQ(listed["code"], 0) << listed.dump();
    // The host read the file again before the listing.
    const auto lines = runs();
    // Stops the test here if the count is wrong, as the lines below index into the list. The three
    // are the page's dump, the host's dump and the listing.
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0], "config dump");
    EXPECT_EQ(lines[1], "config dump");
    EXPECT_TRUE(lines[2].starts_with("lsjson src:folder")) << lines[2];
}

}  // namespace
}  // namespace moravel
