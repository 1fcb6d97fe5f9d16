/*
 * Fills the application manifest from constants: identity, the single main window, the companion
 * tools, the parsed version, the permission set, the icon and a pointer to the embedded assets. A
 * version constant that does not parse makes the build throw.
 */
#include "manifest/manifest.h"

#include <charconv>
#include <stdexcept>

namespace moravel::manifest {
namespace {

unsigned parse_number(std::string_view part, const std::string& whole) {
    unsigned value = 0;
    const auto* end = part.data() + part.size();
    // A number too large for unsigned is reported through ec and refused below, not wrapped.
    const auto [ptr, ec] = std::from_chars(part.data(), end, value);
    // No sign, no leading zero except "0" itself, no trailing text.
    if (part.empty() || ec != std::errc() || ptr != end || (part.size() > 1 && part[0] == '0')) {
        throw std::invalid_argument("invalid semantic version: \"" + whole + "\"");
    }
    return value;
}

WindowConfig main_window() {
    WindowConfig w;
    w.label = "main";
    w.title = "moravel";
    w.width = 1280;
    w.height = 820;
    w.min_width = 1100;
    w.min_height = 700;
    return w;  // everything else keeps the shell's defaults
}

}  // namespace

SemVer parse_semver(const std::string& text) {
    const auto first = text.find('.');
    const auto second = first == std::string::npos ? std::string::npos : text.find('.', first + 1);
    if (second == std::string::npos) throw std::invalid_argument("invalid semantic version: \"" + text + "\"");
    const std::string_view all(text);
    return SemVer{parse_number(all.substr(0, first), text),
                  parse_number(all.substr(first + 1, second - first - 1), text),
                  parse_number(all.substr(second + 1), text)};
}

ApplicationManifest build_application_manifest() {
    ApplicationManifest m;

    m.config.identity = Identity{"moravel", kVersion, kApplicationIdentifier};
    m.config.windows.push_back(main_window());
    m.config.bundle.external_bins = {"binaries/rclone", "binaries/restic"};
    m.package.version = parse_semver(kVersion);

    // Only the address is kept, so the table must outlive the manifest.
    m.assets = &embedded_asset_table();
    m.permissions = build_permission_set();
    m.icon = default_window_icon();
    return m;
}

}  // namespace moravel::manifest
