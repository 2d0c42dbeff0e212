/*
 * Streams audio through the Sortformer model to build a speaker timeline. Samples are resampled to
 * the model rate and turned into log-mel frames as they arrive in featureBuffer_. Those frames are
 * cut into core windows with left and right context and run through the model, while state_
 * carries the speaker cache and FIFO between chunks and the state updater advances it. Confirmed
 * probabilities go to the timeline and the latest tentative ones ride along. finalizeSession pads
 * the stream end and trims the predictions past it, processComplete runs a feature loader over a
 * whole recording, and enrollSpeaker feeds a clip through the streaming path to pick its dominant
 * slot. Public entry points take lock_, the Locked helpers assume it is held, and the timeline is
 * touched through its own withLock.
 */
#include "Dorive/Diarizer/Sortformer/SortformerDiarizer.hpp"

#include "Dorive/Diarizer/Sortformer/SortformerError.hpp"
#include "Dorive/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Dorive/Shared/AudioLogMel.hpp"
#include "Dorive/Shared/CancellationCheck.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>

namespace dorive {

namespace {

// Short aliases of the model geometry: S mel frames per output frame, F mel values per frame and D
// embedding values per output frame, as the arithmetic below uses them.
constexpr std::int64_t S = SortformerConfig::subsamplingFactor;
constexpr std::int64_t F = SortformerConfig::melFeatures;
constexpr std::int64_t D = SortformerConfig::preEncoderDims;
constexpr std::int64_t speakers = SortformerConfig::numSpeakers;
constexpr std::int64_t halfFFT = 256;  // the mel front end's 512-point transform, halved

// Whatever speaker count the caller asked for, the timeline always gets the model's fixed count.
DiarizerTimelineConfig withModelSpeakers(DiarizerTimelineConfig config) {
    config.numSpeakers = SortformerConfig::numSpeakers;
    return config;
}

// Counts whole frames in a flat list holding one value per speaker per frame. A trailing partial
// frame is dropped by the integer division, so with 4 speakers 10 values give 2 frames.
std::int64_t framesIn(const std::vector<float>& predictions) {
    return static_cast<std::int64_t>(predictions.size()) / speakers;
}

}  // namespace

SortformerDiarizer::SortformerDiarizer(const SortformerConfig& config, const DiarizerTimelineConfig& timelineConfig)
    : timeline_(std::make_shared<DiarizerTimeline>(withModelSpeakers(timelineConfig))),
      state_(config),
      config_(config),
      logger_("SortformerDiarizerPipeline"),
      stateUpdater_(config),
      melSpectrogram_(SortformerFeatureLoader::makeMelSpectrogram()),
      resampler_(static_cast<double>(SortformerConfig::sampleRate)) {
    // Runs without the lock because no other thread can see the object yet, and it puts the
    // leading half-transform of silence in place.
    resetMelStreamLocked();
}

SortformerDiarizer::~SortformerDiarizer() = default;

// ---- model installation ----

void SortformerDiarizer::install(const SortformerModels& models) {
    // A geometry mismatch is only reported here. Installation goes on with config_, and this runs
    // before the lock is taken.
    models.reportConfigurationMismatch(config_);
    std::lock_guard guard(lock_);
    models_ = models;
    // A fresh streaming state, so no cache or FIFO left by a previous model is fed to this one.
    state_ = SortformerStreamingState(config_);
    // Passing false drops enrolled speakers as well as all buffered audio and features.
    resetBuffersLocked(false);
}

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath,
                                    std::optional<platform::ml::MLComputeUnits> computeUnits) {
    logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
    // Loading and compiling happen outside the lock, so readers are not blocked while this runs.
    const auto models = SortformerModels::load(config_, mainModelPath, computeUnits);
    install(models);
    logger_.info("Sortformer initialized in " + platform::format("%.2f", models.compilationDuration()) + "s");
}

void SortformerDiarizer::initialize(const SortformerModels& models) {
    install(models);
    logger_.info("Sortformer initialized with pre-loaded models");
}

// ---- reading ----

SortformerStreamingState SortformerDiarizer::state() const {
    std::lock_guard guard(lock_);
    // Returns a copy taken under the lock, so the caller never sees a half-updated state.
    return state_;
}

bool SortformerDiarizer::isAvailable() const {
    std::lock_guard guard(lock_);
    return models_.has_value();
}

