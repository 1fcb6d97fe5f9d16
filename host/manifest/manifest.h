// The compiled-in application manifest: everything the shell needs to know
// about this application, built once per process from constants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manifest/assets.h"
#include "manifest/permissions.h"

namespace moravel::manifest {

struct WindowConfig {
    std::string label;
    std::string title;
    std::string page;  // path inside the embedded assets
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::optional<int> max_width;
    std::optional<int> max_height;
    bool centered = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool shadow = true;
    bool visible = true;
    bool focus = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool transparent = false;
    bool drag_drop = true;
    bool zoom_hotkeys = false;
    bool https_scheme = false;
};

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
};

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
    bool operator==(const SemVer&) const = default;
};

// Parses "MAJOR.MINOR.PATCH"; throws std::invalid_argument otherwise.
SemVer parse_semver(const std::string& text);

struct PackageFacts {
    std::string name;
    SemVer version;
    std::vector<std::string> authors;
    std::string description;
    std::string package_name;
};

struct SecurityConfig {
    std::optional<std::string> csp;      // none
    std::optional<std::string> dev_csp;  // none
    std::vector<std::string> capabilities;  // none: the compiled set is the grant
    bool asset_protocol_scope = false;
    bool global_api = false;
};

struct BundleConfig {
    std::vector<std::string> icons;
    std::vector<std::string> external_bins;  // companion tools, in order
};

struct BuildFacts {
    std::string frontend_dist;
    std::string entry_document;
};

struct AppConfig {
    Identity identity;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    BuildFacts build;
    BundleConfig bundle;
    // Per-service settings; every service runs with its own defaults.
    std::vector<std::pair<std::string, std::string>> services;
};

struct WindowIcon {
    unsigned width = 0;
    unsigned height = 0;
    const std::uint8_t* rgba = nullptr;  // width * height * 4 bytes, rows from the top
};

struct ApplicationManifest {
    AppConfig config;
    PackageFacts package;
    PermissionSet permissions;
    WindowIcon icon;
    const EmbeddedAssetTable* assets = nullptr;
};

// The one place the identifier lives: it names the application-data folder
// and must never change.
inline constexpr const char* kApplicationIdentifier = "app.moravel.desktop";
inline constexpr const char* kVersion = "1.1.0";
// The only host the page's HTTP requests may reach.
inline constexpr const char* kServiceBaseUrl = "https://api.moravel.app";

ApplicationManifest build_application_manifest();

// The 32 x 32 RGBA default window icon.
WindowIcon default_window_icon();

}  // namespace moravel::manifest
