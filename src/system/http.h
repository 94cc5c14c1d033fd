#pragma once
// HTTPS GET that always verifies the server (peer and host) against a CA
// bundle the caller names, or the system's trust store.
#include <optional>
#include <string>

#include "base/failures.h"
#include "base/json_text.h"

namespace ombrivo {

// The failure of a request the server answered with an HTTP error status:
// the server was reached, and said no to this address.
class HttpStatusFailure : public RuntimeFailure {
public:
    HttpStatusFailure(std::string message, long status, std::string url)
        : RuntimeFailure(std::move(message)), status_(status), url_(std::move(url)) {}
    long status() const noexcept { return status_; }
    const std::string& url() const noexcept { return url_; }

private:
    long status_;
    std::string url_;
};

// The CA bundle to verify servers with: the setting `ca_bundle` of `config`
// when it is a non-empty text, else a `cacert.pem` carried beside the
// program when there is one, else none (the system's trust store).
std::optional<std::string> ca_bundle_for(const ordered_json& config);

// Returns the whole body. `timeout_seconds` bounds each wait of the transfer
// (connecting, and any stretch in which no byte arrives); `answer_seconds`,
// when given, bounds the time until the server begins its answer, connecting
// included, so that a server that accepts the connection and never answers
// fails early even when the transfer may take long.
//
// Throws RuntimeFailure on any failure. Transport faults (resolution,
// refused/reset connection, time-out, no answer, TLS) read
// "connection to {host} failed: {reason}", {host} with its port when the
// address gives one. An HTTP error status (>= 400) is an HttpStatusFailure
// reading "HTTP Error {status}: {reason}".
std::string http_get(const std::string& url, double timeout_seconds, const std::optional<std::string>& ca_bundle,
                     std::optional<double> answer_seconds = std::nullopt);

}  // namespace ombrivo
