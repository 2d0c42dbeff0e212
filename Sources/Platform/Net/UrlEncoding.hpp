#pragma once

#include <string>
#include <string_view>

namespace platform::net {

// Percent-encodes every byte outside the characters allowed in a URL path (letters, digits and
// "-._~!$&'()*+,;=:@/"), so "/" stays a separator and a space becomes "%20".
std::string percentEncodePath(std::string_view path);

}  // namespace platform::net
