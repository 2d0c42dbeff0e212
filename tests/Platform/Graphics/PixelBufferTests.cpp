/*
 * Checks that PixelBuffer::make keeps exactly the bytes a row layout needs and refuses layouts the
 * given bytes cannot fill or whose sizes are invalid.
 */
#include "Platform/Graphics/PixelBuffer.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using platform::graphics::PixelBuffer;

TEST(PixelBuffer, HoldsTheRawBytesRowByRowAndRefusesLayoutsTheBytesDoNotFill) {
    std::vector<std::uint8_t> bytes(2 * 4 * 3 + 5);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    PixelBuffer::Layout layout;
    layout.width = 2;
    layout.height = 3;
    layout.bytesPerRow = 8;
    // Three rows of 8 bytes need 24 of the 29 bytes, so the last 5 are dropped; row 2 starts at
    // byte 16, whose value equals its index.
    const auto image = PixelBuffer::make(bytes, layout);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bytes().size(), 24u);  // only what the rows need
    EXPECT_EQ(image->row(2)[0], 16);
    EXPECT_EQ(image->layout().alphaInfo, platform::graphics::AlphaInfo::premultipliedFirst);

    struct Case {
        std::int64_t width, height, bytesPerRow;
    };
    // Refused in turn: zero width, negative height, 7 bytes per row where 8 passed, four rows
    // needing 32 of the 29 bytes, and the largest possible width.
    for (const Case& bad : {Case{0, 3, 8}, Case{2, -1, 8}, Case{2, 3, 7}, Case{2, 4, 8},
                            Case{std::numeric_limits<std::int64_t>::max(), 2, 8}}) {
        layout.width = bad.width;
        layout.height = bad.height;
        layout.bytesPerRow = bad.bytesPerRow;
        EXPECT_FALSE(PixelBuffer::make(bytes, layout)) << bad.width << "x" << bad.height << " / " << bad.bytesPerRow;
    }
}

}  // namespace
