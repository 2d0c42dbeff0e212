/*
 * Runs the live transcription loop. startStreamTranscription turns recording on, copies buffer
 * energy into the state from the microphone callback, and repeats transcriptionPass until
 * recording is off or a pass throws. Each pass transcribes the captured buffer from the last
 * confirmed end, then splits the result into confirmed and unconfirmed segments. Progress reported
 * during a pass updates the current text on the thread pool. Every state change goes through
 * update under a recursive mutex, and update reports the old and new state to the callback.
 */
#include "Dozoduz/Core/AudioStreamTranscriber.hpp"

#include "Dozoduz/Utilities/Logging.hpp"
#include "Dozoduz/Utilities/TextUtilities.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/Concurrency/ThreadPool.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace dozoduz {

namespace {

// Set only while currentText is empty, so it never overwrites text that is already shown.
constexpr const char* waitingText = "Waiting for speech...";

// WhisperErrors are logged with their own message; other exceptions are logged with what().
std::string describe(const std::exception& error) {
    if (const auto* whisper = dynamic_cast<const WhisperError*>(&error)) return whisper->message();
    return error.what();
}

// Whether `run` occurs in `within` as consecutive equal segments.
bool containsRun(const std::vector<TranscriptionSegment>& within, const std::vector<TranscriptionSegment>& run) {
    // An empty run counts as found, and a run longer than `within` returns false without
    // searching. With within A B C, the run B C is found and C B is not.
    if (run.empty() || run.size() > within.size()) return run.empty();
    return std::search(within.begin(), within.end(), run.begin(), run.end()) != within.end();
}

}  // namespace

std::shared_ptr<AudioStreamTranscriber> AudioStreamTranscriber::create(
    std::shared_ptr<AudioEncoding> audioEncoder, std::shared_ptr<FeatureExtracting> featureExtractor,
    std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
    std::shared_ptr<const WhisperTokenizer> tokenizer, std::shared_ptr<AudioProcessing> audioProcessor,
    DecodingOptions decodingOptions, std::int64_t requiredSegmentsForConfirmation, float silenceThreshold,
    std::int64_t compressionCheckWindow, bool useVAD, StateChangeCallback stateChangeCallback,
    std::shared_ptr<platform::Clock> clock) {
    // Plain new is needed because the constructor is protected and make_shared cannot reach it.
    // The object must be owned by a shared_ptr for the later weak_from_this calls to work.
    return std::shared_ptr<AudioStreamTranscriber>(new AudioStreamTranscriber(
        std::move(audioEncoder), std::move(featureExtractor), std::move(segmentSeeker), std::move(textDecoder),
        std::move(tokenizer), std::move(audioProcessor), std::move(decodingOptions), requiredSegmentsForConfirmation,
        silenceThreshold, compressionCheckWindow, useVAD, std::move(stateChangeCallback), std::move(clock)));
}

AudioStreamTranscriber::AudioStreamTranscriber(std::shared_ptr<AudioEncoding> audioEncoder,
                                               std::shared_ptr<FeatureExtracting> featureExtractor,
                                               std::shared_ptr<SegmentSeeking> segmentSeeker,
                                               std::shared_ptr<TextDecoding> textDecoder,
                                               std::shared_ptr<const WhisperTokenizer> tokenizer,
                                               std::shared_ptr<AudioProcessing> audioProcessor, DecodingOptions decodingOptions,
                                               std::int64_t requiredSegmentsForConfirmation, float silenceThreshold,
                                               std::int64_t compressionCheckWindow, bool useVAD,
                                               StateChangeCallback stateChangeCallback, std::shared_ptr<platform::Clock> clock)
    : stateChangeCallback_(std::move(stateChangeCallback)),
      requiredSegmentsForConfirmation_(requiredSegmentsForConfirmation),
      useVAD_(useVAD),
      silenceThreshold_(silenceThreshold),
      compressionCheckWindow_(compressionCheckWindow),
      audioProcessor_(std::move(audioProcessor)),
      decodingOptions_(std::move(decodingOptions)),
      clock_(clock ? std::move(clock) : platform::Clock::system()) {
    // requiredSegmentsForConfirmation is later cast to size_t, and compressionCheckWindow is used
    // as an offset back from the end of the tokens, so negative values are refused here.
    if (requiredSegmentsForConfirmation_ < 0 || compressionCheckWindow_ < 0) {
        throw platform::InvalidValueError("requiredSegmentsForConfirmation and compressionCheckWindow must not be negative");
    }
    // The task gets empty timings, a progress of zero units, and the same audio processor instance
    // that records.
    transcribeTask_ = std::make_shared<TranscribeTask>(TranscriptionTimings{}, platform::Progress::make(0), audioProcessor_,
                                                       std::move(audioEncoder), std::move(featureExtractor),
                                                       std::move(segmentSeeker), std::move(textDecoder), std::move(tokenizer));
}

