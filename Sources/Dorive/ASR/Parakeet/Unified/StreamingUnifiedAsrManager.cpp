/*
 * Turns appended audio into a live transcript. Resampled samples collect in samples_, the windower
 * plans windows over them, and each window is turned into mel features and encoded. Only the
 * window's newly complete frames go to the decoder, whose state carries from window to window, and
 * its tokens become timings and text. Every public method takes mutex_, and the private helpers
 * assume it is already held. samplesGlobalStart_ maps absolute stream positions to indices in the
 * trimmed buffer. With vocabulary boosting on, tokens wait in vocabTimings_ beside a parallel
 * audio buffer until a segment is rescored and appended to rescoredTranscript_.
 */
#include "Dorive/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"

#include "Dorive/ASR/Parakeet/Streaming/ModelTensors.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedFeatureProviders.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedVocabularySession.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Dorive/Shared/StringUtils.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <cmath>

namespace dorive {

namespace fs = std::filesystem;

namespace {

// A timing that still runs past the next token's start is cut back to it (never before its own start).
void appendCuttingOverlap(std::vector<TokenTiming>& timings, const TokenTiming& timing) {
    // Example: the previous token runs 1.00–1.08 s and the new one starts at 1.04 s, so the
    // previous end becomes 1.04. If the new start fell before the previous start, the end is set
    // to that start instead, giving a zero-length timing rather than a negative one.
    if (!timings.empty() && timings.back().endTime > timing.startTime) {
        timings.back().endTime = std::max(timing.startTime, timings.back().startTime);
    }
    timings.push_back(timing);
}

}  // namespace

StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : config_(config),
      encoderPrecision_(encoderPrecision),
      windower_(config),
      mlConfiguration_(configuration ? *configuration
                                     : MLModelConfigurationUtils::defaultConfiguration(
                                           platform::ml::MLComputeUnits::cpuAndNeuralEngine)) {}

// These getters return copies taken under the lock, so the caller gets a snapshot that later calls
// do not change.
platform::ml::MLModelConfiguration StreamingUnifiedAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

UnifiedModels StreamingUnifiedAsrManager::models() const {
    std::lock_guard lock(mutex_);
    return models_;
}

UnifiedStreamingWindower StreamingUnifiedAsrManager::windower() const {
    std::lock_guard lock(mutex_);
    return windower_;
}

std::string StreamingUnifiedAsrManager::displayName() const {
    return "Parakeet Unified 0.6B (" + std::to_string(config_.latencyMs()) + "ms)";
}

// int8 passes no variant tag and every other precision passes "fp16". The encoder file depends on
// both the precision and the config's context suffix.
UnifiedModels::Flavour StreamingUnifiedAsrManager::flavour() const {
    const bool int8 = encoderPrecision_ == UnifiedEncoderPrecision::int8;
    return {ModelNames::ParakeetUnified::streamingEncoderFile(encoderPrecision_, config_.contextSuffix()),
            int8 ? std::nullopt : std::optional<std::string>("fp16"),
            "Loading Parakeet Unified CoreML models from ",
            "Parakeet Unified models loaded (latency " + std::to_string(config_.latencyMs()) + "ms).",
            config_.windowSamples()};
}

void StreamingUnifiedAsrManager::loadModelsFrom(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    loadModelsFromLocked(folder);
}

// The caller must hold mutex_. Both loadModelsFrom and the loader callback in loadModels end up
// here, so the lock is taken only once.
void StreamingUnifiedAsrManager::loadModelsFromLocked(const fs::path& folder) {
    models_.loadFrom(folder, flavour(), encoderPrecision_, mlConfiguration_, config_, logger_);
}

void StreamingUnifiedAsrManager::loadModels(std::optional<fs::path> to,
                                            std::optional<platform::ml::MLModelConfiguration> configuration,
                                            ProgressHandler progressHandler, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    // The new configuration is stored before flavour() and the loader read mlConfiguration_, so it
    // applies to this load and to later ones.
    if (configuration) mlConfiguration_ = *configuration;
    // mutex_ stays held for the whole call, so the callback uses the Locked variant. Going through
    // loadModelsFrom would lock the non-recursive mutex a second time.
    UnifiedModels::fetchAndLoad(to, flavour(), progressHandler, [&](const fs::path& folder) { loadModelsFromLocked(folder); },
                                stop);
}

// Uses the default models root, keeps the stored ML configuration and reports no progress.
void StreamingUnifiedAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt, {}); }

void StreamingUnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

std::string StreamingUnifiedAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    return currentTranscript();
}

// The caller holds mutex_. Without boosting, the text is every decoded piece. With boosting, it is
// the committed segments followed by the pending tokens as decoded, so the tail of a partial
// result is not yet rescored.
std::string StreamingUnifiedAsrManager::currentTranscript() const {
    if (!vocabularyBoosting_) return platform::text::trimmedHorizontalWhitespace(transcriptCache_);
    std::string text = rescoredTranscript_;
    for (const auto& timing : vocabTimings_) text += timing.token;
    return platform::text::trimmedHorizontalWhitespace(text);
}

