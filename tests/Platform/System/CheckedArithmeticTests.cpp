/*
 * Checks the integer helpers that guard against overflow. The Exactly forms return an empty
 * optional when the true result does not fit the target type. The checked forms throw
 * ArithmeticOverflowError with a message naming the quantity. Element and byte counts reject
 * negative sizes with invalid_argument and overflow with ArithmeticOverflowError, and the wrapping
 * forms reduce results modulo 2^N as two's complement.
 */
#include "Platform/System/CheckedArithmetic.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using namespace platform;
constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();

TEST(CheckedArithmetic, ExactResultsOrNothing) {
    EXPECT_EQ(addExactly<std::int64_t>(int64Max - 1, 1), int64Max);
    EXPECT_EQ(addExactly<std::int64_t>(int64Max, 1), std::nullopt);
    EXPECT_EQ(subtractExactly<std::int64_t>(int64Min, 1), std::nullopt);
    // 2^32 * 2^31 = 2^63, one past the largest int64.
    EXPECT_EQ(multiplyExactly<std::int64_t>(std::int64_t{1} << 32, std::int64_t{1} << 31), std::nullopt);
    // -1 * int64Min is 2^63, which no int64 can hold.
    EXPECT_EQ(multiplyExactly<std::int64_t>(-1, int64Min), std::nullopt);
    // 46340^2 = 2147395600 stays just under the int32 maximum of 2147483647.
    EXPECT_EQ(multiplyExactly<std::int32_t>(46340, 46340), 2147395600);
    EXPECT_EQ(convertExactly<std::int32_t>(std::int64_t{1} << 31), std::nullopt);
    // A negative value has no unsigned form, so the conversion gives nothing.
    EXPECT_EQ(convertExactly<std::size_t>(std::int64_t{-1}), std::nullopt);
    EXPECT_EQ(convertExactly<std::uint8_t>(255), 255);
}

TEST(CheckedArithmetic, ThrowingFormsNameTheQuantity) {
    try {
        checkedMultiply<std::int64_t>(int64Max, 2, "pad size");
        FAIL() << "no error";
    } catch (const ArithmeticOverflowError& error) {
        // The message is the given quantity name followed by "is too large".
        EXPECT_STREQ(error.what(), "pad size is too large");
    }
    EXPECT_THROW(checkedAdd<std::int64_t>(int64Max, 1), ArithmeticOverflowError);
    EXPECT_THROW(checkedConvert<std::int32_t>(int64Max), ArithmeticOverflowError);
    EXPECT_EQ(checkedSubtract<std::int64_t>(5, 7), -2);
}

TEST(CheckedArithmetic, ElementAndByteCounts) {
    const std::vector<std::int64_t> shape{2, 3, 4};
    EXPECT_EQ(checkedElementCount(shape), 24);
    // An empty shape counts as one element, the product of no factors.
    EXPECT_EQ(checkedElementCount({}), 1);
    const std::vector<std::int64_t> withZero{0, int64Max, int64Max};
    // A zero dimension makes the count 0, even though the two maxima on their own would overflow.
    EXPECT_EQ(checkedElementCount(withZero), 0);
    const std::vector<std::int64_t> huge{std::int64_t{1} << 32, std::int64_t{1} << 32};
    EXPECT_THROW(checkedElementCount(huge), ArithmeticOverflowError);
    const std::vector<std::int64_t> negative{4, -1};
    EXPECT_THROW(checkedElementCount(negative), std::invalid_argument);
    EXPECT_EQ(checkedByteCount(10, 4), 40u);
    EXPECT_THROW(checkedByteCount(int64Max, 8), ArithmeticOverflowError);
    // A negative count is a different failure from overflow and throws invalid_argument.
    EXPECT_THROW(checkedByteCount(-1, 4), std::invalid_argument);
}

TEST(CheckedArithmetic, WrappingFollowsTwosComplement) {
    EXPECT_EQ(wrappingAdd<std::int64_t>(int64Max, 1), int64Min);
    EXPECT_EQ(wrappingSubtract<std::int64_t>(int64Min, 1), int64Max);
    // int64Max * 2 = 2^64 - 2, which wraps to -2.
    EXPECT_EQ(wrappingMultiply<std::int64_t>(int64Max, 2), -2);
    // 100 * 3 = 300, and 300 - 256 = 44.
    EXPECT_EQ(wrappingMultiply<std::int8_t>(100, 3), 44);
    // 32768 does not fit int16 and wraps to -32768.
    EXPECT_EQ(wrappingMultiply<std::int16_t>(-32768, -1), -32768);
    // 65535^2 = 2^32 - 2^17 + 1, which leaves 1 modulo 2^16.
    EXPECT_EQ(wrappingMultiply<std::uint16_t>(65535, 65535), 1);
    EXPECT_EQ(wrappingNegate<std::int32_t>(std::numeric_limits<std::int32_t>::min()),
              std::numeric_limits<std::int32_t>::min());
    // The minimum has no positive counterpart, so its absolute value wraps to itself.
    EXPECT_EQ(wrappingAbs<std::int64_t>(int64Min), int64Min);
    EXPECT_EQ(wrappingAbs<std::int64_t>(-7), 7);
}

}  // namespace
