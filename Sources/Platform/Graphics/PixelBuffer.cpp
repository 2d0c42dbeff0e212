/*
 * Checks a caller's pixel layout against the supplied bytes, keeps a private copy of exactly the
 * bytes the layout covers, and serves rows by offset into that copy.
 */
#include "Platform/Graphics/PixelBuffer.hpp"

#include "Platform/System/CheckedArithmetic.hpp"

#include <stdexcept>

namespace platform::graphics {

std::optional<PixelBuffer> PixelBuffer::make(std::span<const std::uint8_t> bytes, const Layout& layout) {
    if (layout.width <= 0 || layout.height <= 0 || layout.bitsPerComponent <= 0 || layout.bitsPerPixel <= 0 ||
        layout.bitsPerPixel % 8 != 0 || layout.bitsPerPixel < layout.bitsPerComponent)
        return std::nullopt;
    // Example: width 100 at 32 bits per pixel gives 3200 bits, so bytesPerRow must be at least
    // 400; with height 10 and bytesPerRow 512 the input needs 5120 bytes, and any bytes beyond
    // that are not copied.
    const auto rowBits = multiplyExactly<std::int64_t>(layout.width, layout.bitsPerPixel);
    if (!rowBits || layout.bytesPerRow < *rowBits / 8) return std::nullopt;
    const auto total = multiplyExactly<std::int64_t>(layout.bytesPerRow, layout.height);
    if (!total || static_cast<std::uint64_t>(*total) > bytes.size()) return std::nullopt;
    return PixelBuffer(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(*total)), layout);
}

std::span<const std::uint8_t> PixelBuffer::row(std::int64_t y) const {
    if (y < 0 || y >= layout_.height) throw std::out_of_range("row outside the image");
    return std::span<const std::uint8_t>(bytes_).subspan(static_cast<std::size_t>(y * layout_.bytesPerRow),
                                                          static_cast<std::size_t>(layout_.bytesPerRow));
}

}  // namespace platform::graphics
