#include "services/tool_policy.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/fuse_mounts.h"
#include "platform/paths.h"

namespace moravel::services {
namespace {

using nlohmann::json;

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// ---------------------------------------------------------------------------
// The grammar

// What an option's value, or a word on the line, has to be.
enum class Kind {
    None,           // a flag: no value ("--name", or "--name=X" for X among the choices)
    Text,           // any text
    OneOf,          // one of the choices
    Duration,       // rclone's duration notation
    Size,           // rclone's size notation
    Number,         // a whole number
    RcloneArgs,     // "rclone.args=" and the shared text
    Written,        // a local folder a tool writes into
    Repository,     // a restic repository: a local folder, or "rclone:" and a remote path
    Remote,         // a configured remote by name, a colon and a path, only read
    WrittenRemote,  // the same, written
    ReadPlace,      // a remote path or a local path that is only read
    WrittenPlace,   // a remote path or a local path that is written
    MountPoint,     // an existing empty local folder, written through the mount
    RemoteName,
    RemoteType,
    Setting,   // "key=value" for the remote type being created
    Snapshot,  // a snapshot identifier
};

struct Option {
    std::string_view name;        // "--name"
    std::string_view short_name;  // "-r", or empty
    Kind kind;
    std::vector<std::string_view> choices = {};
    bool repeatable = false;
};

struct Form {
    std::vector<std::string_view> words;  // the subcommand, one or two words
    std::vector<const Option*> options = {};
    std::vector<Kind> places = {};            // the words after the subcommand, in order
    std::optional<Kind> more = std::nullopt;  // the kind of any further words
    std::size_t at_least_more = 0;
    bool repository = false;  // restic: -r is required
    bool cwd = false;         // a working directory may be given
};

// rclone's options as the tool layers pass them.
const Option kFastList{"--fast-list", "", Kind::None};
const Option kNoMimetype{"--no-mimetype", "", Kind::None};
const Option kNoModtime{"--no-modtime", "", Kind::None};
const Option kMetadata{"--metadata", "", Kind::None, {"false"}};
const Option kProgress{"--progress", "", Kind::None};
const Option kStats{"--stats", "", Kind::Duration};
const Option kLogFormat{"--log-format", "", Kind::OneOf, {"date,time,microseconds"}};
const Option kNoHttp2{"--disable-http2", "", Kind::None};
const Option kNoNormalization{"--no-unicode-normalization", "", Kind::None};
const Option kJsonLog{"--use-json-log", "", Kind::None};
const Option kStatsNameLength{"--stats-file-name-length", "", Kind::Number};
const Option kCacheMode{"--vfs-cache-mode", "", Kind::OneOf, {"off", "minimal", "writes", "full"}};
const Option kDirCacheTime{"--dir-cache-time", "", Kind::Duration};
const Option kPollInterval{"--poll-interval", "", Kind::Duration};
const Option kReadOnly{"--read-only", "", Kind::None};
const Option kCacheMaxSize{"--vfs-cache-max-size", "", Kind::Size};
const Option kNonInteractive{"--non-interactive", "", Kind::None};
const Option kObscure{"--obscure", "", Kind::None};

// restic's.
const Option kRepo{"--repo", "-r", Kind::Repository};
const Option kResticOption{"--option", "-o", Kind::RcloneArgs};
const Option kJson{"--json", "", Kind::None};
const Option kStatsMode{"--mode", "", Kind::OneOf, {"raw-data", "restore-size"}};
const Option kExclude{"--exclude", "", Kind::Text, {}, true};
const Option kTarget{"--target", "", Kind::Written};

std::vector<Form> rclone_forms() {
    const std::vector<const Option*> transfer = {&kProgress,        &kStats,   &kLogFormat,      &kNoHttp2,
                                                 &kNoNormalization, &kJsonLog, &kStatsNameLength};
    std::vector<Form> forms = {
        {{"lsjson"}, {&kFastList, &kNoMimetype, &kNoModtime, &kMetadata}, {Kind::Remote}},
        {{"mkdir"}, {}, {Kind::WrittenRemote}},
        {{"copy"}, transfer, {Kind::ReadPlace, Kind::WrittenPlace}},
        // A move deletes what it has moved: its source is written too.
        {{"move"}, transfer, {Kind::WrittenPlace, Kind::WrittenPlace}},
        {{"sync"}, transfer, {Kind::ReadPlace, Kind::WrittenPlace}},
        {{"mount"},
         {&kCacheMode, &kDirCacheTime, &kPollInterval, &kReadOnly, &kCacheMaxSize},
         {Kind::WrittenRemote, Kind::MountPoint}},
        {{"config", "create"}, {&kNonInteractive, &kObscure}, {Kind::RemoteName, Kind::RemoteType}, Kind::Setting},
        {{"config", "delete"}, {}, {Kind::RemoteName}},
        {{"config", "dump"}, {}, {}},
        // Prints the version; without --check it reaches no network.
        {{"version"}, {}, {}},
    };
    return forms;
}

std::vector<Form> restic_forms() {
    return {
        {{"init"}, {&kRepo}, {}, std::nullopt, 0, true},
        {{"snapshots"}, {&kRepo, &kJson}, {}, std::nullopt, 0, true},
        {{"stats"}, {&kRepo, &kStatsMode, &kJson}, {}, std::nullopt, 0, true},
        {{"forget"}, {&kRepo}, {Kind::Snapshot}, std::nullopt, 0, true},
        {{"unlock"}, {&kRepo}, {}, std::nullopt, 0, true},
        {{"backup"}, {&kRepo, &kResticOption, &kJson, &kExclude}, {}, Kind::Text, 1, true, true},
        {{"restore"}, {&kRepo, &kTarget, &kJson}, {Kind::Snapshot}, std::nullopt, 0, true},
        {{"version"}, {}, {}},
    };
}

struct Extras {
    std::vector<std::string> subcommands;
    std::vector<std::string> option_names;
    std::vector<Option> options;
};

Extras& extras() {
    static Extras extra;
    return extra;
}

// ---------------------------------------------------------------------------
// The shared file

struct SettingRule {
    std::vector<std::string> values;  // empty: any one-line text
    bool required = false;
};

struct SharedForms {
    std::string restic_rclone_args;
    std::map<std::string, std::map<std::string, SettingRule>> remote_types;
};

const SharedForms& shared_forms() {
    static const SharedForms forms = [] {
        SharedForms out;
        const json data = json::parse(tool_forms_json());
        out.restic_rclone_args = data.at("resticRcloneArgs").get<std::string>();
        for (const auto& [type, settings] : data.at("remoteTypes").items()) {
            auto& rules = out.remote_types[type];
            for (const auto& [key, rule] : settings.items()) {
                SettingRule setting;
                if (rule.contains("values")) setting.values = rule["values"].get<std::vector<std::string>>();
                setting.required = rule.value("required", false);
                rules[key] = std::move(setting);
            }
        }
        return out;
    }();
    return forms;
}

// ---------------------------------------------------------------------------
// Values

bool has_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// rclone's own rule for remote names: letters, digits, "_", "-", "." and
// space, neither "-" nor space first, no space last. No "," (options on the
// spot), ":" or "{".
bool is_remote_name(std::string_view name) {
    static const std::regex pattern("^[0-9A-Za-z_.](?:[0-9A-Za-z_. -]*[0-9A-Za-z_.-])?$");
    return std::regex_match(name.begin(), name.end(), pattern);
}

// Whether a remote of that name is in the user's configuration as rclone
// reads it now (the file's sections and the environment's remotes).
bool is_configured(std::string_view name, const ToolPlaces& places) {
    if (!places.remotes) return false;
    const auto config = places.remotes();
    return config && remote_type(*config, name).has_value();
}

// A place on a remote as the page names it: a configured remote by its name,
// a colon and a path. rclone reads the word up to its first "," or ":" as the
// remote (a "," would bring settings given on the spot, a leading ":" a
// remote made on the spot, a "/" a local path), so a valid name followed by
// a colon is read as that remote whatever the path holds. No "." or ".."
// folders: the page never names them, and a mount's cache joins the name and
// the path under its own folder as they are.
bool is_remote_path(std::string_view text, const ToolPlaces& places) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const auto name = text.substr(0, colon);
    if (!is_remote_name(name) || name == "." || name == "..") return false;
    std::string_view rest = text.substr(colon + 1);
    while (true) {
        const auto slash = rest.find('/');
        const auto segment = rest.substr(0, slash);
        if (segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    return is_configured(name, places);
}

// A local path as the page names it: absolute, which rclone never reads as
// a remote.
bool is_local_path(std::string_view text) { return !text.empty() && text.front() == '/'; }

bool is_duration_or_size(std::string_view text) {
    static const std::regex pattern("^(off|[0-9][0-9A-Za-z.]*)$");
    return std::regex_match(text.begin(), text.end(), pattern);
}

bool is_snapshot(std::string_view text) {
    static const std::regex pattern("^[0-9a-f]{1,64}$");
    return std::regex_match(text.begin(), text.end(), pattern);
}

// ---------------------------------------------------------------------------
// Local places

}  // namespace

// `path` made absolute and cleaned as the tools clean it (".", ".." and
// doubled slashes by the text alone), then with the links of the part that
// exists resolved.
std::string resolved_place(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute.front() != '/') {
        char cwd[PATH_MAX];
        absolute = std::string(::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/") + "/" + absolute;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= absolute.size()) {
        auto end = absolute.find('/', start);
        if (end == std::string::npos) end = absolute.size();
        const auto part = absolute.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    // The longest leading part that exists, with its links resolved.
    for (std::size_t keep = parts.size() + 1; keep-- > 0;) {
        std::string head = "/";
        for (std::size_t i = 0; i < keep; ++i) head += (i == 0 ? "" : "/") + parts[i];
        char* real = ::realpath(head.c_str(), nullptr);
        if (real == nullptr) continue;
        std::string out(real);
        ::free(real);
        for (std::size_t i = keep; i < parts.size(); ++i) out += (out == "/" ? "" : "/") + parts[i];
        return out;
    }
    return absolute;
}

namespace {

bool within(const std::string& inner, const std::string& outer) {
    return inner == outer || outer == "/" || starts_with(inner, outer + "/");
}

std::string folder_of(const std::string& file) {
    const auto slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

// A folder's or file's identity on the disk, whatever path shows it.
std::optional<std::pair<dev_t, ino_t>> identity_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return std::make_pair(info.st_dev, info.st_ino);
}

// A resolved path as its deepest existing folder (or file) and the names
// below it that do not exist yet ("" when the whole path exists).
std::pair<std::string, std::string> existing_part(const std::string& path) {
    std::string at = path;
    while (at != "/" && !identity_of(at)) at = folder_of(at);
    return {at, path.size() > at.size() ? path.substr(at == "/" ? 1 : at.size() + 1) : std::string()};
}

// `below` (names joined by "/", possibly none) lies in or is `names`.
bool names_within(const std::string& below, const std::string& names) {
    return names.empty() || below == names || starts_with(below, names + "/");
}

// Whether the resolved path `inner` lies in or is `outer` by identity: a
// folder on the way to `inner` is the deepest existing one of `outer` (at
// any path: a bind mount shows the same folder elsewhere), and the names
// that follow it lead on into `outer`.
bool within_by_identity(const std::string& inner, const std::string& outer) {
    const auto [anchor, rest] = existing_part(outer);
    const auto target = identity_of(anchor);
    if (!target) return false;
    for (std::string at = inner;; at = folder_of(at)) {
        if (identity_of(at) == target) {
            const auto below = inner.size() > at.size() ? inner.substr(at == "/" ? 1 : at.size() + 1) : std::string();
            if (names_within(below, rest)) return true;
        }
        if (at == "/" || at == ".") return false;
    }
}

// The other paths at which mounts show the resolved path `own` (or where it
// would be made), and folders inside it.
std::vector<std::string> views_of(const std::string& own, const std::vector<platform::MountedTree>& mounts) {
    const auto [anchor, rest] = existing_part(own);
    std::vector<std::string> views;
    for (auto& view : platform::other_views(anchor, mounts)) {
        if (rest.empty()) {
            views.push_back(std::move(view));
        } else if (identity_of(view) == identity_of(anchor)) {
            // A view of a folder inside the anchor shows none of what is still to be made.
            views.push_back(view + (view == "/" ? "" : "/") + rest);
        }
    }
    return views;
}

// The own place that a written local path lies in or holds, if any: by the
// paths' text, by the identity of their folders, and at every other path a
// mount shows an own place (a tool run outside the sandbox reaches those).
std::optional<std::string> own_place_at(const std::string& path, const ToolPlaces& places) {
    const auto place = resolved_place(path);
    const auto mounts = platform::mounted_trees();
    for (const auto& kept : places.own_places) {
        if (kept.empty()) continue;
        const auto own = resolved_place(kept);
        if (within(place, own) || within(own, place) || within_by_identity(place, own) ||
            within_by_identity(own, place)) {
            return own;
        }
        for (const auto& view : views_of(own, mounts)) {
            if (within(place, view) || within(view, place)) return own;
        }
    }
    return std::nullopt;
}

constexpr std::string_view kOwnFiles = ", where the application or rclone keeps its own files";

std::optional<std::string> check_written(const std::string& path, const ToolPlaces& places) {
    if (auto own = own_place_at(path, places)) {
        return "refused: no tool may write to " + in_quotes(path) + ": it lies in or holds " + in_quotes(*own) +
               std::string(kOwnFiles);
    }
    if (places.written != nullptr) places.written->push_back({resolved_place(path)});
    return std::nullopt;
}

// A remote path that is written: followed through the user's remotes to
// wherever it ends on the local disk, which must be none of the own places.
std::optional<std::string> check_remote_written(const std::string& remote_path, const ToolPlaces& places) {
    auto config = places.remotes ? places.remotes() : nullptr;
    if (!config) {
        RemoteConfig unknown;
        unknown.failure = "it is not known";
        config = std::make_shared<const RemoteConfig>(std::move(unknown));
    }
    const auto reach = local_reach(*config, remote_path);
    const auto refused = "refused: no tool may write to " + in_quotes(remote_path) + ": ";
    if (reach.unresolved) {
        return refused + *reach.unresolved + ", so it may reach any folder of the local disk";
    }
    for (const auto& path : reach.paths) {
        if (auto own = own_place_at(path, places)) {
            return refused + "it ends on the local disk at " + in_quotes(path) + ", which lies in or holds " +
                   in_quotes(*own) + std::string(kOwnFiles);
        }
    }
    if (places.written != nullptr) {
        for (const auto& path : reach.paths) places.written->push_back({resolved_place(path)});
    }
    return std::nullopt;
}

std::optional<std::string> check_mount_point(const std::string& path, const ToolPlaces& places) {
    if (auto refusal = check_written(path, places)) return refusal;
    // The words are rclone's own for the same faults, which the mount flow reads.
    const auto refusal = [&](std::string_view fault) {
        return "refused: the mount point " + std::string(fault) + ": " + in_quotes(path) +
               " (a mount needs an existing empty folder)";
    };
    struct stat info {};
    if (::stat(resolved_place(path).c_str(), &info) != 0) return refusal("does not exist");
    if (!S_ISDIR(info.st_mode)) return refusal("is not a folder");
    DIR* dir = ::opendir(resolved_place(path).c_str());
    if (dir == nullptr) return refusal("cannot be read");
    bool empty = true;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty ? std::nullopt : std::optional<std::string>(refusal("is not empty"));
}

// ---------------------------------------------------------------------------
// Reading a command line

struct Given {
    const Option* option;
    std::string value;
    bool has_value;
    std::size_t words_before;  // how many words came before it
};

struct Parsed {
    std::vector<std::string> words;  // everything that is not an option or its value
    std::vector<Given> options;
    std::optional<std::size_t> ended_after;  // how many words came before "--"
};

// Reads the line as the tools' flag parser does: "--name=value", "--name
// value" for an option that takes one (whatever the value looks like),
// "-x value" for a short option, "--" ends the options. Any option not in
// `known` is refused.
std::variant<Parsed, std::string> read_line(std::string_view tool, const std::vector<std::string>& args,
                                            const std::vector<const Option*>& known) {
    Parsed parsed;
    bool ended = false;
    const auto find = [&](std::string_view name, bool is_short) -> const Option* {
        for (const Option* option : known) {
            if ((is_short ? option->short_name : option->name) == name) return option;
        }
        return nullptr;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (ended || arg.size() < 2 || arg[0] != '-') {
            parsed.words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            ended = true;
            parsed.ended_after = parsed.words.size();
            continue;
        }
        const bool is_long = starts_with(arg, "--");
        const auto eq = is_long ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, eq);
        const Option* option = find(name, !is_long);
        if (option == nullptr)
            return "refused: " + std::string(tool) + " is not run with the option " + in_quotes(name);
        Given given{option, {}, false, parsed.words.size()};
        if (eq != std::string::npos) {
            given.value = arg.substr(eq + 1);
            given.has_value = true;
        } else if (option->kind != Kind::None) {
            if (i + 1 >= args.size()) return "refused: the option " + name + " needs a value";
            given.value = args[++i];
            given.has_value = true;
        }
        parsed.options.push_back(std::move(given));
    }
    return parsed;
}

std::optional<std::string> check_value(Kind kind, const std::string& value, const Option* option,
                                       const ToolPlaces& places) {
    const auto bad = [&](std::string_view what) {
        return "refused: " + in_quotes(value) + " is not " + std::string(what) +
               (option != nullptr ? " for " + std::string(option->name) : std::string());
    };
    switch (kind) {
        case Kind::None:
        case Kind::OneOf:
            if (option != nullptr &&
                std::find(option->choices.begin(), option->choices.end(), value) == option->choices.end()) {
                return bad("an admitted value");
            }
            return std::nullopt;
        case Kind::Text:
            return std::nullopt;
        case Kind::Duration:
            return is_duration_or_size(value) ? std::nullopt : std::optional(bad("a duration"));
        case Kind::Size:
            return is_duration_or_size(value) ? std::nullopt : std::optional(bad("a size"));
        case Kind::Number:
            if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
                return bad("a whole number");
            }
            return std::nullopt;
        case Kind::RcloneArgs:
            if (value != "rclone.args=" + std::string(restic_rclone_args())) return bad("the admitted rclone.args");
            return std::nullopt;
        case Kind::Written:
            if (!is_local_path(value)) return bad("a local folder given by its absolute path");
            return check_written(value, places);
        case Kind::Repository:
            if (starts_with(value, "rclone:")) {
                if (!is_remote_path(std::string_view(value).substr(7), places)) {
                    return bad("a repository on a remote named by its configured name");
                }
                return check_remote_written(value.substr(7), places);
            }
            // restic reads a prefix ("sftp:", "s3:", ...) as another kind of repository.
            if (!starts_with(value, "/")) return bad("a repository folder given by its absolute path");
            return check_written(value, places);
        case Kind::Remote:
            return is_remote_path(value, places) ? std::nullopt : std::optional(bad("a configured remote and a path"));
        case Kind::WrittenRemote:
            if (!is_remote_path(value, places)) return bad("a configured remote and a path");
            return check_remote_written(value, places);
        case Kind::ReadPlace:
            if (is_local_path(value) || is_remote_path(value, places)) return std::nullopt;
            return bad("a configured remote and a path, or a local path given by its absolute path");
        case Kind::WrittenPlace:
            if (is_local_path(value)) return check_written(value, places);
            if (!is_remote_path(value, places)) {
                return bad("a configured remote and a path, or a local path given by its absolute path");
            }
            return check_remote_written(value, places);
        case Kind::MountPoint:
            if (!is_local_path(value)) return bad("a local folder given by its absolute path");
            return check_mount_point(value, places);
        case Kind::RemoteName:
            return is_remote_name(value) ? std::nullopt : std::optional(bad("a remote name"));
        case Kind::RemoteType:
            if (!shared_forms().remote_types.contains(value)) return bad("a kind of remote this application creates");
            return std::nullopt;
        case Kind::Snapshot:
            return is_snapshot(value) ? std::nullopt : std::optional(bad("a snapshot identifier"));
        case Kind::Setting:
            return std::nullopt;  // checked with its remote type
    }
    return bad("admitted");
}

// The key=value settings of `config create`: only the catalogue's keys for
// the type, each once, on one line, with the required ones given.
std::optional<std::string> check_settings(const std::string& type, const std::vector<std::string>& settings) {
    const auto& rules = shared_forms().remote_types.at(type);
    std::vector<std::string> seen;
    for (const auto& setting : settings) {
        const auto eq = setting.find('=');
        // Without "=" rclone takes the next word as the value.
        if (eq == std::string::npos) return "refused: the remote setting " + in_quotes(setting) + " has no value";
        const auto key = setting.substr(0, eq);
        const auto value = setting.substr(eq + 1);
        const auto rule = rules.find(key);
        if (rule == rules.end()) {
            return "refused: a remote of type " + type + " is not created with the setting " + in_quotes(key);
        }
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            return "refused: the remote setting " + in_quotes(key) + " is given twice";
        }
        seen.push_back(key);
        if (has_control(value))
            return "refused: the value of the remote setting " + in_quotes(key) + " is not one line";
        const auto& values = rule->second.values;
        if (!values.empty() && std::find(values.begin(), values.end(), value) == values.end()) {
            return "refused: " + in_quotes(value) + " is not an admitted value of the remote setting " + in_quotes(key);
        }
    }
    for (const auto& [key, rule] : rules) {
        if (!rule.required) continue;
        const std::string prefix = key + "=";
        const bool given = std::any_of(settings.begin(), settings.end(), [&](const std::string& setting) {
            return starts_with(setting, prefix) && setting.size() > prefix.size();
        });
        if (!given) return "refused: a remote of type " + type + " needs the setting " + in_quotes(key);
    }
    return std::nullopt;
}

// The written places collected from `from` on are written only where they are.
void only_where_there(const ToolPlaces& places, std::size_t from) {
    if (places.written == nullptr) return;
    for (auto i = from; i < places.written->size(); ++i) (*places.written)[i].made = false;
}

// `leading`: the options that may stand before the subcommand, ones the
// tool itself reads there with the same kind of value.
std::optional<std::string> check_form(std::string_view tool, const std::vector<Form>& forms,
                                      const std::vector<const Option*>& leading,
                                      const std::vector<Option>& extra_options, const ToolCommand& command,
                                      const ToolPlaces& places, std::string& form_name) {
    std::vector<const Option*> known;
    for (const auto& form : forms) {
        for (const Option* option : form.options) {
            if (std::find(known.begin(), known.end(), option) == known.end()) known.push_back(option);
        }
    }
    for (const auto& option : extra_options) known.push_back(&option);
    auto read = read_line(tool, command.args, known);
    if (auto* refusal = std::get_if<std::string>(&read)) return *refusal;
    const auto& parsed = std::get<Parsed>(read);

    const Form* form = nullptr;
    for (const auto& candidate : forms) {
        if (parsed.words.size() < candidate.words.size()) continue;
        if (std::equal(candidate.words.begin(), candidate.words.end(), parsed.words.begin())) {
            form = &candidate;
            break;
        }
    }
    if (form == nullptr) {
        if (parsed.words.empty()) return "refused: " + std::string(tool) + " needs a subcommand";
        // The second word too where it names the command ("config show").
        std::string said = parsed.words[0];
        const bool two_words = std::any_of(forms.begin(), forms.end(), [&](const Form& candidate) {
            return candidate.words.size() == 2 && candidate.words[0] == said;
        });
        if (two_words && parsed.words.size() > 1) said += " " + parsed.words[1];
        return "refused: " + std::string(tool) + " " + in_quotes(said) + " is not a command this application runs";
    }
    std::string name;
    for (const auto& word : form->words) name += (name.empty() ? "" : " ") + std::string(word);
    form_name = name;

    // The tools find a subcommand word by word, knowing at each level only
    // that level's options: one they do not know there takes the next word
    // as its value ("config --obscure create update" runs "config update"),
    // and "--" ends the search. So nothing else stands before its last word.
    const auto depth = form->words.size();
    if (parsed.ended_after && *parsed.ended_after < depth) {
        return "refused: " + std::string(tool) + " " + name + " is not run with \"--\" before its subcommand";
    }
    for (const auto& given : parsed.options) {
        if (given.words_before < depth && std::find(leading.begin(), leading.end(), given.option) == leading.end()) {
            return "refused: " + std::string(tool) + " " + name + " is not run with the option " +
                   std::string(given.option->name) + " before its subcommand";
        }
    }

    // Options: each one the form takes, once unless it may repeat.
    bool repository = false;
    std::vector<const Option*> seen;
    for (const auto& given : parsed.options) {
        const bool extra = std::any_of(extra_options.begin(), extra_options.end(),
                                       [&](const Option& option) { return &option == given.option; });
        if (!extra && std::find(form->options.begin(), form->options.end(), given.option) == form->options.end()) {
            return "refused: " + std::string(tool) + " " + name + " is not run with the option " +
                   std::string(given.option->name);
        }
        if (!given.option->repeatable && std::find(seen.begin(), seen.end(), given.option) != seen.end()) {
            return "refused: the option " + std::string(given.option->name) + " is given twice";
        }
        seen.push_back(given.option);
        if (given.option == &kRepo) repository = true;
        if (given.option->kind == Kind::None && !given.has_value) continue;
        const auto written_before = places.written != nullptr ? places.written->size() : 0;
        if (auto refusal = check_value(given.option->kind, given.value, given.option, places)) return refusal;
        // Only init makes the repository.
        if (given.option == &kRepo && name != "init") only_where_there(places, written_before);
    }
    if (form->repository && !repository) return "refused: restic " + name + " needs its repository (-r)";

    if (command.cwd && !form->cwd) {
        return "refused: " + std::string(tool) + " " + name + " is not run in a working directory of the page's choice";
    }

    // The words after the subcommand.
    const std::vector<std::string> words(parsed.words.begin() + static_cast<long>(form->words.size()),
                                         parsed.words.end());
    const auto fixed = form->places.size();
    if (words.size() < fixed + form->at_least_more || (!form->more && words.size() > fixed)) {
        return "refused: " + std::string(tool) + " " + name + " is not run with " + std::to_string(words.size()) +
               " argument(s)";
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        const Kind kind = i < fixed ? form->places[i] : *form->more;
        if (kind == Kind::Setting) continue;
        const auto written_before = places.written != nullptr ? places.written->size() : 0;
        if (auto refusal = check_value(kind, words[i], nullptr, places)) return refusal;
        // A written place before the last one is a source (a move's), taken as it is.
        if (i + 1 < fixed) only_where_there(places, written_before);
    }
    if (form->more == Kind::Setting) {
        return check_settings(words[1],
                              std::vector<std::string>(words.begin() + static_cast<long>(fixed), words.end()));
    }
    return std::nullopt;
}

std::optional<std::string> check_environment(std::string_view tool, const ToolCommand& command,
                                             const ToolPlaces& places) {
    for (const auto& [name, value] : command.env) {
        const bool allowed =
            tool == "restic" && (name == "RESTIC_PASSWORD" || name == "PATH" || name == "RCLONE_CONFIG");
        if (!allowed) return "refused: the environment variable " + name + " is not allowed for " + std::string(tool);
        if (name == "RCLONE_CONFIG" && value != places.rclone_config) {
            return "refused: restic may only be given rclone's own configuration file " +
                   in_quotes(places.rclone_config);
        }
        if (name != "PATH") continue;
        // restic finds rclone on this path: only the shipped one, or a system folder.
        constexpr std::array<std::string_view, 6> system_folders = {
            "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"};
        std::string_view rest = value;
        while (true) {
            const auto colon = rest.find(':');
            const auto folder = rest.substr(0, colon);
            const bool own = folder == places.binary_dir && !folder.empty();
            if (!own && std::find(system_folders.begin(), system_folders.end(), folder) == system_folders.end()) {
                return "refused: the PATH folder " + in_quotes(folder) + " is not allowed for restic";
            }
            if (colon == std::string_view::npos) break;
            rest = rest.substr(colon + 1);
        }
    }
    return std::nullopt;
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::string_view restic_rclone_args() { return shared_forms().restic_rclone_args; }

RcloneConfigSearch rclone_config_search(const std::string& binary_dir) {
    RcloneConfigSearch search;
    // rclone looks beside the file it was started from, links resolved.
    std::string beside = binary_dir;
    if (char* real = ::realpath((binary_dir + "/rclone").c_str(), nullptr)) {
        beside = folder_of(real);
        ::free(real);
    }
    // NOLINTBEGIN(concurrency-mt-unsafe): nothing changes the environment while the host runs
    const char* configured = std::getenv("RCLONE_CONFIG");
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // NOLINTEND(concurrency-mt-unsafe)
    const std::string home_dir = home != nullptr ? home : "";
    if (!beside.empty()) search.files.push_back(beside + "/rclone.conf");
    if (xdg != nullptr && *xdg != '\0') search.files.push_back(std::string(xdg) + "/rclone/rclone.conf");
    if (!home_dir.empty()) {
        search.files.push_back(home_dir + "/.config/rclone/rclone.conf");
        search.files.push_back(home_dir + "/.rclone.conf");
    }
    if (configured != nullptr && *configured != '\0') {
        search.chosen = configured;
        search.files.push_back(configured);
        return search;
    }
    for (const auto& file : search.files) {
        if (exists(file)) {
            search.chosen = file;
            return search;
        }
    }
    // None yet: rclone makes the first folder of the user's and uses its file.
    if (search.files.size() > 1) search.chosen = search.files[1];
    return search;
}

ToolPlaces tool_places(const std::string& identifier, std::string binary_dir) {
    ToolPlaces places;
    const auto search = rclone_config_search(binary_dir);
    places.rclone_config = search.chosen;
    places.binary_dir = std::move(binary_dir);
    for (const char* name : {"appData", "appCache", "appConfig"}) {
        if (auto folder = platform::base_directory(name, identifier)) places.own_folders.push_back(std::move(*folder));
    }
    // Every file rclone may take, and the folders named for it that hold one.
    std::vector<std::string> files;
    for (const auto& file : search.files) {
        const auto folder = folder_of(file);
        if (folder.ends_with("/rclone")) {
            places.own_folders.push_back(folder);
        } else {
            files.push_back(file);
        }
    }
    places.own_places = places.own_folders;
    if (!places.binary_dir.empty()) places.own_places.push_back(places.binary_dir);
    places.own_places.insert(places.own_places.end(), files.begin(), files.end());
    // A configuration file that is a link is written where the link leads.
    if (char* real = ::realpath(places.rclone_config.c_str(), nullptr)) {
        const std::string target(real);
        ::free(real);
        if (target != places.rclone_config) places.own_places.push_back(target);
    }
    return places;
}

std::optional<std::string> check_tool_command(const ToolCommand& command, const ToolPlaces& places) {
    std::string form;
    return check_tool_command(command, places, form);
}

std::optional<std::string> check_tool_command(const ToolCommand& command, const ToolPlaces& places, std::string& form) {
    const auto slash = command.program.find_last_of('/');
    const auto tool = slash == std::string_view::npos ? command.program : command.program.substr(slash + 1);
    std::optional<std::string> refusal;
    if (tool == "rclone") {
        auto forms = rclone_forms();
        for (const auto& sub : extras().subcommands) forms.push_back({{sub}, {}, {Kind::ReadPlace}});
        refusal = check_form(tool, forms, {}, extras().options, command, places, form);
    } else if (tool == "restic") {
        // restic reads its repository and backend options before the
        // subcommand, where the tool layer puts them.
        refusal = check_form(tool, restic_forms(), {&kRepo, &kResticOption}, {}, command, places, form);
    } else {
        return "refused: no command of " + std::string(command.program) + " is allowed";
    }
    if (refusal) return refusal;
    return check_environment(tool, command, places);
}

bool serves_mount(const ToolCommand& command) {
    if (command.program != "binaries/rclone") return false;
    std::vector<const Option*> known;
    for (const auto& form : rclone_forms()) known.insert(known.end(), form.options.begin(), form.options.end());
    const auto read = read_line("rclone", command.args, known);
    const auto* parsed = std::get_if<Parsed>(&read);
    return parsed != nullptr && !parsed->words.empty() && parsed->words[0] == "mount";
}

void admit_extra_rclone_subcommands(std::vector<std::string> subcommands) {
    extras().subcommands = std::move(subcommands);
}

void admit_extra_rclone_options(std::vector<std::string> options) {
    auto& extra = extras();
    extra.option_names = std::move(options);
    extra.options.clear();
    for (const auto& name : extra.option_names) extra.options.push_back({name, "", Kind::Text});
}

}  // namespace moravel::services
