#include "http_server.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "test_support.h"

namespace ombrivo::testing {
namespace {

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
// A throw-away CA and a server certificate for 127.0.0.1 signed by it, made
// once per test process with the openssl command-line tool.
struct Certificates {
    TempDir dir;
    fs::path ca_pem, server_pem, server_key, other_pem, other_key;
};

// Single quotes keep a path with spaces one word for the shell.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The tool's output is discarded, so the exception carries the whole command, which can be run
// again by hand.
void run_openssl(const std::string& args) {
    const std::string cmd = "openssl " + args + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl failed: " + cmd);
}

// The lock is held while the files are made, so a second caller waits and gets the same set.
// `certs` is assigned only after both certificates exist: if openssl fails, it stays null and the
// next call starts afresh.
const Certificates& test_certificates() {
    static std::mutex mutex;
    static std::unique_ptr<Certificates> certs;
    std::lock_guard<std::mutex> lock(mutex);
    if (certs) return *certs;
    auto c = std::make_unique<Certificates>();
    const fs::path d = c->dir.path();
    c->ca_pem = d / "ca.pem";
    c->server_pem = d / "server.pem";
    c->server_key = d / "server.key";
    const fs::path ca_key = d / "ca.key";
    // -nodes leaves the keys unencrypted, so neither openssl nor the server asks for a passphrase.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run_openssl("req -x509" + ec + " -keyout " + quoted(ca_key) + " -out " + quoted(c->ca_pem) +
                " -days 2 -subj '/CN=Ombrivo Test CA'" +
                " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    // One certificate per name set, both signed by the CA.
    auto issue = [&](const std::string& stem, const std::string& subject, const std::string& san,
                     fs::path& pem, fs::path& key) {
        pem = d / (stem + ".pem");
        key = d / (stem + ".key");
        const fs::path csr = d / (stem + ".csr"), ext = d / (stem + ".ext");
        run_openssl("req" + ec + " -keyout " + quoted(key) + " -out " + quoted(csr) + " -subj '/CN=" + subject + "'");
        // `openssl x509 -req` does not take extensions from the request by default, so they come
        // from this file. The subjectAltName is what a client compares with the host it connected
        // to.
        write_file(ext,
                   "subjectAltName=" + san + "\n"
                   "basicConstraints=CA:FALSE\n"
                   "keyUsage=critical,digitalSignature,keyEncipherment\n"
                   "extendedKeyUsage=serverAuth\n");
        run_openssl("x509 -req -in " + quoted(csr) + " -CA " + quoted(c->ca_pem) + " -CAkey " + quoted(ca_key) +
                    " -CAcreateserial -out " + quoted(pem) + " -days 2 -extfile " + quoted(ext));
    };
    issue("server", "127.0.0.1", "IP:127.0.0.1", c->server_pem, c->server_key);
    // Signed by the same CA but naming another host: the chain verifies, and only the host name
    // check fails for a client of 127.0.0.1.
    issue("other", "other-host.invalid", "DNS:other-host.invalid", c->other_pem, c->other_key);
    certs = std::move(c);
    return *certs;
}
#endif

// Maps a decoded request path onto a file under root. Like an object store,
// it resolves no dot segments: a path with ".." in it names nothing.
std::optional<fs::path> resolve_under(const fs::path& root, const std::string& request_path) {
    // The leading slash has to go: joining root with an absolute path would drop root and yield
    // the absolute path alone.
    const fs::path rel = fs::path(request_path).relative_path();
    // Whole parts are compared, so "a..b" is an ordinary name, while "a/../b" is refused even
    // though it would stay under root.
    for (const auto& part : rel) {
        if (part == "..") return std::nullopt;
    }
    fs::path full = root / rel;
    std::error_code ec;
    // With the error_code overload a missing file does not throw; like a folder, it gives nullopt,
    // which handle answers with 404.
    if (!fs::is_regular_file(full, ec)) return std::nullopt;
    return full;
}

std::string content_type_for(const fs::path& p) {
    const std::string ext = p.extension().string();
    if (ext == ".json" || ext == ".geojson") return "application/json";
    return "application/octet-stream";
}


}  // namespace

// State shared by the owner's thread, the listening thread and the handlers. The members from
// `root` to `ca` are set before listening starts and are then read without a lock. `mutex` guards
// the settings and `stopping`; `requests` and `gone` are atomic because their accessors read them
// without it.
struct TestHttpServer::Impl {
    fs::path root;
    bool https = false;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    fs::path ca;

    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    HttpFault fault = HttpFault::None;
    double slow_seconds = 0;
    size_t trickle_bytes = 1;
    double trickle_every = 0.3;
    std::atomic<int> requests{0};
    std::string go_away_at;
    std::atomic<bool> gone{false};

