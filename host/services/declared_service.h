// A declared service with no operations: every call to it falls through to
// the not-found rejection.
#pragma once

#include <string_view>

#include "shell/application.h"

namespace moravel::services {

class DeclaredService final : public shell::Service {
public:
    explicit DeclaredService(std::string_view name) : name_(name) {}
    std::string_view name() const override { return name_; }
    bool has_operation(std::string_view) const override { return false; }
    void call(std::string_view, shell::PageCall call, const manifest::Scope&) override {
        call.responder.reject(shell::command_not_found(call.command));
    }

private:
    std::string_view name_;
};

}  // namespace moravel::services
