// The mount service's record of its mount points and its count of files
// waiting in rclone's cache, and which mounts it takes for its own: real
// FUSE mounts of the bundled rclone, made by this test as the application
// would (a child of this process) and as someone else would.
#include <gtest/gtest.h>

#include <glib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes.h"
#include "manifest/manifest.h"
#include "platform/fuse_mounts.h"
#include "services/mount_service.h"

using namespace moravel;
namespace stdfs = std::filesystem;
using nlohmann::json;

namespace {

// What one call came back with. A success is read from value, a refusal from error; a JSON null in
// value is a success too, and is what claim answers.
struct Answer {
    std::optional<json> value;
    std::optional<std::string> error;
};

// Gives each test a fresh temporary folder with its own record and cache paths, so nothing carries
// over between tests. The services are locals of the test bodies and context_ is a member, so the
// shell they were set up with outlives them.
class MountServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GLib makes the folder, puts random characters in place of the X's and hands over a
        // string that g_free must release; root_ takes its copy first.
        gchar* dir = g_dir_make_tmp("mount-service-XXXXXX", nullptr);
        root_ = dir;
        g_free(dir);
        // Just a path so far: the app folder is not made here, so a first claim also shows that
        // the service makes the folder for its record.
        record_ = root_ / "app" / "mount-points.json";
        cache_ = root_ / "rclone";
    }
    // Runs after the test body, when its RcloneMount locals have already been destroyed. That
    // order matters, since a recursive removal would walk into a mount still serving below root_.
    void TearDown() override { stdfs::remove_all(root_); }

    // Builds a service on this test's paths and sets it up. A second call on the same record
    // stands for the next start of the application, which finds whatever the former service or
    // write_record left there.
    std::unique_ptr<shell::Service> start() {
        auto service = services::make_mount_service({record_.string(), cache_.string()});
        service->setup(context_);
        return service;
    }

    // Runs one operation and checks that it was answered exactly once, so an operation that
    // answers twice or not at all fails even where the test ignores the result.
    Answer call(shell::Service& service, const std::string& op, json args) {
        const auto out = moravel::testing::call_service(service, op, std::move(args));
        EXPECT_EQ(out->answers, 1) << op;
        return Answer{out->json(), out->error};
    }

    // Reads the record from disk anew at each call, so tests see what was written, not what the
    // service holds in memory. With exceptions turned off, a missing file or text that is not JSON
    // gives a discarded value.
    json stored() const {
        std::ifstream file(record_);
        return json::parse(file, nullptr, false);
    }

    // Replaces the whole record from outside the service, to plant claims of other processes.
    // Entries that should stay have to be in the list passed in.
    void write_record(const json& entries) const {
        stdfs::create_directories(record_.parent_path());
        // The stream is a temporary, closed at the end of the statement, so the text is in the
        // file before the next step reads it.
        std::ofstream(record_) << json{{"version", 1}, {"mountPoints", entries}}.dump();
    }

    // Plants one of rclone's records under vfsMeta, last changed the given age ago; without an age
    // it counts as changed now.
    void cache_item(const std::string& relative, const std::string& text, std::chrono::seconds age = {}) const {
        const auto file = cache_ / "vfsMeta" / relative;
        stdfs::create_directories(file.parent_path());
        std::ofstream(file) << text;
        // Set after the stream has closed, because writing would move the time to the present
        // again.
        stdfs::last_write_time(file, stdfs::file_time_type::clock::now() - age);
    }

    // A folder with a file to mount, and an empty folder to mount it at.
    std::pair<std::string, std::string> mount_places() const {
        stdfs::create_directories(root_ / "source");
        stdfs::create_directories(root_ / "point");
        // The probe for a live mount: seen.txt can be found under point just while something
        // serves source there.
        std::ofstream(root_ / "source/seen.txt") << "x";
        return {(root_ / "source").string(), (root_ / "point").string()};
    }

    static double now_ms() {
        using namespace std::chrono;
        // Whole milliseconds, cut off and not rounded up, so the instant is not later than the
        // clock's reading and files written afterwards do not fall before it.
        return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    }

    moravel::testing::FakeShell context_;
    stdfs::path root_, record_, cache_;
};

}  // namespace

