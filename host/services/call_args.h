// Reading a page call's JSON arguments; what does not fit is an ArgsError
// whose text names the command and the argument.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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
    // The member itself, or null when absent.
    const nlohmann::json& raw(std::string_view key) const;

    [[noreturn]] void fail(std::string_view what) const;

private:
    CallArgs(const nlohmann::json& args, std::string prefix, bool quote_names)
        : args_(args), prefix_(std::move(prefix)), quote_names_(quote_names) {}
    std::string name(std::string_view key) const;

    const nlohmann::json& args_;
    std::string prefix_;
    bool quote_names_ = false;
};

}  // namespace moravel::services
