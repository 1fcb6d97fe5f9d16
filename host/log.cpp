#include "log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace moravel {

bool debug_log_enabled() {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing changes the environment while it runs
    const char* level = std::getenv("MORAVEL_LOG");
    return level != nullptr && std::string_view(level) == "debug";
}

void log_debug(std::string_view message) {
    if (!debug_log_enabled()) return;
    std::string line = "[debug] ";
    line.append(message);
    line.push_back('\n');
    // One write per record so concurrent records do not interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace moravel
