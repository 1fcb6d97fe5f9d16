// Opening URLs in the default handler and revealing paths in the file
// manager; with links on, links that leave the page open the same way.
#pragma once

#include <memory>

#include "shell/application.h"

namespace moravel::services {

struct OpenerOptions {
    // Web, mail and telephone links opened in a new window or clicked with
    // ctrl or shift go to the default handler.
    bool open_links = true;
};

std::unique_ptr<shell::Service> make_opener_service(OpenerOptions options = {});

// The refusal of a URL outside the opener's scope.
std::string url_not_allowed(std::string_view url);

}  // namespace moravel::services
