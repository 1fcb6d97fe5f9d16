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

    std::string text(const char* key) const;
    // Absent or null: none.
    std::optional<std::string> optional_text(const char* key) const;
    bool flag(const char* key, bool fallback) const;
    std::vector<std::string> texts(const char* key) const;
    // The member itself, or null when absent.
    const nlohmann::json& raw(const char* key) const;

    [[noreturn]] void fail(std::string_view what) const;

private:
    const nlohmann::json& args_;
    std::string command_;
};

}  // namespace moravel::services
