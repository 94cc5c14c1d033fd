/*
 * Loads a whole resource into a string, choosing the transport by the address prefix. fetch sends
 * http and https addresses to fetch_remote, which runs one blocking libcurl transfer, and opens
 * anything else as a local file. Both paths report failure by throwing with the same wording.
 */
#include "fetch.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <curl/curl.h>

#include "point_cloud.h"

namespace standin {
namespace {

std::string without_scheme(const std::string& address) {
    const auto pos = address.find("://");
    return pos == std::string::npos ? address : address.substr(pos + 3);
}

// libcurl may call this many times per transfer; returning less than it was given would abort the
// transfer.
size_t append_body(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

std::string fetch_remote(const std::string& stage, const std::string& address) {
    // A function-local static runs the global setup once per process and remembers whether it
    // worked.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    CURL* curl = initialised ? curl_easy_init() : nullptr;
    if (!curl) throw stage_error(stage, "Could not read from " + without_scheme(address));
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // Turns a status of 400 or above into a failed transfer; without it the error page would be
    // returned as data.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // Certificates are always verified; a test server with its own authority
    // names it the way curl users do.
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* bundle = std::getenv(name);
        if (bundle && *bundle) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, bundle);
            break;
        }
    }
    const CURLcode rc = curl_easy_perform(curl);
    // Released before the result is checked, so the throw below does not leak the handle.
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) throw stage_error(stage, "Could not read from " + without_scheme(address));
    return body;
}

}  // namespace

bool is_remote(const std::string& address) {
    return address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
}

std::string fetch(const std::string& stage, const std::string& address) {
    if (is_remote(address)) return fetch_remote(stage, address);
    std::string path = address.rfind("file://", 0) == 0 ? address.substr(7) : address;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw stage_error(stage, "Could not read from " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace standin
