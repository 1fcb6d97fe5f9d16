// The host's own commands, answered without a permission check.
#pragma once

#include <string_view>
#include <vector>

#include "shell/page_call.h"

namespace moravel {

// True when the call named an own command and was answered; false when the
// command is unknown and the call was released unanswered.
bool dispatch_command(shell::PageCall call);

// The own commands' names, from the table dispatch_command routes by.
std::vector<std::string_view> own_command_names();

}  // namespace moravel