std::int64_t SortformerDiarizer::numFramesProcessed() const {
    std::lock_guard guard(lock_);
    return numFramesProcessed_;
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::timeline() const {
    std::lock_guard guard(lock_);
    return timeline_;
}

// ---- the mel stream ----

void SortformerDiarizer::resetMelStreamLocked() {
    featureBuffer_.clear();
    startFeat_ = 0;
    // Holds the sample just before audioBuffer_'s first element, which is handed to the mel
    // computation. Zero matches the leading silence.
    lastAudioSample_ = 0;
    melFramesEmitted_ = 0;
    // Clearing this reopens the stream to audio after a finalizeSession.
    melInputExhausted_ = false;
    warnedDroppedAudio_ = false;
    realSamplesReceived_ = 0;
    // Drops any samples the resampler was still holding from the previous session.
    resampler_.reset();
    // Half a transform of silence in front, so that frame k is centred on real sample k x hop.
    audioBuffer_.assign(halfFFT, 0.0f);
}

// Resets the whole stream: mel path, chunk counters, the finalized flag and the timeline.
// keepingSpeakers decides whether enrolled speakers survive.
void SortformerDiarizer::resetBuffersLocked(bool keepingSpeakers) {
    resetMelStreamLocked();
    diarizerChunkIndex_ = 0;
    numFramesProcessed_ = 0;
    finalized_ = false;
    timeline_->withLock([&] { timeline_->resetUnlocked(keepingSpeakers); });
    // Reserves room for two cores plus both contexts, in mel frames. With chunkLen 10, left 1,
    // right 2 and S 8, that is (20+1+2)*8 = 184 frames of F values.
    const auto frames = (2 * config_.chunkLen + config_.chunkLeftContext + config_.chunkRightContext) * S;
    featureBuffer_.reserve(static_cast<std::size_t>(frames * F));
}

std::vector<float> SortformerDiarizer::normalizeSamples(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate) const {
    // With no rate given, or the model's own rate, the samples are copied unchanged.
    if (!sourceSampleRate || *sourceSampleRate == static_cast<double>(SortformerConfig::sampleRate)) {
        return {samples.begin(), samples.end()};
    }
    // A one-shot converter, separate from the streaming resampler, so whole-recording and
    // enrolment paths never disturb the live stream's resampler state.
    return AudioConverter(static_cast<double>(SortformerConfig::sampleRate)).resample(samples, *sourceSampleRate);
}

void SortformerDiarizer::appendLocked(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    if (melInputExhausted_) {
        // The warning fires at most once per session; warnedDroppedAudio_ is cleared only by a
        // mel-stream reset.
        if (!samples.empty() && !warnedDroppedAudio_) {
            warnedDroppedAudio_ = true;
            logger_.warning("Audio added after finalizeSession is ignored; call reset() to start a new session");
        }
        return;
    }
    if (samples.empty()) return;
    // A missing rate is taken as the model rate.
    const double rate = sourceSampleRate.value_or(static_cast<double>(SortformerConfig::sampleRate));
    // The streaming resampler may hold back some samples between calls; finalizeSession flushes
    // them into the stream.
    const auto resampled = resampler_.convert(samples, {rate, 1});
    appendResampledLocked(resampled);
}

void SortformerDiarizer::appendResampledLocked(std::span<const float> samples) {
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    // Counts only real samples, not the leading half-transform of silence, so the frame arithmetic
    // below works in real-audio positions.
    realSamplesReceived_ += static_cast<std::int64_t>(samples.size());
    // No frame can be computed until half a window of real audio exists past the leading padding.
    if (melInputExhausted_ || realSamplesReceived_ < SortformerConfig::melWindow / 2) return;
    // Frame k needs real samples up to k*stride + window/2. With a window of 400 and a stride of
    // 160, 200 real samples give 1 frame, 359 still give 1 and 360 give 2.
    const std::int64_t ready =
        (realSamplesReceived_ - SortformerConfig::melWindow / 2) / SortformerConfig::melStride + 1;
    // Only frames not yet emitted are computed, so each mel frame is produced exactly once.
    const std::int64_t fresh = ready - melFramesEmitted_;
    if (fresh > 0) emitMelFramesLocked(fresh);
}

void SortformerDiarizer::emitMelFramesLocked(std::int64_t count) {
    // Computes count frames from the front of audioBuffer_, which already carries its padding,
    // passing the sample that preceded it.
    const auto result = melSpectrogram_->computeFlatTransposed(
        audioBuffer_, lastAudioSample_, AudioMelSpectrogram::PaddingMode::prePadded, static_cast<int>(count));
    // Only count frames are copied, even if the result holds more values.
    featureBuffer_.insert(featureBuffer_.end(), result.mel.begin(), result.mel.begin() + count * F);
    // Drops the audio the emitted frames have stepped past, capped at the buffer size. The overlap
    // needed by the next frame's window stays.
    const auto consumed =
        std::min<std::int64_t>(count * SortformerConfig::melStride, static_cast<std::int64_t>(audioBuffer_.size()));
    if (consumed > 0) {
        // Remembers the last dropped sample, which becomes the predecessor for the next
        // computation.
        lastAudioSample_ = audioBuffer_[static_cast<std::size_t>(consumed - 1)];
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + consumed);
    }
    melFramesEmitted_ += count;
}

