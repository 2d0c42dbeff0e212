#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace dorive {

// Replaces every occurrence of `from` in the text by `to`, left to right; inserted text is not searched again.
// An empty `from` occurs nowhere. The result is built by appending rather than replacing in place: one pass
// over the text, and g++ 12 at -O3 warns falsely (-Wrestrict) about std::string::replace inlined in a loop.
inline void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    std::size_t at = text.find(from);
    if (at == std::string::npos) return;
    std::string replaced;
    replaced.reserve(text.size());
    std::size_t copied = 0;
    for (; at != std::string::npos; at = text.find(from, copied)) {
        replaced.append(text, copied, at - copied).append(to);
        copied = at + from.size();
    }
    replaced.append(text, copied);
    text = std::move(replaced);
}

}  // namespace dorive
