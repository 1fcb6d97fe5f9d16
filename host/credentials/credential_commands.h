// Own commands that keep repository passwords in the system's protected
// credential storage.
#pragma once

#include <string_view>

#include "shell/page_call.h"

namespace moravel::credentials {

bool is_credential_command(std::string_view name);

// Answers one credential command, now or later.
void dispatch_credential_command(shell::PageCall call);

}  // namespace moravel::credentials
