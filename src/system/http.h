#pragma once
// HTTPS GET that always verifies the server (peer and host) against a CA
// bundle the caller names, or the system's trust store.
#include <optional>
#include <string>

#include "base/json_text.h"

namespace ombrivo {

// The CA bundle to verify servers with: the setting `ca_bundle` of `config`
// when it is a non-empty text, else a `cacert.pem` carried beside the
// program when there is one, else none (the system's trust store).
std::optional<std::string> ca_bundle_for(const ordered_json& config);

// Returns the whole body. Throws RuntimeFailure on any failure; transport
// faults (resolution, refused/reset connection, time-out, TLS) carry the word
// "connection" in the message, followed by libcurl's own description. An HTTP
// error status (>= 400) is a failure too.
std::string http_get(const std::string& url, double timeout_seconds, const std::optional<std::string>& ca_bundle);

}  // namespace ombrivo
