#pragma once
// HTTPS GET that always verifies the server (peer and host) against a CA
// bundle the caller names, or the system's trust store.
#include <optional>
#include <string>

#include "base/callbacks.h"
#include "base/failures.h"
#include "base/json_text.h"

namespace ombrivo {

// "host" or "host:port" of an address, as failure messages name a server;
// the address itself when it cannot be parsed.
std::string host_of(const std::string& url);

// The failure of a request the server answered with an HTTP error status:
// the server was reached, and said no to this address.
// Its kind is store_error, with the host, the address and the status;
// `reason` is the reason phrase the server sent ("Not Found"), if any.
class HttpStatusFailure : public RuntimeFailure {
public:
    HttpStatusFailure(std::string message, long status, std::string url, std::string reason = {})
        : RuntimeFailure(FailureKind::store_error, std::move(message), FailureConcern::server(host_of(url), url, status)),
          reason_(std::move(reason)) {}
    long status() const noexcept { return concern().status; }
    const std::string& url() const noexcept { return concern().url; }
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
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
// `cancel_check`, when given, is asked about once a second or more often
// while the request runs; when it says yes the request ends at once with
// CancelledFailure.
//
// Throws RuntimeFailure on any failure. Transport faults (resolution,
// refused/reset connection, time-out, no answer, TLS) read
// "connection to {host} failed: {reason}", {host} with its port when the
// address gives one, of kind store_unreachable. An HTTP error status
// (>= 400) is an HttpStatusFailure reading "HTTP Error {status}: {reason}".
std::string http_get(const std::string& url, double timeout_seconds, const std::optional<std::string>& ca_bundle,
                     std::optional<double> answer_seconds = std::nullopt, const CancelCheck& cancel_check = {});

// Asks for `url` and ends the transfer as soon as the first bytes of the
// body have arrived (or the whole of a short or empty one): whether a server
// delivers, without waiting for a large or slow answer. `seconds` bounds
// connecting, the wait for the answer and every stretch without a byte.
// Returns the HTTP status, an error status too; transport faults and a cancel
// throw as for http_get.
long http_touch(const std::string& url, double seconds, const std::optional<std::string>& ca_bundle,
                const CancelCheck& cancel_check = {});

}  // namespace ombrivo
