/*
 * Holds the hub client's process-wide state and the readers of hub responses. The shared HTTP
 * session and its configuration are each built once, lazily, in function-local statics, and the
 * proxies come only from the registry. sessionFor and clockFor fall back to the shared session and
 * the system clock when no configuration is passed. The offline switch is a single atomic flag
 * that any thread may read or set. makeRequest gives each request one timeout for both connecting
 * and idling, plus a bearer token looked up again on every call; the other functions parse the
 * Link and Retry-After headers and reject bodies that begin with markup.
 */
#include "Dorive/Shared/Download/HFClient.hpp"

#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/Shared/ModelRegistry.hpp"
#include "Platform/Net/TokenLookup.hpp"
#include "Platform/Net/URL.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <ctime>

namespace dorive {

namespace {

// Read and written only with atomic load and store, so a switch made on one thread is seen by hub
// operations on others without a lock.
std::atomic<bool> offline{false};

HFClient::SessionConfiguration makeSharedConfiguration() {
    HFClient::SessionConfiguration configuration;
    // Only the registry's proxies apply: other proxy variables of the environment are not consulted.
    platform::net::ProxySettings proxies;
    if (const auto dictionary = ModelRegistry::configureProxySettings()) {
        if (dictionary->http) proxies.http = "http://" + dictionary->http->host + ":" + std::to_string(dictionary->http->port);
        if (dictionary->https) {
            proxies.https = "http://" + dictionary->https->host + ":" + std::to_string(dictionary->https->port);
        }
    }
    // When the registry returns nothing, the settings stay default-constructed.
    configuration.proxies = proxies;
    return configuration;
}

std::string lowercasedASCII(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter keeps bytes above 0x7F from reaching std::tolower as negative
    // values, which it does not accept.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Only spaces and tabs are removed. The result views the argument's storage, so that storage must
// outlive it.
std::string_view trimmedBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Every leading and trailing quote goes, not just one matching pair: "\"\"next\"" becomes next.
std::string_view trimmedQuotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

std::string_view head(std::span<const std::uint8_t> bytes) {
    // Views at most the first 512 bytes without copying, so the markup checks only ever look at
    // the start of a body.
    return {reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 512)};
}

// "EEE, dd MMM yyyy HH:mm:ss zzz" in English, in GMT.
std::optional<platform::Clock::Date> parseHTTPDate(std::string_view text) {
    static constexpr std::array<std::string_view, 7> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Parses exactly `length` characters at `at`, and from_chars must consume all of them, so " 7"
    // or "7a" in a two-digit field fails.
    const auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
        if (at + length > text.size()) return std::nullopt;
        int value = 0;
        const auto* begin = text.data() + at;
        const auto [end, error] = std::from_chars(begin, begin + length, value);
        if (error != std::errc() || end != begin + length) return std::nullopt;
        return value;
    };
    // "Wed, 21 Oct 2015 07:28:00 GMT"
    if (text.size() < 29 || text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
        text[19] != ':' || text[22] != ':' || text[25] != ' ')
        return std::nullopt;
    // The weekday name is only checked against the list, never against the computed date.
    if (std::find(days.begin(), days.end(), text.substr(0, 3)) == days.end()) return std::nullopt;
    const auto month = std::find(months.begin(), months.end(), text.substr(8, 3));
    if (month == months.end()) return std::nullopt;
    // Everything from offset 26 on must be exactly "GMT" or "UTC", which means the whole string is
    // 29 characters long.
    const auto zone = text.substr(26);
    if (zone != "GMT" && zone != "UTC") return std::nullopt;
    const auto day = number(5, 2), year = number(12, 4), hour = number(17, 2), minute = number(20, 2),
               second = number(23, 2);
    // A second of 60 is accepted, and timegm rolls it into the next minute, just as it rolls 31
    // Apr into 1 May.
    if (!day || !year || !hour || !minute || !second || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
        *second > 60)
        return std::nullopt;
    std::tm parts{};
    parts.tm_year = *year - 1900;
    parts.tm_mon = static_cast<int>(month - months.begin());
    parts.tm_mday = *day;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    parts.tm_sec = *second;
    // timegm reads the fields as UTC, whereas mktime would apply the local time zone.
    const std::time_t seconds = timegm(&parts);
    if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
    // The clock counts nanoseconds in 64 bits: a date before 1677 or after 2262 is none it can hold.
    constexpr std::int64_t clockSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
    // clockSeconds is 9,223,372,036, about 292 years on either side of 1970.
    if (seconds >= clockSeconds || seconds <= -clockSeconds) return std::nullopt;
    return std::chrono::system_clock::from_time_t(seconds);
}

}  // namespace

HFClient::Session HFClient::session() {
    // A function-local static is initialised once even under concurrent first calls. Every caller
    // gets a copy of the same pointer, built from the configuration as it was read on first use.
    static const Session shared = std::make_shared<const platform::net::HttpClient>(sessionConfiguration());
    return shared;
}

const HFClient::SessionConfiguration& HFClient::sessionConfiguration() {
    static const SessionConfiguration configuration = makeSharedConfiguration();
    return configuration;
}

// Each call with a configuration builds a new client and caches none, so two calls with equal
// configurations yield two clients.
HFClient::Session HFClient::sessionFor(const std::optional<SessionConfiguration>& configuration) {
    if (!configuration) return session();
    return std::make_shared<const platform::net::HttpClient>(*configuration);
}

