#pragma once

#include "Dozoduz/Core/Audio/AudioProcessor.hpp"
#include "Dozoduz/Core/Models/PipelineComponents.hpp"
#include "Dozoduz/Core/TranscribeTask.hpp"
#include "Platform/Concurrency/Clock.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dozoduz {

// Live microphone transcription: records, and while recording re-transcribes everything captured since the
// end of the last confirmed segment. All but the last few segments of each pass become confirmed; the rest
// are replaced by the next pass. Every change of the published state is reported with the state before it.
// Owned by a shared_ptr (made with create()), since its background work holds it weakly.
class AudioStreamTranscriber : public std::enable_shared_from_this<AudioStreamTranscriber> {
public:
    struct State {
        bool isRecording = false;
        std::int64_t currentFallbacks = 0;
        std::int64_t lastBufferSize = 0;
        float lastConfirmedSegmentEndSeconds = 0;
        std::vector<float> bufferEnergy;
        std::string currentText;
        std::vector<TranscriptionSegment> confirmedSegments;
        std::vector<TranscriptionSegment> unconfirmedSegments;
        std::vector<std::string> unconfirmedText;

        bool operator==(const State&) const = default;
    };
    using StateChangeCallback = std::function<void(const State& oldState, const State& newState)>;

    static std::shared_ptr<AudioStreamTranscriber> create(
        std::shared_ptr<AudioEncoding> audioEncoder, std::shared_ptr<FeatureExtracting> featureExtractor,
        std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
        std::shared_ptr<const WhisperTokenizer> tokenizer, std::shared_ptr<AudioProcessing> audioProcessor,
        DecodingOptions decodingOptions, std::int64_t requiredSegmentsForConfirmation = 2, float silenceThreshold = 0.3f,
        std::int64_t compressionCheckWindow = 60, bool useVAD = true, StateChangeCallback stateChangeCallback = nullptr,
        std::shared_ptr<platform::Clock> clock = platform::Clock::system());
    virtual ~AudioStreamTranscriber() = default;

    // Records from the default input and transcribes until stopped or until a pass fails; returns then.
    // Throws when recording cannot start. A second call while recording returns at once.
    virtual void startStreamTranscription();
    virtual void stopStreamTranscription();

    State state() const;

    // Whether the decoder should stop the window now: false when the last compressionCheckWindow tokens
    // compress better than the threshold, or the average log-probability is below its threshold; no answer
    // otherwise. An absent threshold switches its test off.
    static std::optional<bool> earlyStopAnswer(const TranscriptionProgress& progress, const DecodingOptions& options,
                                               std::int64_t compressionCheckWindow);

    AudioStreamTranscriber(const AudioStreamTranscriber&) = delete;
    AudioStreamTranscriber& operator=(const AudioStreamTranscriber&) = delete;

protected:
    AudioStreamTranscriber(std::shared_ptr<AudioEncoding> audioEncoder, std::shared_ptr<FeatureExtracting> featureExtractor,
                           std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
                           std::shared_ptr<const WhisperTokenizer> tokenizer, std::shared_ptr<AudioProcessing> audioProcessor,
                           DecodingOptions decodingOptions, std::int64_t requiredSegmentsForConfirmation, float silenceThreshold,
                           std::int64_t compressionCheckWindow, bool useVAD, StateChangeCallback stateChangeCallback,
                           std::shared_ptr<platform::Clock> clock);

private:
    // Replaces the state through `change` and reports old and new.
    void update(const std::function<void(State&)>& change);
    void transcriptionPass();
    void onProgress(const TranscriptionProgress& progress);
    void waitBriefly();

    mutable std::recursive_mutex mutex_;
    State state_;
    StateChangeCallback stateChangeCallback_;
    const std::int64_t requiredSegmentsForConfirmation_;
    const bool useVAD_;
    const float silenceThreshold_;
    const std::int64_t compressionCheckWindow_;
    std::shared_ptr<TranscribeTask> transcribeTask_;
    std::shared_ptr<AudioProcessing> audioProcessor_;
    const DecodingOptions decodingOptions_;
    std::shared_ptr<platform::Clock> clock_;
    std::stop_source stopSource_;
};

}  // namespace dozoduz
