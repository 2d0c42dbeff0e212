#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dadodizuroz {

// The byte-level alphabet: every byte value as one printable character. Bytes 33-126, 161-172 and 174-255
// stand for themselves; the other 68 take U+0100 onwards in increasing order. Built once, on first use.
const std::array<std::string, 256>& byteEncoder();
// The inverse table: each of the 256 one-character texts to its byte.
const std::unordered_map<std::string, std::uint8_t>& byteDecoder();

// The byte a scalar of the alphabet stands for, without a text lookup.
std::optional<std::uint8_t> byteForScalar(char32_t scalar);
// Every byte of the text replaced by its character of the alphabet.
std::string byteLevelEncoded(std::string_view text);

}  // namespace dadodizuroz
