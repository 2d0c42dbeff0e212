/*
 * Reads an image's type and pixel size from its header bytes alone, by trying one small reader per
 * format in turn. Each reader checks its signature and a minimum length before indexing, and
 * returns none rather than failing on short or foreign bytes. probe() tries every reader on a
 * whole buffer. sniffType() reads only the file's first 32 bytes, so it settles JPEG by its
 * opening bytes, since a JPEG's frame header may lie beyond them.
 */
#include "Quendel/Core/PostProcessing/ImageProbe.hpp"

#include <array>
#include <cstring>
#include <fstream>

namespace quendel {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Reads count bytes (at most 4) starting at `at`, most significant first: bytes 01 02 give 258.
// The caller has already checked the bounds.
std::uint32_t bigEndian(Bytes b, std::size_t at, std::size_t count) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < count; ++i) v = (v << 8) | b[at + i];
    return v;
}

// Like bigEndian, but the least significant byte comes first: bytes 01 02 give 513. i runs from
// count-1 down to 0, so the last byte ends up highest.
std::uint32_t littleEndian(Bytes b, std::size_t at, std::size_t count) {
    std::uint32_t v = 0;
    for (std::size_t i = count; i-- > 0;) v = (v << 8) | b[at + i];
    return v;
}

// The size test comes first, so memcmp never reads past the end. strlen means a magic text cannot
// hold a zero byte.
bool hasMagicAt(Bytes b, std::size_t at, const char* magic) {
    std::size_t length = std::strlen(magic);
    return b.size() >= at + length && std::memcmp(b.data() + at, magic, length) == 0;
}

std::optional<ImageProbe::Info> png(Bytes b) {
    // Signature, then the IHDR chunk: length, "IHDR", width, height.
    if (b.size() < 24 || !hasMagicAt(b, 0, "\x89PNG\r\n\x1a\n") || !hasMagicAt(b, 12, "IHDR")) return std::nullopt;
    return ImageProbe::Info{"image/png", bigEndian(b, 16, 4), bigEndian(b, 20, 4)};
}

std::optional<ImageProbe::Info> gif(Bytes b) {
    if (b.size() < 10 || !(hasMagicAt(b, 0, "GIF87a") || hasMagicAt(b, 0, "GIF89a"))) return std::nullopt;
    return ImageProbe::Info{"image/gif", littleEndian(b, 6, 2), littleEndian(b, 8, 2)};
}

std::optional<ImageProbe::Info> bmp(Bytes b) {
    if (b.size() < 26 || !hasMagicAt(b, 0, "BM")) return std::nullopt;
    // A 12-byte header keeps width and height in 16-bit fields; every other header size is read as
    // 32-bit fields, with a signed height.
    std::uint32_t headerSize = littleEndian(b, 14, 4);
    if (headerSize == 12) return ImageProbe::Info{"image/bmp", littleEndian(b, 18, 2), littleEndian(b, 20, 2)};
    auto height = static_cast<std::int32_t>(littleEndian(b, 22, 4));  // negative for top-down rows
    // The height is widened to 64 bits before negating, so the most negative value cannot
    // overflow: a height of -5 gives 5 rows.
    std::uint32_t rows = height < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(height))
                                    : static_cast<std::uint32_t>(height);
    return ImageProbe::Info{"image/bmp", littleEndian(b, 18, 4), rows};
}

std::optional<ImageProbe::Info> webp(Bytes b) {
    if (b.size() < 30 || !hasMagicAt(b, 0, "RIFF") || !hasMagicAt(b, 8, "WEBP")) return std::nullopt;
    // VP8X keeps width and height minus one in 24-bit fields, so a stored 1919 reads as 1920.
    if (hasMagicAt(b, 12, "VP8X")) {
        return ImageProbe::Info{"image/webp", littleEndian(b, 24, 3) + 1, littleEndian(b, 27, 3) + 1};
    }
    if (hasMagicAt(b, 12, "VP8L") && b[20] == 0x2F) {
        // Two 14-bit fields are packed into one little-endian word, each also stored minus one.
        std::uint32_t bits = littleEndian(b, 21, 4);
        return ImageProbe::Info{"image/webp", (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    if (hasMagicAt(b, 12, "VP8 ") && b[23] == 0x9D && b[24] == 0x01 && b[25] == 0x2A) {
        // The lossy header's 16-bit fields keep the size in their low 14 bits.
        return ImageProbe::Info{"image/webp", littleEndian(b, 26, 2) & 0x3FFF, littleEndian(b, 28, 2) & 0x3FFF};
    }
    return std::nullopt;
}

std::optional<ImageProbe::Info> jpeg(Bytes b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    // Walk the segments up to the first start-of-frame marker, which carries the size.
    std::size_t at = 2;
    // Each step needs a marker byte pair and a two-byte length within the buffer. The length
    // counts itself but not the marker, hence at += 2 + length.
    while (at + 4 <= b.size()) {
        if (b[at] != 0xFF) return std::nullopt;
        std::uint8_t marker = b[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length follows
            at += 2;
            continue;
        }
        std::uint32_t length = bigEndian(b, at + 2, 2);
        if (length < 2) return std::nullopt;
        bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            // After the length the frame header holds one byte, then the height, then the width,
            // so the height is read at at+5 and the width at at+7.
            if (at + 9 > b.size()) return std::nullopt;
            return ImageProbe::Info{"image/jpeg", bigEndian(b, at + 7, 2), bigEndian(b, at + 5, 2)};
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end of image or scan before any frame
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ImageProbe::Info> ImageProbe::probe(std::span<const std::uint8_t> bytes) {
    // The signatures start with different bytes, so at most one reader can match.
    for (auto reader : {png, jpeg, gif, webp, bmp}) {
        if (auto info = reader(bytes)) return info;
    }
    return std::nullopt;
}

std::optional<std::string> ImageProbe::sniffType(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::array<std::uint8_t, 32> head{};
    stream.read(reinterpret_cast<char*>(head.data()), head.size());
    // gcount gives how much was actually read, so a file shorter than 32 bytes is probed on what
    // it holds.
    Bytes b(head.data(), static_cast<std::size_t>(stream.gcount()));
    // A JPEG's size may stand far into the file; its start is enough to know the type.
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "image/jpeg";
    // JPEG is left out here because its reader would walk segments beyond the 32 bytes read.
    for (auto reader : {png, gif, webp, bmp}) {
        if (auto info = reader(b)) return info->mimeType;
    }
    return std::nullopt;
}

}  // namespace quendel
