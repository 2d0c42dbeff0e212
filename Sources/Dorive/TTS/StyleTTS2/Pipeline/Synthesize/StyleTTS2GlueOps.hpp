#pragma once

#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <utility>
#include <vector>

// The arithmetic StyleTTS2 does between its neural stages. Flat arrays are row-major. Sizes that do not fit
// are errors of the caller and throw platform::InvalidValueError.
namespace dorive::StyleTTS2GlueOps {

// One duration per token from logits [1, T, C]: the sum over C of the logistic function, rounded half away
// from zero, at least 1. Throws StyleTTS2Error::invalidTensorShape (stage "duration_logits") for another
// rank, StyleTTS2Error::inferenceFailed (stage "duration_predictor") for a logit that is not a number.
std::vector<int> roundDurations(const platform::ml::MLMultiArray& logits);

struct Alignment {
    std::vector<float> matrix;  // [tokens x totalFrames], row i holds 1 over the frames of token i
    int totalFrames = 0;
};
// Throws platform::InvalidValueError for a negative duration or a total beyond 32 bits.
Alignment buildAlignmentMatrix(const std::vector<int>& durations);

// [channels x realN] features times the [realN x totalFrames] alignment.
std::vector<float> matmulAligned(const std::vector<float>& features, int channels, int realN,
                                 const std::vector<float>& alignment, int totalFrames);

// [rows x cols] to [cols x rows].
std::vector<float> transposeLast2D(const std::vector<float>& values, int rows, int cols);

// Every channel row moved one frame later; frame 0 keeps its value and the last frame's old value is dropped.
std::vector<float> hifiganShift(const std::vector<float>& values, int channels, int frames);

struct BlendedStyle {
    std::vector<float> ref128;  // the acoustic half: alpha * predicted + (1 - alpha) * reference
    std::vector<float> s128;    // the prosody half: beta * predicted + (1 - beta) * reference
};
// Both styles hold 256 values; the weights are not clamped.
BlendedStyle blendStyle(const std::vector<float>& sPred256, const std::vector<float>& refS256, float alpha, float beta);

}  // namespace dorive::StyleTTS2GlueOps
