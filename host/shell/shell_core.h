// The shell apart from any toolkit: the services, the page bridge's message
// handling and origin rule, channel events and the worker pool. A platform
// backend creates the window and the view, moves messages and runs the loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "manifest/manifest.h"
#include "shell/application.h"
#include "shell/event_batcher.h"
#include "shell/worker_pool.h"

namespace moravel::shell {

// The page's origin: its web storage belongs to it, so it never changes.
inline constexpr const char* kPageScheme = "moravel";
inline constexpr std::string_view kPageOrigin = "moravel://localhost";
inline constexpr const char* kPageStartUrl = "moravel://localhost/";
// The name the page posts its calls to.
inline constexpr const char* kBridgeName = "moravel";
// The label of the window that shows the page.
inline constexpr const char* kMainWindowLabel = "main";

// True when the address is the embedded page's (or below it).
bool is_own_origin(std::string_view uri);

// Who sent a call: the label of the view it came from, and whether that view
// showed the embedded page at the time.
CallOrigin call_origin(std::string_view view_label, std::string_view view_uri);

// What the core needs of the platform.
class ShellBackend {
public:
    virtual ~ShellBackend() = default;
    // Runs fn on the main (event-loop) thread: at once when called there.
    virtual void run_on_main(std::function<void()> fn) = 0;
    // Queues fn for a later turn of the main loop, also from the main thread.
    virtual void queue_on_main(std::function<void()> fn) = 0;
    // See EventBatcher::Deliver.
    virtual bool deliver_events(std::string batch, std::function<void()> done) = 0;
};

class ShellCore final : public ShellContext {
public:
    ShellCore(ApplicationBuilder builder, manifest::ApplicationManifest manifest, ShellBackend& backend,
              Desktop& desktop);

    // Sets every service up, in registration order.
    void start();
    // One message from the page's bridge: {"cmd": text, "args": value}. The
    // answer goes to reply, now or later.
    void receive(std::string_view message, CallOrigin origin, std::unique_ptr<ReplyTarget> reply);
    // Main thread: the page's view is gone.
    void page_gone() { events_.page_gone(); }
    // After the loop: the services wind down in order and end in reverse
    // order, then the workers get a while for what is queued. Ends the process when they do not finish.
    void stop();

    void post_to_main(std::function<void()> fn) override { backend_.run_on_main(std::move(fn)); }
    void emit_channel_event(std::uint64_t channel_id, nlohmann::json event) override {
        events_.emit(channel_id, event, {});
    }
    void emit_channel_event(std::uint64_t channel_id, nlohmann::json event, std::function<void()> on_taken) override {
        events_.emit(channel_id, event, std::move(on_taken));
    }
    const manifest::ApplicationManifest& manifest() const override { return manifest_; }
    void run_in_background(std::function<void()> fn) override { workers_.run(std::move(fn)); }
    Desktop& desktop() override { return desktop_; }

private:
    ApplicationBuilder builder_;
    manifest::ApplicationManifest manifest_;
    ShellBackend& backend_;
    Desktop& desktop_;
    EventBatcher events_;
    WorkerPool workers_;
};

}  // namespace moravel::shell
