#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CustomVocabularyContext.hpp"
#include "Dorive/Shared/AppLogger.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::ml {
class MLFeatureProvider;
}

namespace dorive {

// Finds where vocabulary terms are spoken, with the CTC models as an independent acoustic witness: per-frame
// log-probabilities of the utterance, then each term's tokens aligned against them. An immutable value; copies
// share the models, and every operation may run from any thread.
struct CtcKeywordSpotter {
    using LogProbs = std::vector<std::vector<float>>;

    AppLogger logger{"CtcKeywordSpotter"};
    CtcModels models;
    std::int64_t blankId = 0;
    std::int64_t sampleRate = 16000;
    std::int64_t maxModelSamples = 240000;  // the models' 15 s window
    std::int64_t chunkOverlapSamples = 32000;
    bool debugMode = false;
    float temperature = 1.0f;
    float blankBias = 0.0f;

    CtcKeywordSpotter(CtcModels models, std::int64_t blankId) : models(std::move(models)), blankId(blankId) {}

    struct KeywordDetection {
        CustomVocabularyTerm term;
        float score = 0;  // mean log-probability per non-wildcard token; 0 is perfect
        std::int64_t totalFrames = 0;
        std::int64_t startFrame = 0;
        std::int64_t endFrame = 0;  // exclusive
        double startTime = 0;
        double endTime = 0;
        bool operator==(const KeywordDetection&) const = default;
    };

    struct SpotKeywordsResult {
        std::vector<KeywordDetection> detections;
        LogProbs logProbs;  // frames x token ids, so callers can score again without the models
        double frameDuration = 0;
        std::int64_t totalFrames = 0;
    };

    struct ConstrainedMatch {
        float score;
        std::int64_t startFrame;
        std::int64_t endFrame;
    };

    // Runs the models over the utterance (windows of 15 s with 2 s overlap beyond one window) and spots every
    // term; minScore absent means -15 for every term. Throws the models' errors and ASRError::processingFailed.
    SpotKeywordsResult spotKeywordsWithLogProbs(std::span<const float> audioSamples,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore) const;
    // The same spotting on a matrix the caller already has.
    SpotKeywordsResult spotKeywordsFromLogProbs(const LogProbs& logProbs, double frameDuration,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore) const;
    // The best alignment of one token sequence inside frames [searchStartFrame, searchEndFrame); (-inf, s, s)
    // when the window is too short or no alignment reaches the end of the keyword.
    ConstrainedMatch ctcWordSpotConstrained(const LogProbs& logProbs, const std::vector<std::int64_t>& keywordTokens,
                                            std::int64_t searchStartFrame, std::int64_t searchEndFrame) const;

    // The CTC token ids a term is spotted and compared with (its CTC ids, else its BPE ids); none for a term
    // shorter than the vocabulary's minimum length (logged when debugging) or without ids.
    static const std::vector<std::int64_t>* spottableTokenIds(const CustomVocabularyTerm& term,
                                                              const CustomVocabularyContext& vocabulary,
                                                              const AppLogger& logger, bool debugMode);

    // Log-softmax of every row at the temperature, then the bias taken off the blank.
    static LogProbs applyLogSoftmax(const LogProbs& rawLogits, std::int64_t blankId, float temperature, float blankBias);

    // The matrix of one window, or of any length of audio; exposed for the callers that keep their own spotting.
    struct CtcLogProbResult {
        LogProbs logProbs;
        double frameDuration = 0;
        std::int64_t totalFrames = 0;
        std::int64_t audioSamplesUsed = 0;
    };
    CtcLogProbResult computeWithStagedModels(std::span<const float> audioSamples) const;
    CtcLogProbResult computeLogProbsChunked(std::span<const float> audioSamples) const;

private:
    std::vector<KeywordDetection> spotTerms(const LogProbs& logProbs, double frameDuration,
                                            const CustomVocabularyContext& vocabulary, std::optional<float> minScore) const;
    LogProbs makeLogProbs(const platform::ml::MLMultiArray& output) const;
    LogProbs trimLogProbs(LogProbs logProbs, std::int64_t audioSampleCount) const;
};

}  // namespace dorive