void SortformerDiarizer::padAndEmitRemainingMelLocked() {
    // Runs once per session. The flag is set even when no audio came, so later audio is still
    // refused.
    if (melInputExhausted_) return;
    melInputExhausted_ = true;
    if (realSamplesReceived_ <= 0) return;
    // Counts frames over the real audio with half a transform of padding at each end. With 16000
    // samples, a window of 400 and a stride of 160, that is (16000+512-400)/160+1 = 101 frames.
    const std::int64_t total =
        (realSamplesReceived_ + 2 * halfFFT - SortformerConfig::melWindow) / SortformerConfig::melStride + 1;
    const std::int64_t fresh = total - melFramesEmitted_;
    if (fresh <= 0) return;
    // Values that make the pre-emphasised signal zero over the padding, as a whole recording's end has.
    const float preemph = melSpectrogram_->preemph();
    std::vector<float> padding(halfFFT, 0.0f);
    // Each padding value is the previous one times preemph, a geometric decay from the last
    // buffered sample. With preemph 0 or an empty buffer the padding stays zero.
    if (preemph != 0 && !audioBuffer_.empty()) {
        float value = audioBuffer_.back();
        for (auto& sample : padding) sample = value = value * preemph;
    }
    audioBuffer_.insert(audioBuffer_.end(), padding.begin(), padding.end());
    emitMelFramesLocked(fresh);
}

void SortformerDiarizer::padWithSilenceLocked(std::int64_t outputFrames) {
    // Silence frames after the real end until every real output frame lies in a core with its full look-ahead.
    const std::int64_t core = config_.coreFrames();
    const std::int64_t right = config_.chunkRightContext * S;
    // Mel frames still buffered, from the left-context frames onward.
    const std::int64_t available = static_cast<std::int64_t>(featureBuffer_.size()) / F;
    // The buffer starts at absolute frame emitted minus buffered, so adding startFeat_ gives the
    // absolute start of the next core. With 500 emitted, 120 buffered and startFeat_ 20, that is
    // frame 400.
    const std::int64_t nextCore = melFramesEmitted_ - available + startFeat_;  // absolute mel frame
    // Mel frames of real output not yet inside any started core; outputFrames is in output frames,
    // hence the factor S.
    const std::int64_t uncovered = outputFrames * S - nextCore;
    if (uncovered <= 0) return;
    // Rounds up to whole cores, so the last real frame lands inside a core.
    const std::int64_t cores = (uncovered + core - 1) / core;
    // Frames needed to reach the end of that last core plus its right context. With core 80, right
    // 56, nextCore 400 and 500 frames both real and emitted, two cores give 400+160+56-500 = 116
    // frames.
    const std::int64_t missing = nextCore + cores * core + right - melFramesEmitted_;
    if (missing <= 0) return;
    // The padding uses the loader's silence value, so these frames look like silent input rather
    // than zeros.
    featureBuffer_.insert(featureBuffer_.end(), static_cast<std::size_t>(missing * F),
                          SortformerFeatureLoader::silenceMelValue());
    melFramesEmitted_ += missing;
}

// ---- chunks ----

