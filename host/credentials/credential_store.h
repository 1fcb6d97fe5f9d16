// The operating system's protected credential storage, reduced to what the
// page needs: one secret per repository identifier, owned by this application.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace moravel::credentials {

// Completion of a write or a removal: an error text on failure. Error texts
// never carry the secret.
using DoneCallback = std::function<void(std::optional<std::string> error)>;
// Completion of a read: the secret (nullopt when none is stored), or an
// error text on failure.
using ReadCallback = std::function<void(std::optional<std::string> secret, std::optional<std::string> error)>;

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // Each operation returns at once and completes exactly once, later, on the
    // main loop of the calling thread.
    // Writes the secret, replacing an earlier one.
    virtual void store(const std::string& repo_id, const std::string& secret, DoneCallback done) = 0;
    virtual void read(const std::string& repo_id, ReadCallback done) = 0;
    // Deletes the entry; a missing entry is no failure.
    virtual void remove(const std::string& repo_id, DoneCallback done) = 0;
};

// The platform's store, alive for the whole process.
CredentialStore& system_credential_store();

}  // namespace moravel::credentials
