#pragma once

#include "Quendel/Core/App/UpdateState.hpp"

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"
#include "Platform/Net/HttpClient.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quendel {

// Asks the maker's update feed, at most every 6 hours unless forced, whether a newer release runs here. One
// check at a time changes the time of the last check; the network wait runs outside that lock, so a second
// check may start meanwhile (and, unforced, finds the check already counted).
class Updater {
public:
    // The feed document is not a JSON object with text "version", "url" (an absolute http(s) address) and
    // "sha256", and an optional text or null "minimumSystemVersion".
    class DecodingError : public platform::LocalizedError {
    public:
        explicit DecodingError(const std::string& detail);
    };

    struct Configuration {
        std::string feed = Updater::feed();
        std::shared_ptr<platform::Clock> clock = platform::Clock::system();
        platform::net::HttpClient http = platform::net::HttpClient::shared();
        double timeout = 15;  // seconds to connect, and without a byte of the answer
    };

    // The feed address this build was configured with ("" when it has none).
    static std::string feed();

    Updater() : Updater(Configuration{}) {}
    explicit Updater(Configuration configuration);

    // Blocking, any thread: the newer release that runs on this system, or nothing. Throws the transport's
    // platform::net::HttpError, UpdateError::feedUnavailable for an answer other than 200, DecodingError.
    std::optional<Release> check(const std::string& currentVersion, bool force);

    // When the last fetch of the feed began; nothing before the first.
    std::optional<platform::Clock::Instant> lastCheck() const;

    // Whether the first dot-separated version is greater (missing and unreadable pieces count as 0).
    static bool isNewer(std::string_view version, std::string_view than);
    static Release decodeRelease(std::string_view document);
    // Whether the running C library is at least this version (major, minor, patch).
    static bool systemAtLeast(std::string_view version);

private:
    Configuration configuration_;
    mutable std::mutex mutex_;
    std::optional<platform::Clock::Instant> lastCheck_;
};

}  // namespace quendel
