#include "platform/paths.h"

#include <glib.h>

namespace moravel::platform {

std::string app_data_dir(const std::string& identifier) {
    gchar* path = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
    std::string out(path);
    g_free(path);
    return out;
}

std::string user_cache_dir() { return g_get_user_cache_dir(); }

}  // namespace moravel::platform
