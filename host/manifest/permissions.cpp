/*
 * Builds the set of grants that decides which operations the page may call, and checks single
 * calls against it. Two constant lists of parts feed both the grants and the catalogues: an
 * operation such as "stat" of "fs" becomes the command "fs|stat" in one and the permission
 * "allow-stat" in the other. Scopes are stored apart under numbers that grant entries refer to. A
 * check follows those numbers and returns the collected scope; comparing a path, URL or program
 * with it is left to the caller.
 */
#include "manifest/permissions.h"

#include "shell/glob.h"

#include <initializer_list>
#include <utility>

#include "manifest/manifest.h"

namespace moravel::manifest {

namespace {

using nlohmann::json;
using Names = std::vector<std::string>;

// The shell's own parts and the services, each with the operations its
// default set stands for. A part's default set is everything it offers.
struct Part {
    const char* service;
    Names defaults;     // operations of the default set, short names
    // Listing an operation here only puts it in the catalogue; build_permission_set must also
    // grant it by name, or check_operation refuses it, as it does "process|write".
    Names extras = {};  // offered, but only granted one by one
};

// Built on the first call and kept for the whole process, so the reference stays valid.
const std::vector<Part>& shell_parts() {
    static const std::vector<Part> parts = {
        {"app", {"name", "version", "identifier", "shell_version", "bundle_type"}},
        {"event", {"listen", "unlisten", "emit", "emit_to"}},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"menu",
         {"new",
          "append",
          "prepend",
          "insert",
          "remove",
          "remove_at",
          "items",
          "get",
          "popup",
          "create_default",
          "set_as_app_menu",
          "set_as_window_menu",
          "set_as_windows_menu",
          "set_as_help_menu",
          "text",
          "set_text",
          "is_enabled",
          "set_enabled",
          "set_accelerator",
          "is_checked",
          "set_checked",
          "set_icon"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
          "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}},
        {"webview", {"get_all", "position", "size", "print"}},
        {"window",
         {"get_all",       "scale_factor", "inner_position", "outer_position", "inner_size",   "outer_size",
          "is_fullscreen", "is_minimized", "is_maximized",   "is_focused",     "is_decorated", "is_resizable",
          "is_visible",    "title",        "theme",          "set_title",      "show",         "hide",
          "close",         "minimize",     "maximize",       "unmaximize",     "set_focus",    "start_dragging",
          "set_size",      "set_position"}},
    };
    return parts;
}

// A new default operation listed here is granted to the main window without a scope number, except
// for "http". One that needs a scope of its own belongs in the extras, with a scoped grant in
// build_permission_set.
const std::vector<Part>& service_parts() {
    static const std::vector<Part> parts = {
        {"dialog", {"message", "ask", "confirm", "open", "save"}},
        // The file service's default set reads and tests but writes nothing
        // except folders; its two scope names reach the application folder.
        {"fs",
         {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
          "read_text_file_lines_next", "scope-app", "scope-app-recursive"},
         {"write_text_file", "stat", "rename", "remove"}},
        {"http", {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"process", {"open"}, {"execute", "spawn", "kill", "write", "check"}},
        {"mounts", {"claim", "release", "pending_uploads"}},
    };
    return parts;
}

std::string command_of(const std::string& service, const std::string& operation) { return service + "|" + operation; }

// Makes one "default" permission that stands for all the part's defaults, and one "allow-"
// permission for each operation, extras included. "read_text_file" of "fs" becomes
// "allow-read-text-file", standing for "fs|read_text_file".
PermissionCatalogue catalogue_of(const Part& part) {
    PermissionCatalogue catalogue{part.service, {}};
    Names defaults;
    for (const auto& op : part.defaults) {
        defaults.push_back(command_of(part.service, op));
        // A scope name gets an entry under its own name that stands for no operations, yet it
        // still counts among the defaults.
        if (is_scope_name(op)) catalogue.permissions[op] = {};
    }
    catalogue.permissions["default"] = defaults;
    for (const auto* list : {&part.defaults, &part.extras}) {
        for (const auto& op : *list) {
            if (is_scope_name(op)) continue;
            std::string name = "allow-" + op;
            for (auto& c : name)
                if (c == '_') c = '-';
            catalogue.permissions[name] = {command_of(part.service, op)};
        }
    }
    return catalogue;
}

json path_object(const char* pattern) { return json{{"path", pattern}}; }
json url_object(std::string pattern) { return json{{"url", std::move(pattern)}}; }
json program_object(const char* name) {
    // Keys sorted by the json object already read "args", "name", "sidecar".
    return json{{"args", true}, {"name", name}, {"sidecar", true}};
}

// Matches by window label "main" alone, as the web-view list is empty, and only for local content.
// Without a number the entry allows the command but adds nothing to its scope.
GrantEntry main_window_entry(std::optional<int> scope = std::nullopt) { return GrantEntry{{"main"}, {}, true, scope}; }

// An empty pattern list matches nothing, so an entry with neither windows nor webviews applies to
// no caller.
bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
    for (const auto& pattern : patterns)
        if (shell::glob_match(pattern, label)) return true;
    return false;
}

void append(Scope& into, const Scope& from) {
    into.allow.insert(into.allow.end(), from.allow.begin(), from.allow.end());
    into.deny.insert(into.deny.end(), from.deny.begin(), from.deny.end());
}

}  // namespace

// Scope names carry no "allow-" permission.
bool is_scope_name(std::string_view operation) { return operation.starts_with("scope-"); }

// Commands can collect several entries: "fs|exists" gets one without a scope from the defaults and
// one with scope 1 below, while "fs|write_text_file" has the scoped one only.
PermissionSet build_permission_set() {
    PermissionSet set;

    // The shell's default set and the services' default sets.
    Names core_defaults;
    for (const auto& part : shell_parts()) {
        for (const auto& op : part.defaults) {
            set.granted[command_of(part.service, op)].push_back(main_window_entry());
            core_defaults.push_back(command_of(part.service, op));
        }
    }
    for (const auto& part : service_parts()) {
        // The HTTP defaults are granted once, with the URL pattern, below.
        if (std::string_view(part.service) == "http") continue;
        for (const auto& op : part.defaults) set.granted[command_of(part.service, op)].push_back(main_window_entry());
    }
    // An extra, so the loop above did not grant it; it carries no scope, unlike the other process
    // commands granted below.
    set.granted["process|kill"].push_back(main_window_entry());

    // The application's own scoped grants, numbered in the order composed.
    int number = 0;
    auto scoped = [&](const std::string& command, std::vector<json> allow) {
        // The number must go up before the entry is made from it, as the entry finds its scope by
        // that number alone. "fs|exists" takes 1, "fs|remove" 7, the four HTTP commands 8 to 11
        // and the process commands 12 to 14.
        set.scopes[++number] = Scope{std::move(allow), {}};
        set.granted[command].push_back(main_window_entry(number));
    };
    const json app_data = path_object("$APPDATA/**");
    scoped("fs|exists", {app_data, path_object("$CACHE/restic")});
    scoped("fs|mkdir", {app_data});
    scoped("fs|read_text_file", {app_data});
    scoped("fs|write_text_file", {app_data});
    scoped("fs|stat", {app_data});
    scoped("fs|rename", {app_data});
    // The folder itself and what lies below it are separate patterns, and removal is given both.
    scoped("fs|remove", {app_data, path_object("$CACHE/restic"), path_object("$CACHE/restic/**")});

    const json base_url = url_object(std::string(kServiceBaseUrl) + "/*");
    for (const char* op : {"fetch", "fetch_cancel", "fetch_read_body", "fetch_send"})
        scoped(command_of("http", op), {base_url});

    const std::vector<json> tools = {program_object("binaries/rclone"), program_object("binaries/restic")};
    scoped("process|execute", tools);
    scoped("process|spawn", tools);
    // Asks whether a command would be started: the same programs.
    scoped("process|check", tools);

    // Global scopes are added to every allowed call of their service. The one for "fs" is empty
    // and adds nothing; the opener's supplies the URL patterns that its default grants lack.
    set.global_scopes["fs"] = Scope{};
    set.global_scopes["opener"] =
        Scope{{url_object("mailto:*"), url_object("tel:*"), url_object("http://*"), url_object("https://*")}, {}};

    // The catalogues: the shell as a whole, its parts, then the services.
    set.catalogues.push_back(PermissionCatalogue{"core", {{"default", core_defaults}}});
    for (const auto& part : shell_parts()) set.catalogues.push_back(catalogue_of(part));
    for (const auto& part : service_parts()) set.catalogues.push_back(catalogue_of(part));
    return set;
}

// For "fs|exists" from the local main window both entries apply: the first adds nothing, the
// second two allowed paths, and the global scope none, so the result allows two. An allowed call
// may also return an empty scope, as "fs|read_dir" does, so callers must look at refusal to tell
// whether it was allowed.
OperationCheck check_operation(const PermissionSet& set, std::string_view command, const CallerInfo& caller) {
    OperationCheck check;
    const auto found = set.granted.find(std::string(command));
    bool kept = false;
    if (found != set.granted.end()) {
        for (const auto& entry : found->second) {
            const bool from_window =
                any_matches(entry.windows, caller.window_label) || any_matches(entry.webviews, caller.webview_label);
            // Locality must be equal, not merely sufficient: an entry for non-local content would
            // not serve embedded content either.
            if (!from_window || entry.local != caller.local) continue;
            // Set apart from the scope, because an entry without a number allows the command too.
            kept = true;
            if (entry.scope) {
                const auto scope = set.scopes.find(*entry.scope);
                if (scope != set.scopes.end()) append(check.scope, scope->second);
            }
        }
    }
    if (!kept) {
        check.refusal = "Command " + std::string(command) + " not allowed by ACL";
        return check;
    }
    // The service is the text before the bar, "opener" for "opener|open_url". A command without a
    // bar is looked up whole, since substr then runs to the end.
    const auto bar = command.find('|');
    const auto global = set.global_scopes.find(std::string(command.substr(0, bar)));
    if (global != set.global_scopes.end()) append(check.scope, global->second);
    return check;
}

}  // namespace moravel::manifest
