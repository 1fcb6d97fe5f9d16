// One call from the page to the host: a command name, JSON arguments and a
// responder that takes exactly one answer.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace moravel::shell {

// Where an answer goes. Implementations deliver it to the page; they may be
// called from any thread and must hand the answer to the page's thread.
class ReplyTarget {
public:
    virtual ~ReplyTarget() = default;
    virtual void deliver_value(std::string json_text) = 0;
    virtual void deliver_error(std::string message) = 0;
};

// Shared, answer-once slot around a ReplyTarget. The shell keeps one handle so
// it can reject a call that a handler released unanswered.
class ReplySlot {
public:
    explicit ReplySlot(std::unique_ptr<ReplyTarget> target);
    ReplySlot(const ReplySlot&) = delete;
    ReplySlot& operator=(const ReplySlot&) = delete;

    // Each returns false when the slot was already answered.
    bool resolve(const nlohmann::json& value);
    bool reject(std::string message);
    bool answered() const;

private:
    bool take();
    std::unique_ptr<ReplyTarget> target_;
    std::atomic_flag answered_ = ATOMIC_FLAG_INIT;
};

class Responder {
public:
    explicit Responder(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept = default;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    void resolve(const nlohmann::json& value);
    void reject(std::string message);
    // A second handle on the same answer-once slot.
    Responder share() const { return Responder(slot_); }

private:
    std::shared_ptr<ReplySlot> slot_;
};

// Who sent a call: the window's label and whether the content is the
// embedded page (local) or anything else (remote).
struct CallOrigin {
    std::string window_label;
    bool local = false;
};

struct PageCall {
    std::string command;
    nlohmann::json args;
    CallOrigin origin;
    Responder responder;
};

}  // namespace moravel::shell
