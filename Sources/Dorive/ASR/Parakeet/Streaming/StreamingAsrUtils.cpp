/*
 * Buffer helpers shared by streaming engines. Converted samples are appended to a pending vector.
 * At the end, what remains is padded to one full chunk and handed over in a single call. Reset
 * clears the samples, token ids and chunk count together.
 */
#include "Dorive/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"

#include <algorithm>

namespace dorive {

void StreamingAsrUtils::appendAudio(const platform::audio::PCMBuffer& buffer, const AudioConverter& converter,
                                    std::vector<float>& to) {
    // The whole buffer is converted before anything is inserted, so a conversion error leaves `to`
    // unchanged.
    const auto samples = converter.resampleBuffer(buffer);
    to.insert(to.end(), samples.begin(), samples.end());
}

void StreamingAsrUtils::resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                                         std::int64_t& processedChunks) {
    audioBuffer.clear();
    accumulatedTokenIds.clear();
    processedChunks = 0;
}

bool StreamingAsrUtils::processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                                              const std::function<void(std::span<const float>)>& processChunk) {
    if (audioBuffer.empty()) return false;
    // A negative chunkSamples counts as 0, which passes an empty span and then clears the buffer.
    const auto chunk = static_cast<std::size_t>(std::max<std::int64_t>(chunkSamples, 0));
    // A buffer longer than one chunk is not trimmed. For example, with 3000 samples and a chunk of
    // 2560, only the first 2560 are passed, and the remaining 440 are cleared without being
    // processed.
    if (audioBuffer.size() < chunk) audioBuffer.resize(chunk, 0.0f);
    processChunk(std::span<const float>(audioBuffer.data(), chunk));
    // Clearing comes after processChunk returns, so a throw leaves the padded samples in place.
    audioBuffer.clear();
    return true;
}

}  // namespace dorive
