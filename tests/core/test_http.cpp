// HTTPS GET against the loopback server: bodies, status failures, transport
// failures and certificate checks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <optional>
#include <thread>

#include "http_server.h"
#include "test_support.h"
#include "utils/config.h"
#include "base/failures.h"
#include "system/http.h"

namespace ombrivo {
namespace {

using testing::HttpFault;
using testing::IsolatedPlatform;
using testing::TestHttpServer;
using testing::write_file;

class HttpGetTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(web.path() / "docs" / "a.json", "{\"a\": 1}");
        write_file(web.path() / "big.bin", std::string(3 * 1024 * 1024, 'x'));
    }
    void set_ca_bundle(const fs::path& ca) {
        ordered_json config = get_default_config();
        config["ca_bundle"] = ca.string();
        ASSERT_TRUE(save_config(config));
    }
    // A GET as the catalogue makes it: verified against the bundle that the
    // settings and the program's folder give.
    static std::string get(const std::string& url, double timeout) {
        return http_get(url, timeout, ca_bundle_for(load_config()));
    }
    // The failure message of a GET that must fail with RuntimeFailure.
    std::string failure_of(const std::string& url, double timeout = 5) {
        try {
            get(url, timeout);
        } catch (const RuntimeFailure& e) {
            return e.message();
        }
        ADD_FAILURE() << "no failure for " << url;
        return "";
    }
    IsolatedPlatform iso;
    testing::TempDir web;
};

TEST_F(HttpGetTest, ReturnsWholeBody) {
    TestHttpServer server(web.path());
    EXPECT_EQ(get(server.base_url() + "/docs/a.json", 5), "{\"a\": 1}");
    EXPECT_EQ(get(server.base_url() + "/big.bin", 5).size(), 3u * 1024 * 1024);
}

