#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/ASRConfig.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtHypothesis.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.hpp"
#include "Dorive/ASR/Shared/Vocabulary.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/TokenLanguageFilter.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <unordered_set>
#include <vector>

namespace dorive {

// Where one decode call starts and what it may emit. The defaults are those of a single window that ends the
// stream.
struct TdtDecodeRequest {
    int contextFrameAdjustment = 0;  // added to the carried time jump
    bool isLastChunk = true;         // run the final-frame flush and leave no time jump
    int globalFrameOffset = 0;       // added to window frames to make recorded timestamps global
    std::optional<Language> language;            // none: no top-K and no script filtering
    const Vocabulary* vocabulary = nullptr;      // needed by both filters
    std::optional<int> emitTokensAfterGlobalFrame;  // earlier tokens are decided and fed but not recorded
    std::optional<int> initialTimeIndexOverride;    // start frame; the carried time jump is then ignored
};

// Greedy token-and-duration decoding of one window's encoder output over the decoder and joint models, with
// per-token frames, durations and confidences, optional script filtering by language, and the decoder state
// carried across calls. One value must not run two calls at once.
class TdtDecoderV3 {
public:
    explicit TdtDecoderV3(ASRConfig config, TdtModelInference modelInference = {},
                          AppLogger logger = AppLogger("TDT"));

    // Throws ASRError (malformed outputs, duration classes out of range), the runtime's errors and
    // platform::CancellationError when `stop` is requested. Nothing is rolled back on an error.
    TdtHypothesis decodeWithTimings(const std::shared_ptr<platform::ml::MLMultiArray>& encoderOutput,
                                    int encoderSequenceLength, int actualAudioFrames,
                                    const platform::ml::MLModel& decoderModel, const platform::ml::MLModel& jointModel,
                                    TdtDecoderState& decoderState, const TdtDecodeRequest& request,
                                    std::stop_token stop = {});

    const ASRConfig& config() const { return config_; }

    // Token ids of English words that the French model tends to emit; replaced for French output.
    static const std::unordered_set<int>& englishBlocklistIds();
    // Replaces a blocklisted label by the best top-K candidate that is neither blank nor blocklisted and whose text
    // (without "▁") is empty or Latin, with its softmax share among all candidates as the new score.
    static void applyEnglishBlocklist(int& label, float& score, const std::vector<int>& topKIds,
                                      const std::vector<float>& topKLogits, const Vocabulary& vocabulary, int blankId);

private:
    ASRConfig config_;
    TdtModelInference modelInference_;
    AppLogger logger_;
};

// The decoder for v2-style models: the same loop with blank id 1024, no language and no vocabulary.
class TdtDecoderV2 {
public:
    explicit TdtDecoderV2(ASRConfig config);
    TdtHypothesis decodeWithTimings(const std::shared_ptr<platform::ml::MLMultiArray>& encoderOutput,
                                    int encoderSequenceLength, int actualAudioFrames,
                                    const platform::ml::MLModel& decoderModel, const platform::ml::MLModel& jointModel,
                                    TdtDecoderState& decoderState, TdtDecodeRequest request, std::stop_token stop = {});
    const ASRConfig& config() const { return config_; }

private:
    ASRConfig config_;
};

}  // namespace dorive
