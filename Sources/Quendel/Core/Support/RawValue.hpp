#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quendel {

// The case of an enumeration named by its stored text, or nothing for a text that names no case. Every
// enumeration with text raw values specialises this next to its rawValue() overload.
template <typename T>
std::optional<T> fromRawValue(std::string_view raw);

// The case among `all` whose rawValue() is exactly `raw` (case-sensitive, no trimming).
template <typename T, std::size_t N>
std::optional<T> caseWithRawValue(const std::array<T, N>& all, std::string_view raw) {
    for (const T& value : all) {
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}

}  // namespace quendel
