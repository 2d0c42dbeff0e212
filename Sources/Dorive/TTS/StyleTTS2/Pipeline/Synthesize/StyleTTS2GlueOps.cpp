/*
 * Provides the numeric glue between StyleTTS2 model stages on flat row-major float buffers. It
 * turns duration logits into whole frame counts and those counts into a token-to-frame alignment
 * matrix, then expands per-token features to frames through it. It also transposes, shifts frames
 * by one, and blends predicted and reference styles. Each function validates its buffer sizes
 * first and throws platform::InvalidValueError on a mismatch, a negative dimension or a size that
 * would overflow.
 */
#include "Dorive/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"

#include "Dorive/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Dorive/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/Numerics/Matrix.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace dorive::StyleTTS2GlueOps {

namespace {

// The sign check comes before the casts because a negative int cast to size_t would wrap to a huge
// size.
std::size_t product(int a, int b) {
    if (a < 0 || b < 0) throw platform::InvalidValueError("a negative matrix dimension");
    return platform::checkedMultiply(static_cast<std::size_t>(a), static_cast<std::size_t>(b));
}

void requireSize(const std::vector<float>& values, std::size_t expected, const char* what) {
    if (values.size() != expected) {
        throw platform::InvalidValueError(std::string(what) + " holds " + std::to_string(values.size()) +
                                          " values, not " + std::to_string(expected));
    }
}

}  // namespace

// A token's duration is the sum of the sigmoids of its C logits, read from batch 0 only. Logits
// [0, 2, -2] give 0.5 + 0.881 + 0.119 = 1.5, which std::round takes away from zero to 2.
std::vector<int> roundDurations(const platform::ml::MLMultiArray& logits) {
    const auto& shape = logits.shape();
    if (shape.size() != 3) {
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", platform::ml::shapeDescription(shape));
    }
    std::vector<int> durations;
    durations.reserve(static_cast<std::size_t>(shape[1]));
    for (std::int64_t t = 0; t < shape[1]; ++t) {
        float sum = 0;
        for (std::int64_t c = 0; c < shape[2]; ++c) {
            const float x = logits[{0, t, c}].floatValue();
            sum += 1.0f / (1.0f + std::exp(-x));
        }
        // A NaN has no duration; converting it would be undefined.
        if (std::isnan(sum)) throw StyleTTS2Error::inferenceFailed("duration_predictor", "duration logits are not numbers");
        const float rounded = std::round(sum);
        // A sum below 1, e.g. 0.3, becomes 1 so every token keeps at least one frame. Each sigmoid
        // is at most 1, so the sum cannot exceed C.
        durations.push_back(rounded < 1 ? 1 : static_cast<int>(rounded));
    }
    return durations;
}

// Rows are tokens and columns frames, and each row holds ones over its own consecutive span.
// Durations [2, 1, 3] give 6 frames: row 0 covers columns 0-1, row 1 column 2, row 2 columns 3-5.
// A zero duration leaves an all-zero row, and an empty list gives 0 frames and an empty matrix.
Alignment buildAlignmentMatrix(const std::vector<int>& durations) {
    std::int64_t total = 0;
    for (int duration : durations) {
        if (duration < 0) throw platform::InvalidValueError("a negative duration");
        total += duration;
        // Checked after each addition, so the running total is rejected before the narrowing cast
        // below.
        if (total > std::numeric_limits<int>::max()) throw platform::InvalidValueError("more frames than fit 32 bits");
    }
    Alignment alignment;
    alignment.totalFrames = static_cast<int>(total);
    alignment.matrix.assign(product(static_cast<int>(durations.size()), alignment.totalFrames), 0.0f);
    std::size_t start = 0;
    for (std::size_t row = 0; row < durations.size(); ++row) {
        float* line = alignment.matrix.data() + row * static_cast<std::size_t>(alignment.totalFrames);
        std::fill(line + start, line + start + static_cast<std::size_t>(durations[row]), 1.0f);
        start += static_cast<std::size_t>(durations[row]);
    }
    return alignment;
}

// features (channels x realN) times alignment (realN x totalFrames) gives channels x totalFrames,
// so each frame carries the feature column of the token that owns it.
std::vector<float> matmulAligned(const std::vector<float>& features, int channels, int realN,
                                 const std::vector<float>& alignment, int totalFrames) {
    requireSize(features, product(channels, realN), "features");
    requireSize(alignment, product(realN, totalFrames), "alignment");
    std::vector<float> result(product(channels, totalFrames));
    // Returning early keeps the multiply from being called with a zero dimension.
    if (result.empty()) return result;
    platform::numerics::matrixMultiply(features, alignment, result, static_cast<std::size_t>(channels),
                                       static_cast<std::size_t>(totalFrames), static_cast<std::size_t>(realN));
    return result;
}

// A rows x cols matrix becomes cols x rows.
std::vector<float> transposeLast2D(const std::vector<float>& values, int rows, int cols) {
    requireSize(values, product(rows, cols), "matrix");
    std::vector<float> result(values.size());
    if (!result.empty()) {
        platform::numerics::transpose(values, static_cast<std::size_t>(rows), static_cast<std::size_t>(cols), result);
    }
    return result;
}

// Each channel moves one frame later, with its first frame repeated and its last dropped: [a, b,
// c] becomes [a, a, b].
std::vector<float> hifiganShift(const std::vector<float>& values, int channels, int frames) {
    requireSize(values, product(channels, frames), "frames");
    // Without at least one frame, in[0] would be read past the buffer; with zero channels the loop
    // never runs.
    if (channels > 0 && frames < 1) throw platform::InvalidValueError("channels without frames");
    std::vector<float> shifted(values.size());
    for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c) {
        const float* in = values.data() + c * static_cast<std::size_t>(frames);
        float* out = shifted.data() + c * static_cast<std::size_t>(frames);
        out[0] = in[0];
        std::copy(in, in + frames - 1, out + 1);
    }
    return shifted;
}

// The first refSplit values are blended with alpha into ref128, the next refSplit with beta into
// s128. alpha = 0.3 gives 0.3 * predicted + 0.7 * reference; 1 keeps only the prediction and 0
// only the reference.
BlendedStyle blendStyle(const std::vector<float>& sPred256, const std::vector<float>& refS256, float alpha, float beta) {
    constexpr auto split = static_cast<std::size_t>(StyleTTS2Constants::refSplit);
    requireSize(sPred256, StyleTTS2Constants::styleDim, "predicted style");
    requireSize(refS256, StyleTTS2Constants::styleDim, "reference style");
    BlendedStyle style{std::vector<float>(split), std::vector<float>(split)};
    for (std::size_t i = 0; i < split; ++i) {
        style.ref128[i] = alpha * sPred256[i] + (1 - alpha) * refS256[i];
        style.s128[i] = beta * sPred256[split + i] + (1 - beta) * refS256[split + i];
    }
    return style;
}

}  // namespace dorive::StyleTTS2GlueOps