std::shared_ptr<platform::Clock> HFClient::clockFor(const std::optional<SessionConfiguration>& configuration) {
    // Without a configuration the system clock is used; the shared configuration's clock is not
    // consulted.
    if (configuration && configuration->clock) return configuration->clock;
    return platform::Clock::system();
}

bool HFClient::offlineMode() {
    return offline.load();
}

void HFClient::setOfflineMode(bool value) {
    offline.store(value);
}

std::optional<std::string> HFClient::huggingFaceToken() {
    return platform::net::TokenLookup()
        .variable("HF_TOKEN")
        .variable("HUGGING_FACE_HUB_TOKEN")
        .variable("HUGGINGFACEHUB_API_TOKEN")
        .find(true);
}

void HFClient::authorize(platform::net::HttpRequest& request) {
    // An engaged but empty token is still set.
    if (const auto token = huggingFaceToken()) request.setBearerToken(*token);
}

// The same value bounds both connecting and the idle time between received bytes.
platform::net::HttpRequest HFClient::makeRequest(const std::string& url, double timeout) {
    platform::net::HttpRequest request(url);
    request.idleTimeout = timeout;
    request.connectTimeout = timeout;
    authorize(request);
    return request;
}

std::optional<std::string> HFClient::nextPageURL(const platform::net::HttpResponse& response) {
    const auto header = response.header("Link");
    if (!header) return std::nullopt;
    std::string_view remaining = *header;
    while (!remaining.empty()) {
        const auto open = remaining.find('<');
        if (open == std::string_view::npos) return std::nullopt;
        const auto close = remaining.find('>', open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view target = remaining.substr(open + 1, close - open - 1);
        const std::string_view afterTarget = remaining.substr(close + 1);
        // The search for a comma starts only after '>', so commas inside the URL do not split
        // entries.
        const auto comma = afterTarget.find(',');
        // Lower-casing lets "REL=Next" match. The parameters run up to the next comma, or to the
        // end of the header.
        const std::string parameters = lowercasedASCII(afterTarget.substr(0, comma));
        if (const auto rel = parameters.find("rel="); rel != std::string::npos) {
            std::string_view value = std::string_view(parameters).substr(rel + 4);
            // Cutting at ';' drops any parameters that follow rel.
            value = value.substr(0, value.find(';'));
            value = trimmedQuotes(trimmedBlanks(value));
            // rel may list several space-separated types; any one equal to next selects this
            // entry.
            while (!value.empty()) {
                const auto space = value.find(' ');
                if (value.substr(0, space) == "next") {
                    // An unparseable next target ends the search with nothing instead of moving on
                    // to later entries.
                    if (!platform::net::parseURL(target)) return std::nullopt;
                    return std::string(target);
                }
                if (space == std::string_view::npos) break;
                value.remove_prefix(space + 1);
            }
        }
        // Without another comma the remaining text is empty, and the loop ends.
        remaining = comma == std::string_view::npos ? std::string_view() : afterTarget.substr(comma + 1);
    }
    return std::nullopt;
}

bool HFClient::looksLikeHTML(std::span<const std::uint8_t> bytes) {
    // sanitizeUtf8 runs first, so invalid bytes cannot stop the trimming and lower-casing.
    const std::string text = lowercasedASCII(platform::text::trimmed(platform::text::sanitizeUtf8(head(bytes))));
    return text.starts_with("<!doctype html") || text.starts_with("<html") || text.starts_with("<?xml");
}

// If the 512-byte head is valid UTF-8, any leading "<" counts as markup, and the error quotes up
// to 100 grapheme clusters. Otherwise (including a multibyte character cut at byte 512), only
// looksLikeHTML decides, and the snippet is empty.
void HFClient::validateJSONResponse(std::span<const std::uint8_t> bytes, const std::string& path) {
    const std::string_view first = head(bytes);
    if (platform::text::isValidUtf8(first)) {
        const std::string text = platform::text::trimmed(first);
        if (text.starts_with("<")) {
            std::string snippet;
            std::size_t count = 0;
            for (const auto& cluster : platform::text::graphemeClusters(text)) {
                // The loop breaks on the 101st cluster, so exactly 100 are kept. Counting clusters
                // keeps characters whole.
                if (count++ == 100) break;
                snippet += cluster;
            }
            throw DownloadError::htmlErrorResponse(path, snippet);
        }
        // Text that does not begin with "<" passes; whether it is valid JSON is not checked here.
        return;
    }
    if (looksLikeHTML(bytes)) throw DownloadError::htmlErrorResponse(path, "");
}

std::optional<double> HFClient::retryAfter(const platform::net::HttpResponse& response, platform::Clock::Date now) {
    const auto header = response.header("Retry-After");
    if (!header || header->empty()) return std::nullopt;
    std::string_view text = *header;
    // One leading '+' is dropped because from_chars does not accept it: "+5" gives 5.0. A lone "+"
    // leaves digits empty and falls through to the date parse.
    std::string_view digits = text.front() == '+' ? text.substr(1) : text;
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size()) {
        // std::max(NaN, 0.0) would return NaN, so NaN is mapped to 0 explicitly; "-5" becomes 0,
        // while "inf" stays infinite.
        if (std::isnan(value)) return 0.0;
        return std::max(value, 0.0);
    }
    // The date is parsed from the original text, so a '+'-prefixed date fails.
    if (const auto date = parseHTTPDate(text)) {
        // A date already past clamps to 0. With now at 07:28:00 and a date of 07:28:30, the result
        // is 30.0.
        return std::max(std::chrono::duration<double>(*date - now).count(), 0.0);
    }
    return std::nullopt;
}

}  // namespace dorive
