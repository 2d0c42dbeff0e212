#pragma once

#include "Dorive/Shared/ASRConstants.hpp"

#include <cstdint>

namespace dorive {

// The encoder-frame grid the chunk processor lays chunks on. 64-bit, so that it mixes with sample positions.
inline constexpr std::int64_t encoderFrameSamples = ASRConstants::samplesPerEncoderFrame;
inline constexpr double encoderFrameSeconds = ASRConstants::secondsPerEncoderFrame;

// The samples rounded down to whole encoder frames.
inline std::int64_t floorToEncoderFrame(std::int64_t samples) {
    return samples / encoderFrameSamples * encoderFrameSamples;
}

}  // namespace dorive
