/*
 * Encodes bytes in the standard Base64 alphabet with '=' padding, and decodes leniently. While
 * decoding, characters outside the alphabet are skipped and the first '=' ends the input. Text
 * that leaves a single stray character is the only input decoding rejects.
 */
#include "Platform/Text/Base64.hpp"

namespace platform::text {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextetValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64Encode(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    // Each group of up to three bytes becomes four characters; for example, 4 bytes reserve (4 +
    // 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    // For example "Ma" packs to 0x4D6100, whose sextets 19, 22, 4 and 0 give "TWE=", since the
    // third byte is absent.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t chunk = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) chunk |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) chunk |= bytes[i + 2];
        out += alphabet[(chunk >> 18) & 63];
        out += alphabet[(chunk >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        const int value = sextetValue(c);
        // Skipping lets line breaks and spaces inside the text pass through.
        if (value < 0) continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out.push_back(static_cast<std::uint8_t>(bits >> 16));
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
            out.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // One leftover sextet holds only 6 bits, not a whole byte. Two sextets (12 bits) give one byte
    // after dropping 4 bits. Three (18 bits) give two bytes: "TWE" packs to 79236, and 79236 >> 10
    // is 0x4D while 79236 >> 2 truncates to 0x61.
    if (count == 1) return std::nullopt;
    if (count == 2) out.push_back(static_cast<std::uint8_t>(bits >> 4));
    if (count == 3) {
        out.push_back(static_cast<std::uint8_t>(bits >> 10));
        out.push_back(static_cast<std::uint8_t>(bits >> 2));
    }
    return out;
}

}  // namespace platform::text
