#include "services/services.h"

#include <memory>

namespace moravel::services {
namespace {

// A declared service whose operations arrive later; it answers nothing yet,
// so every call to it falls through to the not-found rejection.
class DeclaredService final : public shell::Service {
public:
    explicit DeclaredService(std::string_view name) : name_(name) {}
    std::string_view name() const override { return name_; }
    bool has_operation(std::string_view) const override { return false; }
    void call(std::string_view, shell::PageCall call) override {
        call.responder.reject(shell::command_not_found(call.command));
    }

private:
    std::string_view name_;
};

}  // namespace

void register_host_services(shell::ApplicationBuilder& builder) {
    builder.register_service(std::make_unique<DeclaredService>("dialog"))
        .register_service(std::make_unique<DeclaredService>("fs"))
        .register_service(std::make_unique<DeclaredService>("http"))
        .register_service(std::make_unique<DeclaredService>("process"))
        .register_service(std::make_unique<DeclaredService>("opener"));
}

}  // namespace moravel::services