TEST_F(MountServiceTest, ReleasesOnlyWhatItClaimedAndForgetsAMountPointWithNothingMounted) {
    auto service = start();
    // A space and a backslash in the name have to come back unchanged from the record's JSON, as
    // the comparison with given shows.
    const auto point = (root_ / "a b\\c").string();
    stdfs::create_directories(point);
    EXPECT_EQ(call(*service, "claim", {{"mountPoint", point}}).value, json(nullptr));
    // Claiming the same folder twice succeeds both times and leaves a single entry.
    EXPECT_EQ(call(*service, "claim", {{"mountPoint", point}}).value, json(nullptr));
    const auto record = stored();
    ASSERT_EQ(record["mountPoints"].size(), 1u);
    EXPECT_EQ(record["mountPoints"][0]["given"], point);
    // The owner ties a claim to the process that made it; a later start decides by it whether the
    // claim is still held.
    EXPECT_EQ(record["mountPoints"][0]["owner"], platform::own_process_identity());

    // Nothing was mounted, so the answer is none and the entry goes. The same release a second
    // time is therefore refused.
    EXPECT_EQ(call(*service, "release", {{"mountPoint", point}}).value, "none");
    EXPECT_TRUE(stored()["mountPoints"].empty());
    const auto again = call(*service, "release", {{"mountPoint", point}});
    // Has to end the test on failure, since the next line dereferences error.
    ASSERT_TRUE(again.error);
    EXPECT_NE(again.error->find("no mount point"), std::string::npos);
    // Never a mount point the application did not make, whatever is mounted there.
    EXPECT_TRUE(call(*service, "release", {{"mountPoint", "/proc"}}).error);
    EXPECT_TRUE(call(*service, "claim", {{"mountPoint", ""}}).error);
    EXPECT_TRUE(call(*service, "claim", {}).error);
}

