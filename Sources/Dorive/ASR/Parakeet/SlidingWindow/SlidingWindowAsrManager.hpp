#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/SlidingWindowTranscriptionUpdate.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"
#include "Dorive/ASR/Shared/ASRResult.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Dorive/Shared/AudioSampleSource.hpp"
#include "Dorive/Shared/StreamingResampler.hpp"
#include "Platform/Audio/PCMBuffer.hpp"
#include "Platform/Concurrency/AsyncThrowingStream.hpp"
#include "Platform/Concurrency/Channel.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace dorive {

// Live text from the Parakeet TDT engine over overlapping windows: each window is a centre of new audio with
// left context before it and right context after it, decoded as soon as its right context has arrived. Every
// decoded window publishes an update and moves the text forward as a confirmed part that no longer changes and
// a volatile part the next window may replace. finish() decodes the rest in shorter windows and returns the text.
//
// An actor: one mutex, held by each operation and released while a window is decoded or rescored, so reset(),
// transcriptionUpdates() and cancel() run meanwhile. Updates reach the subscriber without the lock held.
// streamAudio() never takes it. One manager serves one stream: end it with finish() or cancel().
class SlidingWindowAsrManager : public std::enable_shared_from_this<SlidingWindowAsrManager> {
public:
    using UpdateStream = platform::AsyncThrowingStream<SlidingWindowTranscriptionUpdate>;
    // Makes the TDT engine around the configuration's engine settings (the real one unless a caller wants to
    // watch or steer window decoding).
    using EngineFactory = std::function<std::shared_ptr<AsrManager>(const ASRConfig&)>;

    static std::shared_ptr<SlidingWindowAsrManager> make(
        SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig(),
        std::shared_ptr<platform::Clock> clock = platform::Clock::system(), EngineFactory engineFactory = {});
    ~SlidingWindowAsrManager();
    SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
    SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

    std::string volatileTranscript() const;
    std::string confirmedTranscript() const;
    AudioSource source() const;
    const SlidingWindowAsrConfig& config() const { return config_; }

    // Builds the boosting session for confirmed windows; its errors pass through.
    void configureVocabularyBoosting(CustomVocabularyContext vocabulary, const CtcModels& ctcModels,
                                     std::optional<VocabularyRescorer::Config> config = std::nullopt);
    // Downloads (v3, int8) into the folder or the default one, loads, then loadModels(models).
    void loadModelsTo(const std::optional<std::filesystem::path>& to, const ProgressHandler& progressHandler = {});
    // A new TDT engine around the given set, stored at once (a failed load leaves it empty).
    void loadModels(const AsrModels& models);
    // Validates the configuration, prepares a fresh decoder state and starts the recognition loop.
    // Errors: SlidingWindowAsrError::invalidConfiguration, ASRError::notInitialized without models.
    void startStreaming(AudioSource source);
    // Queues one buffer from any thread; never blocks on the actor and never fails. Dropped once the input is
    // closed (after finish() or cancel()).
    void streamAudio(const platform::audio::PCMBuffer& buffer);
    // A new stream of updates, which becomes the only one that receives them.
    UpdateStream transcriptionUpdates();
    // Closes the input, waits for the loop to decode the rest and returns the final text. Throws the loop's
    // error, or the last window's modelProcessingFailed error when every decoded window failed.
    std::string finish();
    // Clears text, buffers and schedule for a new utterance; a window still being decoded is dropped.
    void reset();
    // cancel(), then releases the TDT engine.
    void cleanup();
    // Closes the input, stops the loop and ends the update stream.
    void cancel();

    // ---- observable counters ----
    int processedChunks() const;
    int failedWindowCount() const;
    std::optional<SlidingWindowAsrError> lastWindowError() const;
    std::vector<int> accumulatedTokens() const;
    std::vector<int> accumulatedTokenTimestamps() const;
    int segmentIndex() const;
    int lastProcessedFrame() const;
    std::int64_t nextWindowCenterStart() const;
    std::int64_t bufferStartIndex() const;
    std::size_t bufferedSampleCount() const;

    // The frame indices plus the window's first encoder frame (start sample / 1,280, truncated).
    static std::vector<int> applyGlobalFrameOffset(std::vector<int> frames, std::int64_t windowStartSample);

private:
    using Lock = std::unique_lock<std::mutex>;

    SlidingWindowAsrManager(SlidingWindowAsrConfig config, std::shared_ptr<platform::Clock> clock,
                            EngineFactory engineFactory);

    // ---- the recognition loop ----
    void runRecognitionLoop(std::stop_token stop);
    std::optional<std::vector<float>> convertInput(const platform::audio::PCMBuffer& buffer, std::stop_token stop);
    void appendSamplesAndProcess(const std::vector<float>& samples, std::stop_token stop);
    void flushRemaining(std::stop_token stop);
    std::vector<float> windowSlice(std::int64_t start, std::int64_t end) const;
    void advanceSchedule(std::int64_t by);

    // ---- one window ----
    void processWindow(Lock& lock, std::vector<float> samples, std::int64_t windowStartSample, bool isLastChunk,
                       std::stop_token stop);
    void updateTranscriptionState(const ASRResult& result, bool shouldConfirm);
    void attemptErrorRecovery(const std::exception_ptr& error);
    void resetDecoderForRecovery();
    TdtDecoderState freshDecoderState() const;
    double receivedSeconds() const;
    void publish(Lock& lock, SlidingWindowTranscriptionUpdate update);

    AppLogger logger_{"SlidingWindowASR"};
    AudioConverter audioConverter_;
    const SlidingWindowAsrConfig config_;
    const std::shared_ptr<platform::Clock> clock_;
    const EngineFactory engineFactory_;
    platform::Channel<platform::audio::PCMBuffer> input_;

    mutable std::mutex mutex_;
    std::optional<UpdateStream::Continuation> updateContinuation_;
    std::uint64_t subscriberId_ = 0;
    std::shared_ptr<AsrManager> asrManager_;
    platform::Task recognizerTask_;
    std::exception_ptr recognizerError_;
    AudioSource audioSource_ = AudioSource::microphone;
    std::optional<TdtDecoderState> decoderState_;
    int segmentIndex_ = 0;
    int lastProcessedFrame_ = 0;
    std::vector<int> accumulatedTokens_;
    std::vector<int> accumulatedTokenTimestamps_;
    std::vector<float> sampleBuffer_;
    std::int64_t bufferStartIndex_ = 0;
    std::int64_t nextWindowCenterStart_ = 0;
    std::string volatileTranscript_;
    std::string confirmedTranscript_;
    std::optional<platform::Clock::Date> startTime_;
    int processedChunks_ = 0;
    int failedWindowCount_ = 0;
    std::optional<SlidingWindowAsrError> lastWindowError_;
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
    // Every decoded window's published text, in order: the final text when rescoring may have changed words.
    std::vector<std::string> windowTexts_;
    // Moves on at every reset or start: a window belongs to the utterance it started in.
    std::uint64_t utterance_ = 0;

    // The loop's resampler for buffers not already 16 kHz mono float; one per stream, flushed when input ends.
    std::mutex resamplerMutex_;
    StreamingResampler resampler_{16000};
};

}  // namespace dorive
