#pragma once

#include "Dorive/ASR/Cohere/CohereAsrConfig.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace dorive {

// Greedy decoding with the Cohere decoder that takes one token per call and keeps its attention state in
// eight key/value cache pairs the caller owns. Everything lives in the call, so calls may run at once.
struct CohereCacheExternalDecoder {
    using ArrayPtr = std::shared_ptr<platform::ml::MLMultiArray>;
    using DataType = platform::ml::MLMultiArrayDataType;

    // Token ids after the prompt, without the end token. At most min(10 + maxNewTokens, 108) decoder calls;
    // none when that is 0 or less. CohereAsrError decodingFailed for a missing "logits" or cache output and
    // for a cache output of another shape than its input; the runtime's errors pass through.
    static std::vector<std::int64_t> decode(const ArrayPtr& encoderHidden, std::int64_t encoderValidFrames,
                                            CohereAsrConfig::Language language, std::int64_t maxNewTokens,
                                            float repetitionPenalty, std::int64_t noRepeatNgram,
                                            const platform::ml::MLModel& decoder, bool useStaticSelfMask);

    // The declared type of the decoder's "k_cache_0", else Float16.
    static DataType cacheType(const platform::ml::MLModel& decoder);
    // [1, 1, 1, E]: 0 for the first max(V, 0) frames, -10000 after.
    static ArrayPtr buildCrossAttentionMask(std::int64_t encoderSeqLen, std::int64_t encoderValid, DataType dtype);
    // Static: [1, 1, 1, 108], 0 up to the step, -10000 after. Growing: [1, 1, 1, step + 1] of zeros.
    static ArrayPtr buildSelfAttentionMask(std::int64_t step, bool useStatic, DataType dtype);
    static void zeroFill(platform::ml::MLMultiArray& array);
    static std::vector<float> copyLogitsFloat32(const platform::ml::MLMultiArray& array);
    // Each distinct history id once: a score >= 0 divided by the penalty, a negative one multiplied.
    static void applyRepetitionPenalty(std::vector<float>& scores, std::span<const std::int64_t> history, float penalty);
    // Bans (-1e9) every id that followed an earlier occurrence of the history's last n - 1 ids.
    static void applyNoRepeatNgram(std::vector<float>& scores, std::span<const std::int64_t> history, std::int64_t n);
};

}  // namespace dorive
