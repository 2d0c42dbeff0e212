#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::net {

// The parts of an absolute URL that code outside the transfer reads.
struct ParsedURL {
    std::string scheme;
    std::string host;              // empty when the URL has none
    std::optional<int> port;       // only when written in the URL
    std::string path;              // percent-encoded as written; "/" when empty
};

// Parses an absolute URL of a scheme the HTTP client speaks (http, https) or any other well-formed scheme;
// none for text the URL parser refuses (blanks, missing scheme, malformed host or port).
std::optional<ParsedURL> parseURL(std::string_view text);

}  // namespace platform::net
