// The command forms the page may run with the companion tools: for each
// subcommand the tool layers use, the options they pass with the kind of
// value each takes, the places named on the line by kind, and the
// environment entries they add. Anything else is refused.
//
// The restic rclone.args text and the settings `config create` may be given
// per remote type come from page/tools/toolForms.json, which the page's own
// code produces and the build embeds.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/rclone_remotes.h"

namespace moravel::services {

struct ToolCommand {
    std::string_view program;  // bundle name, "binaries/rclone" or "binaries/restic"
    const std::vector<std::string>& args;
    const std::vector<std::pair<std::string, std::string>>& env;
    const std::optional<std::string>& cwd;
};

// A local place an admitted command writes, with the links of the part that
// exists resolved as they are at the check.
struct WrittenPlace {
    std::string path;
    // The tool makes it when it is missing (a destination); false: the tool
    // writes there only when it is there already (a move's source, a
    // repository other than one being made).
    bool made = true;
};

// The places a check needs to know, decided afresh for each run.
struct ToolPlaces {
    std::string binary_dir;  // the shipped tools' folder, the only own one PATH may name
    // Places no tool may write into, nor into a folder that holds one: the
    // application's data, cache and configuration folders (where the page's
    // file scope reads), the executables' folder, and every file rclone
    // could take for its configuration (with the folders rclone looks in
    // for one). Files or folders; they need not exist.
    std::vector<std::string> own_places;
    // Those of them that are folders of their own, made when missing so
    // that nothing else can make them.
    std::vector<std::string> own_folders;
    // The configuration file rclone uses for this run, chosen as rclone
    // chooses it: the only one any tool is given.
    std::string rclone_config;
    // The remotes of that file, for following a remote down to the local
    // disk; asked only when a command writes to a remote. Empty (or no
    // answer): every remote counts as unknown.
    std::function<std::shared_ptr<const RemoteConfig>()> remotes;
    // When set, every local place the command writes is added here, and
    // every folder a written remote reaches, as the check resolved them.
    std::vector<WrittenPlace>* written = nullptr;
};

// `path` made absolute and cleaned as the tools clean it (".", ".." and
// doubled slashes by the text alone), then with the links of the part that
// exists resolved.
std::string resolved_place(const std::string& path);

// The places of this user and application, as they are now. Nothing is
// created.
ToolPlaces tool_places(const std::string& identifier, std::string binary_dir);

// The folders rclone looks in for its configuration file, and the files it
// takes, in rclone's own order: beside the executable, in the user's
// configuration folder ($XDG_CONFIG_HOME/rclone, then ~/.config/rclone), the
// old hidden one in the home folder. The file it uses is the first that
// exists (unless RCLONE_CONFIG names one); with none, the first folder's.
struct RcloneConfigSearch {
    std::vector<std::string> files;
    std::string chosen;
};
RcloneConfigSearch rclone_config_search(const std::string& binary_dir);

// The refusal text, or nothing when the command is admitted. A program
// without a grammar of its own is refused.
std::optional<std::string> check_tool_command(const ToolCommand& command, const ToolPlaces& places);
// The same, and the admitted subcommand ("copy", "config create", ...) in
// `form` when it is admitted.
std::optional<std::string> check_tool_command(const ToolCommand& command, const ToolPlaces& places, std::string& form);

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
