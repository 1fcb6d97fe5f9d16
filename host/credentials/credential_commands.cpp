#include "credentials/credential_commands.h"

namespace moravel::credentials {

bool is_credential_command(std::string_view) { return false; }

void dispatch_credential_command(shell::PageCall call) { call.responder.reject("credential storage unavailable"); }

}  // namespace moravel::credentials
