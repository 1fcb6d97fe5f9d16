#include "dispatch.h"

#include <cstring>
#include <string_view>

#include "binary_dir.h"
#include "credentials/credential_commands.h"

namespace moravel {
namespace {

constexpr std::string_view kGetBinaryDir = "get_binary_dir";

}  // namespace

bool dispatch_command(shell::PageCall call) {
    const std::string_view name = call.command;
    // Exact, case-sensitive match: length first, then the bytes.
    if (name.size() == kGetBinaryDir.size() &&
        std::memcmp(name.data(), kGetBinaryDir.data(), name.size()) == 0) {
        call.responder.resolve(get_binary_dir());
        return true;
    }
    if (credentials::is_credential_command(name)) {
        credentials::dispatch_credential_command(std::move(call));
        return true;
    }
    return false;
}

bool dispatch_command_shim(shell::PageCall call) { return dispatch_command(std::move(call)); }

}  // namespace moravel
