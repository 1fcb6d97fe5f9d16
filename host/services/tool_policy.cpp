#include "services/tool_policy.h"

#include <algorithm>
#include <array>

namespace moravel::services {
namespace {

std::vector<std::string>& extra_rclone_subcommands() {
    static std::vector<std::string> extra;
    return extra;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// An option name (without dashes, words joined by "-" or, for a stored
// configuration key, "_") that names a program to run, or a file whose
// contents the tool would read or write: a password command, a key or
// credentials file, a log file, a list of names or patterns read from a file.
bool names_program_or_file(std::string name) {
    std::replace(name.begin(), name.end(), '_', '-');
    constexpr std::array<std::string_view, 14> exact = {
        "config",      "password-command", "ca-cert",  "client-cert", "client-key", "cpuprofile", "memprofile",
        "dump",        "dump-headers",     "dump-bodies", "cacert",   "tls-client-cert", "repo-file", "ssh"};
    // A number: how much of a file's name the statistics show.
    if (name == "stats-file-name-length") return false;
    return one_of(name, exact) || ends_with(name, "-command") || contains(name, "-file") || ends_with(name, "-from") ||
           starts_with(name, "files-from") || name == "rc" || starts_with(name, "rc-") || ends_with(name, "-exec") ||
           contains(name, "program");
}

// rclone reads "name:path" as a remote, ":type,opt=value:path" as a remote
// made up on the spot and "name,opt=value:path" as a remote with options
// changed; the last two could set any back-end option, commands included.
std::optional<std::string> check_rclone_location(std::string_view arg) {
    if (starts_with(arg, ":")) return "refused: rclone remotes made up on the command line are not allowed: " + quoted(arg);
    const auto colon = arg.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto remote = arg.substr(0, colon);
    if (remote.find('/') != std::string_view::npos || remote.find('\\') != std::string_view::npos) {
        return std::nullopt;  // a local path with a colon further on
    }
    if (remote.find(',') != std::string_view::npos) {
        return "refused: rclone remote options on the command line are not allowed: " + quoted(arg);
    }
    return std::nullopt;
}

// The option name of an argument that begins with "--", without its value.
std::string_view long_name(std::string_view arg) {
    const auto name = arg.substr(2);
    return name.substr(0, name.find('='));
}

std::optional<std::string> check_rclone(const std::vector<std::string>& args) {
    // Subcommands, and the words that must follow some of them.
    std::size_t first = 0;
    while (first < args.size() && starts_with(args[first], "-")) ++first;
    if (first >= args.size()) return "refused: an rclone command needs a subcommand";
    if (first > 0) return "refused: rclone options must follow the subcommand";
    const std::string& sub = args[0];
    constexpr std::array<std::string_view, 9> plain = {"lsjson", "mkdir", "copy", "move", "sync",
                                                       "mount",  "nfsmount", "version", "config"};
    const auto& extra = extra_rclone_subcommands();
    if (!one_of(sub, plain) && std::find(extra.begin(), extra.end(), sub) == extra.end()) {
        return "refused: rclone " + quoted(sub) + " is not a command this application runs";
    }
    std::size_t positional_from = 1;
    bool key_values = false;  // "config create": name, type, then key=value settings
    if (sub == "config") {
        constexpr std::array<std::string_view, 3> config_subs = {"create", "delete", "dump"};
        if (args.size() < 2 || !one_of(args[1], config_subs)) {
            return "refused: rclone config " + (args.size() < 2 ? std::string() : quoted(args[1])) +
                   " is not a command this application runs";
        }
        positional_from = 2;
        key_values = args[1] == "create";
    }

    std::size_t position = 0;
    bool options_ended = false;
    for (std::size_t i = positional_from; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!options_ended && arg == "--") {
            options_ended = true;
            continue;
        }
        if (!options_ended && starts_with(arg, "--")) {
            if (names_program_or_file(std::string(long_name(arg)))) {
                return "refused: the rclone option --" + std::string(long_name(arg)) + " is not allowed";
            }
            continue;
        }
        if (!options_ended && starts_with(arg, "-") && arg.size() > 1) continue;  // short flags: none reads or runs
        ++position;
        if (key_values && position > 2) {
            const auto eq = arg.find('=');
            const std::string key = arg.substr(0, eq);
            if (names_program_or_file(key)) return "refused: the rclone setting " + quoted(key) + " is not allowed";
            continue;
        }
        if (key_values) continue;  // the remote's name and type
        if (auto refusal = check_rclone_location(arg)) return refusal;
    }
    return std::nullopt;
}

std::optional<std::string> check_restic_repository(std::string_view repo) {
    // sftp repositories make restic run ssh with a host taken from the text.
    if (starts_with(repo, "sftp:")) return "refused: restic sftp repositories are not allowed: " + quoted(repo);
    if (starts_with(repo, "rclone:")) return check_rclone_location(repo.substr(7));
    return std::nullopt;
}

std::optional<std::string> check_restic(const std::vector<std::string>& args) {
    // "unlock" without --remove-all removes only stale locks.
    constexpr std::array<std::string_view, 8> subcommands = {"init",   "snapshots", "stats",   "backup",
                                                             "restore", "forget",   "version", "unlock"};
    // Global options that take a value, before the subcommand.
    constexpr std::array<std::string_view, 2> valued = {"-r", "--repo"};
    std::optional<std::string> subcommand;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_ended) continue;  // file names, snapshot ids: never options
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (one_of(std::string_view(arg), valued) || starts_with(arg, "--repo=")) {
            const bool attached = starts_with(arg, "--repo=");
            if (!attached && i + 1 >= args.size()) return "refused: restic " + arg + " needs a repository";
            const std::string repo = attached ? arg.substr(7) : args[++i];
            if (auto refusal = check_restic_repository(repo)) return refusal;
            continue;
        }
        if (arg == "-o" || arg == "--option" || starts_with(arg, "--option=")) {
            const bool attached = starts_with(arg, "--option=");
            if (!attached && i + 1 >= args.size()) return "refused: restic " + arg + " needs a value";
            const std::string value = attached ? arg.substr(9) : args[++i];
            if (value != "rclone.args=" + std::string(kResticRcloneArgs)) {
                return "refused: the restic option " + quoted(value) + " is not allowed";
            }
            continue;
        }
        // Options whose value is a pattern or a path: "--exclude -x" excludes "-x".
        constexpr std::array<std::string_view, 3> with_value = {"--exclude", "--target", "--mode"};
        if (one_of(std::string_view(arg), with_value)) {
            ++i;
            continue;
        }
        if (starts_with(arg, "--")) {
            const auto name = long_name(arg);
            if (names_program_or_file(std::string(name)) || name == "stdin-from-command" || name == "option" ||
                name == "repo" || name == "repository-file" || name == "remove-all") {
                return "refused: the restic option --" + std::string(name) + " is not allowed";
            }
            continue;
        }
        if (starts_with(arg, "-") && arg.size() > 1) {
            // Short flags, alone or grouped: -p reads a password file, -o
            // sets an option and -r names the repository (only as above).
            for (char flag : std::string_view(arg).substr(1)) {
                if (flag == 'p' || flag == 'o' || flag == 'r') {
                    return "refused: the restic option " + arg + " is not allowed";
                }
            }
            continue;
        }
        if (!subcommand) {
            subcommand = arg;
            if (!one_of(std::string_view(arg), subcommands)) {
                return "refused: restic " + quoted(arg) + " is not a command this application runs";
            }
        }
    }
    if (!subcommand) return "refused: a restic command needs a subcommand";
    return std::nullopt;
}

