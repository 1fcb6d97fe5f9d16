/*
 * Checks page calls that store, read or remove a repository password and passes them to a
 * CredentialStore. A call goes through the command name, then its origin, then its arguments, and
 * the store is touched only after all three. The responder then moves into the store's callback,
 * which answers once the operation completes. The overload without a store uses the system's one.
 */
#include "credentials/credential_commands.h"

#include <memory>
#include <optional>
#include <string>

#include "credentials/credential_store.h"
#include "services/call_args.h"
#include "shell/application.h"

namespace moravel::credentials {
namespace {

constexpr std::string_view kStore = kStoreRepositoryPassword;
constexpr std::string_view kRead = kReadRepositoryPassword;
constexpr std::string_view kRemove = kRemoveRepositoryPassword;

// Identifiers are UUIDs; anything far longer is not one of ours.
constexpr std::size_t kMaxRepoIdBytes = 256;

bool is_valid_repo_id(const std::string& id) {
    if (id.empty() || id.size() > kMaxRepoIdBytes) return false;
    // The bytes are taken as unsigned so that those of non-ASCII UTF-8 text, 0x80 and up, pass; as
    // negative values of a signed char they would fall below 0x20.
    for (const unsigned char c : id) {
        // A NUL would cut the key short and make two identifiers one.
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

}  // namespace

bool is_credential_command(std::string_view name) { return name == kStore || name == kRead || name == kRemove; }

void dispatch_credential_command(shell::PageCall call) {
    dispatch_credential_command(std::move(call), system_credential_store());
}

void dispatch_credential_command(shell::PageCall call, CredentialStore& store) {
    // Refers into call, which stays in place below: only its responder is moved out, so the name
    // remains readable until the end.
    const std::string& command = call.command;
    if (!is_credential_command(command)) {
        call.responder.reject(shell::command_not_found(command));
        return;
    }
    // Passwords are for the application's own page only, never for content
    // loaded from elsewhere or for another window.
    if (call.origin.window_label != "main" || !call.origin.local) {
        call.responder.reject(command + " refused: only the main window's own page may use the credential storage");
        return;
    }

    std::optional<std::string> repo_id;
    std::optional<std::string> password;
    services::with_args(call, [&](const services::CallArgs& args) {
        const auto& id = args.raw("repoId");
        if (!id.is_string() || !is_valid_repo_id(id.get<std::string>())) {
            args.fail("repoId must be text of 1 to " + std::to_string(kMaxRepoIdBytes) +
                      " bytes without control characters");
        }
        // Read before repo_id is set, so a filled repo_id means that all the arguments were
        // accepted and, for a store command, that password holds a value.
        if (command == kStore) password = args.text("password");
        repo_id = id.get<std::string>();
    });
    if (!repo_id) return;

    // The answer comes later, from the storage's callback.
    auto responder = std::make_shared<shell::Responder>(std::move(call.responder));
    if (command == kStore) {
        // std::function needs a copyable callable, so the lambda shares the responder through a
        // pointer, which also keeps it alive until the answer.
        store.store(*repo_id, *password, [responder](std::optional<std::string> error) {
            if (error) {
                responder->reject(std::move(*error));
            } else {
                responder->resolve(nullptr);
            }
        });
    } else if (command == kRead) {
        store.read(*repo_id, [responder](std::optional<std::string> password, std::optional<std::string> error) {
            if (error) {
                responder->reject(std::move(*error));
            } else if (password) {
                // An empty but stored password is still answered as text; null stands only for a
                // missing entry.
                responder->resolve(*password);
            } else {
                responder->resolve(nullptr);
            }
        });
    } else {
        store.remove(*repo_id, [responder](std::optional<std::string> error) {
            if (error) {
                responder->reject(std::move(*error));
            } else {
                responder->resolve(nullptr);
            }
        });
    }
}

}  // namespace moravel::credentials
