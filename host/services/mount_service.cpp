#include "services/mount_service.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "log.h"
#include "manifest/manifest.h"
#include "platform/fuse_mounts.h"
#include "platform/paths.h"
#include "services/call_args.h"
#include "services/path_ops.h"

namespace moravel::services {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// Bounds the walk of rclone's cache for one count.
constexpr std::size_t kMaxCacheEntries = 200000;
// A cache item's metadata is a small JSON text.
constexpr std::uintmax_t kMaxMetadataBytes = 1u << 20;
// rclone rewrites a metadata record in place, emptying the file before it
// writes it anew (at the first write of a file, at its release, after its
// upload): a record read meanwhile is empty or cut short. The records that
// did not read whole are read again together, in this many rounds this far
// apart, before they count as waiting.
constexpr int kRecordRereads = 20;
constexpr std::chrono::milliseconds kRecordRereadPause{5};
// How long each of the close's counts may take (within its whole wait):
// between them it looks whether its mounts still serve.
constexpr std::chrono::milliseconds kCloseCountBound{2000};
// How long after a claim its mount is looked for, and how often.
constexpr std::chrono::seconds kSettleWatch{120};
constexpr std::chrono::milliseconds kWatchInterval{100};
// The mount points one run of the application holds at once: a user has a
// handful of mounts, and each claim costs every later call on the record.
constexpr std::size_t kMaxClaims = 32;

struct Claim {
    std::string given;  // as the page named it
    std::string path;   // resolved when it was claimed, before anything was mounted there
    std::string owner;  // the application process that claimed it
    // Mounts that were there already when it was claimed: never this application's.
    std::vector<std::string> foreign;
    // The mount this application made there, once it has settled: the only
    // one it ever detaches.
    std::optional<platform::MountEntry> made;
};

// What is left at a claimed mount point, and whether the claim can go.
enum class Outcome { None, Detached, Serving, Foreign };

const char* outcome_text(Outcome outcome) {
    switch (outcome) {
        case Outcome::Detached:
            return "detached";
        case Outcome::Serving:
            return "serving";
        case Outcome::Foreign:
            return "foreign";
        default:
            return "none";
    }
}

bool same_claim(const Claim& a, const Claim& b) { return a.owner == b.owner && a.path == b.path && a.given == b.given; }

// Learns which mount at the claim's path is this application's: the one
// rclone mount that appeared there after the claim while a child of this
// process runs an rclone mount of that folder. Returns whether it did.
bool identify(Claim& claim) {
    if (claim.made || claim.owner != platform::own_process_identity()) return false;
    std::vector<platform::MountEntry> fresh;
    for (const auto& mount : platform::mounts_at(claim.path)) {
        const bool before = std::find(claim.foreign.begin(), claim.foreign.end(), mount.id) != claim.foreign.end();
        if (!before) fresh.push_back(mount);
    }
    // Two new mounts at once: which is whose cannot be told, so neither is taken.
    if (fresh.size() != 1 || fresh[0].type != platform::kRcloneMountType) return false;
    if (!platform::own_child_mounts_at(claim.path)) return false;
    claim.made = fresh[0];
    return true;
}

// The mount this application made at the claim's path, if it is the one on
// top (a mount that came later covers it and is left alone).
std::optional<platform::MountEntry> own_mount(const Claim& claim) {
    if (!claim.made) return std::nullopt;
    const auto mounts = platform::mounts_at(claim.path);
    if (mounts.empty() || !mounts.back().same(*claim.made)) return std::nullopt;
    return mounts.back();
}

// Detaches the claim's own mount when rclone has left it dead; with
// `even_live`, a live one too. Nothing else at the path is touched.
Outcome settle(const Claim& claim, bool even_live) {
    const auto mounts = platform::mounts_at(claim.path);
    const bool made_there = claim.made && std::any_of(mounts.begin(), mounts.end(),
                                                      [&](const auto& mount) { return mount.same(*claim.made); });
    if (!made_there) return mounts.empty() ? Outcome::None : Outcome::Foreign;
    // Under another mount: nothing can be done about it now.
    if (!own_mount(claim)) return Outcome::Serving;
    const bool dead = platform::mount_is_disconnected(claim.path);
    // Identifiers and devices are given again once a mount has gone: a live
    // mount that looks the same but that no child of this process serves is
    // another's.
    if (!dead && claim.owner == platform::own_process_identity() && !platform::own_child_mounts_at(claim.path)) {
        return Outcome::Foreign;
    }
    if (!even_live && !dead) return Outcome::Serving;
    if (auto error = platform::detach_mount(claim.path)) {
        throw std::runtime_error("cannot unmount " + claim.path + ": " + *error);
    }
    return Outcome::Detached;
}

void report_foreign(const Claim& claim) {
    std::fprintf(stderr, "moravel: %s holds a mount this application did not make; it is left alone\n",
                 claim.path.c_str());
}

class MountService final : public shell::Service {
public:
    explicit MountService(MountServiceOptions options) : options_(std::move(options)) {
        add("claim", [this](const CallArgs& args) -> json {
            claim(mount_point(args));
            return nullptr;
        });
        add("release", [this](const CallArgs& args) -> json { return outcome_text(release(mount_point(args))); });
        add("pending_uploads", [this](const CallArgs& args) -> json {
            const auto& since = args.raw("since");
            if (!since.is_number()) args.fail("since must be a number of milliseconds");
            return count_pending_uploads(since.get<double>(), std::chrono::steady_clock::now() + kUploadCountBound);
        });
    }