    void handle(const httplib::Request& req, httplib::Response& res) {
        // Counted first, so requests that are held or answered with an error count too.
        ++requests;
        HttpFault f;
        double slow;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // An empty go_away_at means off; it needs its own test because find("") matches every
            // path. Testing `gone` makes the first matching request the only one that stops the
            // server.
            if (!gone && !go_away_at.empty() && req.path.find(go_away_at) != std::string::npos) {
                gone = true;
                server->stop();  // closes the listening socket; does not wait
            }
            if (gone) {
                // No answer, until the server is destroyed.
                wake.wait(lock, [this] { return stopping; });
                // Reached only during shutdown; returning frees the pool thread, which the server
                // waits for.
                res.status = 503;
                return;
            }
            // Copied under the lock, so a set_fault call in the middle of a request does not
            // change how that request is answered.
            f = fault;
            slow = slow_seconds;
            // True for paths that end in "ept.json" or contain ".geojson"; under StallData these
            // are still answered, while tiles and hierarchy files hang. The length test matters:
            // for a path of 7 characters, 7 - 8 wraps round to npos, which is also what rfind
            // returns when it finds nothing.
            const bool description = req.path.size() >= 8 && (req.path.rfind("ept.json") == req.path.size() - 8 ||
                                                               req.path.find(".geojson") != std::string::npos);
            if (f == HttpFault::StallData && !description) {
                wake.wait(lock, [this] { return stopping; });
                res.status = 503;
                return;
            }
        }
        // Trickle, and StallData for a description, match no case here and go on to the file
        // lookup.
        switch (f) {
            case HttpFault::Status500:
                res.status = 500;
                res.set_content("Internal Server Error", "text/plain");
                return;
            case HttpFault::Status404:
                res.status = 404;
                res.set_content("Not Found", "text/plain");
                return;
            case HttpFault::NotJson:
                res.status = 200;
                // Sent with status 200, so the client meets the problem only when it parses the
                // body.
                res.set_content("<html><body>this is not JSON</body></html>", "text/html");
                return;
            case HttpFault::Slow: {
                // Wait, but wake up at once when the server is being stopped.
                std::unique_lock<std::mutex> lock(mutex);
                // Waiting releases the mutex, so other requests and the setters carry on
                // meanwhile. Afterwards the file is sent as usual.
                wake.wait_for(lock, std::chrono::duration<double>(slow), [this] { return stopping; });
                break;
            }
            case HttpFault::None:
                break;
        }
        const auto file = resolve_under(root, req.path);
        if (!file) {
            res.status = 404;
            res.set_content("Not Found", "text/plain");
            return;
        }
        std::ifstream in(*file, std::ios::binary);
        std::ostringstream body;
        body << in.rdbuf();
        res.status = 200;
        if (f == HttpFault::Trickle) {
            trickle(res, body.str(), content_type_for(*file));
            return;
        }
        res.set_content(body.str(), content_type_for(*file));
    }

    // Sends `body` a piece at a time; stops when the server is being stopped.
    void trickle(httplib::Response& res, std::string body, const std::string& type) {
        size_t piece;
        double every;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // At least one byte, since an empty piece would never advance the offset.
            piece = std::max<size_t>(1, trickle_bytes);
            every = trickle_every;
        }
        // The provider runs after handle has returned, so it must share ownership of the body.
        auto shared = std::make_shared<std::string>(std::move(body));
        // The full size is announced at once, then httplib calls the provider with the offset
        // reached and the length left. A body of 10 bytes with a piece of 4 goes out as 4, 4 and
        // 2.
        res.set_content_provider(shared->size(), type,
                                 [this, shared, piece, every](size_t offset, size_t length, httplib::DataSink& sink) {
                                     {
                                         // The pause comes before each piece, the first included,
                                         // and the lock is dropped before the write. Returning
                                         // false breaks off the transfer, leaving the client with
                                         // a short body.
                                         std::unique_lock<std::mutex> lock(mutex);
                                         if (wake.wait_for(lock, std::chrono::duration<double>(every),
                                                           [this] { return stopping; }))
                                             return false;
                                     }
                                     return sink.write(shared->data() + offset, std::min(piece, length));
                                 });
    }
};

