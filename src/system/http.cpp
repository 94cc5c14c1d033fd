#include "system/http.h"

#include <algorithm>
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

size_t append_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Text of the reason phrase of an HTTP status line, as the server sent it.
size_t remember_status_line(char* data, size_t size, size_t count, void* user) {
    const std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        auto* reason = static_cast<std::string*>(user);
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
        if (platform->files->is_file(beside)) return beside.string();
    }
    return std::nullopt;
}

std::string http_get(const std::string& url, double timeout_seconds, const std::optional<std::string>& ca_bundle) {
    init_curl_once();

    CurlHandle curl;
    if (!curl.handle) throw RuntimeFailure("connection failed: cannot initialise the HTTP client");
    CURL* h = curl.handle;

    std::string body;
    std::string reason;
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
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(timeout_seconds))));
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Ombrivo");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, remember_status_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &reason);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        std::string message = std::string("connection failed: ") + curl_easy_strerror(code);
        if (error_text[0] != '\0' && message.find(error_text) == std::string::npos) {
            message += std::string(" (") + error_text + ")";
        }
        throw RuntimeFailure(message);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) {
        std::string message = "HTTP Error " + std::to_string(status);
        if (!reason.empty()) message += ": " + reason;
        throw RuntimeFailure(message);
    }
    return body;
}

}  // namespace ombrivo
