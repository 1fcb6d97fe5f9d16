// The credential commands' gatekeeping and answers, against an in-memory
// store; the real Secret Service is exercised by test_secret_service.cpp.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "credentials/credential_commands.h"
#include "credentials/credential_store.h"
#include "fakes.h"

using moravel::testing::make_call;
using moravel::testing::Recorded;
using nlohmann::json;

namespace {

// Keeps passwords in a map and calls back before each method returns, so a test can check the
// answer right after dispatching. Every call is noted by name and id, failed ones too, which lets
// tests prove that a refused command never got this far.
class MemoryStore final : public moravel::credentials::CredentialStore {
public:
    std::map<std::string, std::string> entries;
    std::vector<std::string> calls;
    // While set, each operation reports this text and leaves entries as they are.
    std::optional<std::string> failure;

    void store(const std::string& id, const std::string& secret, moravel::credentials::DoneCallback done) override {
        calls.push_back("store " + id);
        if (!failure) entries[id] = secret;
        done(failure);
    }
    void read(const std::string& id, moravel::credentials::ReadCallback done) override {
        calls.push_back("read " + id);
        if (failure) return done(std::nullopt, failure);
        const auto it = entries.find(id);
        // An unknown id is not a failure: both values are empty, which sets it apart from a
        // storage error.
        done(it == entries.end() ? std::nullopt : std::optional(it->second), std::nullopt);
    }
    void remove(const std::string& id, moravel::credentials::DoneCallback done) override {
        calls.push_back("remove " + id);
        // Erasing an id that is not there does nothing and still reports success.
        if (!failure) entries.erase(id);
        done(failure);
    }
};

// Sends one command through the real dispatcher and returns the record of its answer. The record
// is complete on return only because MemoryStore answers at once. The default origin is the one
// that is let through, so only the test of origins has to pass another.
std::shared_ptr<Recorded> run(MemoryStore& store, const std::string& command, json args,
                              moravel::shell::CallOrigin origin = {"main", true}) {
    std::shared_ptr<Recorded> out;
    auto call = make_call(command, std::move(args), out);
    call.origin = std::move(origin);
    moravel::credentials::dispatch_credential_command(std::move(call), store);
    return out;
}

const char* const kCommands[] = {"store_repository_password", "read_repository_password", "remove_repository_password"};

}  // namespace

TEST(CredentialCommands, KnowsExactlyItsThreeNames) {
    for (const char* name : kCommands) EXPECT_TRUE(moravel::credentials::is_credential_command(name)) << name;
    // Names match as a whole and by case: a trailing space, a capital letter or a mere beginning
    // of a name is not enough.
    for (const char* name :
         {"store_repository_password ", "Read_repository_password", "remove_repository", "get_binary_dir", ""}) {
        EXPECT_FALSE(moravel::credentials::is_credential_command(name)) << name;
    }
}

TEST(CredentialCommands, AnswerOnlyTheMainWindowsOwnPage) {
    // Both halves are needed, the exact label "main" and a local page. Each row breaks just one of
    // them, while the arguments below are valid, so the refusal can only come from the origin.
    const moravel::shell::CallOrigin refused[] = {{"main", false}, {"other", true}, {"", true}, {"Main", true}};
    for (const char* command : kCommands) {
        for (const auto& origin : refused) {
            MemoryStore store;
            store.entries["r1"] = "kept";
            const auto out = run(store, command, {{"repoId", "r1"}, {"password", "hunter2"}}, origin);
            EXPECT_EQ(out->answers, 1);
            EXPECT_EQ(out->error,
                      std::string(command) + " refused: only the main window's own page may use the credential storage")
                << origin.window_label << " local=" << origin.local;
            // The refusal has to come before the storage is touched, even for a read.
            EXPECT_TRUE(store.calls.empty());
        }
    }
}

