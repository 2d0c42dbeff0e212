#pragma once

#include <string>
#include <string_view>

namespace dorive {

// Replaces every occurrence of `from` in the text by `to`, left to right; inserted text is not searched again.
inline void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace dorive
