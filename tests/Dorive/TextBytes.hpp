#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace dorivetest {

// The bytes of a text, as a file or a response body holds them.
inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace dorivetest