TestHttpServer::TestHttpServer(std::filesystem::path root, bool https)
    : TestHttpServer(std::move(root), https ? std::optional<ServerCert>(ServerCert::Loopback) : std::nullopt) {}

TestHttpServer::TestHttpServer(std::filesystem::path root, ServerCert cert)
    : TestHttpServer(std::move(root), std::optional<ServerCert>(cert)) {}

TestHttpServer::TestHttpServer(std::filesystem::path root, std::optional<ServerCert> cert)
    : impl_(std::make_unique<Impl>()) {
    impl_->root = std::move(root);
    impl_->https = cert.has_value();
    if (cert) {
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
        // https_available() tells a test beforehand whether this would be thrown.
        throw std::runtime_error("this build of the test server has no TLS (no OpenSSL for the target)");
#else
        const auto& certs = test_certificates();
        impl_->ca = certs.ca_pem;
        const bool loopback = *cert == ServerCert::Loopback;
        impl_->server = std::make_unique<httplib::SSLServer>(
            (loopback ? certs.server_pem : certs.other_pem).c_str(), (loopback ? certs.server_key : certs.other_key).c_str());
#endif
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    // An SSLServer is invalid when its certificate or key could not be loaded.
    if (!impl_->server->is_valid()) throw std::runtime_error("test HTTP server is not valid");
    // Requests held without an answer (a stalled store) keep their thread
    // until the server stops: enough threads that pdal's requests and the
    // application's own still find one.
    impl_->server->new_task_queue = [] { return new httplib::ThreadPool(64); };
    // The handler and the thread capture the heap-allocated Impl, not this object; the destructor
    // joins the thread before Impl goes.
    Impl* impl = impl_.get();
    impl_->server->Get(".*", [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); });
    // Binding here rather than in the thread makes the port known, and a failure throwable, before
    // the constructor returns.
    impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("test HTTP server cannot bind 127.0.0.1");
    impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
    // Waits at most about a second (500 times 2 ms) for the listening thread to get going.
    for (int i = 0; i < 500 && !impl_->server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TestHttpServer::~TestHttpServer() {
    {
        // Set under the mutex, so a handler cannot test the flag, miss the notification and then
        // sleep for good.
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    // When `gone` is set, the handler that set it has already stopped the server.
    if (!impl_->gone) impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string TestHttpServer::base_url() const {
    return std::string(impl_->https ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

int TestHttpServer::port() const { return impl_->port; }

// Affects requests that have not yet copied the settings. The delay is stored with any fault but
// used only by Slow.
void TestHttpServer::set_fault(HttpFault f, double slow_seconds) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->fault = f;
    impl_->slow_seconds = slow_seconds;
}

void TestHttpServer::set_trickle(size_t bytes, double every_seconds) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->trickle_bytes = bytes;
    impl_->trickle_every = every_seconds;
}

// Empty for a server without TLS.
std::filesystem::path TestHttpServer::ca_file() const { return impl_->ca; }

int TestHttpServer::request_count() const { return impl_->requests.load(); }

// Once the server has gone, a later call does not bring it back.
void TestHttpServer::go_away_at(const std::string& path_part) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->go_away_at = path_part;
}

bool TestHttpServer::gone() const { return impl_->gone.load(); }

bool TestHttpServer::https_available() {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    return true;
#else
    return false;
#endif
}

#ifdef _WIN32
// Winsock is started by the server library's own socket use; a port is
// asked for before any server exists, so start it here too (counted).
namespace {
using socket_t = SOCKET;
void close_socket(socket_t s) { ::closesocket(s); }
// SOCKET is unsigned, so a test for a negative value would never succeed.
bool bad_socket(socket_t s) { return s == INVALID_SOCKET; }
void start_sockets() {
    // A static initializer runs once per process, even with several threads calling.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
using socklen_t = int;
}  // namespace
#else
namespace {
using socket_t = int;
void close_socket(socket_t s) { ::close(s); }
bool bad_socket(socket_t s) { return s < 0; }
void start_sockets() {}
}  // namespace
#endif

int TestHttpServer::unused_port() {
    start_sockets();
    const socket_t fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (bad_socket(fd)) throw std::runtime_error("socket() failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname then reports which one.
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close_socket(fd);
        throw std::runtime_error("cannot find an unused port");
    }
    // The port is in network byte order: on a little-endian machine 8080 (0x1F90) would otherwise
    // read as 36895 (0x901F).
    const int port = ntohs(addr.sin_port);
    // Bound but never listening, then released: a connection there is refused.
    close_socket(fd);
    return port;
}

}  // namespace ombrivo::testing
