#pragma once

#include "Dozoduz/Core/Models/DecodingOptions.hpp"
#include "Dozoduz/Core/Models/DecodingResult.hpp"
#include "Dozoduz/Core/Models/StageOutputs.hpp"
#include "Dozoduz/Core/Models/TextDecoderTypes.hpp"
#include "Dozoduz/Core/Models/TranscriptionResult.hpp"
#include "Dozoduz/Core/Models/WhisperTokenizer.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <functional>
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

// What one sampling step (or the finalisation) returns: the whole sequence with the new token last, one
// log-probability per token, and whether the sequence has ended.
struct SamplingResult {
    std::vector<std::int64_t> tokens;
    std::vector<float> logProbs;
    bool completed = false;
};

// Chooses the next token from one step's (filtered) logits.
class TokenSampling {
public:
    virtual ~TokenSampling() = default;
    virtual SamplingResult update(const std::vector<std::int64_t>& tokens, const platform::ml::MLMultiArray& logits,
                                  const std::vector<float>& logProbs) = 0;
    virtual SamplingResult finalize(const std::vector<std::int64_t>& tokens, const std::vector<float>& logProbs) = 0;
};

// The text decoder: its sizes, tokenizer and filters, as the pipeline configures them, and the decoding
// operations. Cancellation is observed through the stop token before every model call.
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

    // One model call. Nothing loaded gives an output without logits or cache.
    virtual std::shared_ptr<TextDecoderOutputType> predictLogits(const TextDecoderInputType& input,
                                                                 std::stop_token stop = {}) = 0;

    // Fresh decoder inputs sized for the loaded model (default: from the sizes above).
    virtual std::shared_ptr<DecodingInputsType> prepareDecoderInputs(const std::vector<std::int64_t>& withPrompt);
    // Replaces the inputs' forced prompt from the options and readies the masks for step 0; the same object.
    virtual std::shared_ptr<DecodingInputsType> prefillDecoderInputs(std::shared_ptr<DecodingInputsType> decoderInputs,
                                                                     const std::optional<DecodingOptions>& withOptions);

    // Decodes one window's text from its encoder output.
    virtual DecodingResult decodeText(const AudioEncoderOutputType& from, std::shared_ptr<DecodingInputsType> using_,
                                      TokenSampling& sampler, const DecodingOptions& options,
                                      TranscriptionCallback callback = nullptr, std::stop_token stop = {}) = 0;
    // The spoken language of a window, from one step restricted to language tokens.
    virtual DecodingResult detectLanguage(const AudioEncoderOutputType& from, std::shared_ptr<DecodingInputsType> using_,
                                          TokenSampling& sampler, const DecodingOptions& options, float temperature,
                                          std::stop_token stop = {}) = 0;

    // Writes S = updates' dimension 3 positions of key and value updates into the caches from position
    // insertAtIndex on. Throws WhisperError (decodingLogitsFailed) for updates that differ from the caches in
    // rank, width or element type, or that would run past the cache.
    static void updateKVCache(platform::ml::MLMultiArray& keyTensor, const platform::ml::MLMultiArray& keySlice,
                              platform::ml::MLMultiArray& valueTensor, const platform::ml::MLMultiArray& valueSlice,
                              std::int64_t insertAtIndex);
    // Writes one step's attention weights into row insertAtIndex + 1 of the alignment array (checked likewise).
    static void updateAlignmentWeights(platform::ml::MLMultiArray& alignmentTensor,
                                       const platform::ml::MLMultiArray& alignmentSlice, std::int64_t insertAtIndex);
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
