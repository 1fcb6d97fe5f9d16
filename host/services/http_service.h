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
//               and last either {"end": true} or {"error": text}.
//   fetch_cancel {rid} -> null; a pending send rejects and a body being read
//               ends with an error event.
#pragma once

#include <memory>

#include "shell/application.h"

namespace moravel::services {

std::unique_ptr<shell::Service> make_http_service();

}  // namespace moravel::services
