/*
 * Sends calls through the shell's routing with the host services registered and the application's
 * own command handler set, and records what comes back. Each call carries a responder whose answer
 * lands in a Recorded: a count, a value as JSON text, and an error as plain text. The later tests
 * leave routing out and use the handler or the responder directly, to fix the rules every answer
 * follows: the first one counts, and its text is valid UTF-8.
 */
#include <gtest/gtest.h>

#include "binary_dir.h"
#include "dispatch.h"
#include "fakes.h"
#include "manifest/permissions.h"
#include "services/services.h"
#include "shell/application.h"

using moravel::testing::make_call;
using moravel::testing::Recorded;

namespace {

// Builds a new builder for each routed call, so no state from one case reaches the next.
moravel::shell::ApplicationBuilder host_builder() {
    moravel::shell::ApplicationBuilder builder;
    moravel::services::register_host_services(builder);
    builder.set_command_handler(moravel::dispatch_command);
    return builder;
}

// Built on first use and then shared, since the tests only read it.
const moravel::manifest::PermissionSet& permissions() {
    static const auto set = moravel::manifest::build_permission_set();
    return set;
}

}  // namespace

TEST(Dispatch, GetBinaryDirAnswersTheExecutablesFolderWhateverTheArguments) {
    // Recorded keeps values as JSON text, so the expected folder is dumped too and has its quotes.
    const std::string expected = nlohmann::json(moravel::get_binary_dir()).dump();
    // With an empty folder the comparison below would prove little.
    ASSERT_NE(moravel::get_binary_dir(), "");
    for (const auto& args : {nlohmann::json::object(), nlohmann::json{{"x", 1}, {"path", "/etc"}},
                             nlohmann::json(nullptr), nlohmann::json::array({1, 2})}) {
        std::shared_ptr<Recorded> out;
        auto builder = host_builder();
        moravel::shell::route_call(builder, permissions(), make_call("get_binary_dir", args, out));
        EXPECT_EQ(out->answers, 1);
        EXPECT_EQ(out->value, expected) << args.dump();
        EXPECT_FALSE(out->error);
    }
}

TEST(Dispatch, UnknownOwnCommandsAreRejectedNamingTheCalledName) {
    // The near misses differ in case, in a space or by one letter, so the name must match exactly.
    // An empty name, an unknown service and a lone "|" get the same refusal.
    for (const std::string name : {"GET_BINARY_DIR", "get_binary_dir ", " get_binary_dir", "get_binary",
                                   "get_binary_dirs", "Get_binary_dir", "", "nosuch|op", "|"}) {
        std::shared_ptr<Recorded> out;
        auto builder = host_builder();
        moravel::shell::route_call(builder, permissions(), make_call(name, nlohmann::json::object(), out));
        EXPECT_EQ(out->answers, 1) << name;
        EXPECT_EQ(out->error, "Command " + name + " not found");
        EXPECT_FALSE(out->value);
    }
}

TEST(Dispatch, HandlerReportsWhetherItAnswered) {
    std::shared_ptr<Recorded> out;
    EXPECT_TRUE(moravel::dispatch_command(make_call("get_binary_dir", {}, out)));
    EXPECT_EQ(out->answers, 1);
    // make_call starts a new record, which is why the count below is 0 and not still 1.
    EXPECT_FALSE(moravel::dispatch_command(make_call("get_binary_dir_", {}, out)));
    EXPECT_EQ(out->answers, 0);  // released unanswered; the shell rejects it
}

TEST(ReplySlot, AnswersExactlyOnce) {
    auto out = std::make_shared<Recorded>();
    auto slot = std::make_shared<moravel::shell::ReplySlot>(std::make_unique<moravel::testing::RecordingTarget>(out));
    moravel::shell::Responder first(slot);
    // Both responders refer to one slot, so an answer through either uses it up for both.
    auto second = first.share();
    first.resolve("a");
    second.reject("late");
    first.resolve("again");
    EXPECT_EQ(out->answers, 1);
    EXPECT_EQ(out->value, "\"a\"");
}

TEST(ReplySlot, InvalidUtf8InAnAnswerIsReplacedNotThrown) {
    auto out = std::make_shared<Recorded>();
    moravel::shell::Responder r(
        std::make_shared<moravel::shell::ReplySlot>(std::make_unique<moravel::testing::RecordingTarget>(out)));
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_NO_THROW(
        r.resolve(std::string("a\xff"
                              "b")));
    EXPECT_EQ(out->value,
              "\"a\xEF\xBF\xBD"
              "b\"");
}

TEST(Dispatch, AnswersCarryOnlyUtf8WhateverBytesTheTextsHold) {
    // A link's target, say, in Latin-1.
    const std::string latin1("forbidden path: /tmp/caf\xe9\xff/x");
    std::shared_ptr<Recorded> out;
    // The call is never routed; its responder alone is used, so no file operation runs.
    auto call = make_call("fs|read_text_file", {}, out);
    call.responder.reject(latin1);
    // 0xE9 opens a three-byte sequence that 0xFF cannot continue, so each of the two bytes becomes
    // its own replacement character.
    EXPECT_EQ(out->error, "forbidden path: /tmp/caf\xEF\xBF\xBD\xEF\xBF\xBD/x");
    EXPECT_FALSE(out->value);

    auto value_call = make_call("fs|read_text_file", {}, out);
    value_call.responder.resolve(latin1);
    EXPECT_EQ(out->value, "\"forbidden path: /tmp/caf\xEF\xBF\xBD\xEF\xBF\xBD/x\"");
}
