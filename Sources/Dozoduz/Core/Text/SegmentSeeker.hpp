#pragma once

#include "Dozoduz/Core/Models/PipelineComponents.hpp"

#include <utility>

namespace dozoduz {

// Cuts a decoded window into timed segments at its timestamp tokens, says where the next window starts, and
// times every word by dynamic time warping over the decoder's alignment weights. Keeps no state.
class SegmentSeeker : public SegmentSeeking {
public:
    SegmentSeeker() = default;

    std::pair<std::int64_t, std::optional<std::vector<TranscriptionSegment>>> findSeekPointAndSegments(
        const DecodingResult& decodingResult, const DecodingOptions& options, std::int64_t allSegmentsCount,
        std::int64_t currentSeek, std::int64_t segmentSize, std::int64_t sampleRate, std::int64_t timeToken,
        std::int64_t specialToken, const WhisperTokenizer& tokenizer) override;

    // Throws WhisperError (segmentingFailed) for weights without a shape.
    std::optional<std::vector<TranscriptionSegment>> addWordTimestamps(
        const std::vector<TranscriptionSegment>& segments, const platform::ml::MLMultiArray& alignmentWeights,
        const WhisperTokenizer& tokenizer, std::int64_t seek, std::int64_t segmentSize,
        const std::string& prependPunctuations, const std::string& appendPunctuations, float lastSpeechTimestamp,
        const DecodingOptions& options, const TranscriptionTimings& timings) override;

    struct Path {
        std::vector<std::int64_t> textIndices;
        std::vector<std::int64_t> timeIndices;
    };
    // The minimum-cost monotonic path through the negated N x M weights. Throws WhisperError
    // (segmentingFailed) for a matrix that is not two-dimensional.
    virtual Path dynamicTimeWarping(const platform::ml::MLMultiArray& withMatrix) const;
    // Ties go to the left move (2).
    virtual std::pair<double, std::int64_t> minCostAndTrace(double costDiagonal, double costUp, double costLeft,
                                                            double matrixValue) const;
    virtual Path backtrace(const std::vector<std::vector<std::int64_t>>& fromTraceMatrix) const;
    // Punctuation joins the word it belongs to; a run of marks joins the same word, so no word drops out.
    virtual std::vector<WordTiming> mergePunctuations(const std::vector<WordTiming>& alignment, const std::string& prepended,
                                                      const std::string& appended) const;
    virtual std::vector<WordTiming> findAlignment(const std::vector<std::int64_t>& wordTokenIds,
                                                  const platform::ml::MLMultiArray& alignmentWeights,
                                                  const std::vector<float>& tokenLogProbs, const WhisperTokenizer& tokenizer,
                                                  const TranscriptionTimings& timings) const;
    // (median capped at 0.7 s, twice that).
    virtual std::pair<float, float> calculateWordDurationConstraints(const std::vector<WordTiming>& alignment) const;
    virtual std::vector<WordTiming> truncateLongWordsAtSentenceBoundaries(std::vector<WordTiming> alignment,
                                                                          float maxDuration) const;
    virtual std::vector<TranscriptionSegment> updateSegmentsWithWordTimings(
        std::vector<TranscriptionSegment> segments, const std::vector<WordTiming>& mergedAlignment, std::int64_t seek,
        float lastSpeechTimestamp, float constrainedMedianDuration, float maxDuration,
        const WhisperTokenizer& tokenizer) const;
};

}  // namespace dozoduz
