/*
 * Holds the registered services with their operation tables and routes each page call to one of
 * them or to the host's own command handler. A command of the form "name|operation" is looked up
 * by service, checked against the permissions, and then run with the scope that check returned.
 * What no service takes goes to the own handler, and a call that handler declines is rejected.
 */
#include "shell/application.h"

#include "manifest/permissions.h"

namespace moravel::shell {

void Service::add_operation(std::string_view operation, Handler handler) {
    table_.emplace_back(std::string(operation), std::move(handler));
}

// A linear scan, so the first entry wins when a name was added twice. The pointer leads into
// table_ and holds until the table next changes.
const Service::Handler* Service::find(std::string_view operation) const {
    for (const auto& [name, handler] : table_) {
        if (name == operation) return &handler;
    }
    return nullptr;
}

bool Service::has_operation(std::string_view operation) const { return find(operation) != nullptr; }

// The views point into table_, so they must not outlive the service or a later add_operation.
std::vector<std::string_view> Service::operations() const {
    std::vector<std::string_view> names;
    for (const auto& entry : table_) names.push_back(entry.first);
    return names;
}

void Service::call(std::string_view operation, PageCall call, const manifest::Scope& scope) const {
    if (const Handler* handler = find(operation)) return (*handler)(std::move(call), scope);
    call.responder.reject(command_not_found(call.command));
}

ApplicationBuilder& ApplicationBuilder::register_service(std::unique_ptr<Service> service) {
    services_.push_back(std::move(service));
    return *this;
}

ApplicationBuilder& ApplicationBuilder::set_command_handler(CommandHandler handler) {
    handler_ = handler;
    return *this;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void route_call(ApplicationBuilder& app, const manifest::PermissionSet& permissions, PageCall call) {
    const std::string_view command = call.command;
    // The first bar splits the command: "a|b|c" names service "a" and operation "b|c".
    if (auto bar = command.find('|'); bar != std::string_view::npos) {
        const auto service_name = command.substr(0, bar);
        const auto operation = command.substr(bar + 1);
        for (auto& service : app.services()) {
            if (service->name() != service_name) continue;
            // A call to a declared service passes the grant before anything runs.
            const manifest::CallerInfo caller{call.origin.window_label, {}, call.origin.local};
            // The check sees the whole command and comes before has_operation, so a refused call
            // gets the refusal text even when the operation does not exist.
            auto check = manifest::check_operation(permissions, command, caller);
            if (check.refusal) {
                call.responder.reject(std::move(*check.refusal));
                return;
            }
            if (service->has_operation(operation)) {
                service->call(operation, std::move(call), check.scope);
                return;
            }
            // The first service of that name settles the search; an operation it lacks falls
            // through to the own handler.
            break;
        }
    }
    // Keep a handle of our own: the handler may release the call unanswered.
    Responder fallback = call.responder.share();
    // Copied because the call is moved away before the name is needed for the rejection.
    const std::string name = call.command;
    const bool handled = app.command_handler() != nullptr && app.command_handler()(std::move(call));
    // If the handler answered and still returned false, this reject does nothing, since the shared
    // slot takes one answer.
    if (!handled) fallback.reject(command_not_found(name));
}

}  // namespace moravel::shell
