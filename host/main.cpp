// The process's entry: the test build's settings, then start-up.
#include "manifest/manifest.h"
#include "platform/thread.h"
#include "shell/application.h"
#include "startup.h"

#ifdef MORAVEL_AUTOMATION
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "services/http_service.h"
#include "services/tool_policy.h"
#endif

// The command line is read by nothing.
int main() {
#ifdef MORAVEL_AUTOMATION
    // NOLINTBEGIN(concurrency-mt-unsafe): no other thread runs yet
    // Benchmarks of the test build stream a file through rclone "cat", and
    // tests slow a copy down with "--bwlimit": forms the shipped program
    // never admits.
    const auto names = [](const char* variable) {
        std::vector<std::string> list;
        std::istringstream text(std::getenv(variable) != nullptr ? std::getenv(variable) : "");
        for (std::string name; std::getline(text, name, ',');) {
            if (!name.empty()) list.push_back(name);
        }
        return list;
    };
    moravel::services::admit_extra_rclone_subcommands(names("MORAVEL_TEST_EXTRA_RCLONE_SUBCOMMANDS"));
    moravel::services::admit_extra_rclone_options(names("MORAVEL_TEST_EXTRA_RCLONE_OPTIONS"));
    // End-to-end tests answer the update check from a loopback server with a
    // certificate of their own: "HOST:PORT" of the server, and the file of
    // the certificate to trust. The service's address itself is unchanged.
    const char* service_server = std::getenv("MORAVEL_TEST_SERVICE_SERVER");
    const char* service_ca = std::getenv("MORAVEL_TEST_SERVICE_CA_FILE");
    if (service_server != nullptr && *service_server != '\0' && service_ca != nullptr) {
        const std::string host = std::string(moravel::manifest::kServiceBaseUrl).substr(std::string("https://").size());
        moravel::services::route_service_for_tests(host + ":443", service_server, service_ca);
    }
    // NOLINTEND(concurrency-mt-unsafe)
#endif
    return moravel::run_application({
        .build_manifest = moravel::manifest::build_application_manifest,
        .run_thread = moravel::platform::run_on_thread_and_join,
        .run_shell = moravel::shell::run_application_shell,
    });
}
