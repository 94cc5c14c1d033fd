#pragma once
// HTTPS GET that always verifies the server (peer and host). The CA bundle is
// the setting `ca_bundle` when present, else a bundle carried beside the
// program when there is one, else the system's trust store.
#include <string>

namespace ombrivo {

// Returns the whole body. Throws RuntimeFailure on any failure; transport
// faults (resolution, refused/reset connection, time-out, TLS) carry the word
// "connection" in the message, followed by libcurl's own description. An HTTP
// error status (>= 400) is a failure too.
std::string http_get(const std::string& url, double timeout_seconds);

}  // namespace ombrivo
