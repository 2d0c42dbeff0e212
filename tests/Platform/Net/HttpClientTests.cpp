/*
 * Exercises HttpClient against a local HttpTestServer that records every request it receives. The
 * tests cover plain GET and HEAD answers, redirects and the dropping of the bearer token when the
 * host name changes, and cancellation through a stop token. They also cover idle time-outs and the
 * stall watchdog driven by an injected FakeClock, the classification of transport failures,
 * callbacks that throw or refuse, and explicit proxy settings. Failures surface as HttpError with
 * a kind, while any HTTP status comes back as an ordinary response.
 */
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Net/HttpClient.hpp"

#include "support/HttpTestServer.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stop_token>

namespace {

using platform::net::BodyHandler;
using platform::net::HttpClient;
using platform::net::HttpError;
using platform::net::HttpRequest;
using platform::net::RedirectPolicy;
using testsupport::HttpResponse;
using testsupport::HttpTestServer;

// Turns a body into a string so it can be compared with literals.
std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A port nobody listens on: bound once by us, then released.
int unusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0, so the kernel picks a free port; getsockname reads that
    // port back, and closing the socket leaves nobody listening on it.
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // sin_port is held in network byte order, hence ntohs.
    return ntohs(address.sin_port);
}

// Runs the request expecting an HttpError and returns its kind; when the request succeeds, a
// failure is recorded and transport is returned so the function still yields a value.
HttpError::Kind failureKind(const HttpClient& client, const HttpRequest& request) {
    try {
        client.data(request);
    } catch (const HttpError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no HttpError for " << request.url;
    return HttpError::Kind::transport;
}

TEST(HttpClient, GetReturnsStatusHeadersAndBodyAndSendsRequestHeaders) {
    HttpTestServer server;
    server.on("GET", "/file", HttpResponse::text("hello").withHeader("X-Linked-Etag", "\"abc\""));
    server.on("GET", "/missing", HttpResponse::status(404, "nope"));

    HttpRequest request(server.url("/file"));
    // The setters chain on the same request; the server records both headers so they can be
    // checked below.
    request.setBearerToken("secret").setHeader("Accept-Encoding", "identity");
    const auto result = HttpClient::shared().data(request);
    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_EQ(text(result.body), "hello");
    // A mixed-case header is looked up in lowercase, so header names match regardless of case.
    EXPECT_EQ(result.response.header("x-linked-etag"), "\"abc\"");
    // The expected length matches the five-byte body.
    EXPECT_EQ(result.response.expectedContentLength, 5);
    EXPECT_EQ(result.response.url, server.url("/file"));

    const auto recorded = server.requests("GET", "/file");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].header("Authorization"), "Bearer secret");
    EXPECT_EQ(recorded[0].header("Accept-Encoding"), "identity");

    // A status is an answer, not an error.
    const auto missing = HttpClient::shared().data(HttpRequest(server.url("/missing")));
    EXPECT_EQ(missing.response.statusCode, 404);
    // A 404 is not a success, yet its body is still delivered.
    EXPECT_FALSE(missing.response.isSuccess());
    EXPECT_EQ(text(missing.body), "nope");
}

TEST(HttpClient, HeadReportsHeadersWithoutBody) {
    HttpTestServer server;
    server.on("GET", "/big", HttpResponse::bytes(std::string(1000, 'x')));
    HttpRequest request(server.url("/big"));
    // HEAD on a route registered for GET still reports the GET headers, Content-Length 1000, while
    // the client reads no body.
    request.method = "HEAD";
    const auto result = HttpClient::shared().data(request);
    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_EQ(result.response.expectedContentLength, 1000);
    EXPECT_EQ(result.response.header("Content-Length"), "1000");
    EXPECT_TRUE(result.body.empty());
}