TEST_F(MountServiceTest, StartAndEndSettleTheClaimsOfProcessesThatHaveGoneAndTheirOwn) {
    const auto own = platform::own_process_identity();
    const auto gone_point = (root_ / "gone").string();
    const auto live_point = (root_ / "live").string();
    // Process 1 runs for as long as the system does.
    std::ifstream init_stat("/proc/1/stat");
    std::string stat((std::istreambuf_iterator<char>(init_stat)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(platform::process_identity_alive(own));
    // Process 1 is running, so the part after the colon must be what fails: a live process number
    // alone does not make an identity alive. The two lines below show that malformed text counts
    // as not alive.
    EXPECT_FALSE(platform::process_identity_alive("1:0"));
    EXPECT_FALSE(platform::process_identity_alive("x:1"));
    EXPECT_FALSE(platform::process_identity_alive(""));
    // Three entries: one whose process number is above the highest Linux gives out, one of this
    // process, and one without path or owner. The start has to leave just the second, 3 entries
    // becoming 1.
    write_record(json::array({
        {{"given", gone_point}, {"path", gone_point}, {"owner", "999999999:5"}},
        {{"given", live_point}, {"path", live_point}, {"owner", own}},
        {{"given", "broken"}},
    }));
    auto service = start();
    auto entries = stored()["mountPoints"];
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["given"], live_point);
    // The remaining entry was written by the test and not claimed through this service, yet the
    // shutdown settles it: what counts is the owner in the record.
    service->shutdown();
    EXPECT_TRUE(stored()["mountPoints"].empty());
}

TEST_F(MountServiceTest, CountsTheFilesWrittenSinceAnInstantThatRcloneStillHasToUpload) {
    auto service = start();
    const double since = now_ms();
    // The test has made no cache folder yet; that counts as 0 files and is not an error.
    EXPECT_EQ(call(*service, "pending_uploads", {{"since", since}}).value, 0);
    cache_item("gd/docs/a.txt", R"({"Size": 3, "Dirty": true})");
    cache_item("gd/docs/deep/b c.txt", R"({"Size": 3, "Dirty": true})");
    cache_item("gd/docs/uploaded.txt", R"({"Size": 3, "Dirty": false})");
    // Dirty, but last changed an hour before since, so the first count below leaves it out.
    cache_item("gd/old.txt", R"({"Dirty": true})", std::chrono::hours(1));
    cache_item("other/x.txt", R"({"Dirty": true})");
    // The other remote's file too: an alias keeps its cache under the name of what it wraps.
    EXPECT_EQ(call(*service, "pending_uploads", {{"since", since}}).value, 3);
    // Two hours earlier takes in old.txt, which is one hour old: 3 + 1 = 4. uploaded.txt stays out
    // at either instant because it is not dirty.
    EXPECT_EQ(call(*service, "pending_uploads", {{"since", since - 2 * 3600 * 1000.0}}).value, 4);
    // An instant that is not a number is refused, as is a missing one; neither is taken for zero,
    // which would count everything.
    EXPECT_TRUE(call(*service, "pending_uploads", {{"since", "now"}}).error);
    EXPECT_TRUE(call(*service, "pending_uploads", {}).error);
}

TEST_F(MountServiceTest, ARecordThatRcloneIsRewritingCountsAsWaitingUntilItReadsWhole) {
    auto service = start();
    const double since = now_ms();
    // rclone empties a record before it writes it anew: caught in between,
    // it is empty or cut short, and says nothing of the upload.
    cache_item("gd/docs/emptied.bin", "");
    // Cut off inside a key, so the text does not parse even though its start is well formed.
    cache_item("gd/docs/cut.bin", R"({"ModTime": "2026-01-01T00:00:00Z", "Size": 8388608, "Dir)");
    // Neither record can be read, and both count as waiting: a wrong 0 here would pass off a file
    // as uploaded.
    EXPECT_EQ(call(*service, "pending_uploads", {{"since", since}}).value, 2);
    // Written whole, it says what it says.
    cache_item("gd/docs/cut.bin", R"({"Size": 8388608, "Dirty": false})");
    // cut.bin now reads whole and is not dirty, which leaves emptied.bin: 2 - 1 = 1.
    EXPECT_EQ(call(*service, "pending_uploads", {{"since", since}}).value, 1);
}

TEST_F(MountServiceTest, AMountThatWasThereBeforeTheClaimIsNeverTheApplications) {
    auto service = start();
    // /proc is a mount that any ordinary Linux system has, so this test needs no FUSE.
    ASSERT_FALSE(platform::mounts_at("/proc").empty());
    EXPECT_EQ(call(*service, "claim", {{"mountPoint", "/proc"}}).value, json(nullptr));
    // The claim notes the id of the mount it found there. That note is what lets a later release
    // answer foreign.
    EXPECT_EQ(stored()["mountPoints"][0]["foreign"], json::array({platform::mounts_at("/proc").back().id}));
    EXPECT_EQ(call(*service, "release", {{"mountPoint", "/proc"}}).value, "foreign");
    EXPECT_EQ(call(*service, "claim", {{"mountPoint", "/proc"}}).value, json(nullptr));
    // Shut down with the claim still held: the claim has to leave the record while /proc stays
    // mounted.
    service->shutdown();
    EXPECT_EQ(platform::mounts_at("/proc").back().type, "proc");
    EXPECT_TRUE(stored()["mountPoints"].empty());
}

TEST(FuseMounts, FindsTheMountsAtAPathAndResolvesPathsOfDeadMounts) {
    const auto proc = platform::mounts_at("/proc");
    ASSERT_FALSE(proc.empty());
    EXPECT_EQ(proc.back().type, "proc");
    EXPECT_FALSE(proc.back().id.empty());
    // /proc/self lies inside a mount but is no mount point itself, so the lookup goes by the exact
    // path and not by the enclosing mount.
    EXPECT_TRUE(platform::mounts_at("/proc/self").empty());
    EXPECT_FALSE(platform::mount_is_disconnected("/proc"));
    EXPECT_EQ(platform::resolved_mount_point("/proc/../proc"), "/proc");
    // The folder before the two dots does not exist, so they are not folded away and the text
    // comes back as given. In the next case a single dot is dropped and the missing last name is
    // kept.
    EXPECT_EQ(platform::resolved_mount_point("/proc/no such/../x"), "/proc/no such/../x");
    EXPECT_EQ(platform::resolved_mount_point("/proc/./missing"), "/proc/missing");
}

namespace {

// Tells whether real mounts can be tried: the FUSE device must open for reading and writing, and
// the bundled rclone must be executable. Where either is lacking the FUSE tests skip instead of
// failing.
bool fuse_available() {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return ::access(MORAVEL_RCLONE, X_OK) == 0;
}

using moravel::testing::eventually;

// An rclone mount of a local folder. As the application makes it: a child
// of this process. As someone else does: started by a shell that is.
class RcloneMount {
public:
    // Starts rclone without waiting for the mount to appear; callers wait with mounted(). The
    // options reach rclone for an own mount and are left out for a foreign one.
    RcloneMount(const std::string& source, const std::string& point, bool own,
                const std::vector<std::string>& options = {})
        : point_(point) {
        const std::string rclone = MORAVEL_RCLONE;
        // For the foreign kind the shell gets rclone, source and point as $0, $1 and $2, so the
        // paths need no quoting of their own. Run in the background with wait after it, rclone
        // stays the shell's child and is a grandchild of this process.
        std::vector<std::string> args =
            own ? std::vector<std::string>{rclone, "mount", source, point, "--config", "/dev/null"}
                : std::vector<std::string>{"/bin/sh", "-c",   "\"$0\" mount \"$1\" \"$2\" --config /dev/null & wait",
                                           rclone,    source, point};
        if (own) args.insert(args.end(), options.begin(), options.end());
        // The pointers refer to the strings in args, so args must not change from here until the
        // spawn. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        GError* error = nullptr;
        // G_SPAWN_DO_NOT_REAP_CHILD makes rclone a direct child, which the own kind depends on,
        // and leaves it to waitpid in end(). Without the flag GLib starts it through a process in
        // between.
        g_spawn_async(nullptr, argv.data(), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                               G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, &pid_, &error);
        // A failed start is not reported here; it shows when mounted() polls in vain.
        if (error != nullptr) g_error_free(error);
    }
    // A killed rclone cannot unmount, so its dead mount may still be listed and has to be detached
    // before the folder is removed.
    ~RcloneMount() {
        end(SIGKILL);
        if (!platform::mounts_at(point_).empty()) platform::detach_mount(point_);
    }
    // Waits for a mount that is listed and also answers. The first condition alone would accept a
    // dead mount left at the same path.
    bool mounted() const {
        return eventually(
            [&] { return !platform::mounts_at(point_).empty() && !platform::mount_is_disconnected(point_); });
    }
    // Ends rclone (and the shell that started it) with `signal`.
    void end(int signal) {
        // A second call does nothing, so the destructor may follow an explicit end(). The check
        // also matters because kill with process number 0 would signal this test's own process
        // group.
        if (pid_ <= 0) return;
        // rclone of the foreign kind is the shell's child: it goes first,
        // while the shell still names it.
        std::ifstream list("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
        // The file lists the child process numbers with blanks between them; reading stops at its
        // end, and an empty list means no turn of the loop.
        for (int child; list >> child;) ::kill(child, signal);
        ::kill(pid_, signal);
        ::waitpid(pid_, nullptr, 0);
        // Once waited for, the number may be given to another process, so it is forgotten here.
        pid_ = 0;
    }

private:
    std::string point_;
    GPid pid_ = 0;
};

}  // namespace

namespace {

// Counts the threads of the whole process, one entry each under /proc/self/task. The tests compare
// it with a baseline, since threads other than the watcher are in it too.
std::size_t own_threads() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : stdfs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

}  // namespace

// Every claim is watched for its mount, by one thread however many there
// are; past the bound a claim is refused in plain words.
TEST_F(MountServiceTest, ClaimsShareOneWatcherAndAreBounded) {
    auto service = start();
    // The baseline is taken after the start and before the first claim, so a watcher that the
    // claims bring up may add one thread and no more.
    const auto threads = own_threads();
    // Hundreds of claims as the mount flow makes them, each released when its rclone has ended.
    for (int i = 0; i < 300; ++i) {
        const auto cycled = (root_ / "cycled" / std::to_string(i)).string();
        // 300 rounds against a bound of 32: if a release did not free its place, the 33rd claim
        // would be refused. The folders are not created, so a claim does not need its folder to
        // exist.
        ASSERT_EQ(call(*service, "claim", {{"mountPoint", cycled}}).value, json(nullptr)) << i;
        ASSERT_EQ(call(*service, "release", {{"mountPoint", cycled}}).value, "none") << i;
    }
    EXPECT_LE(own_threads(), threads + 1);

    const auto point = [&](int i) { return (root_ / ("p" + std::to_string(i))).string(); };
    // Has to agree with the service's own bound and with the 32 written out in the refusal below.
    constexpr int kBound = 32;
    for (int i = 0; i < kBound; ++i) {
        ASSERT_EQ(call(*service, "claim", {{"mountPoint", point(i)}}).value, json(nullptr)) << i;
    }
    EXPECT_LE(own_threads(), threads + 1);
    EXPECT_EQ(stored()["mountPoints"].size(), std::size_t{kBound});
    // p0 to p31 fill the 32 places, so p32 is one too many. The refusal must leave the record at
    // 32 entries.
    const auto refused = call(*service, "claim", {{"mountPoint", point(kBound)}});
    EXPECT_EQ(refused.error, "cannot claim the mount point " + point(kBound) +
                                 ": this application already holds 32 mount points, the most it keeps; unmount one "
                                 "first");
    EXPECT_EQ(stored()["mountPoints"].size(), std::size_t{kBound});
    // Claimed again, a mount point is still one; released, it makes room.
    EXPECT_EQ(call(*service, "claim", {{"mountPoint", point(0)}}).value, json(nullptr));
    // Leaves 31 claims, p1 to p31, and so one free place.
    EXPECT_EQ(call(*service, "release", {{"mountPoint", point(0)}}).value, "none");
    // Another instance's claims are its own to count.
    auto entries = stored()["mountPoints"];
    // The record again has 32 entries, but just 31 belong to this process. If the bound counted
    // the other owner's entry, the claim of p32 below would be refused; as it is, p32 is the 32nd
    // and p33 is turned away.
    entries.push_back({{"given", point(99)}, {"path", point(99)}, {"owner", "1:1"}});
    write_record(entries);
    EXPECT_EQ(call(*service, "claim", {{"mountPoint", point(kBound)}}).value, json(nullptr));
    EXPECT_TRUE(call(*service, "claim", {{"mountPoint", point(kBound + 1)}}).error);

    service->shutdown();
    // Polled and not read once, because a thread's entry in /proc can outlast its end for a
    // moment.
    EXPECT_TRUE(eventually([&] { return own_threads() == threads; })) << own_threads() << " threads";
}

TEST_F(MountServiceTest, AMountSomethingElseMadeOnAClaimedFolderSurvivesReleaseAndExit) {
    if (!fuse_available()) GTEST_SKIP() << "no FUSE mounts can be made here";
    const auto [source, point] = mount_places();

    auto service = start();
    // Claimed while nothing is mounted, so unlike with /proc there is no earlier mount to note.
    // The service has to tell the later mount from its own by who made it.
    ASSERT_EQ(call(*service, "claim", {{"mountPoint", point}}).value, json(nullptr));
    // The user's own rclone, started outside the application, mounts the claimed folder.
    RcloneMount theirs(source, point, false);
    ASSERT_TRUE(theirs.mounted());
    EXPECT_EQ(call(*service, "release", {{"mountPoint", point}}).value, "foreign");
    // Reading the file through the mount shows that it still serves; being listed would not prove
    // that.
    EXPECT_TRUE(stdfs::exists(stdfs::path(point) / "seen.txt"));

    // At the application's end too.
    ASSERT_EQ(call(*service, "claim", {{"mountPoint", point}}).value, json(nullptr));
    // This time the claim was made with the other mount already in place, and the shutdown must
    // leave it serving.
    service->shutdown();
    EXPECT_TRUE(stdfs::exists(stdfs::path(point) / "seen.txt"));
    EXPECT_FALSE(platform::mount_is_disconnected(point));

    // Dead, it is still theirs: neither a release nor the next start detaches it.
    service = start();
    ASSERT_EQ(call(*service, "claim", {{"mountPoint", point}}).value, json(nullptr));
    // SIGKILL gives rclone no chance to unmount, so the mount stays listed but disconnected, which
    // the next line waits for.
    theirs.end(SIGKILL);
    ASSERT_TRUE(eventually([&] { return platform::mount_is_disconnected(point); }));
    EXPECT_EQ(call(*service, "release", {{"mountPoint", point}}).value, "foreign");
    EXPECT_FALSE(platform::mounts_at(point).empty());
    // Plants the claim of a process that has gone, with nothing in it that ties the dead mount to
    // the application.
    write_record(json::array({{{"given", point}, {"path", point}, {"owner", "999999999:5"}}}));
    // The former service was not shut down: the new one is set up first, and the assignment then
    // destroys the old. The start has to drop the planted claim and leave the mount alone.
    service = start();
    EXPECT_FALSE(platform::mounts_at(point).empty());
    EXPECT_TRUE(stored()["mountPoints"].empty());
}

TEST_F(MountServiceTest, ItsOwnMountIsRecordedOnceSettledAndDetachedAtExitButNotAnotherOnTheSameFolder) {
    if (!fuse_available()) GTEST_SKIP() << "no FUSE mounts can be made here";
    const auto [source, point] = mount_places();

    auto service = start();
    ASSERT_EQ(call(*service, "claim", {{"mountPoint", point}}).value, json(nullptr));
    // A direct child of this process, which is how the application starts rclone and what marks
    // the mount as its own.
    RcloneMount ours(source, point, true);
    ASSERT_TRUE(ours.mounted());
    const auto made = platform::mounts_at(point).back();
    // The claim has already been answered when the mount appears, so made is added to its entry
    // later, in the background; hence the polling.
    ASSERT_TRUE(eventually([&] { return stored()["mountPoints"][0].contains("made"); }));
    EXPECT_EQ(stored()["mountPoints"][0]["made"]["id"], made.id);
    EXPECT_EQ(stored()["mountPoints"][0]["made"]["device"], made.device);
    // Live: a release leaves it serving.
    EXPECT_EQ(call(*service, "release", {{"mountPoint", point}}).value, "serving");
    // The release that answered serving did not make the service forget the mount, since this
    // shutdown still detaches it.
    service->shutdown();
    EXPECT_TRUE(eventually([&] { return platform::mounts_at(point).empty(); }));
    // Ends rclone before the second round, whether or not losing its mount has already made it
    // exit.
    ours.end(SIGKILL);

    // Once its own rclone has gone, a mount someone else makes there is not taken for it.
    service = start();
    ASSERT_EQ(call(*service, "claim", {{"mountPoint", point}}).value, json(nullptr));
    {
        RcloneMount again(source, point, true);
        ASSERT_TRUE(again.mounted());
        ASSERT_TRUE(eventually([&] { return stored()["mountPoints"][0].contains("made"); }));
        // Unlike SIGKILL, SIGTERM lets rclone unmount by itself. The mount may then be gone or
        // merely dead, and the wait below accepts both.
        again.end(SIGTERM);
        ASSERT_TRUE(
            eventually([&] { return platform::mounts_at(point).empty() || platform::mount_is_disconnected(point); }));
    }
    // The folder must be free before the next mount, or the foreign one would lie on top of a dead
    // one.
    if (!platform::mounts_at(point).empty()) platform::detach_mount(point);
    RcloneMount theirs(source, point, false);
    ASSERT_TRUE(theirs.mounted());
    // The entry got its made from the mount that has gone. The new one at the same path must not
    // pass for it, even though the kernel may give a freed mount id out again.
    EXPECT_EQ(call(*service, "release", {{"mountPoint", point}}).value, "foreign");
    ASSERT_EQ(call(*service, "claim", {{"mountPoint", point}}).value, json(nullptr));
    // Claimed again with the other mount in place, the folder must still be served after the
    // shutdown.
    service->shutdown();
    EXPECT_FALSE(platform::mount_is_disconnected(point));
    EXPECT_TRUE(stdfs::exists(stdfs::path(point) / "seen.txt"));
}

// The one watcher tells its own mount from another's while it watches many claims.
TEST_F(MountServiceTest, AmongManyClaimsItsOwnMountIsIdentifiedAndAnothersIsNot) {
    if (!fuse_available()) GTEST_SKIP() << "no FUSE mounts can be made here";
    const auto [source, point] = mount_places();
    const auto other = (root_ / "other").string();
    stdfs::create_directories(other);

    auto service = start();
    // 20 idle claims and the two below make 22, which stays under the bound of 32.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(call(*service, "claim", {{"mountPoint", (root_ / ("idle" + std::to_string(i))).string()}}).value,
                  json(nullptr));
    }
    ASSERT_EQ(call(*service, "claim", {{"mountPoint", point}}).value, json(nullptr));
    ASSERT_EQ(call(*service, "claim", {{"mountPoint", other}}).value, json(nullptr));
    RcloneMount theirs(source, other, false);
    RcloneMount ours(source, point, true);
    ASSERT_TRUE(theirs.mounted());
    ASSERT_TRUE(ours.mounted());
    // Finds an entry by its path and not by its place in the list. With no match it returns a null
    // JSON value, for which contains answers false, so a poll simply goes on.
    const auto entry = [&](const std::string& given) {
        const auto record = stored();
        for (const auto& held : record["mountPoints"])
            if (held["given"] == given) return held;
        return json();
    };
    ASSERT_TRUE(eventually([&] { return entry(point).contains("made"); }));
    EXPECT_EQ(entry(point)["made"]["id"], platform::mounts_at(point).back().id);
    // Read with both mounts up and after the own one was identified, so the watcher was at work
    // when the other mount was there.
    EXPECT_FALSE(entry(other).contains("made"));
    EXPECT_EQ(call(*service, "release", {{"mountPoint", other}}).value, "foreign");
    EXPECT_EQ(call(*service, "release", {{"mountPoint", point}}).value, "serving");
    service->shutdown();
    // The shutdown detaches the own mount while the other claim's mount, from the same source
    // folder, goes on serving.
    EXPECT_TRUE(eventually([&] { return platform::mounts_at(point).empty(); }));
    EXPECT_TRUE(stdfs::exists(stdfs::path(other) / "seen.txt"));
}

