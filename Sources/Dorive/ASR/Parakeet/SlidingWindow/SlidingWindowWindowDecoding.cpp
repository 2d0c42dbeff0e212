// What the sliding-window engine does with one window: decode it with the decoder state carried over, drop the
// tokens earlier windows already gave, build the timed result, confirm or not, rescore confirmed windows,
// publish, and recover from failed decodes.

#include "Dorive/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"

#include "Dorive/Shared/ASRConstants.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Text/Format.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace dorive {

namespace {

constexpr std::int64_t samplesPerFrame = ASRConstants::samplesPerEncoderFrame;
constexpr int repeatMaxOverlap = 12;
constexpr int repeatFrameTolerance = 25;
// Frames before the last known token from which the last window may emit again.
constexpr int lastWindowEmissionSlack = 5;
// How close a lone repeated token must be to the accumulated one to count as the same emission.
constexpr int singleRepeatFrameTolerance = 2;

// True for empty text and for text made only of ASCII whitespace (space, and tab through carriage
// return). It serves as the blank flag passed to calculateConfidence.
bool isBlankText(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Tells a cancelled decode, which ends the window silently, from a failure that is retried or
// recorded.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Turns window-local encoder frames into stream frames by adding the window start in whole frames,
// using integer division. For example, a start of 10.5 frames' worth of samples gives an offset of
// 10, so local frame 3 becomes 13. An offset of 0 returns the frames untouched.
std::vector<int> SlidingWindowAsrManager::applyGlobalFrameOffset(std::vector<int> frames, std::int64_t windowStartSample) {
    const auto offset = static_cast<int>(windowStartSample / samplesPerFrame);
    if (offset == 0) return frames;
    for (int& frame : frames) frame += offset;
    return frames;
}

// Total samples received equals the samples already dropped before the buffer (bufferStartIndex_)
// plus those still held, divided by the configured sample rate.
double SlidingWindowAsrManager::receivedSeconds() const {
    return static_cast<double>(bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size())) /
           static_cast<double>(SlidingWindowAsrConfig::sampleRate);
}

// Entered with the lock held, and every return path leaves it held again. The lock is released
// around the decode, rescoring and publishing. The decoder state, accumulated tokens and utterance
// counter are copied first, and a reset made while unlocked is detected by comparing against
// utterance_.
void SlidingWindowAsrManager::processWindow(Lock& lock, std::vector<float> samples, std::int64_t windowStartSample,
                                            bool isLastChunk, std::stop_token stop) {
    const auto started = clock_->now();
    if (!decoderState_) {
        logger_.error("Decoder state not initialized");
        return;
    }
    const std::shared_ptr<AsrManager> engine = asrManager_;
    if (!engine) return;
    const std::uint64_t utterance = utterance_;
    TdtDecoderState state = *decoderState_;
    const std::vector<int> previous = accumulatedTokens_;
    const std::vector<int> previousFrames = accumulatedTokenTimestamps_;
    const bool firstWindow = previous.empty();
    const int windowFrame = static_cast<int>(windowStartSample / samplesPerFrame);

    std::optional<int> emitFrom;
    std::optional<int> startFrame;
    // A final window that follows earlier ones decodes from frame 0 but emits only from a few
    // frames before the last accumulated token, in window-local frames. For example, with the last
    // token at global frame 100 and the window at frame 90, emitFrom is max(100 - 90 - 5, 0) = 5.
    if (isLastChunk && !firstWindow) {
        const int lastFrame = previousFrames.empty() ? 0 : *std::max_element(previousFrames.begin(), previousFrames.end());
        emitFrom = std::max(lastFrame - windowFrame - lastWindowEmissionSlack, 0);
        startFrame = 0;
    }
    // Only the first window may be padded to whole frames. Every window is then zero-padded to
    // maximumWindowSamples, while validLength keeps the real length for the model.
    auto [aligned, validLength] = AsrManager::frameAlignedAudio(samples, firstWindow);
    if (aligned.size() < static_cast<std::size_t>(SlidingWindowAsrConfig::maximumWindowSamples)) {
        aligned.resize(static_cast<std::size_t>(SlidingWindowAsrConfig::maximumWindowSamples), 0.0f);
    }

    // Decoded without the lock. A failed decode is tried once more from a fresh decoder state before the
    // window is given up, so one transient failure loses no audio.
    AsrManager::InferenceResult inference;
    for (int attempt = 0;; ++attempt) {
        lock.unlock();
        std::exception_ptr failure;
        try {
            inference = engine->executeMLInferenceWithTimings(aligned, validLength, std::nullopt, state, 0, isLastChunk,
                                                              0, config_.language, emitFrom, startFrame, stop);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (!failure) break;
        // Cancellation or a stop request ends the window silently, with no retry and no error
        // recorded.
        if (isCancellation(failure) || stop.stop_requested()) return;
        // A reset during the decode makes this window stale, so it is neither retried nor counted
        // as a failure.
        if (utterance != utterance_) return;
        const auto error = SlidingWindowAsrError::modelProcessingFailed(failure);
        if (attempt == 0) {
            logger_.warning("Window decode failed; retrying it once with a fresh decoder state: " + describeError(failure));
            resetDecoderForRecovery();
            // The retry decodes from the fresh state, and that state is committed to decoderState_
            // only if the window is kept.
            state = *decoderState_;
            continue;
        }
        // A second failure is counted and recorded, and the window is given up after recovery
        // runs.
        ++failedWindowCount_;
        lastWindowError_ = error;
        logger_.error(platform::format("Model processing error (window failure #%@): %@", failedWindowCount_,
                                       error.localizedDescription()));
        attemptErrorRecovery(std::make_exception_ptr(error));
        return;
    }
    // The lock stays released while tokens are filtered and converted. Everything read below comes
    // from the copies taken earlier.
    lock.unlock();

    // Repeats of what earlier windows gave, matched by id and global frame.
    const TdtHypothesis& hypothesis = inference.hypothesis;
    std::vector<int> tokens = hypothesis.ySequence;
    std::vector<int> frames = hypothesis.timestamps;
    std::vector<float> confidences = hypothesis.tokenConfidences;
    if (!firstWindow && !tokens.empty()) {
        const auto [kept, removed] = engine->removeDuplicateTokenSequence(
            previous, tokens, repeatMaxOverlap, previousFrames, applyGlobalFrameOffset(frames, windowStartSample),
            repeatFrameTolerance);
        // removed is treated as a count of leading tokens. The frames and confidences lose the
        // same number of leading entries, clamped to their own lengths.
        if (removed >= 1) {
            tokens = kept;
            const auto drop = [removed](auto& list) {
                list.erase(list.begin(), list.begin() + std::min<std::ptrdiff_t>(removed, std::ssize(list)));
            };
            drop(frames);
            drop(confidences);
        }
    }
    // A single token given again right at the seam is the one the previous window ended with (the repeat search
    // needs two tokens, so it would otherwise stay twice).
    if (!firstWindow && !tokens.empty() && tokens.front() == previous.back() && !frames.empty() &&
        !previousFrames.empty() && previousFrames.back() >= 0 &&
        std::abs(frames.front() + windowFrame - previousFrames.back()) <= singleRepeatFrameTolerance) {
        // For example, the previous window ended with token 42 at global frame 200, and this
        // window starts at frame 190 with token 42 at local frame 11. Then |11 + 190 - 200| = 1,
        // which is at most 2, so the token is dropped. A previous frame of -1 marks a token
        // without timing and is never matched.
        tokens.erase(tokens.begin());
        frames.erase(frames.begin());
        if (!confidences.empty()) confidences.erase(confidences.begin());
    }
    // The offset is applied only after both repeat filters, because each of them does its own
    // frame arithmetic.
    const std::vector<int> globalFrames = applyGlobalFrameOffset(frames, windowStartSample);
    const double processingTime = platform::Clock::Seconds(clock_->now() - started).count();

    ASRResult result;
    result.text = engine->convertTokensToText(tokens);
    result.tokenTimings = engine->createTokenTimings(tokens, globalFrames, confidences, {});
    result.confidence =
        engine->calculateConfidence(static_cast<int>(tokens.size()), isBlankText(result.text), confidences);
    // Duration counts the unpadded window samples, not the padded model input.
    result.duration = static_cast<double>(samples.size()) / static_cast<double>(engine->config().sampleRate);
    result.processingTime = processingTime;

    lock.lock();
    // A reset while the window was decoded: it belongs to the utterance it started in.
    if (utterance != utterance_) {
        logger_.debug("Dropping a window decoded for an utterance that has since been reset");
        return;
    }
    // The carried decoder state and accumulated tokens change only here, so a window dropped
    // earlier leaves them untouched.
    decoderState_ = state;
    accumulatedTokens_.insert(accumulatedTokens_.end(), tokens.begin(), tokens.end());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // A token without a frame is stored with -1, so the tokens and timestamps lists stay the
        // same length.
        accumulatedTokenTimestamps_.push_back(i < globalFrames.size() ? globalFrames[i] : -1);
    }
    const int largestFrame = globalFrames.empty() ? 0 : *std::max_element(globalFrames.begin(), globalFrames.end());
    // lastProcessedFrame_ only grows. An empty window contributes frame 0.
    lastProcessedFrame_ = std::max(lastProcessedFrame_, largestFrame);
    ++segmentIndex_;
    ++processedChunks_;
    logger_.debug(platform::format("Chunk %@: '%@', time: %.3fs)", processedChunks_, result.text, processingTime));

    // Confirmation needs confidence at or above the threshold and enough audio received in total
    // for the stream, not just in this window.
    const bool shouldConfirm = static_cast<double>(result.confidence) >= config_.confirmationThreshold &&
                               receivedSeconds() >= config_.minContextForConfirmation;
    if (shouldConfirm && vocabularyBoosting_) {
        // Rescoring is given window-local timings together with this window's samples, while the
        // published timings stay global.
        const auto localTimings = engine->createTokenTimings(tokens, frames, confidences, {});
        const auto session = vocabularyBoosting_;
        lock.unlock();
        const auto output = session->rescore(result.text, localTimings, samples);
        lock.lock();
        // A reset during rescoring ends the window here without publishing it.
        if (utterance != utterance_) return;
        if (output) {
            std::vector<std::string> detected;
            std::vector<std::string> applied;
            for (const auto& replacement : output->replacements) {
                // Replacements without a word are skipped. detected lists every proposed word,
                // applied lists only those marked for replacement, and each list is left as
                // nullopt when empty.
                if (!replacement.replacementWord) continue;
                detected.push_back(*replacement.replacementWord);
                if (replacement.shouldReplace) applied.push_back(*replacement.replacementWord);
            }
            result.text = output->text;
            result.ctcDetectedTerms = detected.empty() ? std::nullopt : std::optional(detected);
            result.ctcAppliedTerms = applied.empty() ? std::nullopt : std::optional(applied);
        }
    }
    // The transcript state is updated before the window text is stored and the update is
    // published, so a consumer already sees the new volatile and confirmed text.
    updateTranscriptionState(result, shouldConfirm);
    windowTexts_.push_back(result.text);
    publish(lock, SlidingWindowTranscriptionUpdate(result.text, shouldConfirm, result.confidence, clock_->date(), tokens,
                                                   result.tokenTimings.value_or(std::vector<TokenTiming>{})));
}

void SlidingWindowAsrManager::publish(Lock& lock, SlidingWindowTranscriptionUpdate update) {
    // The continuation is copied under the lock and yielded to without it, so the consumer runs
    // without the manager's lock held. With no continuation, the update is dropped.
    const auto continuation = updateContinuation_;
    lock.unlock();
    if (continuation) continuation->yield(std::move(update));
    lock.lock();
}

// On confirmation, the previous volatile text is appended to the confirmed text with a space, and
// this window's text becomes the new volatile text. For example, confirmed 'a', volatile 'b' and
// new 'c' give confirmed 'a b' and volatile 'c'. Without confirmation, only the volatile text is
// replaced.
void SlidingWindowAsrManager::updateTranscriptionState(const ASRResult& result, bool shouldConfirm) {
    const double received = receivedSeconds();
    if (shouldConfirm) {
        if (!volatileTranscript_.empty()) {
            confirmedTranscript_ = confirmedTranscript_.empty() ? volatileTranscript_
                                                                : confirmedTranscript_ + " " + volatileTranscript_;
        }
        volatileTranscript_ = result.text;
        logger_.debug(platform::format("CONFIRMED (%@, %.1fs context): promoted to confirmed; new volatile '%@'",
                                       result.confidence, received, result.text));
        return;
    }
    volatileTranscript_ = result.text;
    const std::string reason = received >= config_.minContextForConfirmation
                                   ? std::string("low confidence")
                                   : platform::format("insufficient context (%.1fs)", received);
    logger_.debug(platform::format("VOLATILE (%@): %@ - updated volatile '%@'", result.confidence, reason, result.text));
}

void SlidingWindowAsrManager::attemptErrorRecovery(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SlidingWindowAsrError& known) {
        logger_.warning("Attempting error recovery for: " + known.debugDescription());
        using Kind = SlidingWindowAsrError::Kind;
        // Only modelProcessingFailed resets the decoder state among the known kinds; the other
        // kinds are logged only.
        switch (known.kind()) {
            case Kind::streamAlreadyExists: logger_.error("Stream already exists - cannot recover automatically"); break;
            case Kind::audioBufferProcessingFailed: logger_.info("Recovering from audio buffer error"); break;
            case Kind::audioConversionFailed: logger_.info("Recovering from audio conversion error"); break;
            case Kind::modelProcessingFailed:
                logger_.info("Recovering from model processing error - resetting decoder state");
                resetDecoderForRecovery();
                break;
            case Kind::invalidConfiguration: logger_.error("Configuration error cannot be recovered automatically"); break;
            case Kind::modelsNotLoaded: logger_.error("Models not loaded - cannot recover automatically"); break;
            case Kind::bufferOverflow: logger_.info("Buffer overflow handled automatically"); break;
        }
    } catch (...) {
        // Errors of any other type are treated like a model failure and reset the decoder state.
        logger_.warning("Attempting error recovery for: " + describeError(std::current_exception()));
        resetDecoderForRecovery();
    }
}

void SlidingWindowAsrManager::resetDecoderForRecovery() {
    // Does nothing without an engine. Otherwise it replaces the carried state with a fresh one,
    // which drops the decoder context from earlier windows but leaves the accumulated tokens as
    // they are.
    if (!asrManager_) return;
    decoderState_ = freshDecoderState();
    logger_.info("Successfully reset decoder state during error recovery");
}

}  // namespace dorive
