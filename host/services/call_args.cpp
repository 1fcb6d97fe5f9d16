/*
 * Reads typed values out of a call's JSON arguments and throws ArgsError with a composed text when
 * the shape is wrong. The readers fetch through raw, which turns a missing key into null, so
 * absent and null are treated alike: optional readers answer a default, required ones fail. The
 * object keeps a reference to the JSON, which must outlive it and whatever member returns.
 */
#include "services/call_args.h"

namespace moravel::services {
namespace {

// Static, because raw hands out references to it and member may keep one.
const nlohmann::json& null_json() {
    static const nlohmann::json value;
    return value;
}

// A signed 7 and an unsigned 7 both pass; -1, 7.0 and "7" give none. The sign is checked before
// the conversion, which would wrap a negative value to a huge one.
std::optional<std::uint64_t> whole_number(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return std::nullopt;
}

}  // namespace

CallArgs::CallArgs(const nlohmann::json& args, std::string_view command)
    : CallArgs(args, "invalid arguments for " + std::string(command) + ": ", false) {
    // Only this constructor rejects a list or a plain value; with_quoted_names skips the check and
    // relies on raw to find nothing in it.
    if (!args_.is_null() && !args_.is_object()) fail("expected an object");
}

CallArgs CallArgs::with_quoted_names(const nlohmann::json& args) { return CallArgs(args, "invalid arguments: ", true); }

// Under member "options", key "path" becomes options.path, with the quotes, if wanted, around the
// whole.
std::string CallArgs::name(std::string_view key) const {
    const std::string full = path_ + std::string(key);
    return quote_names_ ? "\"" + full + "\"" : full;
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
        // One wrong item rejects the whole list; an empty list passes.
        if (!item.is_string()) fail(name(key) + " must be a list of texts");
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::optional<std::vector<std::string>> CallArgs::optional_texts(std::string_view key) const {
    if (raw(key).is_null()) return std::nullopt;
    return texts(key);
}

std::vector<std::pair<std::string, std::string>> CallArgs::text_map(std::string_view key) const {
    const auto& value = raw(key);
    std::vector<std::pair<std::string, std::string>> out;
    if (value.is_null()) return out;
    if (!value.is_object()) fail(name(key) + " must map names to texts");
    for (const auto& [member, text] : value.items()) {
        if (!text.is_string()) fail(name(key) + " must map names to texts");
        out.emplace_back(member, text.get<std::string>());
    }
    return out;
}

std::uint64_t CallArgs::id(std::string_view key, std::string_view what) const {
    const auto number = whole_number(raw(key));
    if (!number) fail(name(key) + " must be " + std::string(what));
    return *number;
}

std::uint64_t CallArgs::channel(std::string_view key) const {
    const auto& value = raw(key);
    // {"__channel": 7} gives 7, while a bare 7 fails. The contains test must come first, since
    // indexing a const object needs an existing key.
    const auto id = value.is_object() && value.contains("__channel") ? whole_number(value["__channel"]) : std::nullopt;
    if (!id) fail(name(key) + " must be a channel");
    return *id;
}

std::optional<std::uint64_t> CallArgs::optional_channel(std::string_view key) const {
    if (raw(key).is_null()) return std::nullopt;
    return channel(key);
}

CallArgs CallArgs::member(std::string_view key) const {
    const auto& value = raw(key);
    if (!value.is_null() && !value.is_object()) fail(name(key) + " must be an object");
    // The path grows with each level, so errors in nested members show the full route.
    return CallArgs(value, prefix_, quote_names_, path_ + std::string(key) + ".");
}

void CallArgs::fail(std::string_view what) const { throw ArgsError(prefix_ + std::string(what)); }

}  // namespace moravel::services
