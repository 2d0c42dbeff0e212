#pragma once

#include "Dozoduz/Core/Models/DecodingOptions.hpp"
#include "Dozoduz/Core/Models/DecodingResult.hpp"
#include "Dozoduz/Core/Models/StageOutputs.hpp"
#include "Dozoduz/Core/Models/TranscriptionResult.hpp"
#include "Dozoduz/Core/Models/WhisperTokenizer.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

// The replaceable components of the Whisper pipeline. The pipeline's configuration may hold any of them in
// place of the pipeline's own; the inference code supplies the standard implementations.
namespace dozoduz {

// Turns one window of samples into log-mel features.
class FeatureExtracting {
public:
    virtual ~FeatureExtracting() = default;
    virtual std::optional<std::int64_t> melCount() const = 0;
    virtual std::optional<std::int64_t> windowSamples() const = 0;
    virtual std::shared_ptr<FeatureExtractorOutputType> logMelSpectrogram(const AudioProcessorOutputType& fromAudio,
                                                                          std::stop_token stop = {}) = 0;
};

// Turns one window's features into encoder embeddings.
class AudioEncoding {
public:
    virtual ~AudioEncoding() = default;
    virtual std::optional<std::int64_t> embedSize() const = 0;
    virtual std::shared_ptr<AudioEncoderOutputType> encodeFeatures(const FeatureExtractorOutputType& features,
                                                                   std::stop_token stop = {}) = 0;
};

// Changes the logits of one decoding step in place and returns the same array.
class LogitsFiltering {
public:
    virtual ~LogitsFiltering() = default;
    virtual std::shared_ptr<platform::ml::MLMultiArray> filterLogits(std::shared_ptr<platform::ml::MLMultiArray> logits,
                                                                     const std::vector<std::int64_t>& withTokens) = 0;
};

// The text decoder's sizes, tokenizer and filters, as the pipeline configures them. The decoding
// operations themselves are declared by the inference code on top of these.
class TextDecoding {
public:
    virtual ~TextDecoding() = default;
    virtual std::shared_ptr<const WhisperTokenizer> tokenizer() const = 0;
    virtual void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) = 0;
    virtual bool isModelMultilingual() const = 0;
    virtual void setIsModelMultilingual(bool value) = 0;
    virtual bool supportsWordTimestamps() const = 0;
    virtual std::optional<std::int64_t> logitsSize() const = 0;
    virtual std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters() const = 0;
    virtual void setLogitsFilters(std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> filters) = 0;
    virtual std::optional<std::int64_t> kvCacheEmbedDim() const = 0;
    virtual std::optional<std::int64_t> kvCacheMaxSequenceLength() const = 0;
    virtual std::optional<std::int64_t> windowSize() const = 0;
    virtual std::optional<std::int64_t> embedSize() const = 0;
};

// Cuts a decoded window into timed segments, says where the next window starts, and adds word timings.
class SegmentSeeking {
public:
    virtual ~SegmentSeeking() = default;
    // The next seek (an absolute sample index) and the window's segments, or no list for a window skipped
    // as silence.
    virtual std::pair<std::int64_t, std::optional<std::vector<TranscriptionSegment>>> findSeekPointAndSegments(
        const DecodingResult& decodingResult, const DecodingOptions& options, std::int64_t allSegmentsCount,
        std::int64_t currentSeek, std::int64_t segmentSize, std::int64_t sampleRate, std::int64_t timeToken,
        std::int64_t specialToken, const WhisperTokenizer& tokenizer) = 0;
    virtual std::optional<std::vector<TranscriptionSegment>> addWordTimestamps(
        const std::vector<TranscriptionSegment>& segments, const platform::ml::MLMultiArray& alignmentWeights,
        const WhisperTokenizer& tokenizer, std::int64_t seek, std::int64_t segmentSize,
        const std::string& prependPunctuations, const std::string& appendPunctuations, float lastSpeechTimestamp,
        const DecodingOptions& options, const TranscriptionTimings& timings) = 0;
};

}  // namespace dozoduz
