#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace dorive::NeuTtsConstants {

inline constexpr int sampleRate = 24000;
// Output samples per speech code (50 codes per second).
inline constexpr int hopLength = 480;
// Speech tokens map to codes 0 ... codebookSize - 1.
inline constexpr int codebookSize = 65536;
// The prefill model's prompt window, in tokens.
inline constexpr int prefillLength = 768;
// Positions of the decode model's context.
inline constexpr int maxContext = 2048;
// The most codes the codec renders in one call.
inline constexpr int maxCodecCodes = 2000;
inline constexpr float temperature = 1.0f;
inline constexpr int topK = 50;
// Tokens generated before the stop token may be drawn.
inline constexpr int minNewTokens = 50;

// The named voices: each has "samples/<voice>.json" in the model repository. The first is the default, and
// this order is the order of the reference fetch and of the unknown-speaker message.
inline constexpr std::array<std::string_view, 4> speakers = {"jo", "dave", "amy", "ryan"};
inline constexpr std::array<std::string_view, 7> emotions = {"angry",   "disgusted", "fearful", "happy",
                                                             "neutral", "sad",       "surprised"};
inline constexpr std::string_view defaultSpeaker = speakers[0];
inline constexpr std::string_view defaultEmotion = "neutral";

// The language model: one key and one value state tensor per layer, each kvHeads x maxContext x headDim.
inline constexpr int layerCount = 28;
inline constexpr int kvHeads = 4;
inline constexpr int headDim = 128;
inline constexpr std::int64_t kvLayerElements = std::int64_t{kvHeads} * maxContext * headDim;

}  // namespace dorive::NeuTtsConstants