TEST(CredentialCommands, BadArgumentsAreRejectedAndReachNoStorage) {
    // One byte over the limit of 256.
    const std::string long_id(257, 'a');
    // Values that are no object, then objects with a missing, mistyped, empty, overlong or
    // misspelt repoId, or one with control characters. The id with a NUL is built with its length,
    // as the literal alone would end at that byte.
    const json bad_repo_ids[] = {json(nullptr),
                                 json::array({"r1"}),
                                 json("r1"),
                                 json::object(),
                                 json{{"repoId", 7}},
                                 json{{"repoId", nullptr}},
                                 json{{"repoId", ""}},
                                 json{{"repoId", long_id}},
                                 json{{"repoId", std::string("r1\0x", 4)}},
                                 json{{"repoId", "r1\n"}},
                                 json{{"repoid", "r1"}}};
    for (const char* command : kCommands) {
        for (json args : bad_repo_ids) {
            // Supplies a valid password, so that repoId is the only thing wrong. Only objects can
            // take it: on a null the index would create an object, and on an array or text it
            // would throw.
            if (args.is_object()) args["password"] = "hunter2";
            MemoryStore store;
            const auto out = run(store, command, args);
            EXPECT_EQ(out->answers, 1);
            // Null arguments count as an object without fields, so they get the message about
            // repoId. Arrays and plain text are rejected for their shape.
            const std::string wrong = args.is_null() || args.is_object()
                                          ? "repoId must be text of 1 to 256 bytes without control characters"
                                          : "expected an object";
            EXPECT_EQ(out->error, "invalid arguments for " + std::string(command) + ": " + wrong) << args.dump();
            EXPECT_TRUE(store.calls.empty()) << args.dump();
        }
    }
    // The id is valid here and only the type of the password is wrong. A JSON null is refused just
    // like a missing password, checked last.
    for (const json& password : {json(nullptr), json(12), json::array({"hunter2"}), json{{"text", "hunter2"}}}) {
        MemoryStore store;
        const auto out = run(store, "store_repository_password", {{"repoId", "r1"}, {"password", password}});
        EXPECT_EQ(out->error, "invalid arguments for store_repository_password: password must be text");
        EXPECT_TRUE(store.calls.empty());
    }
    MemoryStore store;
    EXPECT_EQ(run(store, "store_repository_password", {{"repoId", "r1"}})->error,
              "invalid arguments for store_repository_password: password must be text");
}

TEST(CredentialCommands, AnswersFollowTheStore) {
    MemoryStore store;
    // Exactly at the limit, so it must be accepted, where 257 bytes are refused.
    const std::string id_at_limit(256, 'x');
    const std::string unicode_id = "répo-✓";
    // The answers are JSON text. "null" stands for a finished store or remove and also for a
    // password that does not exist, while an empty password reads back as "\"\"" and so stays
    // distinct.
    EXPECT_EQ(run(store, "read_repository_password", {{"repoId", "r1"}})->value, "null");
    EXPECT_EQ(run(store, "store_repository_password", {{"repoId", "r1"}, {"password", "pw one"}})->value, "null");
    EXPECT_EQ(run(store, "store_repository_password", {{"repoId", id_at_limit}, {"password", ""}})->value, "null");
    EXPECT_EQ(run(store, "store_repository_password", {{"repoId", unicode_id}, {"password", "ü"}})->value, "null");
    // Fields the command does not know are ignored.
    EXPECT_EQ(run(store, "read_repository_password", {{"repoId", "r1"}, {"extra", true}})->value, "\"pw one\"");
    EXPECT_EQ(run(store, "read_repository_password", {{"repoId", id_at_limit}})->value, "\"\"");
    EXPECT_EQ(run(store, "remove_repository_password", {{"repoId", "r1"}})->value, "null");
    // Removing the same id a second time succeeds as well.
    EXPECT_EQ(run(store, "remove_repository_password", {{"repoId", "r1"}})->value, "null");
    EXPECT_EQ(run(store, "read_repository_password", {{"repoId", "r1"}})->value, "null");
    // Removing "r1" must leave the other ids alone.
    EXPECT_EQ(store.entries.count(unicode_id), 1u);
}

TEST(CredentialCommands, StorageFailuresAreTheRejection) {
    MemoryStore store;
    store.failure = "credential storage unavailable: the collection is locked";
    for (const char* command : kCommands) {
        const auto out = run(store, command, {{"repoId", "r1"}, {"password", "hunter2"}});
        EXPECT_EQ(out->answers, 1);
        // The text of the store is passed on unchanged, without the name of the command in front,
        // and no value comes with it.
        EXPECT_EQ(out->error, store.failure) << command;
        EXPECT_FALSE(out->value);
    }
    EXPECT_TRUE(store.entries.empty());
}
