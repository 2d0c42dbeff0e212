/*
 * Checks that LogitsArgmax::argmaxPerFrame returns, for each frame of a [1, frames, vocabulary]
 * logits array, the index of the highest score, in both float32 and float16 storage. It also
 * checks that the requested frame count gives that many results, gives none at zero, and is
 * clipped to the array's three frames when larger.
 */
#include "Dorive/ASR/Shared/LogitsArgmax.hpp"
#include "Platform/Numerics/Half.hpp"

#include <gtest/gtest.h>

using dorive::LogitsArgmax;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

TEST(LogitsArgmaxTest, BestIndexPerFrameInEitherPrecision) {
    const std::vector<std::vector<float>> frames{{0.1f, 0.9f, 0.2f}, {2.0f, 1.0f, 2.0f}, {-1.0f, -3.0f, -0.5f}};
    for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
        MLMultiArray logits({1, 3, 3}, type);
        for (std::int64_t f = 0; f < 3; ++f) {
            for (std::int64_t v = 0; v < 3; ++v) logits[{0, f, v}] = frames[static_cast<std::size_t>(f)][static_cast<std::size_t>(v)];
        }
        // A tie keeps the lower index.
        EXPECT_EQ(LogitsArgmax::argmaxPerFrame(logits, 3), (std::vector<int>{1, 0, 2}));
        EXPECT_EQ(LogitsArgmax::argmaxPerFrame(logits, 2), (std::vector<int>{1, 0}));
        EXPECT_TRUE(LogitsArgmax::argmaxPerFrame(logits, 0).empty());
        EXPECT_EQ(LogitsArgmax::argmaxPerFrame(logits, 9).size(), 3u);  // never past the array
    }
}

}  // namespace
