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

// What the shell sets on the window; everything else keeps the toolkit's
// defaults (no maximum size, maximisable, closable, shown and focused).
struct WindowConfig {
    std::string label;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool centered = false;
    bool resizable = true;
    bool decorations = true;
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
    SemVer version;
};

struct BundleConfig {
    std::vector<std::string> external_bins;  // companion tools, in order
};

struct AppConfig {
    Identity identity;
    std::vector<WindowConfig> windows;
    BundleConfig bundle;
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
