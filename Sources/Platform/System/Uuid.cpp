/*
 * Makes random version-4 identifiers, reads the hyphenated 36-character text form into 16 bytes,
 * and writes it back out in upper case. All random calls share one 64-bit Mersenne Twister. It is
 * seeded once from eight random_device draws, and a mutex guards it. Parsing and printing agree on
 * the layout: hyphens sit at text offsets 8, 13, 18 and 23, just before bytes 4, 6, 8 and 10.
 */
#include "Platform/System/Uuid.hpp"

#include "Platform/System/Hex.hpp"

#include <mutex>
#include <random>

namespace platform {

namespace {

constexpr std::array<std::size_t, 4> hyphenPositions{8, 13, 18, 23};

}  // namespace

Uuid Uuid::random() {
    static std::mutex mutex;
    static std::mt19937_64 engine{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    Bytes bytes;
    {
        std::lock_guard lock(mutex);
        // Each engine draw fills 8 bytes, least significant byte first, so two draws cover all 16.
        for (std::size_t i = 0; i < bytes.size(); i += 8) {
            std::uint64_t value = engine();
            for (std::size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<std::uint8_t>(value >> (8 * k));
        }
    }
    // Keeps the low nibble and forces the high nibble to 4; the next line keeps six bits and
    // forces the top two to binary 10.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::fromString(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Bytes bytes{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Hyphens are checked before a pair is read, and pairs start only at even offsets between
        // them, so a pair never straddles a hyphen and text[i + 1] stays in range up to offset 35.
        if (i == hyphenPositions[0] || i == hyphenPositions[1] || i == hyphenPositions[2] || i == hyphenPositions[3]) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int high = platform::text::hexDigitValue(text[i]);
        const int low = platform::text::hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // For example "A5" gives 10 * 16 + 5 = 165.
        bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes_[i] >> 4]);
        out.push_back(digits[bytes_[i] & 0x0F]);
    }
    return out;
}

}  // namespace platform