std::optional<std::string> check_environment(std::string_view tool, const ToolCommand& command) {
    for (const auto& [name, value] : command.env) {
        const bool allowed =
            tool == "restic" && (name == "RESTIC_PASSWORD" || name == "PATH" || name == "RCLONE_CONFIG");
        if (!allowed) return "refused: the environment variable " + name + " is not allowed for " + std::string(tool);
        if (name != "PATH") continue;
        // restic finds rclone on this path: only the shipped one, or a system folder.
        constexpr std::array<std::string_view, 6> system_folders = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin",
                                                                    "/bin",              "/usr/sbin",      "/sbin"};
        std::string_view rest = value;
        while (true) {
            const auto colon = rest.find(':');
            const auto folder = rest.substr(0, colon);
            if (!(folder == command.binary_dir && !folder.empty()) && !one_of(folder, system_folders)) {
                return "refused: the PATH folder " + quoted(folder) + " is not allowed for restic";
            }
            if (colon == std::string_view::npos) break;
            rest = rest.substr(colon + 1);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> check_tool_command(const ToolCommand& command) {
    const auto slash = command.program.find_last_of('/');
    const auto tool = slash == std::string_view::npos ? command.program : command.program.substr(slash + 1);
    std::optional<std::string> refusal;
    if (tool == "rclone") {
        refusal = check_rclone(command.args);
    } else if (tool == "restic") {
        refusal = check_restic(command.args);
    } else {
        return "refused: no command of " + std::string(command.program) + " is allowed";
    }
    if (refusal) return refusal;
    return check_environment(tool, command);
}

void admit_extra_rclone_subcommands(std::vector<std::string> subcommands) {
    extra_rclone_subcommands() = std::move(subcommands);
}

}  // namespace moravel::services
