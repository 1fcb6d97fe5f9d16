#include "services/call_args.h"

namespace moravel::services {
namespace {

const nlohmann::json& null_json() {
    static const nlohmann::json value;
    return value;
}

}  // namespace

CallArgs::CallArgs(const nlohmann::json& args, std::string_view command)
    : CallArgs(args, "invalid arguments for " + std::string(command) + ": ", false) {
    if (!args_.is_null() && !args_.is_object()) fail("expected an object");
}

CallArgs CallArgs::with_quoted_names(const nlohmann::json& args) { return CallArgs(args, "invalid arguments: ", true); }

std::string CallArgs::name(std::string_view key) const {
    return quote_names_ ? "\"" + std::string(key) + "\"" : std::string(key);
}

const nlohmann::json& CallArgs::raw(std::string_view key) const {
    if (!args_.is_object()) return null_json();
    auto it = args_.find(key);
    return it == args_.end() ? null_json() : *it;
}

std::string CallArgs::text(std::string_view key) const {
    const auto& value = raw(key);
    if (!value.is_string()) fail(name(key) + " must be text");
    return value.get<std::string>();
}

std::optional<std::string> CallArgs::optional_text(std::string_view key) const {
    const auto& value = raw(key);
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) fail(name(key) + " must be text");
    return value.get<std::string>();
}

bool CallArgs::flag(std::string_view key, bool fallback) const {
    const auto& value = raw(key);
    if (value.is_null()) return fallback;
    if (!value.is_boolean()) fail(name(key) + " must be true or false");
    return value.get<bool>();
}

std::vector<std::string> CallArgs::texts(std::string_view key) const {
    const auto& value = raw(key);
    if (!value.is_array()) fail(name(key) + " must be a list of texts");
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string()) fail(name(key) + " must be a list of texts");
        out.push_back(item.get<std::string>());
    }
    return out;
}

void CallArgs::fail(std::string_view what) const { throw ArgsError(prefix_ + std::string(what)); }

}  // namespace moravel::services
