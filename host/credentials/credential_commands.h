// Own commands that keep repository passwords in the system's protected
// credential storage:
//   store_repository_password  {repoId, password} -> null
//   read_repository_password   {repoId}           -> the password, or null when none is stored
//   remove_repository_password {repoId}           -> null, also when none was stored
// Only the main window's own page is answered.
#pragma once

#include <string_view>

#include "shell/page_call.h"

namespace moravel::credentials {

class CredentialStore;

inline constexpr std::string_view kStoreRepositoryPassword = "store_repository_password";
inline constexpr std::string_view kReadRepositoryPassword = "read_repository_password";
inline constexpr std::string_view kRemoveRepositoryPassword = "remove_repository_password";

bool is_credential_command(std::string_view name);

// Answers one credential command, now or later, from the system's store.
void dispatch_credential_command(shell::PageCall call);

// The same against a given store.
void dispatch_credential_command(shell::PageCall call, CredentialStore& store);

}  // namespace moravel::credentials
