/*
 * Hands a page call to the function registered under its command name, scanning one constant table
 * that also supplies the list of names, so routing and listing cannot drift apart.
 */
#include "dispatch.h"

#include <utility>

#include "binary_dir.h"
#include "credentials/credential_commands.h"

namespace moravel {
namespace {

using OwnCommand = void (*)(shell::PageCall call);

// Names match exactly, case and all.
const std::pair<std::string_view, OwnCommand> kOwnCommands[] = {
    {"get_binary_dir", [](shell::PageCall call) { call.responder.resolve(get_binary_dir()); }},
    {credentials::kStoreRepositoryPassword, credentials::dispatch_credential_command},
    {credentials::kReadRepositoryPassword, credentials::dispatch_credential_command},
    {credentials::kRemoveRepositoryPassword, credentials::dispatch_credential_command},
};

}  // namespace

bool dispatch_command(shell::PageCall call) {
    for (const auto& [name, run] : kOwnCommands) {
        if (name == call.command) {
            // The call is moved away here, so nothing may read it afterwards; returning at once
            // also ends a loop whose condition uses call.command.
            run(std::move(call));
            return true;
        }
    }
    return false;
}

std::vector<std::string_view> own_command_names() {
    std::vector<std::string_view> names;
    for (const auto& entry : kOwnCommands) names.push_back(entry.first);
    return names;
}

}  // namespace moravel
