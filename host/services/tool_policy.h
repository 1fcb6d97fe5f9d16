// The command forms the page may run with the companion tools: the
// subcommands the tool layers use, without the options that would run
// another program or read secrets from elsewhere, and with only the
// environment entries the tool layers pass.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::services {

struct ToolCommand {
    std::string_view program;  // bundle name, "binaries/rclone" or "binaries/restic"
    const std::vector<std::string>& args;
    const std::vector<std::pair<std::string, std::string>>& env;
    std::string_view binary_dir;  // the only folder of its own that PATH may name
};

// The refusal text, or nothing when the command is admitted. A program
// without a policy of its own is refused.
std::optional<std::string> check_tool_command(const ToolCommand& command);

// The exact rclone.args option value that restic may be given for a
// repository on a remote.
inline constexpr std::string_view kResticRcloneArgs =
    "serve restic --stdio --b2-hard-delete --stats=30s --stats-log-level=NOTICE";

// Test builds only: extra rclone subcommands to admit (the streaming
// benchmark reads a file with "cat"). Never called by the shipped program.
void admit_extra_rclone_subcommands(std::vector<std::string> subcommands);

}  // namespace moravel::services
