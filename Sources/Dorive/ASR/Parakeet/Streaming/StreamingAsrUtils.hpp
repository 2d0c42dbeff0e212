#pragma once

#include "Dorive/ASR/Shared/Tokenizer.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Platform/Audio/PCMBuffer.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace dorive {

// Small steps every streaming engine repeats, offered for engines built on this package.
struct StreamingAsrUtils {
    // Converts the buffer and appends its samples; conversion errors pass on and nothing is appended.
    static void appendAudio(const platform::audio::PCMBuffer& buffer, const AudioConverter& converter,
                            std::vector<float>& to);
    static void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                                 std::int64_t& processedChunks);
    // False for an empty buffer. Otherwise pads it with zeros up to chunkSamples, hands its first chunkSamples
    // samples to processChunk and, when that succeeds, empties it and returns true; an error of processChunk
    // passes on with the buffer left padded.
    static bool processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                                      const std::function<void(std::span<const float>)>& processChunk);
    static std::string decodeTokens(std::span<const std::int64_t> ids, const Tokenizer& tokenizer) {
        return tokenizer.decode(ids);
    }
};

}  // namespace dorive
