// The mount service's record of its mount points and its count of files
// waiting in rclone's cache; real FUSE mounts are met in the end-to-end tests.
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "fakes.h"
#include "manifest/manifest.h"
#include "platform/fuse_mounts.h"
#include "services/mount_service.h"

using namespace moravel;
namespace stdfs = std::filesystem;
using nlohmann::json;

namespace {

struct Answer {
    std::optional<json> value;
    std::optional<std::string> error;
};

class MountServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        gchar* dir = g_dir_make_tmp("mount-service-XXXXXX", nullptr);
        root_ = dir;
        g_free(dir);
        record_ = root_ / "app" / "mount-points.json";
        cache_ = root_ / "rclone";
    }
    void TearDown() override { stdfs::remove_all(root_); }

    std::unique_ptr<shell::Service> start() {
        auto service = services::make_mount_service({record_.string(), cache_.string()});
        service->setup(context_);
        return service;
    }

    Answer call(shell::Service& service, const std::string& op, json args) {
        const auto out = moravel::testing::call_service(service, op, std::move(args));
        EXPECT_EQ(out->answers, 1) << op;
        return Answer{out->json(), out->error};
    }

    json stored() const {
        std::ifstream file(record_);
        return json::parse(file, nullptr, false);
    }

    void write_record(const json& entries) const {
        stdfs::create_directories(record_.parent_path());
        std::ofstream(record_) << json{{"version", 1}, {"mountPoints", entries}}.dump();
    }

    void cache_item(const std::string& relative, const std::string& text, std::chrono::seconds age = {}) const {
        const auto file = cache_ / "vfsMeta" / relative;
        stdfs::create_directories(file.parent_path());
        std::ofstream(file) << text;
        stdfs::last_write_time(file, stdfs::file_time_type::clock::now() - age);
    }

    static double now_ms() {
        using namespace std::chrono;
        return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    }

    moravel::testing::FakeShell context_;
    stdfs::path root_, record_, cache_;
};

}  // namespace

TEST_F(MountServiceTest, ReleasesOnlyWhatItClaimedAndForgetsAMountPointWithNothingMounted) {
    auto service = start();
    const auto point = (root_ / "a b\\c").string();
    stdfs::create_directories(point);
    EXPECT_EQ(call(*service, "claim", {{"mountPoint", point}}).value, json(nullptr));
    EXPECT_EQ(call(*service, "claim", {{"mountPoint", point}}).value, json(nullptr));
    const auto record = stored();
    ASSERT_EQ(record["mountPoints"].size(), 1u);
    EXPECT_EQ(record["mountPoints"][0]["given"], point);
    EXPECT_EQ(record["mountPoints"][0]["owner"], platform::own_process_identity());

    EXPECT_EQ(call(*service, "release", {{"mountPoint", point}}).value, "none");
    EXPECT_TRUE(stored()["mountPoints"].empty());
    const auto again = call(*service, "release", {{"mountPoint", point}});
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
    EXPECT_FALSE(platform::process_identity_alive("1:0"));
    EXPECT_FALSE(platform::process_identity_alive("x:1"));
    EXPECT_FALSE(platform::process_identity_alive(""));
    write_record(json::array({
        {{"given", gone_point}, {"path", gone_point}, {"owner", "999999999:5"}},
        {{"given", live_point}, {"path", live_point}, {"owner", own}},
        {{"given", "broken"}},
    }));
    auto service = start();
    auto entries = stored()["mountPoints"];
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["given"], live_point);
    service->shutdown();
    EXPECT_TRUE(stored()["mountPoints"].empty());
}

TEST_F(MountServiceTest, CountsTheFilesWrittenSinceAnInstantThatRcloneStillHasToUpload) {
    auto service = start();
    const double since = now_ms();
    EXPECT_EQ(call(*service, "pending_uploads", {{"since", since}}).value, 0);
    cache_item("gd/docs/a.txt", R"({"Size": 3, "Dirty": true})");
    cache_item("gd/docs/deep/b c.txt", R"({"Size": 3, "Dirty": true})");
    cache_item("gd/docs/uploaded.txt", R"({"Size": 3, "Dirty": false})");
    cache_item("gd/docs/garbled.txt", R"({"Size": 3, "Dirt)");
    cache_item("gd/old.txt", R"({"Dirty": true})", std::chrono::hours(1));
    cache_item("other/x.txt", R"({"Dirty": true})");
    // The other remote's file too: an alias keeps its cache under the name of what it wraps.
    EXPECT_EQ(call(*service, "pending_uploads", {{"since", since}}).value, 3);
    EXPECT_EQ(call(*service, "pending_uploads", {{"since", since - 2 * 3600 * 1000.0}}).value, 4);
    EXPECT_TRUE(call(*service, "pending_uploads", {{"since", "now"}}).error);
    EXPECT_TRUE(call(*service, "pending_uploads", {}).error);
}

TEST_F(MountServiceTest, AMountThatWasThereBeforeTheClaimIsNeverTheApplications) {
    auto service = start();
    ASSERT_FALSE(platform::mounts_at("/proc").empty());
    EXPECT_EQ(call(*service, "claim", {{"mountPoint", "/proc"}}).value, json(nullptr));
    EXPECT_EQ(stored()["mountPoints"][0]["foreign"], json::array({platform::mounts_at("/proc").back().id}));
    EXPECT_EQ(call(*service, "release", {{"mountPoint", "/proc"}}).value, "none");
    EXPECT_EQ(call(*service, "claim", {{"mountPoint", "/proc"}}).value, json(nullptr));
    service->shutdown();
    EXPECT_EQ(platform::mounts_at("/proc").back().type, "proc");
    EXPECT_TRUE(stored()["mountPoints"].empty());
}

TEST(FuseMounts, FindsTheMountsAtAPathAndResolvesPathsOfDeadMounts) {
    const auto proc = platform::mounts_at("/proc");
    ASSERT_FALSE(proc.empty());
    EXPECT_EQ(proc.back().type, "proc");
    EXPECT_FALSE(proc.back().id.empty());
    EXPECT_TRUE(platform::mounts_at("/proc/self").empty());
    EXPECT_FALSE(platform::mount_is_disconnected("/proc"));
    EXPECT_EQ(platform::resolved_mount_point("/proc/../proc"), "/proc");
    EXPECT_EQ(platform::resolved_mount_point("/proc/no such/../x"), "/proc/no such/../x");
    EXPECT_EQ(platform::resolved_mount_point("/proc/./missing"), "/proc/missing");
}
