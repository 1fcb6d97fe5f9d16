// Reading a page call's JSON arguments; what does not fit is an ArgsError
// whose text names the command and the argument.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/page_call.h"

namespace moravel::services {

class ArgsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CallArgs {
public:
    // Absent arguments (null) read as an empty object.
    CallArgs(const nlohmann::json& args, std::string_view command);

    // The file service's wording: "invalid arguments: \"path\" must be text",
    // and arguments that are no object read as an empty one.
    static CallArgs with_quoted_names(const nlohmann::json& args);

    std::string text(std::string_view key) const;
    // Absent or null: none.
    std::optional<std::string> optional_text(std::string_view key) const;
    bool flag(std::string_view key, bool fallback) const;
    std::vector<std::string> texts(std::string_view key) const;
    // Absent or null: none.
    std::optional<std::vector<std::string>> optional_texts(std::string_view key) const;
    // An object of texts, in the object's order; absent or null: none.
    std::vector<std::pair<std::string, std::string>> text_map(std::string_view key) const;
    // A non-negative whole number; `what` says what it stands for ("a request id").
    std::uint64_t id(std::string_view key, std::string_view what) const;
    // A channel the page made: {"__channel": id}.
    std::uint64_t channel(std::string_view key) const;
    // Absent or null: none.
    std::optional<std::uint64_t> optional_channel(std::string_view key) const;
    // A member object read the same way, its names given as "key.name";
    // absent or null reads as an empty object.
    CallArgs member(std::string_view key) const;
    // The member itself, or null when absent.
    const nlohmann::json& raw(std::string_view key) const;

    [[noreturn]] void fail(std::string_view what) const;

private:
    CallArgs(const nlohmann::json& args, std::string prefix, bool quote_names, std::string path = {})
        : args_(args), prefix_(std::move(prefix)), quote_names_(quote_names), path_(std::move(path)) {}
    std::string name(std::string_view key) const;

    const nlohmann::json& args_;
    std::string prefix_;
    bool quote_names_ = false;
    std::string path_;  // "options." for a member's names
};

// Runs body with the call's arguments; an ArgsError it throws rejects the
// call with its text. Body must not throw once it has answered the call.
template <typename Body>
void with_args(shell::PageCall& call, Body&& body) {
    try {
        body(CallArgs(call.args, call.command));
    } catch (const ArgsError& error) {
        call.responder.reject(error.what());
    }
}

}  // namespace moravel::services