// Timings pile up across windows in both modes until taken. The exchange leaves the list empty for
// the next caller.
std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
    std::lock_guard lock(mutex_);
    return std::exchange(pendingTokenTimings_, {});
}

// This drains the same pending list through consumeTokenTimings, so calling both methods gives
// each timing to only one of them.
std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() { return buildWordTimings(consumeTokenTimings()); }

// Resampling runs before the lock is taken. While boosting is on, vocabAudio_ receives the same
// samples, so it stays aligned with the stream from vocabAudioGlobalStart_ onward.
void StreamingUnifiedAsrManager::appendAudio(const platform::audio::PCMBuffer& buffer) {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    if (vocabularyBoosting_) vocabAudio_.insert(vocabAudio_.end(), samples.begin(), samples.end());
}

// The tokenizer and the decoder are checked elsewhere: finish() requires the tokenizer, and
// processWindow returns early when either is missing.
void StreamingUnifiedAsrManager::requireModels() const {
    if (!models_.melExtractor || !models_.encoder || !models_.decoder || !models_.jointDecision) {
        throw ASRError::notInitialized();
    }
}

void StreamingUnifiedAsrManager::processBufferedAudio() {
    std::lock_guard lock(mutex_);
    // Not final, so the windower may hold back frames whose look-ahead audio has not arrived yet.
    requireModels();
    runWindows(false);
}

std::string StreamingUnifiedAsrManager::finish() {
    std::lock_guard lock(mutex_);
    // finish() requires a tokenizer because it returns text. processBufferedAudio only advances
    // decoding.
    if (!models_.tokenizer) throw ASRError::notInitialized();
    requireModels();
    runWindows(true);
    return currentTranscript();
}

// Plans windows against the stream end (samplesGlobalStart_ plus the buffer size) until the
// windower returns none. Only then is a rescoring segment considered, and it is forced on the
// final pass.
void StreamingUnifiedAsrManager::runWindows(bool isFinal) {
    while (true) {
        // The copy is taken before nextWindow changes the windower, so a failing window can be
        // rolled back.
        const UnifiedStreamingWindower before = windower_;
        const auto plan = windower_.nextWindow(samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size()), isFinal);
        if (!plan) {
            maybeRescoreSegment(isFinal);
            return;
        }
        try {
            processWindow(*plan);
        } catch (...) {
            // Planned again by the next call; nothing of it was decoded or kept.
            windower_ = before;
            throw;
        }
        // Trimming happens after each window because the windower's consumed position has just
        // moved forward.
        trimSamples();
    }
}

void StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::Plan& plan) {
    requireModels();
    // Plan positions are absolute stream samples. Subtracting samplesGlobalStart_ turns them into
    // indices into the trimmed buffer.
    const std::int64_t localStart = plan.startSample - samplesGlobalStart_;
    const std::int64_t localEnd = plan.endSample - samplesGlobalStart_;
    if (localStart < 0 || localEnd > static_cast<std::int64_t>(samples_.size()) || localEnd < localStart) {
        throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
    }
    // The window always has the extractor's fixed size. A short window is zero-padded, and valid
    // tells the extractor how many samples are real. Example: 30000 real samples in a 40000-sample
    // window leave 10000 zeros.
    std::vector<float> window(static_cast<std::size_t>(models_.melExtractor->windowSamples()), 0.0f);
    const std::int64_t valid = std::min<std::int64_t>(localEnd - localStart, static_cast<std::int64_t>(window.size()));
    std::copy_n(samples_.begin() + localStart, valid, window.begin());
    const auto features = models_.melExtractor->features(window, valid);
    const auto output = models_.encoder->prediction(UnifiedEncoderFeatureProvider(features.mel, features.length));
    const auto encoded = ModelTensors::array(*output, "encoder");
    const auto encodedLength = ModelTensors::array(*output, "encoder_length");
    if (!encoded || !encodedLength || encoded->shape().size() != 3) {
        throw ASRError::processingFailed("Unified encoder failed to produce output");
    }
    // The encoder's reported length is clamped to [0, time dimension of the output].
    const std::int64_t validFrames = std::clamp<std::int64_t>(ModelTensors::firstInteger(*encodedLength), 0, encoded->shape()[2]);
    // first skips frames that earlier windows already decoded, and end drops the held-back frames.
    // Example: startFrame 100, decodedFrames 130, validFrames 60, holdback 10 give window frames
    // 30 to 50, and decodedFrames becomes 150.
    const std::int64_t first = windower_.decodedFrames - plan.startFrame;
    const std::int64_t end = validFrames - plan.holdbackFrames;
    // With nothing new to decode, or no decoder loaded, the method returns without moving
    // decodedFrames.
    if (first < 0 || first >= end || !models_.rnntDecoder) return;

    const auto emissions = models_.rnntDecoder->decode(*encoded, first, end, plan.startFrame);
    // Counted only once decoded, so a window that fails is decoded again.
    windower_.decodedFrames = plan.startFrame + end;
    // Without a tokenizer, decoding still advances, but no timings or text are produced.
    if (!models_.tokenizer) return;
    const double secondsPerFrame = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
    bool emitted = false;
    for (const auto& emission : emissions) {
        // Tokens without a piece are skipped, and they produce no timing.
        const auto piece = models_.tokenizer->piece(emission.token);
        if (!piece) continue;
        // Word-boundary marks become spaces, so a leading space marks a word start.
        // vocabSegmentCut depends on this.
        const std::string text = StringUtils::replacingWordBoundaryMarks(*piece, " ");
        const double start = static_cast<double>(emission.frame) * secondsPerFrame;
        // The start comes from the emission's absolute frame, and the length is one frame. The
        // next token's start may cut it shorter.
        const TokenTiming timing{text, emission.token, start, start + secondsPerFrame, emission.prob};
        // Every token reaches the consumable list, whatever the mode. Its text goes either to
        // vocabTimings_ to wait for rescoring or straight into transcriptCache_.
        appendCuttingOverlap(pendingTokenTimings_, timing);
        if (vocabularyBoosting_) {
            appendCuttingOverlap(vocabTimings_, timing);
        } else {
            transcriptCache_ += text;
        }
        emitted = true;
    }
    // The callback runs with mutex_ held, so it must not call any locking method of this manager.
    if (emitted && partialCallback_) partialCallback_(currentTranscript());
}

