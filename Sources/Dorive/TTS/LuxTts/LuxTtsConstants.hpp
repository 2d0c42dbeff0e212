#pragma once

#include <array>
#include <cstdint>

namespace dorive::LuxTtsConstants {

inline constexpr int melSampleRate = 24000;     // prompt audio and mel features
inline constexpr int outputSampleRate = 48000;  // synthesised samples
inline constexpr int nFFT = 1024;
inline constexpr int hopLength = 256;
inline constexpr int nMels = 100;
inline constexpr float logMelFloor = 1e-7F;
inline constexpr float featScale = 0.1F;  // log-mel to the flow model's feature space
inline constexpr int maxTokens = 256;     // prompt + text tokens + one pad slot
inline constexpr int maxFrames = 1024;
inline constexpr int featDim = 100;
inline constexpr int numSteps = 4;
inline constexpr double tShift = 0.5;
inline constexpr float guidanceScale = 3.0F;
inline constexpr float defaultSpeed = 1.0F;
inline constexpr float targetRms = 0.1F;          // a quieter prompt is raised to this level
inline constexpr double maxPromptSeconds = 5.0;   // longer prompts are cut to their start
inline constexpr std::array<int, 2> vocoderBuckets = {282, 555};
inline constexpr int hop48k = 512;
inline constexpr std::uint64_t defaultSeed = 42;

}  // namespace dorive::LuxTtsConstants
