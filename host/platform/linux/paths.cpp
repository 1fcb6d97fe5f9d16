/*
 * Finds the folders of the user and of the application, with GLib supplying the locations.
 * base_directory is the entry for callers that have a name: it hands application folders to the
 * helpers that append the identifier, and the user's own folders to special_dir, which may have
 * nothing to give. Results are copies, so no caller frees GLib memory.
 */
#include "platform/paths.h"

#include <glib.h>

namespace moravel::platform {
namespace {

// The folder below another, "." and ".." and doubled separators taken out.
std::string in_folder(const char* folder, const std::string& name) {
    gchar* joined = g_build_filename(folder, name.c_str(), nullptr);
    // Works on the text alone: "/home/u/.config/../x" becomes "/home/u/x". Links are not followed
    // and the folder need not exist.
    gchar* normal = g_canonicalize_filename(joined, "/");
    std::string out(normal);
    g_free(normal);
    g_free(joined);
    return out;
}

std::optional<std::string> special_dir(GUserDirectory which) {
    const char* dir = g_get_user_special_dir(which);
    // GLib answers null for a folder that is not set up; otherwise the string stays GLib's and is
    // not freed here.
    if (dir == nullptr) return std::nullopt;
    return std::string(dir);
}

}  // namespace

std::string app_data_dir(const std::string& identifier) {
    gchar* path = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
    std::string out(path);
    g_free(path);
    return out;
}

std::string user_cache_dir() { return g_get_user_cache_dir(); }

// Names are matched exactly, case included. An unknown name and a special folder that is not set
// up both give nullopt.
std::optional<std::string> base_directory(std::string_view name, const std::string& identifier) {
    if (name == "appData" || name == "appLocalData") return platform::app_data_dir(identifier);
    if (name == "appConfig") return in_folder(g_get_user_config_dir(), identifier);
    if (name == "appCache") return in_folder(g_get_user_cache_dir(), identifier);
    if (name == "cache") return platform::user_cache_dir();
    if (name == "config") return std::string(g_get_user_config_dir());
    if (name == "data" || name == "localData") return std::string(g_get_user_data_dir());
    if (name == "home") return std::string(g_get_home_dir());
    if (name == "temp") return std::string(g_get_tmp_dir());
    if (name == "desktop") return special_dir(G_USER_DIRECTORY_DESKTOP);
    if (name == "document") return special_dir(G_USER_DIRECTORY_DOCUMENTS);
    if (name == "download") return special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (name == "picture") return special_dir(G_USER_DIRECTORY_PICTURES);
    if (name == "audio") return special_dir(G_USER_DIRECTORY_MUSIC);
    if (name == "video") return special_dir(G_USER_DIRECTORY_VIDEOS);
    if (name == "public") return special_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
    if (name == "template") return special_dir(G_USER_DIRECTORY_TEMPLATES);
    return std::nullopt;
}

}  // namespace moravel::platform
