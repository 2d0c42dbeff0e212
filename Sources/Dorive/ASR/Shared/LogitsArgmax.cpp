/*
 * For each of the first `frames` frames of a [batch, frames, vocabulary] logits array, finds the
 * index of the largest value. Float32 data is read in place, and any other data type is first
 * converted from half precision into a temporary float buffer.
 */
#include "Dorive/ASR/Shared/LogitsArgmax.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/Numerics/Half.hpp"
#include "Platform/Numerics/VectorStatistics.hpp"

#include <algorithm>
#include <stdexcept>

namespace dorive {

std::vector<int> LogitsArgmax::argmaxPerFrame(const platform::ml::MLMultiArray& logits, int frames) {
    std::vector<int> indices;
    // A zero or negative frame count gives an empty list without touching the array.
    if (frames <= 0) return indices;
    const auto& shape = logits.shape();
    if (shape.size() != 3)
        throw platform::InvalidValueError("argmaxPerFrame: logits must be [batch, frames, vocabulary]");
    const std::int64_t vocabulary = shape[2];
    // Frames are stepped by the array's own stride on axis 1, which can be larger than the
    // vocabulary size.
    const std::int64_t frameStride = logits.strides()[1];
    // Never past the array's first batch entry, whatever frame count the caller asks for.
    const auto usable = static_cast<int>(std::min<std::int64_t>(frames, shape[1]));
    indices.reserve(static_cast<std::size_t>(usable));
    std::vector<float> converted;
    const float* values = nullptr;
    if (logits.dataType() == platform::ml::MLMultiArrayDataType::float32) {
        values = logits.data<float>();
    } else {
        // Only the span up to the end of the last used frame is converted; 3 frames with stride
        // 1030 and vocabulary 1025 need 2 × 1030 + 1025 = 3085 values.
        const std::size_t count = static_cast<std::size_t>((usable - 1) * frameStride + vocabulary);
        converted.resize(count);
        platform::numerics::convertHalfToFloat(
            std::span<const platform::numerics::HalfBits>(logits.data<platform::numerics::HalfBits>(), count), converted);
        values = converted.data();
    }
    for (int f = 0; f < usable; ++f) {
        // The largest logit in each frame's vocabulary slice gives that frame's token id.
        const auto best = platform::numerics::maxWithIndex(
            std::span<const float>(values + static_cast<std::int64_t>(f) * frameStride, static_cast<std::size_t>(vocabulary)));
        indices.push_back(static_cast<int>(best.index));
    }
    return indices;
}

}  // namespace dorive
