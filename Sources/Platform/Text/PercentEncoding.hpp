#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Percent-encodes every byte except letters, digits, "-._~" and the characters in `alsoKept`
// (upper-case escapes: a space becomes "%20").
std::string percentEncode(std::string_view text, std::string_view alsoKept = {});

// Percent-encodes every byte outside the characters allowed in a URL path (letters, digits and
// "-._~!$&'()*+,;=:@/"), so "/" stays a separator and a space becomes "%20".
std::string percentEncodePath(std::string_view path);

// Replaces every "%" followed by two hexadecimal digits with the byte they name; anything else, a stray "%"
// included, stays as it is.
std::string percentDecode(std::string_view text);

}  // namespace platform::text
