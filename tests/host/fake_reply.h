// A reply target that records what the page would have received.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "shell/page_call.h"

namespace moravel::testing {

// Has no lock, so read it on the thread that delivers or after synchronising with it.
struct Recorded {
    std::optional<std::string> value;  // JSON text
    std::optional<std::string> error;
    // Counts both kinds of answer, so a test can tell none from one and notice a second, which
    // would overwrite an earlier text of its kind.
    int answers = 0;
};

class RecordingTarget final : public shell::ReplyTarget {
public:
    explicit RecordingTarget(std::shared_ptr<Recorded> out) : out_(std::move(out)) {}
    void deliver_value(std::string json_text) override {
        out_->value = std::move(json_text);
        ++out_->answers;
    }
    void deliver_error(std::string message) override {
        out_->error = std::move(message);
        ++out_->answers;
    }

private:
    std::shared_ptr<Recorded> out_;
};

// Replaces whatever out held with a fresh record, shared with the target, so the test can still
// read it once the call is gone.
inline shell::PageCall make_call(std::string command, nlohmann::json args, std::shared_ptr<Recorded>& out) {
    out = std::make_shared<Recorded>();
    auto slot = std::make_shared<shell::ReplySlot>(std::make_unique<RecordingTarget>(out));
    return shell::PageCall{std::move(command), std::move(args), shell::CallOrigin{"main", true},
                           shell::Responder(slot)};
}

}  // namespace moravel::testing
