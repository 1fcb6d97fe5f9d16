#include "shell/page_call.h"

#include "binary_dir.h"

namespace moravel::shell {

ReplySlot::ReplySlot(std::unique_ptr<ReplyTarget> target) : target_(std::move(target)) {}

bool ReplySlot::take() { return !answered_.test_and_set(); }

bool ReplySlot::answered() const { return answered_.test(); }

bool ReplySlot::resolve(const nlohmann::json& value) {
    if (!take()) return false;
    // Invalid UTF-8 in a text must not throw out of a reply path.
    target_->deliver_value(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return true;
}

bool ReplySlot::reject(std::string message) {
    if (!take()) return false;
    // A text with bytes that are not UTF-8 (a path, a link's target) would
    // reach the page as no error at all.
    target_->deliver_error(bytes_to_utf8_lossy(message));
    return true;
}

void Responder::resolve(const nlohmann::json& value) {
    if (slot_) slot_->resolve(value);
}

void Responder::reject(std::string message) {
    if (slot_) slot_->reject(std::move(message));
}

}  // namespace moravel::shell
