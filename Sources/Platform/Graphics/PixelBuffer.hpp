#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::graphics {

enum class ColorSpace { deviceRGB, deviceGray };
// Where the alpha component sits in a pixel and whether the colours are multiplied by it.
enum class AlphaInfo { none, premultipliedFirst, premultipliedLast, first, last };
// How a pixel's bytes are ordered in memory.
enum class ByteOrder { big, little32 };

// A bitmap image over a copy of raw pixel bytes, without conversion: the stand-in for a drawn image that
// holds pixels the caller laid out.
class PixelBuffer {
public:
    struct Layout {
        std::int64_t width = 0;
        std::int64_t height = 0;
        int bitsPerComponent = 8;
        int bitsPerPixel = 32;
        std::int64_t bytesPerRow = 0;
        ColorSpace colorSpace = ColorSpace::deviceRGB;
        AlphaInfo alphaInfo = AlphaInfo::premultipliedFirst;
        ByteOrder byteOrder = ByteOrder::little32;
    };

    // Nothing when the layout is not a positive size, a row does not hold its pixels, or the bytes do not
    // fill every row.
    static std::optional<PixelBuffer> make(std::span<const std::uint8_t> bytes, const Layout& layout);

    const Layout& layout() const { return layout_; }
    std::int64_t width() const { return layout_.width; }
    std::int64_t height() const { return layout_.height; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // The bytes of one row (y from 0 at the top).
    std::span<const std::uint8_t> row(std::int64_t y) const;

private:
    PixelBuffer(std::vector<std::uint8_t> bytes, const Layout& layout) : layout_(layout), bytes_(std::move(bytes)) {}
    Layout layout_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace platform::graphics
