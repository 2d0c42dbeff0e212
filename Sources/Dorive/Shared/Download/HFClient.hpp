#pragma once

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Net/HttpClient.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace dorive {

// The model hub client's shared state (the session, the offline switch, the access token) and the readers
// of hub responses.
class HFClient {
public:
    // What a session is made from: proxies, user agent and the clock that times idle requests, stall windows
    // and retry waits.
    using SessionConfiguration = platform::net::HttpClient::Configuration;
    using Session = std::shared_ptr<const platform::net::HttpClient>;

    // The shared session, made on first use with the proxies of the registry (and no others).
    static Session session();
    static const SessionConfiguration& sessionConfiguration();
    // A session of its own for a given configuration, else the shared one.
    static Session sessionFor(const std::optional<SessionConfiguration>& configuration);
    static std::shared_ptr<platform::Clock> clockFor(const std::optional<SessionConfiguration>& configuration);

    // While on, every hub operation throws DownloadError::networkDisabled before any request.
    static bool offlineMode();
    static void setOfflineMode(bool offline);

    // $HF_TOKEN, else $HUGGING_FACE_HUB_TOKEN, else $HUGGINGFACEHUB_API_TOKEN; the first present wins, even
    // when empty. Read anew each time.
    static std::optional<std::string> huggingFaceToken();
    // Sets "Authorization: Bearer <token>" when there is a token.
    static void authorize(platform::net::HttpRequest& request);
    // A GET with the hub's defaults: the time-out (idle, not total), the bearer token when there is one.
    static platform::net::HttpRequest makeRequest(const std::string& url, double timeout);

    // The target of the "Link" header entry whose rel holds "next".
    static std::optional<std::string> nextPageURL(const platform::net::HttpResponse& response);
    // True when the first 512 bytes, trimmed and lower-cased, begin with "<!doctype html", "<html" or "<?xml".
    static bool looksLikeHTML(std::span<const std::uint8_t> bytes);
    // Throws DownloadError::htmlErrorResponse for a body that begins with markup.
    static void validateJSONResponse(std::span<const std::uint8_t> bytes, const std::string& path);
    // The delay of the "Retry-After" header, in seconds (never negative): a number, or an HTTP date.
    static std::optional<double> retryAfter(const platform::net::HttpResponse& response,
                                            platform::Clock::Date now = std::chrono::system_clock::now());
};

}  // namespace dorive
