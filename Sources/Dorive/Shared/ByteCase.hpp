#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace dorive {

// The text lower-cased byte by byte with std::tolower, for the ASCII words of protocols and configuration.
inline std::string lowercasedBytes(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace dorive