TEST(HttpClient, RedirectsAreFollowedOrReportedAndTheTokenStaysWithItsHost) {
    HttpTestServer origin;
    HttpTestServer other;
    other.on("GET", "/target", HttpResponse::text("arrived"));
    // "localhost" is another host name than "127.0.0.1", so the token must not travel along.
    origin.on("GET", "/away", HttpResponse::redirect("http://localhost:" + std::to_string(other.port()) + "/target"));
    // A relative Location resolves against the origin server.
    origin.on("GET", "/near", HttpResponse::redirect("/final", 302));
    origin.on("GET", "/final", HttpResponse::text("here"));

    HttpRequest away(origin.url("/away"));
    away.setBearerToken("secret");
    const auto followed = HttpClient::shared().data(away);
    EXPECT_EQ(followed.response.statusCode, 200);
    EXPECT_EQ(text(followed.body), "arrived");
    // response.url is the final address after the redirect, not the one requested.
    EXPECT_EQ(followed.response.url, "http://localhost:" + std::to_string(other.port()) + "/target");
    const auto arrived = other.requests("GET", "/target");
    ASSERT_EQ(arrived.size(), 1u);
    // The token set on the origin request never reaches the other host.
    EXPECT_FALSE(arrived[0].header("Authorization").has_value());

    const auto near = HttpClient::shared().data(HttpRequest(origin.url("/near")));
    EXPECT_EQ(text(near.body), "here");

    HttpRequest reported(origin.url("/near"));
    // With RedirectPolicy::none the 302 is returned as it came, Location included, and /final is
    // not fetched again; the one request to /final counted here comes from the followed redirect
    // above.
    reported.redirects = RedirectPolicy::none;
    const auto kept = HttpClient::shared().data(reported);
    EXPECT_EQ(kept.response.statusCode, 302);
    EXPECT_EQ(kept.response.header("Location"), "/final");
    EXPECT_TRUE(origin.requests("GET", "/final").size() == 1u);

    // This route redirects to itself endlessly; maxRedirects of 3 turns the loop into
    // tooManyRedirects.
    origin.on("GET", "/loop", HttpResponse::redirect("/loop"));
    HttpRequest loop(origin.url("/loop"));
    loop.maxRedirects = 3;
    EXPECT_EQ(failureKind(HttpClient::shared(), loop), HttpError::Kind::tooManyRedirects);
}

TEST(HttpClient, CancellationEndsTheTransferAtOnce) {
    HttpTestServer server;
    // stallingAfter(100) sends 100 bytes and then holds, so the transfer cannot finish on its own;
    // the first progress report requests the stop.
    server.on("GET", "/slow", HttpResponse::bytes(std::string(4096, 'x')).stallingAfter(100));
    std::stop_source source;
    BodyHandler handler;
    handler.onProgress = [&](std::int64_t, std::int64_t) { source.request_stop(); };
    EXPECT_THROW(HttpClient::shared().send(HttpRequest(server.url("/slow")), handler, source.get_token()),
                 platform::CancellationError);

    // Already cancelled: no request at all.
    EXPECT_THROW(HttpClient::shared().data(HttpRequest(server.url("/slow")), source.get_token()),
                 platform::CancellationError);
    // Only the first send reached the server; the second call's token was already stopped, so it
    // threw before connecting.
    EXPECT_EQ(server.requests("GET", "/slow").size(), 1u);
}

TEST(HttpClient, IdleTimeOutAndStallWatchdogRunOnTheClientsClock) {
    HttpTestServer server;
    server.on("GET", "/stall", HttpResponse::bytes(std::string(4096, 'x')).stallingAfter(100));
    // FakeClock moves only when advanced, so the callbacks decide when time runs out instead of
    // real waiting.
    auto clock = std::make_shared<platform::FakeClock>();
    HttpClient::Configuration configuration;
    configuration.clock = clock;
    const HttpClient client(configuration);

    // No byte for the idle time: timed out.
    HttpRequest idle(server.url("/stall"));
    idle.idleTimeout = 30;
    BodyHandler advancing;
    // Each progress report moves the clock 31 seconds, past the 30-second idle limit, while the
    // server sends nothing more.
    advancing.onProgress = [&](std::int64_t, std::int64_t) { clock->advance(std::chrono::seconds(31)); };
    try {
        client.send(idle, advancing);
        ADD_FAILURE() << "no time-out";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::timedOut);
    }

    // 100 bytes in a window that wants 1000: stalled.
    HttpRequest slow(server.url("/stall"));
    // With idleTimeout set to 0, the error expected below is the watchdog's stalled kind rather
    // than timedOut.
    slow.idleTimeout = 0;
    slow.stall = platform::net::StallWatchdog{1000, 120, 0};
    BodyHandler windowing;
    // Advancing 120 seconds per report closes a window that has seen only the 100 bytes sent
    // before the stall.
    windowing.onProgress = [&](std::int64_t, std::int64_t) { clock->advance(std::chrono::seconds(120)); };
    try {
        client.send(slow, windowing);
        ADD_FAILURE() << "no stall";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::stalled);
    }

    // The same window with enough credit from an earlier attempt passes the first check; the next window
    // then gains nothing.
    slow.stall->creditBytes = 5000;
    int reports = 0;
    windowing.onProgress = [&](std::int64_t, std::int64_t) {
        ++reports;
        clock->advance(std::chrono::seconds(240));
    };
    EXPECT_THROW(client.send(slow, windowing), HttpError);
    EXPECT_GE(reports, 1);
}