TEST_F(MountServiceTest, AFileWrittenThroughTheMountCountsFromTheEndOfItsWriteUntilItIsOnTheRemote) {
    if (!fuse_available()) GTEST_SKIP() << "no FUSE mounts can be made here";
    const auto [source, point] = mount_places();
    auto service = start();
    const double since = now_ms();
    // The cache folder is the one the service counts in. With this cache mode a written file is
    // kept there first and uploaded about one second after it is closed, which gives the counter a
    // window to look into.
    RcloneMount ours(source, point, true,
                     {"--vfs-cache-mode", "writes", "--cache-dir", cache_.string(), "--vfs-write-back", "1s"});
    ASSERT_TRUE(ours.mounted());

    constexpr int kFiles = 16;
    std::vector<std::string> contents;
    // File 0 is 512 KiB of a, file 1 of b, and so on to p for file 15, so a partial or mixed-up
    // upload does not compare equal.
    for (int i = 0; i < kFiles; ++i) contents.push_back(std::string(512 * 1024, static_cast<char>('a' + i)));
    const auto name = [](int i) { return "written-" + std::to_string(i) + ".bin"; };
    // Compares the whole content in the source folder, which is the remote here. A file not there
    // yet reads as empty text and so counts as not uploaded.
    const auto on_remote = [&](int i) {
        std::ifstream file(stdfs::path(source) / name(i), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return text == contents[static_cast<std::size_t>(i)];
    };

    // Counted over and over while the files are written, released by the
    // kernel and uploaded, each time rclone rewrites their records: a count
    // of none must never come while a file closed before it is not on the remote.
    std::atomic<int> closed{0};
    std::atomic<bool> done{false};
    std::vector<std::string> missed;
    std::thread counter([&] {
        while (!done) {
            // Read before the count is asked for. Read afterwards, it could include a file closed
            // after the service had counted, and a correct answer of 0 would be reported as a
            // miss.
            const int before = closed.load();
            const auto count = moravel::testing::call_service(*service, "pending_uploads", {{"since", since}})->json();
            // Just an answer of 0 with at least one file closed says something testable; refusals
            // and other counts are passed over.
            if (before == 0 || !count || *count != 0) continue;
            // The files are closed in order of their numbers, so the first before of them are the
            // closed ones: with before = 3, files 0, 1 and 2.
            for (int i = 0; i < before; ++i) {
                if (!on_remote(i)) missed.push_back(name(i) + " after " + std::to_string(before) + " closed");
            }
        }
    });
    for (int i = 0; i < kFiles; ++i) {
        // The temporary stream closes the file at the end of this statement, and closed goes up
        // just after that, so the counter does not take a file still being written for a closed
        // one.
        std::ofstream(stdfs::path(point) / name(i), std::ios::binary) << contents[static_cast<std::size_t>(i)];
        ++closed;
    }
    const bool uploaded = eventually(
        [&] {
            for (int i = 0; i < kFiles; ++i)
                if (!on_remote(i)) return false;
            return true;
        },
        std::chrono::seconds(60));
    // The thread is stopped and joined before the assertion that may leave the test, because
    // destroying a joinable std::thread ends the program. After the join, missed can be read
    // without a lock.
    done = true;
    counter.join();
    ASSERT_TRUE(uploaded);
    // The text after the check is evaluated just when the check fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(missed.empty()) << "counted none while not on the remote: " << missed.front();
    EXPECT_EQ(call(*service, "pending_uploads", {{"since", since}}).value, 0);
}

namespace {

// Records as a full disk or a killed rclone leaves them: empty for good.
void empty_records(const stdfs::path& cache, int count) {
    // Spreads the records over ten folders by the last digit: number 1499 becomes gd/9/f1499.
    for (int i = 0; i < count; ++i) {
        const auto file = cache / "vfsMeta" / "gd" / std::to_string(i % 10) / ("f" + std::to_string(i));
        stdfs::create_directories(file.parent_path());
        // The braces make a temporary that creates an empty file. With parentheses the line would
        // be read as declaring a new variable called file.
        std::ofstream{file};
    }
}

}  // namespace

// However many records never read whole, a count answers within its bound
// and counts each of them as waiting.
TEST_F(MountServiceTest, ACountOverManyRecordsThatNeverReadWholeKeepsItsBound) {
    constexpr int kRecords = 1500;
    empty_records(cache_, kRecords);
    auto service = start();
    const auto began = std::chrono::steady_clock::now();
    // From instant 0 on, the age of a record excludes none, so all 1500 are expected in the count.
    const auto count = call(*service, "pending_uploads", {{"since", 0}});
    const auto took = std::chrono::steady_clock::now() - began;
    std::printf("a count over %d records that never read whole took %lld ms (bound %lld ms)\n", kRecords,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                static_cast<long long>(services::kUploadCountBound.count()));
    EXPECT_EQ(count.value, kRecords);
    // The ten seconds on top leave room for a slow machine; the check is against rereads that add
    // up per record.
    EXPECT_LT(took, services::kUploadCountBound + std::chrono::seconds(10));
}

// The close waits for uploads within its bound, not one count's worth of
// rereads per record.
TEST_F(MountServiceTest, TheCloseWaitsForUploadsNoLongerThanItsBoundWhateverTheRecords) {
    if (!fuse_available()) GTEST_SKIP() << "no FUSE mounts can be made here";
    const auto [source, point] = mount_places();
    constexpr int kRecords = 1500;
    constexpr std::chrono::milliseconds kWait{3000};
    // The third value is the longest wait for uploads at shutdown, shortened to 3 seconds for this
    // test.
    auto service = services::make_mount_service({record_.string(), cache_.string(), kWait});
    service->setup(context_);
    ASSERT_EQ(call(*service, "claim", {{"mountPoint", point}}).value, json(nullptr));
    RcloneMount ours(source, point, true);
    ASSERT_TRUE(ours.mounted());
    // Waits until the mount is recorded as the application's own, so the shutdown below meets a
    // settled mount and not a bare claim.
    ASSERT_TRUE(eventually([&] { return stored()["mountPoints"][0].contains("made"); }));
    empty_records(cache_, kRecords);
    const auto began = std::chrono::steady_clock::now();
    // Records that stay empty count as waiting for good, so the count does not reach 0 and the
    // wait has to end by its bound. The check allows 3 + 10 = 13 seconds.
    service->shutdown();
    const auto took = std::chrono::steady_clock::now() - began;
    std::printf("the close's wait over %d records that never read whole took %lld ms (bound %lld ms)\n", kRecords,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                static_cast<long long>(kWait.count()));
    EXPECT_LT(took, kWait + std::chrono::seconds(10));
}
