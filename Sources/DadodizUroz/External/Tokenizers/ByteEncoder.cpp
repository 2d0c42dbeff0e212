/*
 * Builds the byte-level alphabet once, in function-local statics, and maps between bytes and its
 * scalars in both directions. scalarsOfBytes is the source table. byteEncoder, byteDecoder and
 * bytesOfScalars are each derived from it on first use, so all of them agree.
 */
#include "DadodizUroz/External/Tokenizers/ByteEncoder.hpp"

#include "Platform/Text/Unicode.hpp"

namespace dadodizuroz {

namespace {

bool standsForItself(int byte) { return (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || byte >= 174; }

// Scalar for each byte; the largest is U+0143.
const std::array<char32_t, 256>& scalarsOfBytes() {
    static const std::array<char32_t, 256> table = [] {
        std::array<char32_t, 256> scalars{};
        char32_t next = 256;
        // Bytes that do not stand for themselves take the next scalar from 256 in byte order.
        // Bytes 0–32 get U+0100–U+0120 (space, 32, becomes U+0120), 127–160 get U+0121–U+0142 and
        // 173 gets U+0143.
        for (int byte = 0; byte < 256; ++byte) scalars[byte] = standsForItself(byte) ? static_cast<char32_t>(byte) : next++;
        return scalars;
    }();
    return table;
}

// Sized so any scalar of the alphabet indexes the inverse table directly.
constexpr std::size_t kAlphabetEnd = 0x144;

const std::array<int, kAlphabetEnd>& bytesOfScalars() {
    static const std::array<int, kAlphabetEnd> table = [] {
        std::array<int, kAlphabetEnd> bytes{};
        // Scalars below the end that no byte maps to, such as 0–32, stay -1 and read as not in the
        // alphabet.
        bytes.fill(-1);
        const auto& scalars = scalarsOfBytes();
        for (int byte = 0; byte < 256; ++byte) bytes[scalars[byte]] = byte;
        return bytes;
    }();
    return table;
}

}  // namespace

const std::array<std::string, 256>& byteEncoder() {
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> texts;
        const auto& scalars = scalarsOfBytes();
        for (int byte = 0; byte < 256; ++byte) texts[byte] = platform::text::fromCodePoint(scalars[byte]);
        return texts;
    }();
    return table;
}

const std::unordered_map<std::string, std::uint8_t>& byteDecoder() {
    static const std::unordered_map<std::string, std::uint8_t> table = [] {
        std::unordered_map<std::string, std::uint8_t> bytes;
        const auto& texts = byteEncoder();
        for (int byte = 0; byte < 256; ++byte) bytes.emplace(texts[byte], static_cast<std::uint8_t>(byte));
        return bytes;
    }();
    return table;
}

std::optional<std::uint8_t> byteForScalar(char32_t scalar) {
    // Scalars at or above the end are rejected before indexing. Example: U+0120 gives byte 32,
    // U+0041 gives byte 65.
    if (scalar >= kAlphabetEnd) return std::nullopt;
    const int byte = bytesOfScalars()[scalar];
    if (byte < 0) return std::nullopt;
    return static_cast<std::uint8_t>(byte);
}

std::string byteLevelEncoded(std::string_view text) {
    const auto& texts = byteEncoder();
    std::string encoded;
    // Every scalar of the alphabet is below U+0800, so each byte needs at most two UTF-8 bytes.
    encoded.reserve(text.size() * 2);
    for (unsigned char byte : text) encoded += texts[byte];
    return encoded;
}

}  // namespace dadodizuroz