TEST(HttpClient, TransportFailuresAreClassified) {
    // Nothing listens on the released port, so the connection is refused and classed as
    // cannotConnect, while an ftp scheme is classed as badURL.
    const int closedPort = unusedPort();
    EXPECT_EQ(failureKind(HttpClient::shared(), HttpRequest("http://127.0.0.1:" + std::to_string(closedPort) + "/")),
              HttpError::Kind::cannotConnect);
    EXPECT_EQ(failureKind(HttpClient::shared(), HttpRequest("ftp://127.0.0.1/file")), HttpError::Kind::badURL);

    HttpTestServer server;
    // droppingAfter(100) closes the connection mid-body, which must be reported as connectionLost
    // rather than returned as a short success.
    server.on("GET", "/drop", HttpResponse::bytes(std::string(4096, 'x')).droppingAfter(100));
    EXPECT_EQ(failureKind(HttpClient::shared(), HttpRequest(server.url("/drop"))), HttpError::Kind::connectionLost);
}

TEST(HttpClient, CallbackFailuresAndRefusalsStopTheTransfer) {
    HttpTestServer server;
    server.on("GET", "/file", HttpResponse::bytes(std::string(1000, 'x')));
    BodyHandler throwing;
    // An exception thrown from onData propagates out of send with its own type.
    throwing.onData = [](std::span<const std::uint8_t>) { throw std::runtime_error("disk full"); };
    EXPECT_THROW(HttpClient::shared().send(HttpRequest(server.url("/file")), throwing), std::runtime_error);

    BodyHandler refusing;
    bool sawData = false;
    // onResponse returns false for status 200, refusing the body: send still returns the response,
    // but onData is never called.
    refusing.onResponse = [](const platform::net::HttpResponse& response) { return response.statusCode != 200; };
    refusing.onData = [&](std::span<const std::uint8_t>) { sawData = true; };
    const auto response = HttpClient::shared().send(HttpRequest(server.url("/file")), refusing);
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_FALSE(sawData);
}

TEST(HttpClient, ExplicitProxiesReplaceTheEnvironment) {
    HttpTestServer proxy;  // answers 404 to the absolute-form request; that it arrived is the point
    HttpClient::Configuration configuration;
    // Only an http proxy is given, so https requests get no proxy.
    configuration.proxies = platform::net::ProxySettings{proxy.baseURL(), std::nullopt};
    const HttpClient client(configuration);
    const auto result = client.data(HttpRequest("http://models.invalid/file.bin"));
    EXPECT_EQ(result.response.statusCode, 404);
    ASSERT_EQ(proxy.requests().size(), 1u);
    // The Host header keeps the original host name and the request path carries the file name,
    // showing the request went to the proxy in absolute form.
    EXPECT_EQ(proxy.requests()[0].header("Host"), "models.invalid");
    EXPECT_NE(proxy.requests()[0].path.find("file.bin"), std::string::npos);

    // No proxy for https here: the name cannot be resolved directly.
    EXPECT_THROW(client.data(HttpRequest("https://models.invalid/file.bin")), HttpError);
    // The proxy's count is still one, so the https attempt never went through it.
    EXPECT_EQ(proxy.requests().size(), 1u);
}

}  // namespace