// Keeps one full window of samples before the windower's consumed position, so the next window's
// left context is still buffered. Example: consumedSamples 100000 with a 40000-sample window drops
// everything before stream sample 60000. The buffer is left as is when keepFrom lies outside it.
void StreamingUnifiedAsrManager::trimSamples() {
    const std::int64_t keepFrom = windower_.consumedSamples - config_.windowSamples();
    const std::int64_t surplus = keepFrom - samplesGlobalStart_;
    if (surplus > 0 && surplus <= static_cast<std::int64_t>(samples_.size())) {
        samples_.erase(samples_.begin(), samples_.begin() + surplus);
        samplesGlobalStart_ = keepFrom;
    }
}

// ---- custom vocabulary ----

void StreamingUnifiedAsrManager::configureVocabularyBoosting(CustomVocabularyContext vocabulary, const CtcModels& ctcModels,
                                                             std::optional<VocabularyRescorer::Config> config) {
    // The session is built before the lock is taken, so a failure throws here before any state is
    // touched.
    auto session = makeUnifiedVocabularySession(std::move(vocabulary), ctcModels, std::move(config), logger_);
    std::lock_guard lock(mutex_);
    vocabularyBoosting_.emplace(std::move(session));
    // Rescoring sees only audio from here on; the text so far is committed as it stands.
    vocabAudio_.clear();
    // The cleared audio buffer now starts at the current stream end.
    vocabAudioGlobalStart_ = samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size());
    rescoredTranscript_ += std::exchange(transcriptCache_, {});
}

std::int64_t StreamingUnifiedAsrManager::vocabAudioGlobalStart() const {
    std::lock_guard lock(mutex_);
    return vocabAudioGlobalStart_;
}

// Searches backward for the last token that starts with a space and cuts just before it. Example:
// [" the", " cat", "s"] gives 1, which commits " the" and holds " cat" and "s". A word start only
// at index 0, or none at all, gives nothing unless forced.
std::optional<std::size_t> StreamingUnifiedAsrManager::vocabSegmentCut(const std::vector<TokenTiming>& timings, bool force) {
    if (timings.empty()) return std::nullopt;
    if (force) return timings.size();
    for (std::size_t index = timings.size(); index-- > 0;) {
        if (timings[index].token.starts_with(' ')) {
            if (index == 0) return std::nullopt;
            return index;
        }
    }
    return std::nullopt;
}

// An end that would fall before the segment start is clamped to zero.
std::vector<TokenTiming> StreamingUnifiedAsrManager::segmentLocalTimings(std::span<const TokenTiming> timings,
                                                                         double segmentStartSeconds) {
    std::vector<TokenTiming> local;
    for (const auto& timing : timings) {
        if (timing.startTime < segmentStartSeconds) continue;
        TokenTiming moved = timing;
        moved.startTime -= segmentStartSeconds;
        moved.endTime = std::max(timing.endTime - segmentStartSeconds, 0.0);
        local.push_back(std::move(moved));
    }
    return local;
}