AudioStreamTranscriber::State AudioStreamTranscriber::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// The callback runs while the lock is held. Because the mutex is recursive, a change or callback
// that calls state() or update on the same thread does not deadlock.
void AudioStreamTranscriber::update(const std::function<void(State&)>& change) {
    std::lock_guard lock(mutex_);
    const State old = state_;
    change(state_);
    if (stateChangeCallback_) stateChangeCallback_(old, state_);
}

void AudioStreamTranscriber::startStreamTranscription() {
    {
        std::lock_guard lock(mutex_);
        if (state_.isRecording) return;
    }
    // Without permission, the call logs and returns with isRecording still false.
    if (!AudioProcessor::requestRecordPermission()) {
        Logging::error("Microphone access was not granted.");
        return;
    }
    // A new stop_source is made for each start. The previous one stays stopped after a stop, and
    // with it every waitBriefly would return at once.
    stopSource_ = std::stop_source();
    update([](State& s) { s.isRecording = true; });
    // The callbacks hold only a weak pointer, so the recorder and the thread pool do not keep this
    // object alive; work that runs after it is destroyed does nothing.
    const std::weak_ptr<AudioStreamTranscriber> weak = weak_from_this();
    audioProcessor_->startRecordingLive(std::nullopt, [weak](const std::vector<float>&) {
        platform::ThreadPool::shared().submit([weak] {
            if (const auto self = weak.lock()) {
                const auto energy = self->audioProcessor_->relativeEnergy();
                self->update([&](State& s) { s.bufferEnergy = energy; });
            }
        });
    });
    Logging::info("Realtime transcription has started");
    // Each iteration is one pass. A pass with too little new audio sleeps about 100 ms in
    // waitBriefly, so the loop does not spin.
    while (state().isRecording) {
        try {
            transcriptionPass();
        } catch (const std::exception& error) {
            Logging::error("Error: " + describe(error));
            // A failed pass ends the loop; the microphone must not stay on behind it.
            stopStreamTranscription();
            break;
        }
    }
}

void AudioStreamTranscriber::stopStreamTranscription() {
    // Recording is marked off first; the stop request then wakes any sleep in waitBriefly, so the
    // loop's next check exits.
    update([](State& s) { s.isRecording = false; });
    stopSource_.request_stop();
    audioProcessor_->stopRecording();
    Logging::info("Realtime transcription has ended");
}

void AudioStreamTranscriber::waitBriefly() {
    // Stopping wakes the wait at once; the loop then sees that recording is off.
    clock_->sleepFor(std::chrono::milliseconds(100), stopSource_.get_token());
}

