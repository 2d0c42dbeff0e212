/*
 * Decides whether the update feed offers a newer release that can run on this system. check()
 * rate-limits fetches under the mutex, fetches the feed over HTTP outside it, decodes the JSON
 * into a Release with decodeRelease(), then keeps it only if systemAtLeast() accepts the running C
 * library and isNewer() beats the current version. Both comparisons use the helpers below, which
 * split versions at dots into integers and compare them piece by piece.
 */
#include "Quendel/Core/Update/Updater.hpp"

#include "Quendel/Core/Update/UpdateError.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <vector>

#include <gnu/libc-version.h>

#ifndef QUENDEL_UPDATE_FEED
// Without a configured feed, the default address is empty.
#define QUENDEL_UPDATE_FEED ""
#endif

namespace quendel {

namespace {

// 21600 seconds, that is 6 hours between unforced checks.
constexpr std::chrono::seconds checkInterval{21600};

// A piece as a signed decimal integer; 0 when it is not one or does not fit.
std::int64_t pieceValue(std::string_view piece) {
    // from_chars rejects a leading '+', so one is removed by hand; a second '+' yields 0. A
    // leading '-' is parsed, so "-3" gives -3.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty() || piece.front() == '+') return 0;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) return 0;
    return value;
}

std::vector<std::int64_t> versionNumbers(std::string_view version) {
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    // Uses <= so the piece after the last dot is read; empty pieces are skipped, so "1..2" gives
    // {1, 2} and "" gives nothing.
    while (start <= version.size()) {
        std::size_t end = version.find('.', start);
        if (end == std::string_view::npos) end = version.size();
        if (end > start) numbers.push_back(pieceValue(version.substr(start, end - start)));
        start = end + 1;
    }
    return numbers;
}

// scheme "://" authority, with nothing that is blank or a control character anywhere.
bool isAbsoluteWebAddress(std::string_view url) {
    // Any space, control character or DEL makes the address invalid before its parts are examined.
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; })) {
        return false;
    }
    const auto separator = url.find("://");
    if (separator == std::string_view::npos) return false;
    std::string scheme(url.substr(0, separator));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "https" && scheme != "http") return false;
    const std::string_view rest = url.substr(separator + 3);
    const auto authorityEnd = rest.find_first_of("/?#");
    return authorityEnd != 0 && !rest.empty();
}

// Returns the value only when the key exists and holds a string, so callers can call
// get<std::string>() without a type error.
const nlohmann::json& requiredText(const nlohmann::json& document, const char* key) {
    const auto found = document.find(key);
    if (found == document.end()) throw Updater::DecodingError(std::string("the key \"") + key + "\" is missing");
    if (!found->is_string()) throw Updater::DecodingError(std::string("\"") + key + "\" is not a text");
    return *found;
}

}  // namespace

Updater::DecodingError::DecodingError(const std::string& detail)
    : LocalizedError("The update feed could not be read: " + detail) {}

std::string Updater::feed() { return QUENDEL_UPDATE_FEED; }

Updater::Updater(Configuration configuration) : configuration_(std::move(configuration)) {
    if (!configuration_.clock) configuration_.clock = platform::Clock::system();
}

std::optional<Release> Updater::check(const std::string& currentVersion, bool force) {
    {
        std::lock_guard lock(mutex_);
        const auto now = configuration_.clock->now();
        // An unforced call within 6 hours of the last recorded check returns nothing without
        // touching the network.
        if (!force && lastCheck_ && now - *lastCheck_ < checkInterval) return std::nullopt;
        // Set before the request: a failed fetch counts as a check too.
        lastCheck_ = now;
    }
    platform::net::HttpRequest request(configuration_.feed);
    request.connectTimeout = configuration_.timeout;
    request.idleTimeout = configuration_.timeout;
    const auto result = configuration_.http.data(request);
    // The transport's own errors propagate from data(); only a reply whose status is not 200 is
    // turned into feedUnavailable here.
    if (result.response.statusCode != 200) throw UpdateError::feedUnavailable();

    const Release release =
        decodeRelease(std::string_view(reinterpret_cast<const char*>(result.body.data()), result.body.size()));
    // A release that needs a newer C library is treated as no release at all, whatever its
    // version.
    if (release.minimumSystem && !systemAtLeast(*release.minimumSystem)) return std::nullopt;
    if (isNewer(release.version, currentVersion)) return release;
    return std::nullopt;
}

std::optional<platform::Clock::Instant> Updater::lastCheck() const {
    std::lock_guard lock(mutex_);
    return lastCheck_;
}

bool Updater::isNewer(std::string_view version, std::string_view than) {
    const auto first = versionNumbers(version);
    const auto second = versionNumbers(than);
    // Missing pieces count as 0, so "1.2" and "1.2.0" are equal and not newer, while "1.10" beats
    // "1.9" because 10 > 9.
    for (std::size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
        const std::int64_t a = i < first.size() ? first[i] : 0;
        const std::int64_t b = i < second.size() ? second[i] : 0;
        if (a != b) return a > b;
    }
    return false;
}

Release Updater::decodeRelease(std::string_view document) {
    // Parsing without exceptions marks invalid JSON as discarded, and that becomes a
    // DecodingError.
    const auto json = nlohmann::json::parse(document, nullptr, false);
    if (json.is_discarded()) throw DecodingError("the document is not JSON");
    if (!json.is_object()) throw DecodingError("the document is not an object");
    Release release;
    release.version = requiredText(json, "version").get<std::string>();
    release.url = requiredText(json, "url").get<std::string>();
    if (!isAbsoluteWebAddress(release.url)) throw DecodingError("\"url\" is not an absolute web address");
    release.sha256 = requiredText(json, "sha256").get<std::string>();
    // A null minimumSystemVersion is treated like a missing one.
    if (const auto minimum = json.find("minimumSystemVersion"); minimum != json.end() && !minimum->is_null()) {
        if (!minimum->is_string()) throw DecodingError("\"minimumSystemVersion\" is not a text");
        release.minimumSystem = minimum->get<std::string>();
    }
    return release;
}

bool Updater::systemAtLeast(std::string_view version) {
    const auto wanted = versionNumbers(version);
    const auto running = versionNumbers(gnu_get_libc_version());
    // Compares only major, minor and patch; with C library "2.35" and wanted "2.31", 35 > 31 gives
    // true, and equal versions also give true.
    for (std::size_t i = 0; i < 3; ++i) {
        const std::int64_t a = i < running.size() ? running[i] : 0;
        const std::int64_t b = i < wanted.size() ? wanted[i] : 0;
        if (a != b) return a > b;
    }
    return true;
}

}  // namespace quendel
