#pragma once

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::net {

struct HttpHeader {
    std::string name;
    std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

// The first value of a header, names compared without regard to letter case.
std::optional<std::string> headerValue(const HttpHeaders& headers, std::string_view name);

// Cancels a transfer that gains fewer than minBytes in any window of windowSeconds (checked at the end of
// each window, the first one starting when the request starts). creditBytes count as received before the
// first window (a resumed transfer's bytes already on disk).
struct StallWatchdog {
    std::int64_t minBytes = 0;
    double windowSeconds = 0;
    std::int64_t creditBytes = 0;
};

enum class RedirectPolicy {
    follow,  // follow up to maxRedirects; the final response is reported
    none,    // report a 3xx response itself, with its headers
};

struct HttpRequest {
    std::string url;
    std::string method = "GET";  // "GET" or "HEAD"
    HttpHeaders headers;
    double connectTimeout = 60;  // seconds to set up the connection
    double idleTimeout = 60;     // seconds without any byte of the response before timedOut
    std::optional<StallWatchdog> stall;
    RedirectPolicy redirects = RedirectPolicy::follow;
    int maxRedirects = 16;

    HttpRequest() = default;
    explicit HttpRequest(std::string url) : url(std::move(url)) {}

    // Replaces any header of that name.
    HttpRequest& setHeader(std::string_view name, std::string value);
    // "Authorization: Bearer <token>". Not sent along when a redirect leads to another host.
    HttpRequest& setBearerToken(std::string_view token);
    // "Range: bytes=<from>-" or "bytes=<from>-<to>".
    HttpRequest& setRange(std::int64_t from, std::optional<std::int64_t> to = std::nullopt);
};

struct HttpResponse {
    int statusCode = 0;
    HttpHeaders headers;                  // of the final response, in arrival order
    std::string url;                      // the final URL, after followed redirects
    std::int64_t expectedContentLength = -1;  // from Content-Length; -1 when unknown

    std::optional<std::string> header(std::string_view name) const { return headerValue(headers, name); }
    bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
};

// A transfer that failed before a complete response arrived.
class HttpError : public LocalizedError {
public:
    enum class Kind {
        badURL,            // the address cannot be used
        cannotConnect,     // name resolution or connection failed (including the connect time-out)
        timedOut,          // no byte arrived within the idle time-out
        stalled,           // the stall watchdog saw too little progress
        connectionLost,    // the connection ended in the middle of the response
        tooManyRedirects,
        transport,         // any other network failure
    };

    HttpError(Kind kind, std::string url, std::string detail);
    // With the URL-loading error code (platform::urlError) that names the failure more precisely than the kind.
    HttpError(Kind kind, std::string url, std::string detail, long urlErrorCode);
    Kind kind() const { return kind_; }
    const std::string& url() const { return url_; }
    // The URL-loading error code of the failure (platform::urlError: timed out, cannot find host, ...).
    long urlErrorCode() const { return urlErrorCode_; }

private:
    Kind kind_;
    std::string url_;
    long urlErrorCode_;
};

// Receives one response. Any callback may throw: the transfer stops and send() rethrows that exception.
struct BodyHandler {
    // The final response's status and headers, before its first body byte (for a bodiless response, when the
    // transfer ends). Returning false stops the transfer; send() then returns the response without error.
    std::function<bool(const HttpResponse&)> onResponse;
    std::function<void(std::span<const std::uint8_t>)> onData;
    // Body bytes received so far and the expected body length (-1 when unknown).
    std::function<void(std::int64_t received, std::int64_t expected)> onProgress;
};

// Proxies used instead of the environment's: per scheme of the requested URL ("http://host:port");
// an absent entry means no proxy for that scheme.
struct ProxySettings {
    std::optional<std::string> http;
    std::optional<std::string> https;
};

// An HTTP(S) client. Calls block the calling thread and may run on several threads at once; connections,
// name lookups and TLS sessions are shared between the calls of one client. A triggered stop token ends
// the transfer at once with platform::CancellationError.
class HttpClient {
public:
    struct Configuration {
        // None: the environment's proxies (http_proxy, https_proxy, no_proxy and their upper-case forms).
        std::optional<ProxySettings> proxies;
        std::string userAgent = "Quendel";
        // Times the idle time-out and the stall watchdog (tests pass a FakeClock).
        std::shared_ptr<Clock> clock;
    };

    HttpClient();
    explicit HttpClient(Configuration configuration);

    // The process-wide client with the default configuration.
    static const HttpClient& shared();

    // Streams the response through the handler and returns it. Throws HttpError, CancellationError or what a
    // callback threw. Any status is returned, not thrown.
    HttpResponse send(const HttpRequest& request, const BodyHandler& handler, std::stop_token stop = {}) const;

    // The whole body in memory.
    struct DataResult {
        HttpResponse response;
        std::vector<std::uint8_t> body;
    };
    DataResult data(const HttpRequest& request, std::stop_token stop = {}) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform::net
