/*
 * Gathers the compile-time numbers the engine shares: audio framing, model widths, vocabulary
 * size, sampling and end-of-speech settings, text chunk limits, the cache length, the default
 * voice and the models folder name.
 */
#pragma once

#include <cstdint>

namespace dorive {

// Fixed values of the PocketTTS engine.
struct PocketTtsConstants {
    static constexpr std::int64_t audioSampleRate = 24000;
    static constexpr std::int64_t samplesPerFrame = 1920;  // 80 ms
    static constexpr std::int64_t latentDim = 32;
    // The transformer and embedding widths are both 1024, the same width as a cloned voice's saved
    // frames.
    static constexpr std::int64_t transformerDim = 1024;
    static constexpr std::int64_t vocabSize = 4001;
    static constexpr std::int64_t embeddingDim = 1024;
    static constexpr std::int64_t numLsdSteps = 8;
    static constexpr std::int64_t condPrefillMaxTokens = 256;
    // This is the default temperature argument of every synthesis and session call on
    // PocketTtsManager.
    static constexpr float temperature = 0.7f;
    static constexpr float eosThreshold = -4.0f;
    static constexpr std::int64_t shortTextPadFrames = 3;
    static constexpr std::int64_t longTextExtraFrames = 1;
    static constexpr std::int64_t extraFramesAfterDetection = 2;
    static constexpr std::int64_t shortTextWordThreshold = 5;
    // This is the default chunk limit for PocketTtsManager's synthesis calls.
    static constexpr std::int64_t maxTokensPerChunk = 50;
    static constexpr std::int64_t kvCacheMaxLen = 512;
    // Every pack ships this voice as "alba.safetensors".
    static constexpr const char* defaultVoice = "alba";
    static constexpr std::int64_t voicePromptLength = 125;  // 10 s of prompt frames
    static constexpr const char* defaultModelsSubdirectory = "Models";
};

}  // namespace dorive
