// The credential commands against a real Secret Service. Run under
// with-keyring.sh (a private, unlocked gnome-keyring); the WithoutSecretService
// cases run in a process whose session bus cannot be reached.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <string>

#include "dispatch.h"
#include "fakes.h"

using moravel::testing::make_call;
using moravel::testing::Recorded;
using nlohmann::json;

namespace {

// Sends one own command the way the shell does and runs the main loop until
// it is answered. The deadline only keeps a broken storage from hanging the run.
Recorded call(const std::string& command, json args) {
    // out starts out null. make_call ties it to the answer it records, and the loop below watches
    // that shared record.
    std::shared_ptr<Recorded> out;
    EXPECT_TRUE(moravel::dispatch_command(make_call(command, std::move(args), out))) << command;
    bool expired = false;
    // The timer also wakes the blocking iteration below, which could otherwise sleep forever. Its
    // callback sets the flag and then returns G_SOURCE_REMOVE, because the comma ends the
    // assignment first.
    const guint deadline = g_timeout_add_seconds(
        60, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &expired);
    while (out->answers == 0 && !expired) g_main_context_iteration(nullptr, TRUE);
    // A timer that has fired has already removed itself, so it is removed here only when it has
    // not. Left running, it would later write to expired after this frame is gone.
    if (!expired) g_source_remove(deadline);
    // Zero means the deadline passed. Two or more means the command answered again before the loop
    // looked.
    EXPECT_EQ(out->answers, 1) << command << " was not answered";
    return *out;
}

// A successful store answers with JSON null, so callers compare value with the text "null".
Recorded store(const std::string& id, const std::string& password) {
    return call("store_repository_password", {{"repoId", id}, {"password", password}});
}
Recorded read(const std::string& id) { return call("read_repository_password", {{"repoId", id}}); }
Recorded remove(const std::string& id) { return call("remove_repository_password", {{"repoId", id}}); }

// GLib hands over an allocated string, so it is copied and then freed. A new id for each use keeps
// tests apart although they share one keyring.
std::string fresh_id() {
    gchar* uuid = g_uuid_string_random();
    std::string id(uuid);
    g_free(uuid);
    return id;
}

// What the page receives for a stored password.
std::string answer_of(const std::string& password) { return json(password).dump(); }

}  // namespace

TEST(SecretService, StoreReadOverwriteAndRemove) {
    const std::string id = fresh_id();
    // An absent password reads as bare null. A stored password with the text null would come back
    // with quotes around it, so the two cannot be mixed up.
    EXPECT_EQ(read(id).value, "null");
    EXPECT_EQ(store(id, "first secret").value, "null");
    EXPECT_EQ(read(id).value, answer_of("first secret"));
    EXPECT_EQ(store(id, "second secret").value, "null");
    // The second store has to replace the first entry under the same id, not add one beside it.
    EXPECT_EQ(read(id).value, answer_of("second secret"));
    EXPECT_EQ(remove(id).value, "null");
    EXPECT_EQ(read(id).value, "null");
    EXPECT_EQ(remove(id).value, "null");  // absent: still a success
    EXPECT_EQ(remove(fresh_id()).value, "null");
}

TEST(SecretService, PasswordsComeBackByteForByte) {
    std::string long_password;
    // The first segment takes 16 bytes: ten of ASCII, two for ä, three for the check mark and a
    // space. Growing numbers shift the multi-byte characters to changing offsets until the text
    // holds at least 100000 bytes.
    for (int i = 0; long_password.size() < 100000; ++i) long_password += "segment-" + std::to_string(i) + "-ä✓ ";
    // The nul case gives its length, 3 + 1 + 6 = 10, because a plain literal would end at the nul
    // and leave "nul". The empty password is a stored value and has to read back as an empty
    // string, not as null.
    const std::string passwords[] = {
        "pässwörd ✓ 密码 🔑",
        long_password,
        "  blanks around  ",
        "quotes \" ' and \\ backslash\ttab\nnewline",
        std::string("nul\0inside", 10),
        "",
    };
    for (const auto& password : passwords) {
        const std::string id = fresh_id();
        ASSERT_EQ(store(id, password).value, "null") << password.size();
        EXPECT_EQ(read(id).value, answer_of(password)) << password.size();
        EXPECT_EQ(remove(id).value, "null");
    }
}

TEST(SecretService, RepositoriesAreKeptApart) {
    // The third id holds a space and non-ASCII characters, so ids are not assumed to be plain
    // UUIDs.
    const std::string a = fresh_id(), b = fresh_id(), unicode = "dépôt ✓ " + fresh_id();
    ASSERT_EQ(store(a, "password of a").value, "null");
    ASSERT_EQ(store(b, "password of b").value, "null");
    ASSERT_EQ(store(unicode, "password of unicode").value, "null");
    EXPECT_EQ(read(a).value, answer_of("password of a"));
    EXPECT_EQ(read(b).value, answer_of("password of b"));
    EXPECT_EQ(read(unicode).value, answer_of("password of unicode"));
    // The first eight characters are the UUID's first group, a true prefix of an id that is stored
    // at this point.
    EXPECT_EQ(read(a.substr(0, 8)).value, "null");  // no prefix matching
    EXPECT_EQ(remove(a).value, "null");
    EXPECT_EQ(read(a).value, "null");
    EXPECT_EQ(read(b).value, answer_of("password of b"));
    remove(b);
    remove(unicode);
}