    std::string_view name() const override { return "mounts"; }

    void setup(shell::ShellContext& context) override {
        context_ = &context;
        const auto identifier = context.manifest().config.identity.identifier;
        if (options_.record_file.empty()) {
            options_.record_file = path_ops::join({platform::user_cache_dir(), identifier, "mount-points.json"});
        }
        if (options_.rclone_cache_dir.empty()) {
            // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing changes the environment while it runs
            const char* configured = std::getenv("RCLONE_CACHE_DIR");
            options_.rclone_cache_dir = configured != nullptr && *configured != '\0'
                                            ? configured
                                            : path_ops::join({platform::user_cache_dir(), "rclone"});
        }
        owner_ = platform::own_process_identity();
        started_ms_ = now_ms();
        // Mount points left dead by an instance that was killed.
        context.run_in_background([this] {
            sweep(
                [](const Claim& claim, const std::string& me) {
                    return claim.owner != me && !platform::process_identity_alive(claim.owner);
                },
                false);
        });
    }

    // The application ends and with it every rclone child: none of its mount
    // points may stay behind, dead, for its user to meet.
    void shutdown() override {
        stop_watching();
        wait_for_uploads();
        sweep([](const Claim& claim, const std::string& me) { return claim.owner == me; }, true);
    }

    ~MountService() override { stop_watching(); }

private:
    static double now_ms() {
        using namespace std::chrono;
        return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    }

    // Whether one of this process's mount points is still served by rclone.
    bool serving_own_mount() {
        std::lock_guard lock(mutex_);
        for (auto& claim : load()) {
            identify(claim);
            const auto mount = claim.owner == owner_ ? own_mount(claim) : std::nullopt;
            if (mount && mount->type == platform::kRcloneMountType && !platform::mount_is_disconnected(claim.path)) {
                return true;
            }
        }
        return false;
    }

