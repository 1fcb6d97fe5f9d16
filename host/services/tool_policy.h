// The command forms the page may run with the companion tools: for each
// subcommand the tool layers use, the options they pass with the kind of
// value each takes, the places named on the line by kind, and the
// environment entries they add. Anything else is refused.
//
// The restic rclone.args text and the settings `config create` may be given
// per remote type come from page/tools/toolForms.json, which the page's own
// code produces and the build embeds.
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
    const std::optional<std::string>& cwd;
};

// The places a check needs to know.
struct ToolPlaces {
    std::string binary_dir;  // the shipped tools' folder, the only own one PATH may name
    // Places no tool may write into, nor into a folder that holds one: the
    // application's data, cache and configuration folders (where the page's
    // file scope reads) and rclone's configuration file.
    std::vector<std::string> own_places;
    // The configuration file rclone uses for this user: the only one restic
    // may be pointed at.
    std::string rclone_config;
};

// The places of this user and application.
ToolPlaces tool_places(const std::string& identifier, std::string binary_dir);

// The refusal text, or nothing when the command is admitted. A program
// without a grammar of its own is refused.
std::optional<std::string> check_tool_command(const ToolCommand& command, const ToolPlaces& places);

// Whether the command is an rclone mount, which serves its folder for as
// long as it runs; every other command is a run that ends by itself.
bool serves_mount(const ToolCommand& command);

// The exact rclone.args option value that restic may be given for a
// repository on a remote, as the page builds it.
std::string_view restic_rclone_args();

// The embedded text of page/tools/toolForms.json.
std::string_view tool_forms_json();

// Test builds only: extra rclone subcommands that read one place (the
// streaming benchmark reads a file with "cat"), and extra rclone options
// taking any value, admitted on every rclone form. Never called by the
// shipped program.
void admit_extra_rclone_subcommands(std::vector<std::string> subcommands);
void admit_extra_rclone_options(std::vector<std::string> options);

}  // namespace moravel::services
