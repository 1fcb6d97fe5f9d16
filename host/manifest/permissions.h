// The compiled-in grant: which host operations the page may call, from which
// window and content, and what paths, addresses and programs they may reach.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace moravel::manifest {

// Allowed and denied objects: {"path": p}, {"url": u} or
// {"args": true, "name": program, "sidecar": true}.
struct Scope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

struct GrantEntry {
    std::vector<std::string> windows;   // window label patterns
    std::vector<std::string> webviews;  // web-view label patterns
    bool local = true;                  // embedded content only
    std::optional<int> scope;           // number in PermissionSet::scopes
};

struct PermissionCatalogue {
    std::string name;
    // permission name -> the operations it stands for
    std::map<std::string, std::vector<std::string>> permissions;
};

struct PermissionSet {
    // Operation command name ("<service>|<operation>") -> grant entries.
    std::map<std::string, std::vector<GrantEntry>> granted;
    std::map<std::string, std::vector<GrantEntry>> denied;
    std::map<int, Scope> scopes;
    std::map<std::string, Scope> global_scopes;  // service name -> scope
    std::vector<PermissionCatalogue> catalogues;
};

PermissionSet build_permission_set();

// Names granted beside operations that stand for scopes ("scope-app").
bool is_scope_name(std::string_view operation);

struct CallerInfo {
    std::string_view window_label;
    std::string_view webview_label;
    bool local = false;
};

// The outcome of checking one operation: refused with the text the page
// gets, or allowed with the union of its scopes and its service's global one.
struct OperationCheck {
    std::optional<std::string> refusal;
    Scope scope;
};

OperationCheck check_operation(const PermissionSet& set, std::string_view command, const CallerInfo& caller);

}  // namespace moravel::manifest
