#pragma once

#include "Dozoduz/Core/Audio/AudioProcessor.hpp"
#include "Dozoduz/Core/Models/PipelineComponents.hpp"
#include "Dozoduz/Core/Models/TranscriptionResult.hpp"
#include "Platform/Concurrency/Progress.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace dozoduz {

using SegmentDiscoveryCallback = std::function<void(const std::vector<TranscriptionSegment>&)>;

// Turns one array of 16 kHz samples into one result, window by window: pad, features, encoder, decoding with
// temperature fallback, segments and the next seek, optional word timings. One run per object; the components
// are shared with other tasks of the same pipeline.
class TranscribeTask {
public:
    // Without a progress object a new, empty one; without an audio processor a new AudioProcessor.
    TranscribeTask(TranscriptionTimings currentTimings, std::shared_ptr<platform::Progress> progress,
                   std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
                   std::shared_ptr<FeatureExtracting> featureExtractor, std::shared_ptr<SegmentSeeking> segmentSeeker,
                   std::shared_ptr<TextDecoding> textDecoder, std::shared_ptr<const WhisperTokenizer> tokenizer);
    virtual ~TranscribeTask() = default;

    virtual std::shared_ptr<const WhisperTokenizer> tokenizer() const { return tokenizer_; }
    virtual SegmentDiscoveryCallback segmentDiscoveryCallback() const { return segmentDiscoveryCallback_; }
    virtual void setSegmentDiscoveryCallback(SegmentDiscoveryCallback callback) {
        segmentDiscoveryCallback_ = std::move(callback);
    }

    // Hooks of a specialised task: before a window's features, and on a window's segments once its seek is
    // settled (the returned list is what the run keeps).
    virtual void windowPreprocess(const AudioProcessorOutputType& for_, std::int64_t seek, std::int64_t segmentSize);
    virtual std::vector<TranscriptionSegment> windowPostProcess(std::int64_t seek, std::int64_t segmentSize,
                                                                std::vector<TranscriptionSegment> originalSegments);

    // Transcribes the whole array. Throws WhisperError, the components' errors, or CancellationError when
    // the stop token fires before a window's decoding.
    virtual std::shared_ptr<TranscriptionResult> run(const std::vector<float>& audioArray,
                                                     const std::optional<DecodingOptions>& decodeOptions,
                                                     TranscriptionCallback callback = nullptr, std::stop_token stop = {});

    // The text of all windows decoded in one call from their non-special tokens, trimmed; "en" without a
    // detected language; no seek time.
    virtual std::shared_ptr<TranscriptionResult> finalizeTranscriptionResult(const std::vector<std::int64_t>& tokens,
                                                                             std::vector<TranscriptionSegment> segments,
                                                                             const std::optional<std::string>& language,
                                                                             const TranscriptionTimings& timings) const;

    const TranscriptionTimings& timings() const { return timings_; }
    const std::shared_ptr<platform::Progress>& progress() const { return progress_; }

    // "[0.0, 0.2, 0.4, 0.5996, 0.8, 1.0]": each temperature in the shortest form that reads back to the same
    // half-precision value.
    static std::string describeTemperatures(const std::vector<float>& temperatures);
    // The fallback temperatures: count + 1 half-precision entries T + D x i, each step rounded to half.
    // A negative count (or one that overflows) throws WhisperError (decodingFailed).
    static std::vector<float> temperatureSchedule(const DecodingOptions& options);

private:
    DecodingResult decodeWithFallback(const AudioEncoderOutputType& encoderSegment, const DecodingOptions& decodingOptions,
                                      std::shared_ptr<DecodingInputsType>& decoderInputs,
                                      std::optional<std::string>& detectedLanguage, const TranscriptionCallback& callback,
                                      std::stop_token stop);
    std::string promptTexts(const DecodingInputsType& inputs) const;

    TranscriptionTimings timings_;
    std::shared_ptr<platform::Progress> progress_;
    std::shared_ptr<AudioEncoding> audioEncoder_;
    std::shared_ptr<FeatureExtracting> featureExtractor_;
    std::shared_ptr<SegmentSeeking> segmentSeeker_;
    std::shared_ptr<TextDecoding> textDecoder_;
    std::shared_ptr<AudioProcessing> audioProcessor_;
    std::shared_ptr<const WhisperTokenizer> tokenizer_;
    SegmentDiscoveryCallback segmentDiscoveryCallback_;
};

}  // namespace dozoduz
