/*
 * Fixed sizes and thresholds of the speech front end, several derived from one another, so a
 * change to one must be matched by the others.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace dorive {

// The fixed numbers of the recognition front end.
struct ASRConstants {
    static constexpr int sampleRate = 16000;
    static constexpr double maxDurationSeconds = 15.0;
    // 15 s at 16000 Hz.
    static constexpr int maxModelSamples = 240000;
    static constexpr double minimumAudioDurationSeconds = 0.3;
    static constexpr int melHopSize = 160;
    static constexpr int encoderSubsampling = 8;
    // melHopSize x encoderSubsampling, 160 x 8.
    static constexpr int samplesPerEncoderFrame = 1280;
    // 1280 samples at 16000 Hz.
    static constexpr double secondsPerEncoderFrame = 0.08;
    static constexpr int encoderHiddenSize = 1024;
    static constexpr int decoderHiddenSize = 640;
    static constexpr int standardOverlapFrames = 25;
    static constexpr int duplicateFrameTolerance = 25;
    static constexpr double highWERThreshold = 0.15;
    static constexpr float minConfidence = 0.1f;
    static constexpr float maxConfidence = 1.0f;
    static constexpr std::array<int, 3> punctuationTokens{7883, 7952, 7948};
    static constexpr std::string_view sentencePieceWordBoundary = "\u2581";

    // ceil(samples / 1280).
    static int calculateEncoderFrames(std::int64_t from);
    // The rate times 0.3 s, truncated.
    static int minimumRequiredSamples(int forSampleRate);
};

}  // namespace dorive
