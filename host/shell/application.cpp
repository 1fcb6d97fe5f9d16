#include "shell/application.h"

#include "manifest/permissions.h"

namespace moravel::shell {

ApplicationBuilder& ApplicationBuilder::register_service(std::unique_ptr<Service> service) {
    services_.push_back(std::move(service));
    return *this;
}

ApplicationBuilder& ApplicationBuilder::invoke_handler(CommandHandler handler) {
    handler_ = handler;
    return *this;
}

std::string command_not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

void route_call(ApplicationBuilder& app, const manifest::PermissionSet& permissions, PageCall call) {
    const std::string_view command = call.command;
    if (auto bar = command.find('|'); bar != std::string_view::npos) {
        const auto service_name = command.substr(0, bar);
        const auto operation = command.substr(bar + 1);
        for (auto& service : app.services()) {
            if (service->name() != service_name) continue;
            // A call to a declared service passes the grant before anything runs.
            const manifest::CallerInfo caller{call.origin.window_label, {}, call.origin.local};
            auto check = manifest::check_operation(permissions, command, caller);
            if (check.refusal) {
                call.responder.reject(std::move(*check.refusal));
                return;
            }
            if (service->has_operation(operation)) {
                service->call(operation, std::move(call), check.scope);
                return;
            }
            break;
        }
    }
    // Keep a handle of our own: the handler may release the call unanswered.
    Responder fallback = call.responder.share();
    const std::string name = call.command;
    const bool handled = app.handler() != nullptr && app.handler()(std::move(call));
    if (!handled) fallback.reject(command_not_found(name));
}

}  // namespace moravel::shell
