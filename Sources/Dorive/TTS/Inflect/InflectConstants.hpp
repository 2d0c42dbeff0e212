#pragma once

#include "Dorive/TTS/Inflect/InflectVariant.hpp"

namespace dorive::InflectConstants {

// The largest synthesizer bucket (the buckets are ModelNames::Inflect::frameBuckets).
inline constexpr int maxFrames = 2048;
inline constexpr int sampleRate = 24000;
// Output samples per frame.
inline constexpr int hopLength = 256;
// The encoder always reads this fixed token window.
inline constexpr int encoderTokens = 512;
inline constexpr int maxPhonemeChunkChars = 240;
inline constexpr float defaultNoiseScale = 0.667f;
inline constexpr float defaultSpeed = 1.0f;
// 120 samples at 24 kHz.
inline constexpr double edgeFadeMs = 5.0;

constexpr int interChannels(InflectVariant variant) { return variant == InflectVariant::micro ? 192 : 128; }

}  // namespace dorive::InflectConstants
