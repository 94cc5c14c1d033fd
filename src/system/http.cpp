#include "system/http.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

#include <curl/curl.h>

#include "base/failures.h"
#include "system/platform.h"

namespace ombrivo {
namespace {

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The wait for the start of the answer. libcurl bounds connecting but not
// the silence after the request has gone out, except by its stall bound,
// which must stay long enough for a slow transfer; the progress callback,
// called at least about once a second, ends a transfer whose answer has not
// begun in time.
//
// The same callback makes every request cancellable: libcurl calls it many
// times a second while bytes arrive and at least about once a second while
// none do, so a cancel ends the request within about a second even when the
// server sends one byte at a time, or nothing.
struct AnswerWait {
    CURL* handle = nullptr;
    std::chrono::steady_clock::time_point deadline;
    bool bounded = false;
    bool answered = false;
    bool gave_up = false;
    const CancelCheck* cancel_check = nullptr;
    bool cancelled = false;
};

int check_answer_wait(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* wait = static_cast<AnswerWait*>(user);
    if (wait->cancel_check && *wait->cancel_check && (*wait->cancel_check)()) {
        wait->cancelled = true;
        return 1;
    }
    if (!wait->bounded || wait->answered) return 0;
    if (std::chrono::steady_clock::now() < wait->deadline) return 0;
    // Still connecting (resolving, TCP, TLS): the connect bound ends that,
    // with libcurl's own account of what did not happen.
    curl_off_t request_sent_after = 0;
    curl_easy_getinfo(wait->handle, CURLINFO_PRETRANSFER_TIME_T, &request_sent_after);
    if (request_sent_after <= 0) return 0;
    wait->gave_up = true;
    return 1;
}

struct HeaderSink {
    std::string reason;
    AnswerWait* wait;
};

// Where the body goes: all of it, or (for a touch) its first bytes, after
// which the transfer is ended.
struct BodySink {
    std::string body;
    bool first_bytes_only = false;
    bool had_enough = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    sink->body.append(data, size * count);
    if (sink->first_bytes_only && size * count > 0) {
        sink->had_enough = true;
        return 0;  // ends the transfer: what was asked is known
    }
    return size * count;
}

// Text of the reason phrase of an HTTP status line, as the server sent it.
size_t remember_status_line(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<HeaderSink*>(user);
    sink->wait->answered = true;
    const std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        std::string* reason = &sink->reason;
        reason->clear();
        const auto first_space = line.find(' ');
        const auto second_space = first_space == std::string::npos ? first_space : line.find(' ', first_space + 1);
        if (second_space != std::string::npos) {
            *reason = line.substr(second_space + 1);
            while (!reason->empty() && (reason->back() == '\r' || reason->back() == '\n')) reason->pop_back();
        }
    }
    return size * count;
}

// "host" or "host:port" of the address, for failure messages; the address
// itself when it cannot be parsed.
}  // namespace

std::string host_of(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return url;
    std::string host = url;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* h = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
            host = h;
            char* port = nullptr;
            if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK && port) host += std::string(":") + port;
            curl_free(port);
        }
        curl_free(h);
    }
    curl_url_cleanup(u);
    return host;
}

namespace {

struct CurlHandle {
    CURL* handle = nullptr;
    CurlHandle() : handle(curl_easy_init()) {}
    ~CurlHandle() {
        if (handle) curl_easy_cleanup(handle);
    }
};

}  // namespace

std::optional<std::string> ca_bundle_for(const ordered_json& config) {
    if (auto it = config.find("ca_bundle"); it != config.end() && it->is_string() &&
                                            !it->get_ref<const std::string&>().empty()) {
        return it->get<std::string>();
    }
    const auto platform = current_platform();
    if (!platform->executable_dir.empty()) {
        const fs::path beside = platform->executable_dir / "cacert.pem";
        if (platform->files->is_file(beside)) return path_text(beside);
    }
    return std::nullopt;
}

namespace {

// One GET. Returns the HTTP status, with the body (or its first bytes) in
// `sink`; transport faults and a cancel throw.
long perform_get(const std::string& url, double timeout_seconds, const std::optional<std::string>& ca_bundle,
                 std::optional<double> answer_seconds, const CancelCheck& cancel_check, BodySink& sink,
                 std::string& reason) {
    init_curl_once();

    CurlHandle curl;
    if (!curl.handle)
        throw RuntimeFailure(FailureKind::store_unreachable, "connection failed: cannot initialise the HTTP client",
                             FailureConcern::server(host_of(url), url));
    CURL* h = curl.handle;

    AnswerWait wait;
    HeaderSink header{{}, &wait};
    char error_text[CURL_ERROR_SIZE] = {0};
    const bool is_https = url.rfind("https://", 0) == 0;
    const long timeout_ms = static_cast<long>(std::ceil(timeout_seconds * 1000.0));

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects never leave HTTPS once it is used.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, is_https ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (ca_bundle) curl_easy_setopt(h, CURLOPT_CAINFO, ca_bundle->c_str());
    // The time-out bounds each wait, like a socket time-out: connecting, and
    // any stretch during which no byte arrives. A large download that keeps
    // flowing is not cut off.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    if (answer_seconds) {
        const auto answer = std::chrono::duration<double>(std::min(*answer_seconds, timeout_seconds));
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::ceil(answer.count() * 1000.0)));
        wait.bounded = true;
        wait.handle = h;
        wait.deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(answer);
    }
    wait.cancel_check = &cancel_check;
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, check_answer_wait);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &wait);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(timeout_seconds))));
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Ombrivo");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, remember_status_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &header);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink.had_enough)) {
        if (wait.cancelled) throw CancelledFailure();
        // The host of the last address tried, which differs from `url` after a redirect.
        char* last_url = nullptr;
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &last_url);
        const std::string tried = last_url ? last_url : url;
        const std::string host = host_of(tried);
        std::string message = "connection to " + host + " failed: ";
        // The stall bound may end a request whose answer never began just
        // before the answer bound does: the same fault, told the same way.
        curl_off_t request_sent_after = 0;
        curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &request_sent_after);
        const bool unanswered = wait.bounded && !wait.answered && request_sent_after > 0 &&
                                code == CURLE_OPERATION_TIMEDOUT;
        if (wait.gave_up || unanswered) {
            message += "the server accepted the connection but did not answer";
        } else {
            message += curl_easy_strerror(code);
            if (error_text[0] != '\0' && message.find(error_text) == std::string::npos) {
                message += std::string(" (") + error_text + ")";
            }
        }
        throw RuntimeFailure(FailureKind::store_unreachable, message, FailureConcern::server(host, tried));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    reason = header.reason;
    return status;
}

}  // namespace

std::string http_get(const std::string& url, double timeout_seconds, const std::optional<std::string>& ca_bundle,
                     std::optional<double> answer_seconds, const CancelCheck& cancel_check) {
    BodySink sink;
    std::string reason;
    const long status = perform_get(url, timeout_seconds, ca_bundle, answer_seconds, cancel_check, sink, reason);
    if (status >= 400) {
        std::string message = "HTTP Error " + std::to_string(status);
        if (!reason.empty()) message += ": " + reason;
        throw HttpStatusFailure(message, status, url, reason);
    }
    return std::move(sink.body);
}

long http_touch(const std::string& url, double seconds, const std::optional<std::string>& ca_bundle,
                const CancelCheck& cancel_check) {
    BodySink sink;
    sink.first_bytes_only = true;
    std::string reason;
    return perform_get(url, seconds, ca_bundle, seconds, cancel_check, sink, reason);
}

}  // namespace ombrivo
