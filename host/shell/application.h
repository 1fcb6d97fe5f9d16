// The desktop web-view shell's platform-neutral face: services, the
// application builder and the context that services are set up with.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/desktop.h"
#include "shell/page_call.h"

namespace moravel::manifest {
struct ApplicationManifest;
struct PermissionSet;
struct Scope;
}  // namespace moravel::manifest

namespace moravel::shell {

// What a service may use of the running application.
class ShellContext {
public:
    virtual ~ShellContext() = default;
    // Runs fn on the main (event-loop) thread; safe from any thread.
    virtual void post_to_main(std::function<void()> fn) = 0;
    // Queues one event for the page's channel; events of one channel arrive in
    // the order they were emitted. Safe from any thread.
    virtual void emit_channel_event(std::uint64_t channel_id, nlohmann::json event) = 0;
    // The same, and on_taken is called (on any thread) once the page has
    // handled the event, so a producer can keep what is on its way bounded.
    virtual void emit_channel_event(std::uint64_t channel_id, nlohmann::json event, std::function<void()> on_taken) {
        emit_channel_event(channel_id, std::move(event));
        if (on_taken) on_taken();
    }
    virtual const manifest::ApplicationManifest& manifest() const = 0;
    // Runs fn on a worker thread of the shell's pool.
    virtual void run_in_background(std::function<void()> fn) = 0;
    // Dialogs and page hooks of the window backend; main thread only.
    virtual Desktop& desktop() = 0;
};

class Service {
public:
    using Handler = std::function<void(PageCall call, const manifest::Scope& scope)>;

    virtual ~Service() = default;
    // The prefix of this service's commands: "<name>|<operation>".
    virtual std::string_view name() const = 0;
    // Called once, in registration order, when the application is created.
    virtual void setup(ShellContext& context) { (void)context; }
    // Called once when the event loop has ended, in registration order,
    // before any shutdown: ends the work that must not go on while the
    // others shut down.
    virtual void wind_down() {}
    // Called once when the event loop has ended, in reverse order.
    virtual void shutdown() {}

    // Answered from the operation table, and nothing else.
    bool has_operation(std::string_view operation) const;
    std::vector<std::string_view> operations() const;
    // Answers the call through its responder, now or later. The operation
    // has passed the grant check; scope is what it may reach.
    void call(std::string_view operation, PageCall call, const manifest::Scope& scope) const;

protected:
    // Each service names its operations once, when it is constructed.
    void add_operation(std::string_view operation, Handler handler);

private:
    const Handler* find(std::string_view operation) const;
    std::vector<std::pair<std::string, Handler>> table_;
};

using CommandHandler = bool (*)(PageCall call);

class ApplicationBuilder {
public:
    ApplicationBuilder& register_service(std::unique_ptr<Service> service);
    // The one handler of the host's own commands: every call that names no
    // operation of a registered service goes to it.
    ApplicationBuilder& set_command_handler(CommandHandler handler);

    std::vector<std::unique_ptr<Service>>& services() { return services_; }
    CommandHandler command_handler() const { return handler_; }

private:
    std::vector<std::unique_ptr<Service>> services_;
    CommandHandler handler_ = nullptr;
};

// The text with which an unknown own command is rejected.
std::string command_not_found(std::string_view name);

// Gives one page call to the service operation it names (after the grant
// check), or else to the own-command handler; rejects it when neither takes it.
void route_call(ApplicationBuilder& app, const manifest::PermissionSet& permissions, PageCall call);

// Platform: creates the application from the builder and the manifest and
// runs the event loop on the calling thread. Returns an error text when the
// application cannot be created or run; std::nullopt after a normal end.
std::optional<std::string> run_application_shell(ApplicationBuilder builder, manifest::ApplicationManifest manifest);

}  // namespace moravel::shell