TEST(SecretService, EntriesAreLabelledAndBelongToThisApplication) {
    const std::string id = fresh_id();
    ASSERT_EQ(store(id, "mine").value, "null");

    GError* error = nullptr;
    // The table is made without destroy functions, so it only borrows its strings. id and
    // foreign_id must stay alive and unchanged while it is in use.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("repository-id"), const_cast<char*>(id.c_str()));
    // The search names no schema and asks for all matches, so a second entry under this id from
    // any application would show up in the count below.
    GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(g_list_length(items), 1u);
    auto* item = SECRET_ITEM(items->data);
    gchar* label = secret_item_get_label(item);
    EXPECT_STREQ(label, ("moravel repository password (" + id + ")").c_str());
    g_free(label);
    gchar* schema = secret_item_get_schema_name(item);
    EXPECT_STREQ(schema, "app.moravel.desktop.repository-password");
    g_free(schema);
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr);
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    g_object_unref(service);
    ASSERT_NE(collection, nullptr);
    const std::string item_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    const std::string collection_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
    // rfind from position 0 tests for a prefix. The added slash keeps a collection whose name
    // merely begins the same from matching.
    EXPECT_EQ(item_path.rfind(collection_path + "/", 0), 0u) << item_path;
    g_object_unref(collection);
    g_list_free_full(items, g_object_unref);

    // Another application's entry under the same attribute is not ours.
    SecretSchema other{};
    // The zeroed schema has no flags, so libsecret matches its name too, and the zeroed attribute
    // after the first ends the list.
    other.name = "org.example.other";
    other.attributes[0] = SecretSchemaAttribute{"repository-id", SECRET_SCHEMA_ATTRIBUTE_STRING};
    const std::string foreign_id = fresh_id();
    // attributes still holds our id here, so two entries now share it and differ by schema.
    // read(id) below has to pick ours.
    ASSERT_TRUE(
        secret_password_storev_sync(&other, attributes, SECRET_COLLECTION_DEFAULT, "other", "theirs", nullptr, &error));
    // Inserting under an equal key replaces the value, so the next store and the last lookup use
    // foreign_id.
    g_hash_table_insert(attributes, const_cast<char*>("repository-id"), const_cast<char*>(foreign_id.c_str()));
    ASSERT_TRUE(
        secret_password_storev_sync(&other, attributes, SECRET_COLLECTION_DEFAULT, "other", "theirs", nullptr, &error));
    EXPECT_EQ(read(foreign_id).value, "null");
    EXPECT_EQ(read(id).value, answer_of("mine"));
    // Removing ours leaves theirs alone.
    EXPECT_EQ(remove(id).value, "null");
    EXPECT_EQ(remove(foreign_id).value, "null");
    gchar* theirs = secret_password_lookupv_sync(&other, attributes, nullptr, &error);
    EXPECT_STREQ(theirs, "theirs");
    // A looked-up password must go back through libsecret's own free function, which also wipes
    // it.
    secret_password_free(theirs);
    g_hash_table_unref(attributes);
}

// Leaves the keyring locked: its own process and keyring session.
TEST(LockedSecretService, ALockedKeyringIsAnErrorNotAnAbsentPassword) {
    const std::string id = fresh_id();
    const std::string password = "locked-away-" + fresh_id();
    ASSERT_EQ(store(id, password).value, "null");

    GError* error = nullptr;
    // Without LOAD_COLLECTIONS the service would have no collection list to hand to the lock call.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr);
    GList* collections = secret_service_get_collections(service);
    // The result counts the collections that were locked. At zero the rest of the test would run
    // against an open keyring.
    ASSERT_GT(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 0);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);

    // The keyring cannot prompt here, so nothing gets unlocked.
    const std::string locked = "credential storage unavailable: the keyring that holds the password is locked";
    EXPECT_EQ(read(id).error, locked);
    EXPECT_EQ(remove(id).error, locked);
    // The first store would overwrite an entry and the second would create one. Both must fail,
    // and neither may repeat the password in its message.
    for (const auto& answer : {store(id, password), store(fresh_id(), password)}) {
        ASSERT_TRUE(answer.error);
        EXPECT_EQ(answer.error->rfind("credential storage unavailable: ", 0), 0u) << *answer.error;
        EXPECT_EQ(answer.error->find(password), std::string::npos);
    }
    EXPECT_EQ(read(fresh_id()).value, "null");  // nothing stored is still nothing
}

TEST(WithoutSecretService, EveryCommandFailsWithAClearErrorAndNoPassword) {
    const std::string password = "never-shown-" + fresh_id();
    const std::string id = fresh_id();
    // The braces run the calls from left to right. The closing store shows that earlier failures
    // do not change the answer.
    for (const auto& answer : {store(id, password), read(id), remove(id), store(id, password)}) {
        ASSERT_TRUE(answer.error);
        EXPECT_FALSE(answer.value);
        EXPECT_EQ(answer.error->rfind("credential storage unavailable: ", 0), 0u) << *answer.error;
        // Something has to follow the prefix, so a message without a reason fails.
        EXPECT_GT(answer.error->size(), std::string("credential storage unavailable: ").size());
        EXPECT_EQ(answer.error->find(password), std::string::npos);
    }
}