std::optional<SortformerDiarizer::Window> SortformerDiarizer::getNextChunkFeaturesLocked() {
    const std::int64_t core = config_.coreFrames();
    const std::int64_t left = config_.chunkLeftContext * S;
    const std::int64_t right = config_.chunkRightContext * S;
    const std::int64_t available = static_cast<std::int64_t>(featureBuffer_.size()) / F;
    // The core runs from startFeat_ for core frames, cut short at the buffer end.
    const std::int64_t end = std::min(available, startFeat_ + core);
    if (startFeat_ >= end) return std::nullopt;
    const std::int64_t windowEnd = end + right;
    if (available < windowEnd) return std::nullopt;  // only with the full look-ahead
    // The left context is clipped at the buffer start, so the first window of a stream has none.
    const std::int64_t windowStart = startFeat_ - std::min(startFeat_, left);
    Window window;
    window.features.assign(featureBuffer_.begin() + windowStart * F, featureBuffer_.begin() + windowEnd * F);
    window.length = windowEnd - windowStart;
    // The next core starts where this one ended, so cores never overlap or skip frames.
    startFeat_ = end;
    // Keeps the left frames before the next core for its left context and drops anything older.
    // startFeat_ shifts by the same amount, so it still points at the same frame. With left 8 and
    // end 88, 80 frames go and startFeat_ becomes 8.
    const std::int64_t drop = end - left;
    if (drop >= 1) {
        featureBuffer_.erase(featureBuffer_.begin(), featureBuffer_.begin() + drop * F);
        startFeat_ -= drop;
    }
    return window;
}

void SortformerDiarizer::runChunkLocked(const std::vector<float>& features, std::int64_t length,
                                        std::int64_t leftContext, std::vector<float>& confirmed,
                                        std::vector<float>& tentative) {
    // The model reads the cache and FIFO from state_; the updater below writes the advanced state
    // back.
    auto output = models_->runMainModel(features, length, state_.spkcache, state_.spkcacheLength, state_.fifo,
                                        state_.fifoLength, config_);
    // Embeddings are cut to the chunk's frame count and clamped to what the model actually
    // returned.
    const auto keep = std::clamp<std::int64_t>(D * output.chunkLength, 0,
                                               static_cast<std::int64_t>(output.chunkEmbeddings.size()));
    const std::span<const float> embeddings(output.chunkEmbeddings.data(), static_cast<std::size_t>(keep));
    // Context counts are passed in output frames, so the updater can separate the core's
    // predictions from the context frames around it.
    auto result = stateUpdater_.streamingUpdate(state_, embeddings, output.predictions, leftContext,
                                                config_.chunkRightContext);
    confirmed.insert(confirmed.end(), result.confirmed.begin(), result.confirmed.end());
    // Confirmed values accumulate across chunks, while tentative ones are replaced, so only the
    // last chunk's guess survives.
    tentative = std::move(result.tentative);
}

