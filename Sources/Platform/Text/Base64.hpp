#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// Standard Base64 (RFC 4648) with '=' padding.
std::string base64Encode(const std::vector<std::uint8_t>& bytes);

// Decodes standard Base64, skipping every character outside the alphabet (line breaks, spaces); '=' ends the
// data. Nothing when the remaining characters cannot form whole bytes (a single trailing character).
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace platform::text
