#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "Tests/Support/ListeningPort.h"
#include "Tests/Support/MisbehavingServer.h"
#include "Tests/Support/NginxServer.h"
#include "Tests/Unit/WebLoading/WebFixture.h"

namespace utilia {
namespace {

using test::ListeningPort;
using test::MisbehavingServer;
using test::NginxServer;
using test::Outcome;

// Certificates, and what of a load may reach whom.
class WebSecurity : public test::WebTest {
protected:
    static void trust(const NginxServer& server) {
        setenv("SSL_CERT_FILE", server.certificate().c_str(), 1);
    }
    static std::string redirect(const std::string& path, const std::string& target) {
        return "location = " + path + " { return 302 " + target + "; }";
    }
    static std::string header(const NginxServer& server, std::size_t request, const char* name) {
        const auto requests = server.waitForRequests(request + 1);
        if (requests.size() <= request) return "no request";
        const auto found = requests[request].headers.find(name);
        return found == requests[request].headers.end() ? "" : found->second;
    }
};

TEST_F(WebSecurity, ACertificateFromNobodyWhoIsTrustedIsRefused) {
    const NginxServer server("location / { return 200 secret; }");
    expectError(URLErrorCode::ServerCertificateHasUnknownRoot, server.secureURL("/"));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(WebSecurity, ACertificateOfAnotherHostIsRefused) {
    const NginxServer server("location / { return 200 secret; }");
    trust(server);
    EXPECT_EQ(load(server.secureURL("/")).text(), "secret");
    expectError(URLErrorCode::ServerCertificateUntrusted, server.secureURL("/", "127.0.0.1"));
}

TEST_F(WebSecurity, ACertificateForAnAddressIsTaken) {
    const NginxServer server("location / { return 200 secret; }",
                             {.certificateNames = {"127.0.0.1", "::1"}});
    trust(server);
    EXPECT_EQ(load(server.secureURL("/", "127.0.0.1")).text(), "secret");
    EXPECT_EQ(load(server.secureURL("/", "[::1]")).text(), "secret");
}

TEST_F(WebSecurity, ACertificateThatIsOverIsRefused) {
    const NginxServer server("location / { return 200 secret; }", {.isCertificateExpired = true});
    trust(server);
    expectError(URLErrorCode::ServerCertificateHasBadDate, server.secureURL("/"));
}

TEST_F(WebSecurity, WhatIsNotTLSIsNoSecureConnection) {
    const NginxServer server;
    const std::string url = "https://localhost:" + std::to_string(server.port()) + "/";
    expectError(URLErrorCode::SecureConnectionFailed, url);
    MisbehavingServer silent([](auto& connection) { connection.send("nonsense\r\n"); });
    expectError(URLErrorCode::SecureConnectionFailed, silent.url("/", "https"));
}

TEST_F(WebSecurity, NobodyAtTheHostIsNotAMatterOfSecurity) {
    const ListeningPort nobody(false);
    expectError(URLErrorCode::CannotConnectToHost, nobody.url("/", "https"));
}

// Passes on to nginx what a client says, and back in small pieces with pauses.
MisbehavingServer::Handler slowRelayTo(std::uint16_t port) {
    return [port](MisbehavingServer::Connection& connection) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const platform::UniqueFd server(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (connect(server.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        for (;;) {
            std::array<pollfd, 2> ends{
                {{server.get(), POLLIN, 0}, {connection.descriptor(), POLLIN, 0}}};
            std::array<char, 2048> bytes;
            if (poll(ends.data(), ends.size(), -1) < 0) return;
            if (ends[0].revents) {
                const ssize_t size = recv(server.get(), bytes.data(), 60, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                if (size <= 0 || !connection.send({bytes.data(), static_cast<std::size_t>(size)})) {
                    return;
                }
            } else {
                const ssize_t size = recv(connection.descriptor(), bytes.data(), bytes.size(), 0);
                if (size <= 0 || send(server.get(), bytes.data(), static_cast<std::size_t>(size),
                                      MSG_NOSIGNAL) != size) {
                    return;
                }
            }
        }
    };
}

TEST_F(WebSecurity, AHandshakeThatIsSlowAndSteadyIsNotCut) {
    const NginxServer server("location / { return 200 secret; }",
                             {.certificateNames = {"127.0.0.1"}});
    trust(server);
    MisbehavingServer relay(slowRelayTo(server.securePort()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(load(relay.url("/", "https"), std::chrono::seconds(4)).text(), "secret");
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(WebSecurity, CookiesAreNotKept) {
    const NginxServer server("location / { add_header Set-Cookie 'a=b; Path=/'; return 200 x; }" +
                                 redirect("/to", "/next"),
                             {.headers = {"Cookie"}});
    WebDataLoader loader(std::chrono::seconds(10));
    for (const char* path : {"/", "/", "/to"}) {
        Outcome outcome;
        begin(loader, server.url(path), outcome);
        ASSERT_TRUE(waitUntil([&] { return outcome.successes > 0; }));
    }
    const auto requests = server.waitForRequests(4);
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& request : requests) EXPECT_TRUE(request.headers.empty());
}

TEST_F(WebSecurity, NothingIsTakenFromACache) {
    const NginxServer server("location / { add_header Cache-Control 'max-age=3600'; "
                             "add_header ETag '\"1\"'; return 200 x; }",
                             {.headers = {"If-None-Match", "If-Modified-Since"}});
    load(server.url("/"));
    load(server.url("/"));
    const auto requests = server.waitForRequests(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].headers.empty());
}

TEST_F(WebSecurity, ANameAndAPasswordGoToTheirHostOnly) {
    const NginxServer other("location / { return 200 other; }",
                            {.headers = {"Authorization", "Referer"}});
    const NginxServer server(redirect("/away", other.url("/")) + redirect("/inside", "/here") +
                                 "location /here { return 200 here; }",
                             {.headers = {"Authorization"}});
    const std::string address = "http://me:w%40rd@127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(load(address + "/inside").text(), "here");
    EXPECT_EQ(header(server, 0, "Authorization"), "Basic bWU6d0ByZA==");
    EXPECT_EQ(header(server, 1, "Authorization"), "Basic bWU6d0ByZA==");
    EXPECT_EQ(load(address + "/away").text(), "other");
    EXPECT_EQ(header(other, 0, "Authorization"), "");
    EXPECT_EQ(header(other, 0, "Referer"), "");
    // Nor are they known when the next load comes.
    EXPECT_EQ(load(server.url("/here")).text(), "here");
    EXPECT_EQ(header(server, 3, "Authorization"), "");
}

TEST_F(WebSecurity, ANameAndAPasswordDoNotChangeTheScheme) {
    const NginxServer server("location = /to { return 302 https://localhost:$arg_port/here; }"
                             "location /here { return 200 here; }",
                             {.headers = {"Authorization"}});
    trust(server);
    const std::string url = "http://me:word@localhost:" + std::to_string(server.port()) +
                            "/to?port=" + std::to_string(server.securePort());
    EXPECT_EQ(load(url).text(), "here");
    EXPECT_EQ(header(server, 0, "Authorization"), "Basic bWU6d29yZA==");
    EXPECT_EQ(header(server, 1, "Authorization"), "");
}

TEST_F(WebSecurity, ANameAndAPasswordOfARedirectGoToNobody) {
    const NginxServer other("location / { return 200 other; }", {.headers = {"Authorization"}});
    const NginxServer server(
        redirect("/", "http://you:word@127.0.0.1:" + std::to_string(other.port()) + "/"));
    EXPECT_EQ(load(server.url("/")).text(), "other");
    EXPECT_EQ(header(other, 0, "Authorization"), "");
}

TEST_F(WebSecurity, RedirectsAreFollowed) {
    const NginxServer server(
        "location = /301 { return 301 /302; } location = /302 { return 302 303; }"
        "location = /303 { return 303 /307; } location = /307 { return 307 /308; }"
        "location = /308 { return 308 /end?a=b; }"
        "location = /end { return 200 $args; }");
    EXPECT_EQ(load(server.url("/301")).text(), "a=b");
    const auto requests = server.waitForRequests(6);
    ASSERT_EQ(requests.size(), 6u);
    for (const auto& request : requests) EXPECT_EQ(request.method, "GET");
}

TEST_F(WebSecurity, SixteenRedirectsAreFollowedAndNoMore) {
    const NginxServer server(
        "location ~ ^/(x+)x$ { return 302 /$1; } location = /x { return 200 end; }"
        "location = /round { return 302 /round; }");
    EXPECT_EQ(load(server.url("/" + std::string(17, 'x'))).text(), "end");
    expectError(URLErrorCode::HTTPTooManyRedirects, server.url("/" + std::string(18, 'x')));
    expectError(URLErrorCode::HTTPTooManyRedirects, server.url("/round"));
}

TEST_F(WebSecurity, RedirectsLeadToTheWebOnly) {
    for (const char* target : {"file:///etc/hostname", "FILE:///etc/hostname", "ftp://127.0.0.1/x",
                               "gopher://127.0.0.1/x", "data:,x", "dict://127.0.0.1/x"}) {
        const NginxServer server(redirect("/", target));
        expectError(URLErrorCode::UnsupportedURL, server.url("/"));
    }
}

TEST_F(WebSecurity, ARedirectToNowhereIsTheAnswer) {
    const NginxServer server("location / { return 302; }");
    expectError(URLErrorCode::ZeroByteResource, server.url("/"));
    EXPECT_EQ(log_.count("HTTP status code: 302"), 1u);
}

TEST_F(WebSecurity, FilesAreLoadedAndAreNotOfHTTP) {
    const test::TemporaryFolder folder;
    std::ofstream(folder.path() / "a file") << "content";
    const std::string url = "file://" + folder.path().string() + "/a%20file";
    expectError(URLErrorCode::ZeroByteResource, url);
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"Error loading web resource at " + url +
                                                     ". HTTP status code: 0"});
    expectError(URLErrorCode::FileDoesNotExist, "file://" + folder.path().string() + "/none");
    expectError(URLErrorCode::FileDoesNotExist, url + "/none");
    expectError(URLErrorCode::FileIsDirectory, "file://" + folder.path().string());
    // Neither is a device read without an end.
    expectError(URLErrorCode::NoPermissionsToReadFile, "file:///dev/zero");
    std::filesystem::resize_file(folder.path() / "a file", (std::size_t{64} << 20) + 1);
    expectError(URLErrorCode::DataLengthExceedsMaximum, url);
}

TEST_F(WebSecurity, AFileIsLoadedByASession) {
    const test::TemporaryFolder folder;
    std::ofstream(folder.path() / "file") << "content";
    const platform::URLSession session{platform::URLSessionConfiguration{}};
    std::atomic<int> calls = 0;
    platform::URLSessionResult result;
    session
        .dataTaskWithURL("file://" + folder.path().string() + "/file",
                         [&](const auto&, platform::URLSessionResult given) {
                             result = std::move(given);
                             ++calls;
                             platform::MainQueue::async([] {});
                         })
        ->resume();
    ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
    EXPECT_EQ(result.statusCode, 0);
    EXPECT_EQ(result.data, (Data{'c', 'o', 'n', 't', 'e', 'n', 't'}));
}

}  // namespace
}  // namespace utilia
