// The host tests' stand-ins for the shell: one reply recorder and one shell
// context with its desktop, shared by every service's tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/manifest.h"
#include "shell/application.h"
#include "shell/desktop.h"
#include "shell/page_call.h"

namespace moravel::testing {

inline constexpr std::chrono::milliseconds kPatience{20000};

// Polls `check` until it holds, for a state that sends no event to wait on.
template <typename Check>
bool eventually(Check check, std::chrono::milliseconds timeout = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!check()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// What the page would have received for one call; safe to wait on from
// another thread.
struct Recorded {
    std::optional<std::string> value;  // JSON text
    std::optional<std::string> error;
    int answers = 0;

    Recorded() = default;
    // A copy takes what has come so far.
    Recorded(const Recorded& other) : value(other.value), error(other.error), answers(other.answers) {}

    // The value read back as JSON.
    std::optional<nlohmann::json> json() const {
        if (!value) return std::nullopt;
        return nlohmann::json::parse(*value);
    }
    // True once an answer has come.
    bool wait(std::chrono::milliseconds limit = kPatience) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return answers > 0; });
    }

    std::mutex mutex;
    std::condition_variable changed;
};

class RecordingTarget final : public shell::ReplyTarget {
public:
    explicit RecordingTarget(std::shared_ptr<Recorded> out) : out_(std::move(out)) {}
    void deliver_value(std::string json_text) override {
        std::lock_guard lock(out_->mutex);
        out_->value = std::move(json_text);
        ++out_->answers;
        out_->changed.notify_all();
    }
    void deliver_error(std::string message) override {
        std::lock_guard lock(out_->mutex);
        out_->error = std::move(message);
        ++out_->answers;
        out_->changed.notify_all();
    }

private:
    std::shared_ptr<Recorded> out_;
};

// A call from the main window's page whose answer goes to `out`.
inline shell::PageCall make_call(std::string command, nlohmann::json args, std::shared_ptr<Recorded>& out) {
    out = std::make_shared<Recorded>();
    auto slot = std::make_shared<shell::ReplySlot>(std::make_unique<RecordingTarget>(out));
    return shell::PageCall{std::move(command), std::move(args), shell::CallOrigin{"main", true},
                           shell::Responder(slot)};
}

// Calls one operation of a service with `command` "<service>|<operation>".
inline std::shared_ptr<Recorded> call_service(shell::Service& service, const std::string& operation,
                                              nlohmann::json args, const manifest::Scope& scope = {}) {
    std::shared_ptr<Recorded> out;
    service.call(operation, make_call(std::string(service.name()) + "|" + operation, std::move(args), out), scope);
    return out;
}

// The desktop: records what the services asked of it and answers as set.
class FakeDesktop final : public shell::Desktop {
public:
    void show_file_dialog(const shell::FileDialogOptions& options,
                          std::function<void(std::vector<std::string>)> done) override {
        file_dialogs.push_back(options);
        done(chosen_paths);
    }
    void show_message_box(const shell::MessageOptions& options, std::function<void(bool)> done) override {
        message_boxes.push_back(options);
        done(accept);
    }
    void route_script_dialogs_to_message_boxes(bool on) override { script_dialogs_routed = on; }
    void set_external_link_opener(shell::LinkOpener opener) override { link_opener = std::move(opener); }
    std::string engine_version() const override { return "2.44.0"; }

    std::vector<shell::FileDialogOptions> file_dialogs;
    std::vector<std::string> chosen_paths;  // the user's choice; none: cancelled
    std::vector<shell::MessageOptions> message_boxes;
    bool accept = true;
    bool script_dialogs_routed = false;
    shell::LinkOpener link_opener;
};

// The shell as a service sees it. The main thread is whichever calls;
// background work runs at once on the caller's thread, or with
// Background::threads on a thread of its own, joined at the end. Channel
// events are kept per channel and can be waited for; with hold_back() the
// page takes none of them until release().
class FakeShell final : public shell::ShellContext {
public:
    enum class Background { at_once, threads };

    explicit FakeShell(Background background = Background::at_once,
                       manifest::ApplicationManifest manifest = manifest::build_application_manifest())
        : background_(background), manifest_(std::move(manifest)) {}
    ~FakeShell() override {
        for (auto& worker : workers_) worker.join();
    }

    void post_to_main(std::function<void()> fn) override { fn(); }
    void emit_channel_event(std::uint64_t channel, nlohmann::json event) override {
        emit_channel_event(channel, std::move(event), {});
    }
    void emit_channel_event(std::uint64_t channel, nlohmann::json event, std::function<void()> on_taken) override {
        {
            std::lock_guard lock(mutex_);
            events_[channel].push_back(std::move(event));
            changed_.notify_all();
            if (hold_back_ && on_taken) {
                held_.push_back(std::move(on_taken));
                return;
            }
        }
        if (on_taken) on_taken();
    }
    const manifest::ApplicationManifest& manifest() const override { return manifest_; }
    void run_in_background(std::function<void()> fn) override {
        if (background_ == Background::at_once) return fn();
        std::lock_guard lock(mutex_);
        ++busy_;
        ++background_calls_;
        workers_.emplace_back([this, fn = std::move(fn)] {
            fn();
            std::lock_guard lock(mutex_);
            --busy_;
            changed_.notify_all();
        });
    }
    shell::Desktop& desktop() override { return desktop_; }
    FakeDesktop& fake_desktop() { return desktop_; }

    std::vector<nlohmann::json> events(std::uint64_t channel) {
        std::lock_guard lock(mutex_);
        return events_[channel];
    }
    std::map<std::uint64_t, std::vector<nlohmann::json>> all_events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The channel's events once `done` holds for them, or what there is
    // after the limit.
    std::vector<nlohmann::json> wait_events(std::uint64_t channel,
                                            const std::function<bool(const std::vector<nlohmann::json>&)>& done,
                                            std::chrono::milliseconds limit = kPatience) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return done(events_[channel]); });
        return events_[channel];
    }
    bool wait_for_events(std::uint64_t channel, std::size_t count, std::chrono::milliseconds limit = kPatience) {
        return wait_events(
                   channel, [&](const auto& list) { return list.size() >= count; }, limit)
                   .size() >= count;
    }
    // The first of the channel's events that satisfies pred, waiting for it.
    std::optional<nlohmann::json> wait_event(std::uint64_t channel,
                                             const std::function<bool(const nlohmann::json&)>& pred,
                                             std::chrono::milliseconds limit = kPatience) {
        std::optional<nlohmann::json> found;
        wait_events(
            channel,
            [&](const auto& list) {
                for (const auto& event : list) {
                    if (pred(event)) {
                        found = event;
                        return true;
                    }
                }
                return false;
            },
            limit);
        return found;
    }

    void hold_back() {
        std::lock_guard lock(mutex_);
        hold_back_ = true;
    }
    void release() {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard lock(mutex_);
            hold_back_ = false;
            held.swap(held_);
        }
        for (auto& fn : held) fn();
    }

    // Work given to background threads so far.
    int background_calls() {
        std::lock_guard lock(mutex_);
        return background_calls_;
    }
    bool wait_idle(std::chrono::milliseconds limit = kPatience) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return busy_ == 0; });
    }

private:
    const Background background_;
    manifest::ApplicationManifest manifest_;
    FakeDesktop desktop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, std::vector<nlohmann::json>> events_;
    bool hold_back_ = false;
    std::vector<std::function<void()>> held_;
    std::vector<std::thread> workers_;
    int busy_ = 0;
    int background_calls_ = 0;
};

}  // namespace moravel::testing