// A cancel ends a request at once, also one whose server still sends a byte
// every 0.3 s (which keeps every time-out from ending it: the whole document
// would take 5 minutes), and a touch ends at the body's first bytes however
// slowly the rest would come.
TEST_F(HttpGetTest, CancelEndsARequestThatStillSendsAndATouchTakesTheFirstBytes) {
    write_file(web.path() / "docs" / "slow.json", std::string(1000, ' '));
    TestHttpServer server(web.path());
    server.set_trickle(1, 0.3);
    server.set_fault(HttpFault::Trickle);
    const std::string url = server.base_url() + "/docs/slow.json";
    EXPECT_EQ(http_touch(url, 5, ca_bundle_for(load_config())), 200);

    std::atomic<bool> cancelled{false};
    std::chrono::steady_clock::time_point cancel_at;
    const int before = server.request_count();
    std::thread canceller([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (server.request_count() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        cancel_at = std::chrono::steady_clock::now();
        cancelled = true;
    });
    std::optional<FailureKind> kind;
    try {
        http_get(url, 5, ca_bundle_for(load_config()), 5, [&] { return cancelled.load(); });
    } catch (const Failure& e) {
        kind = e.kind();
    }
    const auto ended = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_TRUE(kind.has_value());
    EXPECT_EQ(failure_kind_name(*kind), std::string("cancelled"));
    EXPECT_LT(ended - cancel_at, std::chrono::seconds(60)) << "the request went on to its end";
    std::cout << "cancel to the end of the request: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(ended - cancel_at).count() << " ms\n";
}

// Transport failures name the host that could not be reached; a server that
// accepts the connection and never answers is given up after the answer
// bound, long before the transfer's own bound.
TEST_F(HttpGetTest, FailureMessages) {
    TestHttpServer server(web.path());
    const std::string url = server.base_url() + "/docs/a.json";
    const int unused = TestHttpServer::unused_port();
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const struct {
        HttpFault fault;
        std::string url;
        std::optional<double> answer_seconds;
        std::string expected;  // the message, or its beginning
    } cases[] = {
        {HttpFault::Status500, url, {}, "HTTP Error 500: Internal Server Error"},
        {HttpFault::Status404, url, {}, "HTTP Error 404: Not Found"},
        {HttpFault::None, server.base_url() + "/docs/missing.json", {}, "HTTP Error 404: Not Found"},
        {HttpFault::None, "http://127.0.0.1:" + std::to_string(unused) + "/a.json", {},
         "connection to 127.0.0.1:" + std::to_string(unused) + " failed: Couldn't connect to server"},
        {HttpFault::None, "http://127.0.0.1:" + std::to_string(unused) + "/a.json", 0.2,
         "connection to 127.0.0.1:" + std::to_string(unused) + " failed: Couldn't connect to server"},
        {HttpFault::Slow, url, {}, "connection to " + host + " failed: Timeout was reached"},
        {HttpFault::Slow, url, 0.2,
         "connection to " + host + " failed: the server accepted the connection but did not answer"},
    };
    for (const auto& c : cases) {
        server.set_fault(c.fault, 60.0);
        std::string message;
        try {
            http_get(c.url, c.answer_seconds ? 60.0 : 1.0, ca_bundle_for(load_config()), c.answer_seconds);
            ADD_FAILURE() << "no failure for " << c.url;
        } catch (const RuntimeFailure& e) {
            message = e.message();
        }
        EXPECT_EQ(message.rfind(c.expected, 0), 0u) << message;
        const bool transport = c.expected.rfind("connection", 0) == 0;
        EXPECT_EQ(message.find("connection") != std::string::npos, transport) << message;
    }
    // An HTTP error tells its status and address: the server was reached.
    server.set_fault(HttpFault::None);
    try {
        http_get(server.base_url() + "/docs/missing.json", 5.0, ca_bundle_for(load_config()));
        ADD_FAILURE() << "no failure";
    } catch (const HttpStatusFailure& e) {
        EXPECT_EQ(e.status(), 404);
        EXPECT_EQ(e.url(), server.base_url() + "/docs/missing.json");
    }
}

TEST_F(HttpGetTest, SlowReplyWithinTimeOutSucceeds) {
    TestHttpServer server(web.path());
    server.set_fault(HttpFault::Slow, 0.3);
    EXPECT_EQ(get(server.base_url() + "/docs/a.json", 5), "{\"a\": 1}");
}

TEST_F(HttpGetTest, CertificateIsAlwaysVerified) {
    OMBRIVO_SKIP_WITHOUT_TEST_HTTPS();
    TestHttpServer server(web.path(), true);
    const std::string url = server.base_url() + "/docs/a.json";

    // Not in the system's trust store: refused.
    const std::string refused = "connection to 127.0.0.1:" + std::to_string(server.port()) + " failed: ";
    std::string message = failure_of(url);
    EXPECT_EQ(message.rfind(refused, 0), 0u) << message;
    EXPECT_EQ(server.request_count(), 0);

    // The configured bundle holds its CA: accepted.
    set_ca_bundle(server.ca_file());
    EXPECT_EQ(get(url, 5), "{\"a\": 1}");

    // A configured bundle without its CA: refused, even though the bundle
    // beside the program would accept it (the setting comes first).
    const fs::path system_bundle = "/etc/ssl/certs/ca-certificates.crt";
    if (fs::exists(system_bundle)) {
        set_ca_bundle(system_bundle);
        message = failure_of(url);
        EXPECT_EQ(message.rfind(refused, 0), 0u) << message;
    }
    set_ca_bundle(iso.tmp() / "no-such-bundle.pem");
    message = failure_of(url);
    EXPECT_EQ(message.rfind(refused, 0), 0u) << message;
    EXPECT_EQ(server.request_count(), 1);
}

TEST_F(HttpGetTest, CertificateForAnotherHostIsRefused) {
    OMBRIVO_SKIP_WITHOUT_TEST_HTTPS();
    TestHttpServer server(web.path(), testing::ServerCert::OtherHost);
    set_ca_bundle(server.ca_file());  // trusted CA, wrong name
    const std::string message = failure_of(server.base_url() + "/docs/a.json");
    EXPECT_EQ(message.rfind("connection to 127.0.0.1:" + std::to_string(server.port()) + " failed: ", 0), 0u)
        << message;
    EXPECT_EQ(server.request_count(), 0);
}

TEST_F(HttpGetTest, BundleBesideTheProgram) {
    OMBRIVO_SKIP_WITHOUT_TEST_HTTPS();
    TestHttpServer server(web.path(), true);
    const std::string url = server.base_url() + "/docs/a.json";
    const fs::path exe_dir = iso.tmp() / "bin";
    fs::create_directories(exe_dir);
    fs::copy_file(server.ca_file(), exe_dir / "cacert.pem");
    Platform p = *current_platform();
    p.executable_dir = exe_dir;
    set_platform(p);
    EXPECT_EQ(get(url, 5), "{\"a\": 1}");

    fs::remove(exe_dir / "cacert.pem");
    EXPECT_EQ(failure_of(url).rfind("connection to 127.0.0.1:" + std::to_string(server.port()) + " failed: ", 0), 0u);
}

}  // namespace
}  // namespace ombrivo
