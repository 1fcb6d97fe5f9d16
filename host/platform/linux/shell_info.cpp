/*
 * Gives the version of the WebKitGTK library in use at run time as major.minor.micro.
 */
#include "platform/shell_info.h"

#include <webkit2/webkit2.h>

namespace moravel::platform {

std::string shell_version() {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

}  // namespace moravel::platform
