/*
 * Parses an absolute URL with libcurl's URL interface and copies the scheme, host, path and port
 * into a ParsedURL. URLHandle owns the libcurl handle and releases it when parseURL returns by any
 * path. part() copies one component out and frees libcurl's string. A part that libcurl reports as
 * absent gets a default instead.
 */
#include "Platform/Net/URL.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace platform::net {

namespace {

struct URLHandle {
    // curl_url() can return null; parseURL checks for that before using the handle.
    CURLU* handle = curl_url();
    ~URLHandle() {
        if (handle) curl_url_cleanup(handle);
    }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* value = nullptr;
    // An absent part and a lookup error both give nullopt, so each caller picks its own default.
    if (curl_url_get(url, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

}  // namespace

std::optional<ParsedURL> parseURL(std::string_view text) {
    // The parser reads a C string: an embedded NUL would cut the text short, so such text is refused.
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    URLHandle url;
    if (!url.handle) return std::nullopt;
    const std::string copy(text);
    // CURLU_NON_SUPPORT_SCHEME lets well-formed URLs of schemes libcurl cannot fetch through as
    // well.
    if (curl_url_set(url.handle, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    ParsedURL parsed;
    parsed.scheme = part(url.handle, CURLUPART_SCHEME).value_or("");
    parsed.host = part(url.handle, CURLUPART_HOST).value_or("");
    parsed.path = part(url.handle, CURLUPART_PATH).value_or("/");
    // With flags 0, libcurl fills in no default port, so a port is only seen when the text names
    // one.
    if (const auto port = part(url.handle, CURLUPART_PORT)) {
        int value = 0;
        const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
        // The port is kept only when its whole text converts to an int; trailing characters or
        // overflow leave it unset.
        if (error == std::errc() && end == port->data() + port->size()) parsed.port = value;
    }
    return parsed;
}

}  // namespace platform::net