void StreamingUnifiedAsrManager::maybeRescoreSegment(bool force) {
    if (!vocabularyBoosting_) return;
    const auto windowSamples = config_.windowSamples();
    if (vocabTimings_.empty()) {
        // Nothing waits for rescoring: keep one window of audio for the tokens still to come.
        dropVocabAudio(static_cast<std::int64_t>(vocabAudio_.size()) - windowSamples);
        return;
    }
    // Example: at 16 kHz this is 240000 samples. Unless forced, rescoring waits until vocabAudio_
    // holds at least that much.
    const auto segmentSamples = static_cast<std::int64_t>(std::floor(static_cast<double>(config_.sampleRate) * vocabSegmentSeconds_));
    if (!force && static_cast<std::int64_t>(vocabAudio_.size()) < segmentSamples) return;
    const auto cut = vocabSegmentCut(vocabTimings_, force);
    if (!cut) return;
    const std::span<const TokenTiming> segment(vocabTimings_.data(), *cut);
    std::string segmentText;
    for (const auto& timing : segment) segmentText += timing.token;
    const double sampleRate = static_cast<double>(config_.sampleRate);
    // Token timings are in absolute stream seconds. Shifting them by the buffer's start makes them
    // line up with vocabAudio_.
    const auto local = segmentLocalTimings(segment, static_cast<double>(vocabAudioGlobalStart_) / sampleRate);

    std::string newText = segmentText;
    // A token whose audio was not kept (it began before rescoring started) leaves the segment as decoded.
    if (local.size() == segment.size()) {
        if (const auto output = vocabularyBoosting_->rescore(segmentText, local, vocabAudio_)) {
            // The segment's leading space is put back, because currentTranscript joins segments
            // with no separator.
            newText = segmentText.starts_with(' ') ? " " + output->text : output->text;
        }
    }
    rescoredTranscript_ += newText;
    // Only the committed tokens are removed. The held-back tail waits for the next segment.
    vocabTimings_.erase(vocabTimings_.begin(), vocabTimings_.begin() + static_cast<std::ptrdiff_t>(*cut));

    if (vocabTimings_.empty()) {
        // With no tokens left, all rescoring audio is dropped, and vocabAudioGlobalStart_ moves to
        // the stream end.
        dropVocabAudio(static_cast<std::int64_t>(vocabAudio_.size()));
    } else {
        // Keep a second of audio before the next pending token, so its word is rescored with its onset.
        const auto keepFrom = static_cast<std::int64_t>((vocabTimings_.front().startTime - vocabPreRollSeconds_) * sampleRate);
        // Example: next token at 20.5 s at 16 kHz gives keepFrom 312000. A buffer starting at
        // 240000 drops 72000 samples, capped at the buffer size.
        if (vocabAudioGlobalStart_ < keepFrom) {
            dropVocabAudio(std::min(static_cast<std::int64_t>(vocabAudio_.size()), keepFrom - vocabAudioGlobalStart_));
        }
    }
    // Committing text unchanged does not fire the callback, because currentTranscript already
    // showed those tokens.
    if (newText != segmentText && partialCallback_) partialCallback_(currentTranscript());
}

// Counts of zero or less are ignored. Larger counts are clamped to the buffer, and the start
// advances by exactly what was erased, so buffer index 0 keeps matching the stream position.
void StreamingUnifiedAsrManager::dropVocabAudio(std::int64_t count) {
    if (count <= 0) return;
    const auto dropped = std::min(count, static_cast<std::int64_t>(vocabAudio_.size()));
    vocabAudio_.erase(vocabAudio_.begin(), vocabAudio_.begin() + static_cast<std::ptrdiff_t>(dropped));
    vocabAudioGlobalStart_ += dropped;
}

// Clears all stream state and rebuilds the windower from config_. The models, the callback and any
// boosting session are kept, and the decoder state is reset so the next stream starts fresh.
void StreamingUnifiedAsrManager::reset() {
    std::lock_guard lock(mutex_);
    samples_.clear();
    transcriptCache_.clear();
    pendingTokenTimings_.clear();
    rescoredTranscript_.clear();
    vocabTimings_.clear();
    vocabAudio_.clear();
    vocabAudioGlobalStart_ = 0;
    samplesGlobalStart_ = 0;
    windower_ = UnifiedStreamingWindower(config_);
    if (models_.rnntDecoder) models_.rnntDecoder->reset();
}

// reset() takes the lock itself, so the lock is taken again only afterwards. The models are
// cleared even if reset() throws.
void StreamingUnifiedAsrManager::cleanup() {
    try {
        reset();
    } catch (...) {
        // The models are dropped all the same.
    }
    std::lock_guard lock(mutex_);
    models_.clear();
    logger_.info("StreamingUnifiedAsrManager resources cleaned up");
}

}  // namespace dorive