std::optional<DiarizerChunkResult> SortformerDiarizer::makeStreamingChunkLocked(std::stop_token stop) {
    if (!models_) throw SortformerError::notInitialized();
    std::vector<float> confirmed;
    std::vector<float> tentative;
    // Runs every window the buffered features allow, in order, each advancing state_.
    while (auto window = getNextChunkFeaturesLocked()) {
        // Cancellation is checked before each chunk, not during a model run.
        checkCancellation(stop);
        // Only the first chunk gets zero left context, matching the window that
        // getNextChunkFeaturesLocked builds at the stream start.
        const std::int64_t left = diarizerChunkIndex_ < 1 ? 0 : config_.chunkLeftContext;
        runChunkLocked(window->features, window->length, left, confirmed, tentative);
        diarizerChunkIndex_ += 1;
    }
    // A call that confirms nothing yields no result, even if chunks ran.
    if (confirmed.empty()) return std::nullopt;
    const std::int64_t frames = framesIn(confirmed);
    const std::int64_t tentativeFrames = framesIn(tentative);
    // The chunk starts at the frames already processed, which keeps timeline positions continuous.
    return DiarizerChunkResult(numFramesProcessed_, std::move(confirmed), frames, std::move(tentative),
                               tentativeFrames);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processLocked(std::stop_token stop) {
    const auto chunk = makeStreamingChunkLocked(stop);
    if (!chunk) return std::nullopt;
    // The counter advances before the timeline sees the chunk, so the next chunk starts after
    // these finalized frames.
    numFramesProcessed_ += chunk->finalizedFrameCount;
    return timeline_->withLock([&] { return timeline_->addChunkUnlocked(*chunk); });
}

// ---- streaming ----

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    std::lock_guard guard(lock_);
    appendLocked(samples, sourceSampleRate);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::stop_token stop) {
    std::lock_guard guard(lock_);
    return processLocked(stop);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::stop_token stop) {
    std::lock_guard guard(lock_);
    // After finalizeSession the append only drops the audio with its one warning; no chunk is run.
    if (melInputExhausted_) {
        appendLocked(samples, sourceSampleRate);  // dropped, with the one warning
        return std::nullopt;
    }
    appendLocked(samples, sourceSampleRate);
    return processLocked(stop);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession(std::stop_token stop) {
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError::notInitialized();
    // A repeated call is a no-op until reset() clears the flag.
    if (finalized_) return std::nullopt;

    if (!melInputExhausted_) {
        const auto rest = resampler_.flush();  // what the resampler still holds belongs to the stream
        appendResampledLocked(rest);
    }
    // Pads the stream end and emits its last mel frames; this also closes the stream to new audio.
    padAndEmitRemainingMelLocked();
    // Real output frames, rounded up, so a partial last group of S mel frames still counts. With
    // 101 mel frames and S 8, that is 13.
    const std::int64_t realFrames = (melFramesEmitted_ + S - 1) / S;
    padWithSilenceLocked(realFrames);

    std::vector<float> collected;
    std::optional<std::vector<float>> lastTentative;
    // The frame index where this call's predictions begin, used for trimming and placing the final
    // chunk.
    const std::int64_t before = numFramesProcessed_;
    while (auto chunk = makeStreamingChunkLocked(stop)) {
        collected.insert(collected.end(), chunk->finalizedPredictions.begin(), chunk->finalizedPredictions.end());
        lastTentative = std::move(chunk->tentativePredictions);
    }
    // When no chunk runs here, the timeline's pending tentative predictions become the remainder.
    const auto remainder = lastTentative ? *lastTentative
                                         : timeline_->withLock([&] { return timeline_->tentativePredictionsUnlocked(); });
    collected.insert(collected.end(), remainder.begin(), remainder.end());
    // Frames past the real end only saw the silence padding.
    const std::int64_t keep = std::clamp<std::int64_t>(realFrames - before, 0, framesIn(collected));
    collected.resize(static_cast<std::size_t>(keep * speakers));
    numFramesProcessed_ = before + keep;

    std::optional<DiarizerTimelineUpdate> update;
    if (!collected.empty()) {
        update = timeline_->withLock([&] {
            // Everything is sent as finalized, with no tentative part, because nothing more will
            // arrive.
            return timeline_->addChunkUnlocked(DiarizerChunkResult(before, collected, keep, {}, 0));
        });
    }
    timeline_->withLock([&] { timeline_->finalizeUnlocked(); });
    finalized_ = true;
    return update;
}

// ---- whole recordings ----

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(std::span<const float> samples,
                                                                      std::optional<double> sourceSampleRate,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const ProgressCallback& progressCallback,
                                                                      std::stop_token stop) {
    // Resampling runs before the lock is taken, so live callers are not blocked by it.
    const auto normalized = normalizeSamples(samples, sourceSampleRate);
    std::lock_guard guard(lock_);
    return processCompleteLocked(normalized, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback, stop);
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processCompleteAudioFileURL(
    const std::filesystem::path& audioFileURL, std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
    const ProgressCallback& progressCallback, std::stop_token stop) {
    // The whole file is decoded and resampled to the model rate outside the lock.
    const auto samples =
        AudioConverter(static_cast<double>(SortformerConfig::sampleRate)).resampleAudioFile(audioFileURL);
    std::lock_guard guard(lock_);
    return processCompleteLocked(samples, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback, stop);
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processCompleteLocked(const std::vector<float>& samples,
                                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                                            bool finalizeOnCompletion,
                                                                            const ProgressCallback& progressCallback,
                                                                            std::stop_token stop) {
    if (!models_) throw SortformerError::notInitialized();
    // By default speakers are kept only when the session is untouched: no real audio and no chunk
    // since the last reset, as right after an enrolment.
    const bool keep = keepingEnrolledSpeakers.value_or(realSamplesReceived_ == 0 && diarizerChunkIndex_ == 0);
    // When speakers are kept, state_ keeps the cache built during enrolment, so the model can
    // match those voices again.
    if (!keep) state_ = SortformerStreamingState(config_);
    resetBuffersLocked(keep);

    // The recording is whole: its end is padded with silence so that every frame of it gets a prediction.
    SortformerFeatureLoader loader(config_, samples, true);
    const auto total = static_cast<std::int64_t>(samples.size());
    std::vector<float> collected;
    std::vector<float> lastTentative;
    std::int64_t chunks = 0;
    while (auto chunk = loader.next()) {
        checkCancellation(stop);
        // Offsets in mel frames become output frames: the left one rounds to nearest and the right
        // one rounds up. With S 8, leftOffset 12 gives 2 and rightOffset 9 gives 2.
        const std::int64_t left = (chunk->leftOffset + S / 2) / S;
        const std::int64_t right = (chunk->rightOffset + S - 1) / S;
        auto output = models_->runMainModel(chunk->chunkFeatures, chunk->chunkLength, state_.spkcache,
                                            state_.spkcacheLength, state_.fifo, state_.fifoLength, config_);
        const auto keepValues = std::clamp<std::int64_t>(D * output.chunkLength, 0,
                                                         static_cast<std::int64_t>(output.chunkEmbeddings.size()));
        auto result = stateUpdater_.streamingUpdate(
            state_, std::span<const float>(output.chunkEmbeddings.data(), static_cast<std::size_t>(keepValues)),
            output.predictions, left, right);
        collected.insert(collected.end(), result.confirmed.begin(), result.confirmed.end());
        lastTentative = std::move(result.tentative);
        diarizerChunkIndex_ += 1;
        chunks += 1;
        if (progressCallback) {
            // Progress is estimated from chunks times core length in samples and capped at the
            // total, so it never exceeds 100%.
            const std::int64_t processed =
                std::min(total, diarizerChunkIndex_ * config_.chunkLen * S * SortformerConfig::melStride);
            progressCallback(processed, total, chunks);
        }
    }
    // Predictions past the recording's end only saw the silence padding.
    const std::int64_t frames = loader.outputFrameCount();
    // Confirmed frames reaching the real length cover everything, so the excess is cut and the
    // tentative part discarded. Otherwise the tentative part is cut to fill only the missing
    // frames.
    if (framesIn(collected) >= frames) {
        collected.resize(static_cast<std::size_t>(frames * speakers));
        lastTentative.clear();
    } else {
        lastTentative.resize(std::min(lastTentative.size(),
                                      static_cast<std::size_t>((frames - framesIn(collected)) * speakers)));
    }
    // Counts confirmed plus kept tentative frames, which together cover at most the recording's
    // length.
    numFramesProcessed_ = framesIn(collected) + framesIn(lastTentative);
    if (config_.debugMode) {
        std::cout << "[DEBUG] Phase 2 complete: diarizerChunks=" << diarizerChunkIndex_
                  << ", totalProbs=" << collected.size() + lastTentative.size()
                  << ", totalFrames=" << numFramesProcessed_ << std::endl;
    }
    // The timeline is rebuilt from both lists in one call, rather than through chunk-by-chunk
    // updates.
    timeline_->rebuild(collected, lastTentative, keep, finalizeOnCompletion);
    return timeline_;
}

// ---- enrolment ----

std::string SortformerDiarizer::namePart(const std::optional<std::string>& name) const {
    return name ? "named '" + *name + "'" : "(no name)";
}

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> withAudio,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> named,
                                                                   bool overwritingAssignedSpeakerName) {
    // Empty audio is refused before resampling or taking the lock.
    if (withAudio.empty()) {
        logger_.warning("Failed to enroll speaker " + namePart(named) + " because no speech detected");
        return nullptr;
    }
    const auto audio = normalizeSamples(withAudio, sourceSampleRate);
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError::notInitialized();

    // On every exit, including a throw, the mel stream and counters are reset, so enrolment audio
    // never reaches the next session.
    struct Restore {
        SortformerDiarizer& self;
        ~Restore() {
            self.resetMelStreamLocked();
            self.diarizerChunkIndex_ = 0;
            self.numFramesProcessed_ = 0;
        }
    } restore{*this};

    if (timeline_->hasSegments()) {
        logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
    }
    std::set<std::int64_t> known;
    // Clears segments while keeping speakers, and records the slots already enrolled before this
    // clip runs.
    timeline_->withLock([&] {
        timeline_->resetUnlocked(true);
        for (const auto& [slot, speaker] : timeline_->speakersUnlocked()) known.insert(slot);
    });
    // Selects the speakers to keep: the slots already enrolled, plus the new one once it is
    // inserted.
    const auto keepKnown = [&known](const DiarizerSpeaker& speaker) { return known.contains(speaker.index()); };

    resetMelStreamLocked();
    diarizerChunkIndex_ = 0;
    // The audio is already at the model rate, so it goes straight to the mel path and bypasses the
    // streaming resampler.
    appendResampledLocked(audio);
    // Only the mel-end padding is added, not the silence cores that finalizeSession adds, so
    // frames lacking their full look-ahead are never run.
    padAndEmitRemainingMelLocked();

    std::map<std::int64_t, std::int64_t> speech;
    std::optional<DiarizerTimelineUpdate> last;
    // An empty stop token, so enrolment cannot be cancelled.
    while (auto chunk = makeStreamingChunkLocked({})) {
        numFramesProcessed_ += chunk->finalizedFrameCount;
        last = timeline_->withLock([&] { return timeline_->addChunkUnlocked(*chunk); });
        // Speech is tallied per slot in frames over the finalized segments.
        for (const auto& segment : last->finalizedSegments) speech[segment.speakerIndex] += segment.endFrame - segment.startFrame;
    }
    // No chunk ran, so the clip was shorter than one core plus its look-ahead.
    if (!last) {
        logger_.warning("Failed to enroll speaker " + namePart(named) + ": not enough audio was provided. " +
                        "Please provide at least " +
                        platform::format("%.2f", config_.frameDurationSeconds() *
                                                     static_cast<float>(config_.chunkLen + config_.chunkRightContext)) +
                        " seconds of speech.");
        return nullptr;
    }
    // The last update's tentative segments are counted too, so the clip's tail still weighs in.
    for (const auto& segment : last->tentativeSegments) speech[segment.speakerIndex] += segment.endFrame - segment.startFrame;
    std::optional<std::int64_t> best;
    std::int64_t bestCount = 0;
    // The map iterates slots in ascending order and only a strictly larger count replaces the
    // best, so a tie goes to the lowest slot.
    for (const auto& [slot, count] : speech) {
        if (!best || count > bestCount) {
            best = slot;
            bestCount = count;
        }
    }

    std::shared_ptr<DiarizerSpeaker> speaker;
    if (!best || bestCount < 1) {
        logger_.warning("Failed to enroll speaker " + namePart(named) + " because no speech detected");
    } else {
        const auto speakersNow = timeline_->speakers();
        const auto existing = speakersNow.find(*best);
        const auto existingName = existing != speakersNow.end() ? existing->second->name() : std::nullopt;
        if (existingName) {
            if (!overwritingAssignedSpeakerName) {
                logger_.warning("Failed to enroll speaker " + namePart(named) + ": diarizer matched existing speaker '" +
                                *existingName + "' " + "at index " + std::to_string(*best) +
                                " and overwritingAssignedSpeakerName=false");
                // On refusal, speakers other than those enrolled before this call are dropped.
                timeline_->resetKeepingSpeakersWhere(keepKnown);
                return nullptr;
            }
            logger_.warning("Newly-enrolled speaker " + namePart(named) + " will overwrite the old one named " +
                            *existingName + " at index " + std::to_string(*best));
        }
        // Inserts or renames the speaker at the chosen slot; a null result leaves the known set
        // unchanged.
        speaker = timeline_->upsertSpeaker(named, *best);
        if (speaker) known.insert(*best);
    }
    // Keeps only the previously known speakers plus the new one, dropping slots this clip merely
    // created.
    timeline_->resetKeepingSpeakersWhere(keepKnown);
    if (speaker) {
        logger_.info("Enrolled speaker " + namePart(named) + " with " + std::to_string(audio.size()) + " samples (" +
                     platform::format("%.1f", static_cast<double>(audio.size()) /
                                                  static_cast<double>(SortformerConfig::sampleRate)) +
                     "s), spkcache=" + std::to_string(state_.spkcacheLength) +
                     ", fifo=" + std::to_string(state_.fifoLength));
    }
    return speaker;
}

// ---- lifecycle ----

void SortformerDiarizer::reset() {
    std::lock_guard guard(lock_);
    // A fresh streaming state, so nothing cached from earlier audio survives the reset.
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
    logger_.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
    std::lock_guard guard(lock_);
    // The models are dropped, so later processing throws notInitialized until initialize is called
    // again.
    models_.reset();
    state_.cleanup();
    resetBuffersLocked(false);
    logger_.info("Sortformer resources cleaned up");
}

}  // namespace dorive
