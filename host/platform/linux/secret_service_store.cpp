// Repository passwords in the Secret Service (GNOME Keyring, KWallet and the
// like), through libsecret's asynchronous calls so the window never waits on
// the storage, e.g. while it shows an unlock prompt.
#include <libsecret/secret.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "credentials/credential_store.h"
#include "manifest/manifest.h"

namespace moravel::credentials {
namespace {

constexpr const char* kRepositoryAttribute = "repository-id";

// Named after the application identifier: libsecret stores the schema name
// with every item and matches on it, so the entries are this application's.
const SecretSchema* repository_password_schema() {
    static const std::string name = std::string(manifest::kApplicationIdentifier) + ".repository-password";
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = name.c_str();
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = SecretSchemaAttribute{kRepositoryAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

Attributes attributes_for(const std::string& repo_id) {
    Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup(kRepositoryAttribute), g_strdup(repo_id.c_str()));
    return table;
}

// Takes the error over. A missing bus, a missing service and a locked or
// absent collection all end here; the storage's own text says which.
std::string storage_error(GError* error) {
    std::string text = "credential storage unavailable: ";
    text += error != nullptr && error->message != nullptr && *error->message != '\0' ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

void on_stored(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<DoneCallback> done(static_cast<DoneCallback*>(data));
    GError* error = nullptr;
    if (secret_password_store_finish(result, &error)) {
        (*done)(std::nullopt);
    } else {
        (*done)(storage_error(error));
    }
}

// An entry that libsecret could not unlock (the keyring is locked and its
// prompt failed or was dismissed) is neither found by a lookup nor deleted by
// a clear, and neither reports an error. A search without unlocking still
// sees it, which tells "nothing stored" apart from "cannot be had".
constexpr const char* kLockedEntry = "credential storage unavailable: the keyring that holds the password is locked";

using EntryCheck = std::function<void(bool present, std::optional<std::string> error)>;

void on_searched(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EntryCheck> done(static_cast<EntryCheck*>(data));
    GError* error = nullptr;
    GList* items = secret_service_search_finish(nullptr, result, &error);
    const bool present = items != nullptr;
    g_list_free_full(items, g_object_unref);
    if (error != nullptr) {
        (*done)(false, storage_error(error));
    } else {
        (*done)(present, std::nullopt);
    }
}

void check_entry_present(const std::string& repo_id, EntryCheck done) {
    const auto attributes = attributes_for(repo_id);
    secret_service_search(nullptr, repository_password_schema(), attributes.get(), SECRET_SEARCH_ALL, nullptr,
                          on_searched, new EntryCheck(std::move(done)));
}

struct PendingRead {
    std::string repo_id;
    ReadCallback done;
};

void on_read(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingRead> pending(static_cast<PendingRead*>(data));
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_finish(result, &error);
    if (error != nullptr) {
        if (value != nullptr) secret_value_unref(value);
        pending->done(std::nullopt, storage_error(error));
        return;
    }
    if (value == nullptr) {
        check_entry_present(
            pending->repo_id, [done = std::move(pending->done)](bool present, std::optional<std::string> error) {
                if (error) {
                    done(std::nullopt, std::move(error));
                } else {
                    done(std::nullopt, present ? std::optional<std::string>(kLockedEntry) : std::nullopt);
                }
            });
        return;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string secret(bytes, length);
    secret_value_unref(value);
    pending->done(std::move(secret), std::nullopt);
}

struct PendingRemove {
    std::string repo_id;
    DoneCallback done;
};

void on_removed(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingRemove> pending(static_cast<PendingRemove*>(data));
    GError* error = nullptr;
    // FALSE without an error means nothing was deleted: none stored, or locked.
    if (secret_password_clear_finish(result, &error)) {
        pending->done(std::nullopt);
        return;
    }
    if (error != nullptr) {
        pending->done(storage_error(error));
        return;
    }
    check_entry_present(pending->repo_id,
                        [done = std::move(pending->done)](bool present, std::optional<std::string> error) {
                            if (error) {
                                done(std::move(error));
                            } else {
                                done(present ? std::optional<std::string>(kLockedEntry) : std::nullopt);
                            }
                        });
}

class SecretServiceStore final : public CredentialStore {
public:
    void store(const std::string& repo_id, const std::string& secret, DoneCallback done) override {
        const std::string label = "moravel repository password (" + repo_id + ")";
        // Binary, with its length: the password is kept byte for byte.
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        const auto attributes = attributes_for(repo_id);
        secret_password_storev_binary(repository_password_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                      label.c_str(), value, nullptr, on_stored, new DoneCallback(std::move(done)));
        secret_value_unref(value);
    }

    void read(const std::string& repo_id, ReadCallback done) override {
        const auto attributes = attributes_for(repo_id);
        secret_password_lookupv(repository_password_schema(), attributes.get(), nullptr, on_read,
                                new PendingRead{repo_id, std::move(done)});
    }

    void remove(const std::string& repo_id, DoneCallback done) override {
        const auto attributes = attributes_for(repo_id);
        secret_password_clearv(repository_password_schema(), attributes.get(), nullptr, on_removed,
                               new PendingRemove{repo_id, std::move(done)});
    }
};

}  // namespace

CredentialStore& system_credential_store() {
    static SecretServiceStore store;
    return store;
}

}  // namespace moravel::credentials
