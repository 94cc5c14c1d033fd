#pragma once
// An in-process HTTP(S) server on 127.0.0.1 that serves a folder, with faults
// on demand (500, 404, slow replies, bodies that are not JSON). It plays the
// public store and the coverage index in tests; it never binds anything but
// the loopback address.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ombrivo::testing {

// StallData: the collection descriptions (ept.json) and the coverage index
// are served, every other request (hierarchy, tiles) is accepted and never
// answered, as a store whose data objects stop answering. Trickle: every
// answer is sent slowly (see set_trickle).
enum class HttpFault { None, Status500, Slow, NotJson, Status404, StallData, Trickle };

// The certificate an HTTPS server shows; both are signed by ca_file().
enum class ServerCert {
    Loopback,   // for IP 127.0.0.1
    OtherHost,  // for the name other-host.invalid only: fails the host check
};

class TestHttpServer {
public:
    // Serves files under `root` (a folder) at http(s)://127.0.0.1:<port>/<relative path>.
    explicit TestHttpServer(std::filesystem::path root, bool https = false);
    // HTTPS with the chosen certificate.
    TestHttpServer(std::filesystem::path root, ServerCert cert);
    ~TestHttpServer();  // stops and joins
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // "http://127.0.0.1:PORT" (or https://...), no trailing slash.
    std::string base_url() const;
    int port() const;
    // Applies to every request until set back to HttpFault::None.
    void set_fault(HttpFault f, double slow_seconds = 0);
    // For HttpFault::Trickle: each body is sent `bytes` at a time, one piece
    // every `every_seconds` (2048 every 0.1 s: 20 KB/s).
    void set_trickle(size_t bytes, double every_seconds);
    // PEM of the CA that signed the HTTPS certificate (https only; empty otherwise).
    std::filesystem::path ca_file() const;
    int request_count() const;
    // Whether this build can serve HTTPS (the Windows build has no TLS
    // library for the server side; there only plain HTTP is served).
    static bool https_available();
    // The server goes away at the first request whose path contains
    // `path_part`, as a server that dies in the middle of a download: it
    // stops listening (new connections are refused), and that request and
    // any that still arrive on open connections get no answer. Returns at
    // once; gone() tells when it has happened.
    void go_away_at(const std::string& path_part);
    bool gone() const;
    // A port on 127.0.0.1 where nothing listens (for "connection refused").
    static int unused_port();

private:
    TestHttpServer(std::filesystem::path root, std::optional<ServerCert> cert);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ombrivo::testing
