// The loopback server other tests rely on: files, faults, HTTPS with its own CA.
#include <gtest/gtest.h>
#include <httplib.h>

#include "http_server.h"
#include "test_support.h"

namespace ombrivo::testing {
namespace {

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir.path() / "a" / "doc.json", "{\"k\": 1}");
        // Lies beside the served folder, not in it, as the target of the "/../" request. Its name
        // is built from the folder's own, which keeps it apart from the files of other test
        // folders.
        write_file(dir.path().parent_path() / (dir.path().filename().string() + "-secret.txt"), "secret");
    }
    void TearDown() override {
        std::error_code ec;
        // The file is outside `dir`, so it is removed by hand; the error_code overload keeps a
        // failed removal from throwing.
        fs::remove(dir.path().parent_path() / (dir.path().filename().string() + "-secret.txt"), ec);
    }
    TempDir dir;
};

TEST_F(HttpServerTest, ServesFilesAndFaults) {
    TestHttpServer server(dir.path());
    EXPECT_EQ(server.base_url(), "http://127.0.0.1:" + std::to_string(server.port()));
    httplib::Client cli("127.0.0.1", server.port());

    auto ok = cli.Get("/a/doc.json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "{\"k\": 1}");
    // {"k": 1} is 8 bytes.
    EXPECT_EQ(ok->get_header_value("Content-Length"), "8");

    auto missing = cli.Get("/a/none.json");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    // Nothing outside the served folder.
    auto escape = cli.Get("/../" + dir.path().filename().string() + "-secret.txt");
    ASSERT_TRUE(escape);
    EXPECT_EQ(escape->status, 404);

    const struct {
        HttpFault fault;
        int status;
    } cases[] = {{HttpFault::Status500, 500}, {HttpFault::Status404, 404}, {HttpFault::NotJson, 200}};
    for (const auto& c : cases) {
        server.set_fault(c.fault);
        auto r = cli.Get("/a/doc.json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        // NotJson answers with status 200, so only the changed body shows that the fault took
        // effect.
        EXPECT_NE(r->body, "{\"k\": 1}");
    }
    server.set_fault(HttpFault::None);
    EXPECT_EQ(cli.Get("/a/doc.json")->status, 200);
    // Three plain requests, three with faults and one after the reset make 7: error replies count
    // as well.
    EXPECT_EQ(server.request_count(), 7);
}

TEST_F(HttpServerTest, SlowReplyEndsWhenServerStops) {
    // Held by pointer so that the server can be destroyed in the middle of the test, while its
    // reply is still pending.
    auto server = std::make_unique<TestHttpServer>(dir.path());
    server->set_fault(HttpFault::Slow, 60);
    httplib::Client cli("127.0.0.1", server->port());
    // Zero seconds plus 200000 microseconds: the client gives up after 0.2 s.
    cli.set_read_timeout(0, 200000);
    const auto start = std::chrono::steady_clock::now();
    auto r = cli.Get("/a/doc.json");
    EXPECT_FALSE(r);
    server.reset();  // must not wait for the 60 s pause
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(HttpServerTest, HttpsWithItsOwnCa) {
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
    GTEST_SKIP() << "the test server serves plain HTTP only here: TLS is tested on Linux";
#else
    TestHttpServer server(dir.path(), true);
    EXPECT_EQ(server.base_url().rfind("https://127.0.0.1:", 0), 0u);
    ASSERT_TRUE(fs::exists(server.ca_file()));

    httplib::SSLClient trusted("127.0.0.1", server.port());
    trusted.set_ca_cert_path(server.ca_file().c_str());
    trusted.enable_server_certificate_verification(true);
    auto r = trusted.Get("/a/doc.json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "{\"k\": 1}");

    // Same server, but without its CA file: the handshake must fail, which shows that the success
    // above came from the CA and not from a missing check.
    httplib::SSLClient untrusted("127.0.0.1", server.port());
    untrusted.enable_server_certificate_verification(true);
    EXPECT_FALSE(untrusted.Get("/a/doc.json"));
#endif
}

TEST(HttpServerUnusedPort, NothingListens) {
    httplib::Client cli("127.0.0.1", TestHttpServer::unused_port());
    // Bounds the wait to 2 seconds where a connection attempt is not refused at once.
    cli.set_connection_timeout(2);
    EXPECT_FALSE(cli.Get("/"));
}

}  // namespace
}  // namespace ombrivo::testing
