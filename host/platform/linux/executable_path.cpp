#include <unistd.h>

#include <string>
#include <vector>

#include "binary_dir.h"

namespace moravel {

std::string get_binary_dir() {
    // The link target can be longer than any fixed buffer: grow until it fits.
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return "";
        if (static_cast<std::size_t>(n) < buf.size()) {
            return bytes_to_utf8_lossy(posix_parent_path(std::string_view(buf.data(), n)));
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace moravel