    // rclone, still running, uploads what was written through its mounts;
    // the children are ended only after that or after the bound.
    void wait_for_uploads() {
        const auto deadline = std::chrono::steady_clock::now() + options_.upload_wait_at_end;
        bool told = false;
        while (serving_own_mount()) {
            const auto pending = count_pending_uploads(
                started_ms_, std::min(deadline, std::chrono::steady_clock::now() + kCloseCountBound));
            if (pending == 0) return;
            if (std::chrono::steady_clock::now() >= deadline) {
                std::fprintf(stderr,
                             "moravel: %zu written file(s) not uploaded yet; rclone uploads them the next time their "
                             "folder is mounted\n",
                             pending);
                return;
            }
            if (!told) {
                std::fprintf(stderr, "moravel: waiting for %zu written file(s) to be uploaded\n", pending);
                told = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }

    // Unmounting and reading rclone's cache never hold up the window.
    template <typename Answer>
    void add(std::string_view operation, Answer answer) {
        add_operation(operation, [this, answer](shell::PageCall call, const manifest::Scope&) {
            auto pending = std::make_shared<shell::PageCall>(std::move(call));
            auto work = [answer, pending] {
                try {
                    pending->responder.resolve(answer(CallArgs(pending->args, pending->command)));
                } catch (const std::exception& error) {
                    pending->responder.reject(error.what());
                }
            };
            if (context_ != nullptr) {
                context_->run_in_background(std::move(work));
            } else {
                work();
            }
        });
    }

    static std::string mount_point(const CallArgs& args) {
        std::string given = args.text("mountPoint");
        if (given.empty() || given.find('\0') != std::string::npos) args.fail("mountPoint must be a path");
        return given;
    }

    void claim(const std::string& given) {
        Claim claim{given, platform::resolved_mount_point(given), owner_, {}, std::nullopt};
        for (const auto& mount : platform::mounts_at(claim.path)) claim.foreign.push_back(mount.id);
        {
            std::lock_guard lock(mutex_);
            auto claims = load();
            for (const auto& held : claims) {
                // A mount of this application that is still there stays its own.
                if (same_claim(held, claim) && own_mount(held)) return;
            }
            std::erase_if(claims, [&](const Claim& held) { return same_claim(held, claim); });
            const auto held =
                std::count_if(claims.begin(), claims.end(), [&](const Claim& other) { return other.owner == owner_; });
            if (static_cast<std::size_t>(held) >= kMaxClaims) {
                throw std::runtime_error("cannot claim the mount point " + given + ": this application already holds " +
                                         std::to_string(kMaxClaims) +
                                         " mount points, the most it keeps; unmount one first");
            }
            claims.push_back(claim);
            save(claims);
        }
        watch(std::move(claim));
    }

    // A claim whose mount is looked for until it has appeared, the claim has
    // gone or the bound has passed: rclone mounts once it has reached the remote.
    struct Watched {
        Claim claim;
        std::chrono::steady_clock::time_point deadline;
        std::uint64_t serial;  // tells a claim made again apart from the one before
    };

    // One thread looks for the mounts of every fresh claim, and sleeps while
    // there is none.
    void watch(Claim claim) {
        std::lock_guard lock(watch_mutex_);
        std::erase_if(watched_, [&](const Watched& held) { return same_claim(held.claim, claim); });
        watched_.push_back({std::move(claim), std::chrono::steady_clock::now() + kSettleWatch, ++watch_serial_});
        if (!watcher_.joinable()) {
            watcher_ = std::jthread([this](const std::stop_token& stop) { watch_claims(stop); });
        }
        watch_wake_.notify_one();
    }

    void watch_claims(const std::stop_token& stop) {
        std::unique_lock lock(watch_mutex_);
        while (watch_wake_.wait(lock, stop, [&] { return !watched_.empty(); })) {
            watch_wake_.wait_for(lock, stop, kWatchInterval, [] { return false; });
            if (stop.stop_requested()) return;
            const auto watched = watched_;
            lock.unlock();
            const auto done = look_for_mounts(watched);
            lock.lock();
            std::erase_if(watched_, [&](const Watched& held) {
                return std::find(done.begin(), done.end(), held.serial) != done.end();
            });
        }
    }

    // One reading of the record for all the claims watched; answers the
    // serials of those no longer to be watched.
    std::vector<std::uint64_t> look_for_mounts(const std::vector<Watched>& watched) {
        std::vector<std::uint64_t> done;
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        try {
            auto claims = load();
            bool identified = false;
            for (const auto& entry : watched) {
                const auto held = std::find_if(claims.begin(), claims.end(),
                                               [&](const Claim& other) { return same_claim(other, entry.claim); });
                if (held == claims.end() || held->made) {
                    done.push_back(entry.serial);
                } else if (identify(*held)) {
                    identified = true;
                    done.push_back(entry.serial);
                } else if (now >= entry.deadline) {
                    done.push_back(entry.serial);
                }
            }
            if (identified) save(claims);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "moravel: %s\n", error.what());
            for (const auto& entry : watched) done.push_back(entry.serial);
        }
        return done;
    }

    void stop_watching() {
        std::jthread watcher;
        {
            std::lock_guard lock(watch_mutex_);
            watcher = std::move(watcher_);
            watched_.clear();
        }
        // Its destruction stops and joins it.
    }

    Outcome release(const std::string& given) {
        std::lock_guard lock(mutex_);
        auto claims = load();
        std::optional<Outcome> outcome;
        std::vector<Claim> kept;
        for (auto& claim : claims) {
            if (claim.owner != owner_ || claim.given != given) {
                kept.push_back(std::move(claim));
                continue;
            }
            identify(claim);
            const auto found = settle(claim, false);
            if (found == Outcome::Serving) kept.push_back(claim);
            if (found == Outcome::Foreign) report_foreign(claim);
            if (!outcome || found == Outcome::Detached || found == Outcome::Serving ||
                (found == Outcome::Foreign && *outcome == Outcome::None)) {
                outcome = found;
            }
        }
        if (!outcome) throw std::runtime_error("no mount point " + given + " was made by this application");
        save(kept);
        return *outcome;
    }

    // Settles every claim that `mine` picks and drops those with nothing left.
    template <typename Pick>
    void sweep(Pick mine, bool even_live) {
        std::lock_guard lock(mutex_);
        auto claims = load();
        std::vector<Claim> kept;
        for (auto& claim : claims) {
            if (!mine(claim, owner_)) {
                log_debug("mount point " + claim.path + " of " + claim.owner + " left to its owner");
                kept.push_back(std::move(claim));
                continue;
            }
            try {
                identify(claim);
                const auto outcome = settle(claim, even_live);
                log_debug("mount point " + claim.path + ": " + outcome_text(outcome));
                if (outcome == Outcome::Foreign) report_foreign(claim);
                if (outcome == Outcome::Serving) kept.push_back(std::move(claim));
            } catch (const std::exception& error) {
                std::fprintf(stderr, "moravel: %s\n", error.what());
                kept.push_back(std::move(claim));
            }
        }
        if (kept.size() != claims.size()) save(kept);
    }

    std::vector<Claim> load() const {
        std::vector<Claim> claims;
        std::ifstream file(options_.record_file);
        if (!file) return claims;
        const json stored = json::parse(file, nullptr, false);
        if (!stored.is_object() || !stored.contains("mountPoints") || !stored["mountPoints"].is_array()) return claims;
        for (const auto& entry : stored["mountPoints"]) {
            if (!entry.is_object()) continue;
            const auto text = [&](const char* key) {
                return entry.contains(key) && entry[key].is_string() ? entry[key].get<std::string>() : std::string();
            };
            Claim claim{text("given"), text("path"), text("owner"), {}, std::nullopt};
            if (entry.contains("foreign") && entry["foreign"].is_array()) {
                for (const auto& id : entry["foreign"])
                    if (id.is_string()) claim.foreign.push_back(id.get<std::string>());
            }
            if (const auto made = entry.find("made"); made != entry.end() && made->is_object()) {
                const auto part = [&](const char* key) {
                    return made->contains(key) && (*made)[key].is_string() ? (*made)[key].get<std::string>()
                                                                           : std::string();
                };
                claim.made = platform::MountEntry{part("id"), part("type"), part("device"), part("source")};
            }
            if (!claim.path.empty() && !claim.owner.empty()) claims.push_back(std::move(claim));
        }
        return claims;
    }

    void save(const std::vector<Claim>& claims) const {
        json list = json::array();
        for (const auto& claim : claims) {
            json entry = {
                {"given", claim.given}, {"path", claim.path}, {"owner", claim.owner}, {"foreign", claim.foreign}};
            if (claim.made) {
                entry["made"] = {{"id", claim.made->id},
                                 {"type", claim.made->type},
                                 {"device", claim.made->device},
                                 {"source", claim.made->source}};
            }
            list.push_back(std::move(entry));
        }
        const stdfs::path target(options_.record_file);
        std::error_code error;
        stdfs::create_directories(target.parent_path(), error);
        const auto temporary = target.string() + ".tmp";
        {
            std::ofstream out(temporary, std::ios::trunc);
            out << json{{"version", 1}, {"mountPoints", list}}.dump();
            if (!out.flush()) throw std::runtime_error("cannot write the record of mount points");
        }
        stdfs::rename(temporary, target, error);
        if (error) throw std::runtime_error("cannot write the record of mount points: " + error.message());
    }

    // Files whose cached copy is newer than what was uploaded: rclone marks
    // them dirty in their metadata from their first write until the upload
    // is done. Every remote's are counted, since an alias or a wrapping
    // remote keeps its cache under the name of the remote it wraps; only
    // files written since the mount started count. A record that has not
    // read whole by `deadline` counts too: nothing in it says that its upload
    // is done.
    std::size_t count_pending_uploads(double since_ms, std::chrono::steady_clock::time_point deadline) const {
        const stdfs::path root = stdfs::path(options_.rclone_cache_dir) / "vfsMeta";
        std::error_code error;
        if (!stdfs::is_directory(root, error)) return 0;
        // A second of slack for file systems that keep coarse times.
        const auto since =
            std::chrono::system_clock::time_point(std::chrono::milliseconds(static_cast<long long>(since_ms))) -
            std::chrono::seconds(1);
        std::vector<stdfs::path> unread;
        std::size_t seen = 0;
        stdfs::recursive_directory_iterator it(root, stdfs::directory_options::skip_permission_denied, error);
        for (; !error && it != stdfs::recursive_directory_iterator(); it.increment(error)) {
            if (++seen > kMaxCacheEntries) break;
            if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
            if (std::chrono::file_clock::to_sys(it->last_write_time(error)) < since ||
                it->file_size(error) > kMaxMetadataBytes)
                continue;
            unread.push_back(it->path());
        }
        std::size_t pending = 0;
        for (int round = 0; !unread.empty(); ++round) {
            if (round > 0) {
                if (round > kRecordRereads || std::chrono::steady_clock::now() + kRecordRereadPause >= deadline) break;
                std::this_thread::sleep_for(kRecordRereadPause);
            }
            std::vector<stdfs::path> unwhole;
            for (auto& record : unread) {
                // Each is read once however long that takes, as the walk
                // looked at each: only the waits for rclone are bounded.
                if (round > 0 && std::chrono::steady_clock::now() >= deadline) {
                    unwhole.push_back(std::move(record));
                    continue;
                }
                const auto state = record_state(record);
                if (state == Record::Unwhole) unwhole.push_back(std::move(record));
                if (state == Record::Waiting) ++pending;
            }
            unread.swap(unwhole);
        }
        return pending + unread.size();
    }

    enum class Record { Gone, Uploaded, Waiting, Unwhole };

    // What one metadata record says of its file's upload.
    static Record record_state(const stdfs::path& record) {
        std::ifstream file(record);
        // Gone meanwhile: the file was removed or renamed, and its record with it.
        if (!file) return Record::Gone;
        const json meta = json::parse(file, nullptr, false);
        if (!meta.is_object()) return Record::Unwhole;
        return meta.contains("Dirty") && meta["Dirty"] == true ? Record::Waiting : Record::Uploaded;
    }

    MountServiceOptions options_;
    shell::ShellContext* context_ = nullptr;
    std::string owner_;
    double started_ms_ = 0;
    std::mutex mutex_;
    std::mutex watch_mutex_;
    std::condition_variable_any watch_wake_;
    std::vector<Watched> watched_;
    std::uint64_t watch_serial_ = 0;
    std::jthread watcher_;
};

}  // namespace

std::unique_ptr<shell::Service> make_mount_service(MountServiceOptions options) {
    return std::make_unique<MountService>(std::move(options));
}

}  // namespace moravel::services
