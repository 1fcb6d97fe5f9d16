// HTTP requests within the URL scope; bodies streamed to the page.
//
// Operations (arguments -> answer):
//   fetch       {method?, url, headers?: [[name, value]...], body?: text | {"base64": text}}
//               -> request id. The url must lie within the scope; nothing
//               is sent yet.
//   fetch_send  {rid} -> {status, statusText, url, headers: [[name, value]...], rid}
//               once the response head has arrived. Redirects are followed
//               here, each hop checked against the scope.
//   fetch_read_body {rid, streamChannel: {"__channel": id}} -> null, then the
//               body arrives on the channel, in order: {"chunk": base64}...
//               and last either {"end": true} or {"error": text}. A body
//               longer than the limit ends with an error once the limit is
//               passed; one declared longer fails fetch_send.
//   fetch_cancel {rid} -> null; a pending send rejects and a body being read
//               ends with an error event.
//
// Nothing stays registered for ever: a request ends when its body has been
// read, when it is cancelled, or when the page leaves it alone too long (not
// sent, or its body not asked for); then its rid is unknown. Transfers run on
// threads of their own, never on the workers that file calls share.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "shell/application.h"

namespace moravel::services {

struct HttpLimits {
    // An opened request that is not sent within this is dropped.
    std::chrono::milliseconds unsent_lifetime{60'000};
    // A response whose body is not asked for within this after its head is
    // dropped, and its transfer stopped.
    std::chrono::milliseconds unread_lifetime{60'000};
    // Opened requests not yet sent; one more is refused.
    std::size_t max_unsent = 64;
    // The most body bytes read for one response (after decoding). A larger
    // body is not read further, and its request ends with an error.
    std::size_t max_body_bytes = std::size_t{4} << 20;
};

std::unique_ptr<shell::Service> make_http_service(HttpLimits limits = {});

// For the test build only, set once before the first request: every
// connection to `from` ("HOST:PORT") goes to `to` ("HOST:PORT") instead, and
// TLS trusts only the certificates in `ca_file`. Addresses, the scope and
// the certificate's name check stay as they are. The shipped program never
// calls this.
void route_service_for_tests(std::string from, std::string to, std::string ca_file);

}  // namespace moravel::services
