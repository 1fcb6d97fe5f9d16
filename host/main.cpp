#include "run_application.h"

#ifdef MORAVEL_AUTOMATION
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "services/tool_policy.h"
#endif

// The arguments are handed on and read by nothing.
int main(int argc, char** argv) {
#ifdef MORAVEL_AUTOMATION
    // Benchmarks of the test build stream a file through rclone "cat", which
    // the shipped program never admits.
    if (const char* extra = std::getenv("MORAVEL_TEST_EXTRA_RCLONE_SUBCOMMANDS")) {
        std::vector<std::string> subcommands;
        std::istringstream list(extra);
        for (std::string name; std::getline(list, name, ',');) {
            if (!name.empty()) subcommands.push_back(name);
        }
        moravel::services::admit_extra_rclone_subcommands(std::move(subcommands));
    }
#endif
    return moravel::c_main(argc, argv);
}
