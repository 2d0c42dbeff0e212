/*
 * Runs the sliding-window manager: locked readers, set-up, start, finish, reset and cancel, and
 * the recognition loop. The loop takes buffers from the input channel, turns them into 16 kHz mono
 * samples and appends them to a buffer whose first sample has the absolute index
 * bufferStartIndex_. A window is decoded once its centre and right context have arrived. When the
 * input closes, the resampler is flushed and the rest is decoded in shorter windows. utterance_ is
 * compared around each decode, so a reset() during a decode keeps the old schedule from moving the
 * new one. finish() waits for the loop and then picks the final text.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"

#include "Dorive/Shared/ASRError.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Text/Format.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <utility>

namespace dorive {

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrManager::make(SlidingWindowAsrConfig config,
                                                                       std::shared_ptr<platform::Clock> clock,
                                                                       EngineFactory engineFactory) {
    // The constructor is private, so std::make_shared cannot reach it. The object must be owned by
    // a shared_ptr for shared_from_this() and weak_from_this() to work.
    return std::shared_ptr<SlidingWindowAsrManager>(
        new SlidingWindowAsrManager(std::move(config), std::move(clock), std::move(engineFactory)));
}

SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config, std::shared_ptr<platform::Clock> clock,
                                                 EngineFactory engineFactory)
    : config_(std::move(config)),
      clock_(clock ? std::move(clock) : platform::Clock::system()),
      engineFactory_(engineFactory ? std::move(engineFactory) : EngineFactory([](const ASRConfig& settings) {
          // The default factory builds the real engine, with no value for its second argument.
          return std::make_shared<AsrManager>(settings, std::nullopt);
      })) {
    logger_.info(platform::format("Initialized SlidingWindowAsrManager with config: chunk=%@s left=%@s right=%@s",
                                  config_.chunkSeconds, config_.leftContextSeconds, config_.rightContextSeconds));
}

SlidingWindowAsrManager::~SlidingWindowAsrManager() { input_.close(); }

// ---- reading ----

std::string SlidingWindowAsrManager::volatileTranscript() const {
    std::lock_guard lock(mutex_);
    return volatileTranscript_;
}

std::string SlidingWindowAsrManager::confirmedTranscript() const {
    std::lock_guard lock(mutex_);
    return confirmedTranscript_;
}

AudioSource SlidingWindowAsrManager::source() const {
    std::lock_guard lock(mutex_);
    return audioSource_;
}

int SlidingWindowAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

int SlidingWindowAsrManager::failedWindowCount() const {
    std::lock_guard lock(mutex_);
    return failedWindowCount_;
}

std::optional<SlidingWindowAsrError> SlidingWindowAsrManager::lastWindowError() const {
    std::lock_guard lock(mutex_);
    return lastWindowError_;
}

std::vector<int> SlidingWindowAsrManager::accumulatedTokens() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokens_;
}

std::vector<int> SlidingWindowAsrManager::accumulatedTokenTimestamps() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimestamps_;
}

int SlidingWindowAsrManager::segmentIndex() const {
    std::lock_guard lock(mutex_);
    return segmentIndex_;
}

int SlidingWindowAsrManager::lastProcessedFrame() const {
    std::lock_guard lock(mutex_);
    return lastProcessedFrame_;
}

std::int64_t SlidingWindowAsrManager::nextWindowCenterStart() const {
    std::lock_guard lock(mutex_);
    return nextWindowCenterStart_;
}

std::int64_t SlidingWindowAsrManager::bufferStartIndex() const {
    std::lock_guard lock(mutex_);
    return bufferStartIndex_;
}

std::size_t SlidingWindowAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    return sampleBuffer_.size();
}

// ---- set-up ----

void SlidingWindowAsrManager::configureVocabularyBoosting(CustomVocabularyContext vocabulary, const CtcModels& ctcModels,
                                                          std::optional<VocabularyRescorer::Config> config) {
    const std::size_t terms = vocabulary.terms.size();
    // The session is built before the lock is taken and before the assignment. If its constructor
    // throws, the earlier session stays in place.
    auto session = std::make_shared<const VocabularyBoostingSession>(std::move(vocabulary), ctcModels, std::move(config));
    {
        std::lock_guard lock(mutex_);
        vocabularyBoosting_ = std::move(session);
    }
    logger_.info(platform::format("Vocabulary boosting configured with %@ terms (isLargeVocab: %@)", terms,
                                  terms > 10 ? "true" : "false"));
}

void SlidingWindowAsrManager::loadModelsTo(const std::optional<std::filesystem::path>& to,
                                           const ProgressHandler& progressHandler) {
    logger_.info("Loading ASR models...");
    const auto folder = AsrModels::download(to, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, progressHandler);
    const auto models = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                        std::nullopt, progressHandler);
    loadModels(models);
}

void SlidingWindowAsrManager::loadModels(const AsrModels& models) {
    logger_.info("Loading SlidingWindowAsrManager with provided models");
    auto engine = engineFactory_(config_.asrConfig());
    {
        std::lock_guard lock(mutex_);
        asrManager_ = engine;
    }
    // The engine is stored under the lock but loaded outside it, so readers and reset() are not
    // blocked while the models load.
    engine->loadModels(models);
    logger_.info("SlidingWindowAsrManager loaded successfully");
}

TdtDecoderState SlidingWindowAsrManager::freshDecoderState() const {
    // Falls back to two decoder layers when no engine is set. startStreaming() checks for an
    // engine first, and reset() calls this only when one exists.
    return TdtDecoderState::make(asrManager_ ? asrManager_->decoderLayerCount() : 2);
}

void SlidingWindowAsrManager::startStreaming(AudioSource source) {
    // Validated before the lock is taken, so an invalid configuration throws before any state
    // changes.
    config_.validate();
    Lock lock(mutex_);
    if (!asrManager_) throw ASRError::notInitialized();
    logger_.info(std::string("Starting sliding-window ASR engine for source: ") + name(source) + "...");
    audioSource_ = source;
    // Only the decoder and token state are renewed here. Text, the sample buffer, processedChunks_
    // and the window schedule are left for reset() to clear.
    decoderState_ = freshDecoderState();
    segmentIndex_ = 0;
    lastProcessedFrame_ = 0;
    accumulatedTokens_.clear();
    accumulatedTokenTimestamps_.clear();
    windowTexts_.clear();
    failedWindowCount_ = 0;
    lastWindowError_.reset();
    startTime_ = clock_->date();
    // A window still being decoded from before sees a changed utterance and does not advance the
    // schedule.
    ++utterance_;
    // The input stream is read by one loop only; a second start keeps the running one.
    if (!recognizerTask_ || recognizerTask_.isFinished()) {
        recognizerError_ = nullptr;
        recognizerTask_ = platform::Task::run(
            [self = shared_from_this()](std::stop_token stop) { self->runRecognitionLoop(stop); });
    }
    logger_.info("Sliding-window ASR engine started successfully");
}

// Only the channel is touched; mutex_ is never taken here.
void SlidingWindowAsrManager::streamAudio(const platform::audio::PCMBuffer& buffer) { input_.send(buffer); }

SlidingWindowAsrManager::UpdateStream SlidingWindowAsrManager::transcriptionUpdates() {
    auto [stream, continuation] = UpdateStream::makeStream();
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        // Each call gets a new id, so a termination handler can tell whether its stream is still
        // the current one.
        id = ++subscriberId_;
        updateContinuation_ = continuation;
    }
    // Only the stream that is still the subscriber clears it: an abandoned earlier stream must not cut off
    // the current one.
    continuation.setOnTermination([weak = weak_from_this(), id](platform::StreamTermination) {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            if (self->subscriberId_ == id) self->updateContinuation_.reset();
        }
    });
    return std::move(stream);
}

// ---- ending ----

std::string SlidingWindowAsrManager::finish() {
    logger_.info("Finishing sliding-window ASR...");
    // After the queued buffers are drained, receive() returns empty, and the loop flushes the tail
    // and ends.
    input_.close();
    platform::Task task;
    {
        std::lock_guard lock(mutex_);
        // The task is copied under the lock and waited on without it, because the loop needs the
        // mutex to finish its last windows.
        task = recognizerTask_;
    }
    task.wait();

    std::lock_guard lock(mutex_);
    if (recognizerError_) {
        logger_.error("Recognition task failed: " + describeError(recognizerError_));
        std::rethrow_exception(recognizerError_);
    }
    // If, say, three windows were decoded and all three failed, processedChunks_ is still 0, so
    // the error from the third one is thrown.
    if (processedChunks_ == 0 && lastWindowError_) {
        logger_.error(platform::format(
            "All %@ window(s) failed to process; throwing last error instead of returning an empty transcript",
            failedWindowCount_));
        throw *lastWindowError_;
    }
    if (failedWindowCount_ > 0) {
        logger_.warning(platform::format("%@ window(s) failed during streaming; transcript may be missing segments",
                                         failedWindowCount_));
    }
    std::string text;
    // The accumulated tokens are turned into text as one sequence only when boosting is off,
    // tokens exist and an engine is still held.
    if (!vocabularyBoosting_ && !accumulatedTokens_.empty() && asrManager_) {
        text = asrManager_->convertTokensToText(accumulatedTokens_);
    } else {
        // Every window's own text: a low-confidence window replaces the volatile text of the live transcript, so
        // confirmed plus volatile would leave out the window before it.
        for (const auto& windowText : windowTexts_) {
            if (windowText.empty()) continue;
            // Non-empty window texts are joined with one space each; for example "a", "" and "b"
            // give "a b".
            if (!text.empty()) text += " ";
            text += windowText;
        }
    }
    // The count is in graphemes, not bytes.
    logger_.info(platform::format("Final transcription: %@ characters", platform::text::graphemeCount(text)));
    return text;
}

void SlidingWindowAsrManager::reset() {
    {
        std::lock_guard lock(mutex_);
        volatileTranscript_.clear();
        confirmedTranscript_.clear();
        processedChunks_ = 0;
        failedWindowCount_ = 0;
        lastWindowError_.reset();
        startTime_ = clock_->date();
        sampleBuffer_.clear();
        bufferStartIndex_ = 0;
        nextWindowCenterStart_ = 0;
        // The decoder state is renewed only when an engine exists; otherwise it stays as it was.
        if (asrManager_) decoderState_ = freshDecoderState();
        segmentIndex_ = 0;
        lastProcessedFrame_ = 0;
        accumulatedTokens_.clear();
        accumulatedTokenTimestamps_.clear();
        windowTexts_.clear();
        // Makes a window decoding during this reset skip its advanceSchedule() call in the loop.
        ++utterance_;
        logger_.info(std::string("SlidingWindowAsrManager reset for source: ") + name(audioSource_));
    }
    // What the resampler still holds belongs to the old utterance.
    std::lock_guard lock(resamplerMutex_);
    resampler_.reset();
}

void SlidingWindowAsrManager::cancel() {
    input_.close();
    std::optional<UpdateStream::Continuation> continuation;
    {
        std::lock_guard lock(mutex_);
        // Requests a stop: the loop's receive() and the window loops see it and return without
        // flushing.
        recognizerTask_.cancel();
        continuation = updateContinuation_;
    }
    // Ending the stream runs its handler, which takes the lock.
    if (continuation) continuation->finish();
    logger_.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
    cancel();
    std::shared_ptr<AsrManager> engine;
    {
        std::lock_guard lock(mutex_);
        // The engine is taken out under the lock and cleaned up after the lock is released.
        engine = std::move(asrManager_);
    }
    if (engine) engine->cleanup();
    logger_.info("SlidingWindowAsrManager resources cleaned up");
}

// ---- the recognition loop ----

void SlidingWindowAsrManager::runRecognitionLoop(std::stop_token stop) {
    logger_.info("Recognition task started, waiting for audio...");
    try {
        // receive() yields nothing once the channel is closed and drained, or once a stop is
        // requested.
        while (auto buffer = input_.receive(stop)) {
            auto samples = convertInput(*buffer, stop);
            if (samples) appendSamplesAndProcess(*samples, stop);
        }
        // After a cancel, audio still buffered or held in the resampler is dropped rather than
        // decoded.
        if (stop.stop_requested()) return;
        std::vector<float> tail;
        try {
            std::lock_guard lock(resamplerMutex_);
            // A flush failure is only logged: the tail stays empty and the remaining buffered
            // audio is still decoded.
            tail = resampler_.flush();
        } catch (...) {
            logger_.error("Audio buffer processing error: " +
                          SlidingWindowAsrError::audioBufferProcessingFailed(std::current_exception()).localizedDescription());
        }
        if (!tail.empty()) appendSamplesAndProcess(tail, stop);
        flushRemaining(stop);
        logger_.info("Recognition task completed");
    } catch (const platform::CancellationError&) {
        return;
    } catch (...) {
        // Not expected (window failures are handled per window); the subscriber and finish() both learn of it.
        const auto error = std::current_exception();
        std::optional<UpdateStream::Continuation> continuation;
        {
            std::lock_guard lock(mutex_);
            recognizerError_ = error;
            continuation = updateContinuation_;
        }
        // The subscriber's stream ends with the same error that finish() rethrows.
        if (continuation) continuation->finish(error);
    }
}

std::optional<std::vector<float>> SlidingWindowAsrManager::convertInput(const platform::audio::PCMBuffer& buffer,
                                                                        std::stop_token stop) {
    const auto& format = buffer.format();
    try {
        if (format == audioConverter_.targetFormat()) {
            std::vector<float> samples;
            // Only channel 0 is copied; an empty or non-float buffer contributes no samples.
            if (buffer.hasFloatChannelData() && buffer.frameLength() > 0) {
                const float* channel = buffer.floatChannel(0);
                samples.assign(channel, channel + buffer.frameLength());
            }
            // Through the resampler only to hand out first what it still holds of an earlier format.
            std::lock_guard lock(resamplerMutex_);
            // The rate stays the same and there is one channel, so the output is just any samples
            // held back plus this buffer.
            return resampler_.convert(samples, {format.sampleRate, 1});
        }
        // Buffers with three or more channels bypass the resampler and go through AudioConverter.
        if (format.channelCount >= 3) return audioConverter_.convertBuffer(buffer, audioConverter_.targetFormat());
        std::lock_guard lock(resamplerMutex_);
        // Mono and stereo go through the resampler, which keeps its state across buffers until the
        // next flush or reset.
        return resampler_.convert(buffer.interleavedFloatSamples(), {format.sampleRate, format.channelCount});
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
        // A failure that happens while a stop is pending becomes a cancellation, so the loop ends
        // quietly.
        if (stop.stop_requested()) throw platform::CancellationError();
        const auto error = SlidingWindowAsrError::audioBufferProcessingFailed(std::current_exception());
        logger_.error("Audio buffer processing error: " + error.localizedDescription());
        std::lock_guard lock(mutex_);
        attemptErrorRecovery(std::make_exception_ptr(error));
        // The buffer is dropped and the loop goes on with the next one.
        return std::nullopt;
    }
}

std::vector<float> SlidingWindowAsrManager::windowSlice(std::int64_t start, std::int64_t end) const {
    const auto size = static_cast<std::int64_t>(sampleBuffer_.size());
    // Absolute sample indices become buffer offsets, clamped to the buffer. For example, with
    // bufferStartIndex_ 144000, a buffer of 240000 samples and the range 144000 to 400000, the
    // slice is offsets 0 to 240000.
    const std::int64_t from = std::clamp<std::int64_t>(start - bufferStartIndex_, 0, size);
    // The end is clamped to at least the start offset, so the range is never inverted; a range
    // lying entirely before the buffer gives an empty slice.
    const std::int64_t to = std::clamp<std::int64_t>(end - bufferStartIndex_, from, size);
    return {sampleBuffer_.begin() + from, sampleBuffer_.begin() + to};
}

void SlidingWindowAsrManager::advanceSchedule(std::int64_t by) {
    nextWindowCenterStart_ += by;
    const std::int64_t left = *config_.leftContextSamples();
    // Samples before the next window's left context are no longer needed. For example, with 32000
    // left and a next centre start of 176000, the buffer is kept from 144000 onward, so 144000
    // samples are dropped when bufferStartIndex_ is 0.
    const std::int64_t drop = std::max<std::int64_t>(nextWindowCenterStart_ - left, 0) - bufferStartIndex_;
    // Nothing is dropped unless the buffer holds at least that many samples, which keeps
    // bufferStartIndex_ consistent with the data.
    if (drop > 0 && static_cast<std::int64_t>(sampleBuffer_.size()) >= drop) {
        sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
        bufferStartIndex_ += drop;
    }
}

void SlidingWindowAsrManager::appendSamplesAndProcess(const std::vector<float>& samples, std::stop_token stop) {
    Lock lock(mutex_);
    sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
    const std::int64_t centre = *config_.chunkSamples();
    const std::int64_t left = *config_.leftContextSamples();
    const std::int64_t right = *config_.rightContextSamples();
    while (!stop.stop_requested()) {
        // The absolute index just past the last received sample.
        const std::int64_t received = bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size());
        // With an 11 s centre and 2 s contexts, the first window waits until received reaches
        // 208000 (13 s) and covers 0 to 208000. The next one covers 144000 to 384000, which is
        // 240000 samples (15 s).
        const std::int64_t windowEnd = nextWindowCenterStart_ + centre + right;
        if (received < windowEnd) return;
        const std::int64_t windowStart = std::max<std::int64_t>(nextWindowCenterStart_ - left, 0);
        auto window = windowSlice(windowStart, windowEnd);
        if (window.empty()) return;
        const auto utterance = utterance_;
        // processWindow receives the lock and may release it while decoding, so any state read
        // after this call may have changed.
        processWindow(lock, std::move(window), windowStart, false, stop);
        // A reset during the decode started a new schedule; the old one must not move it.
        if (utterance != utterance_) continue;
        // The schedule moves by one full centre, so this window's right context becomes the start
        // of the next window's centre.
        advanceSchedule(centre);
    }
}

// Runs after the input has ended: the last windows have no right context, and each centre is
// clipped to the audio that remains.
void SlidingWindowAsrManager::flushRemaining(std::stop_token stop) {
    Lock lock(mutex_);
    const std::int64_t centre = *config_.chunkSamples();
    const std::int64_t left = *config_.leftContextSamples();
    while (!stop.stop_requested()) {
        const std::int64_t received = bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size());
        const std::int64_t start = nextWindowCenterStart_;
        if (start >= received) return;
        // For example, with 300000 received, a next centre start of 176000 and a centre of 176000,
        // the length is 124000. The window spans 144000 to 300000 and is marked last.
        const std::int64_t length = std::min(received - start, centre);
        const std::int64_t windowStart = std::max<std::int64_t>(start - left, 0);
        auto window = windowSlice(windowStart, start + length);
        if (window.empty()) return;
        const auto utterance = utterance_;
        // The window is marked last when its centre reaches the end of the received audio.
        processWindow(lock, std::move(window), windowStart, start + length >= received, stop);
        if (utterance != utterance_) continue;
        // Advancing by the clipped length brings start up to received, so the next pass returns.
        advanceSchedule(length);
    }
}

}  // namespace dorive