void AudioStreamTranscriber::transcriptionPass() {
    const std::vector<float> samples = audioProcessor_->audioSamples();
    const auto count = static_cast<std::int64_t>(samples.size());
    // New audio since the last pass, at 16,000 samples a second: 24,000 new samples give 1.5 s and
    // proceed, while 16,000 give exactly 1.0 s and wait, because the test is strictly greater.
    const float newSeconds = static_cast<float>(count - state().lastBufferSize) / 16000.0f;
    const auto waitForSpeech = [&] {
        update([](State& s) {
            if (s.currentText.empty()) s.currentText = waitingText;
        });
        waitBriefly();
    };
    if (!(newSeconds > 1.0f)) {
        waitForSpeech();
        return;
    }
    // A stretch judged silent also waits without moving lastBufferSize, so the next pass measures
    // from the same point and the new seconds keep growing.
    if (useVAD_ && !AudioProcessor::isVoiceDetected(audioProcessor_->relativeEnergy(), newSeconds, silenceThreshold_)) {
        Logging::debug("No voice detected, skipping transcribe");
        waitForSpeech();
        return;
    }
    // Stored before transcribing, so the next pass counts new audio from this buffer size even if
    // this pass throws.
    update([&](State& s) { s.lastBufferSize = count; });

    DecodingOptions options = decodingOptions_;
    // Decoding starts at the end of the last confirmed segment, so confirmed audio is not
    // transcribed again.
    options.clipTimestamps = {state().lastConfirmedSegmentEndSeconds};
    const std::weak_ptr<AudioStreamTranscriber> weak = weak_from_this();
    const std::int64_t window = compressionCheckWindow_;
    // The callback gives the decoder its early-stop answer at once. The state update from the same
    // progress is queued on the thread pool, so onProgress may run after the pass has returned.
    const auto result = transcribeTask_->run(samples, options, [weak, options, window](const TranscriptionProgress& progress) {
        platform::ThreadPool::shared().submit([weak, progress] {
            if (const auto self = weak.lock()) self->onProgress(progress);
        });
        return earlyStopAnswer(progress, options, window);
    });

    update([](State& s) { s.currentText.clear(); });
    update([](State& s) { s.unconfirmedText.clear(); });
    const auto segments = result->segments();
    // With k = 2 and five segments, the first three are newly confirmed and the last two stay
    // unconfirmed; with two or fewer, all of them stay unconfirmed.
    const auto k = static_cast<std::size_t>(requiredSegmentsForConfirmation_);
    if (segments.size() > k) {
        const std::vector<TranscriptionSegment> newlyConfirmed(segments.begin(), segments.end() - static_cast<std::ptrdiff_t>(k));
        const std::vector<TranscriptionSegment> remaining(segments.end() - static_cast<std::ptrdiff_t>(k), segments.end());
        // Confirmation only moves forward: a batch ending at or before the confirmed end is
        // neither appended nor allowed to move the clip point. Its tail still replaces the
        // unconfirmed segments.
        if (!newlyConfirmed.empty() && newlyConfirmed.back().end > state().lastConfirmedSegmentEndSeconds) {
            update([&](State& s) { s.lastConfirmedSegmentEndSeconds = newlyConfirmed.back().end; });
            // Appending is skipped when the same segments already appear consecutively among the
            // confirmed ones, so a repeated pass adds no duplicates.
            if (!containsRun(state().confirmedSegments, newlyConfirmed)) {
                update([&](State& s) {
                    s.confirmedSegments.insert(s.confirmedSegments.end(), newlyConfirmed.begin(), newlyConfirmed.end());
                });
            }
        }
        update([&](State& s) { s.unconfirmedSegments = remaining; });
    } else {
        update([&](State& s) { s.unconfirmedSegments = segments; });
    }
}

void AudioStreamTranscriber::onProgress(const TranscriptionProgress& progress) {
    // Fallback totals arrive as doubles: NaN or infinity count as zero, and finite values are
    // truncated.
    const double reported = progress.timings.totalDecodingFallbacks;
    const std::int64_t fallbacks = std::isfinite(reported) ? static_cast<std::int64_t>(reported) : 0;
    const State current = state();
    // Lengths are counted in grapheme clusters. Text that gets shorter with an unchanged fallback
    // count keeps the previous text by appending it to unconfirmedText; shorter text with a
    // changed count is only logged.
    if (platform::text::graphemeCount(progress.text) < platform::text::graphemeCount(current.currentText)) {
        if (fallbacks == current.currentFallbacks) {
            update([&](State& s) { s.unconfirmedText.push_back(current.currentText); });
        } else {
            Logging::info("Fallback occured: " + std::to_string(fallbacks));
        }
    }
    // The text and the fallback count are set in two updates, so the callback sees two separate
    // changes.
    update([&](State& s) { s.currentText = progress.text; });
    update([&](State& s) { s.currentFallbacks = fallbacks; });
}

std::optional<bool> AudioStreamTranscriber::earlyStopAnswer(const TranscriptionProgress& progress, const DecodingOptions& options,
                                                            std::int64_t compressionCheckWindow) {
    const auto count = static_cast<std::int64_t>(progress.tokens.size());
    // There must be strictly more tokens than the window: with a window of 60, the check starts at
    // 61 tokens and covers the last 60.
    if (count > compressionCheckWindow && options.compressionRatioThreshold) {
        const std::vector<std::int64_t> recent(progress.tokens.end() - compressionCheckWindow, progress.tokens.end());
        if (TextUtilities::compressionRatio(recent) > *options.compressionRatioThreshold) return false;
    }
    // Failing either test answers false; passing both gives no answer rather than true.
    if (progress.avgLogprob && options.logProbThreshold && *progress.avgLogprob < *options.logProbThreshold) return false;
    return std::nullopt;
}

}  // namespace dozoduz
