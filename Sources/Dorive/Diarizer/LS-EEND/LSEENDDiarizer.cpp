/*
 * Streams audio through an LS-EEND model and feeds the per-frame speaker probabilities into a
 * shared DiarizerTimeline. The feature-provider session queues audio and emits model-ready chunks.
 * flush predicts every ready chunk and passes the joined probabilities to the timeline in one
 * call. initialize must run before audio is fed, and it rebuilds the timeline from the model
 * metadata. Whole-audio runs reset the stream and the timeline and can drain right context with
 * silence and finalize. enrollSpeaker works between snapshots of the session and the timeline,
 * rolling back on failure and resetting the timeline on success. framesFedToModel_ counts recorded
 * frames so that the warm-up frames can be set.
 */
#include "Dorive/Diarizer/LS-EEND/LSEENDDiarizer.hpp"

#include "Dorive/Diarizer/LS-EEND/LSEENDError.hpp"
#include "Platform/Concurrency/CancellationError.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace dorive {

namespace {

DiarizerTimelineConfig defaultTimeline() {
    // Used until initialize replaces both the speaker count and the frame duration with the
    // model's metadata.
    return DiarizerTimelineConfig::defaultConfig(1, 0.1f);
}

}  // namespace

LSEENDDiarizer::LSEENDDiarizer(const std::optional<DiarizerTimelineConfig>& timelineConfig)
    : timelineConfig_(timelineConfig.value_or(defaultTimeline())), logger_("LSEENDDiarizer") {
    // A timeline exists even before any model is loaded, so numFramesProcessed and reset still
    // work.
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<LSEENDModel> model,
                               const std::optional<DiarizerTimelineConfig>& timelineConfig)
    : LSEENDDiarizer(timelineConfig) {
    initialize(std::move(model));
}

LSEENDDiarizer::LSEENDDiarizer(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                               const std::optional<DiarizerTimelineConfig>& timelineConfig)
    : LSEENDDiarizer(LSEENDModel::loadFromHuggingFace(variant, stepSize, std::nullopt,
                                                      platform::ml::MLComputeUnits::cpuOnly),
                     timelineConfig) {}

void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) {
    // The new timeline replaces the old one and drops its contents. restartStream runs last, so
    // the counter starts from the new model.
    const auto& metadata = model->metadata();
    auto session = std::make_shared<LSEENDFeatureProvider>(metadata);
    session_ = std::move(session);
    model_ = std::move(model);
    timelineConfig_.numSpeakers = metadata.maxSpeakers;
    timelineConfig_.frameDurationSeconds = metadata.frameDurationSeconds;
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
    targetSampleRate_ = metadata.sampleRate;
    // For example, 0.1 s frames give 10 Hz.
    modelFrameHz_ = 1.0 / static_cast<double>(metadata.frameDurationSeconds);
    numSpeakers_ = metadata.maxSpeakers;
    isAvailable_ = true;
    restartStream();
}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                const std::optional<std::filesystem::path>& cacheDirectory,
                                platform::ml::MLComputeUnits computeUnits, const ProgressHandler& progressHandler) {
    initialize(LSEENDModel::loadFromHuggingFace(variant, stepSize, cacheDirectory, computeUnits, progressHandler));
}

void LSEENDDiarizer::restartStream() {
    if (session_) session_->reset();
    // Warm-up frames are counted again from the next recorded chunk.
    framesFedToModel_ = 0;
    finalized_ = false;
}

void LSEENDDiarizer::requireModel() const {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
}

std::int64_t LSEENDDiarizer::numFramesProcessed() const {
    return timeline_->numFinalizedFrames();
}

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    // Empty input returns before the session check, so it never throws, even when uninitialized.
    if (samples.empty()) return;
    if (!session_) throw LSEENDError::notInitialized();
    session_->enqueueAudio(samples, sourceSampleRate, true);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::flush(bool recordFrames, const ProgressCallback& progressCallback,
                                                            std::stop_token stop) {
    requireModel();
    const auto& m = model_->metadata();
    // For example, hopLength 160, subsampling 10 and chunkSize 100 would make each chunk 160,000
    // samples.
    const std::int64_t samplesPerChunk = m.hopLength * m.subsampling * m.chunkSize;
    const std::int64_t ready = session_->readyChunks();
    const std::int64_t total = ready * samplesPerChunk;
    std::vector<float> probabilities;
    probabilities.reserve(static_cast<std::size_t>(ready * m.maxSpeakers * m.chunkSize));
    std::int64_t count = 0;
    while (auto* input = session_->emitNextChunk()) {
        // Cancelling here discards the probabilities gathered so far. Chunks already emitted never
        // reach the timeline.
        if (stop.stop_requested()) throw platform::CancellationError();
        if (recordFrames) {
            // The model's output lags its input: the first convDelay frames of a stream are dropped.
            input->setWarmupFrames(std::max<std::int64_t>(0, std::min(m.chunkSize, m.convDelay - framesFedToModel_)));
            framesFedToModel_ += m.chunkSize;
        }
        const auto chunk = model_->predict(*input);
        probabilities.insert(probabilities.end(), chunk.begin(), chunk.end());
        count += 1;
        // The total is fixed from the chunks that were ready when the flush began.
        if (progressCallback) progressCallback(count * samplesPerChunk, total, count);
    }
    // With no ready chunk, the timeline is left untouched.
    if (probabilities.empty()) return std::nullopt;
    return timeline_->addPredictions(probabilities, {});
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::stop_token stop) {
    return flush(true, {}, stop);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate,
                                                              std::stop_token stop) {
    addAudio(samples, sourceSampleRate);
    return process(stop);
}

void LSEENDDiarizer::flushCompletely(bool recordFrames, bool finalizeOnCompletion,
                                     const ProgressCallback& progressCallback, std::stop_token stop) {
    if (!session_) throw LSEENDError::notInitialized();
    // Silence supplies the right context that the last real frames need before they can be
    // emitted.
    if (finalizeOnCompletion) session_->drainRightContextWithSilence(true);
    flush(recordFrames, progressCallback, stop);
    if (finalizeOnCompletion) {
        // Finalizing after the flush makes sure the last predictions are included.
        timeline_->finalize();
        finalized_ = true;
    }
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession(std::stop_token stop) {
    // A repeated call does nothing until restartStream clears the flag.
    if (finalized_) return std::nullopt;
    if (!session_) throw LSEENDError::notInitialized();
    session_->drainRightContextWithSilence(true);
    auto update = flush(true, {}, stop);
    timeline_->finalize();
    finalized_ = true;
    return update;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback& progressCallback,
                                                                  std::stop_token stop) {
    requireModel();
    // By default, enrolled speakers are kept only while the timeline has no segments yet.
    const bool keep = keepingEnrolledSpeakers.value_or(!timeline_->hasSegments());
    // The stream restarts before the timeline reset and before the new audio, so no earlier audio
    // or warm-up count leaks in.
    restartStream();
    timeline_->reset(keep);
    addAudio(samples, sourceSampleRate);
    flushCompletely(true, finalizeOnCompletion, progressCallback, stop);
    return timeline_;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processCompleteAudioFileURL(const std::filesystem::path& audioFileURL,
                                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                                              bool finalizeOnCompletion,
                                                                              const ProgressCallback& progressCallback,
                                                                              std::stop_token stop) {
    requireModel();
    const bool keep = keepingEnrolledSpeakers.value_or(!timeline_->hasSegments());
    restartStream();
    timeline_->reset(keep);
    session_->enqueueAudioFile(audioFileURL);
    flushCompletely(true, finalizeOnCompletion, progressCallback, stop);
    return timeline_;
}

void LSEENDDiarizer::reset() {
    restartStream();
    // Passes false, just as processComplete does when told not to keep enrolled speakers.
    timeline_->reset(false);
}

void LSEENDDiarizer::cleanup() {
    restartStream();
    // The timeline and its contents stay in place.
    model_.reset();
    session_.reset();
    modelFrameHz_.reset();
    numSpeakers_.reset();
    targetSampleRate_.reset();
    isAvailable_ = false;
}

std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> withAudio,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> named,
                                                               bool overwritingAssignedSpeakerName) {
    if (!session_) throw LSEENDError::notInitialized();
    // Both snapshots are taken before anything changes, so rollback restores the state from before
    // the call.
    const auto providerSnapshot = session_->takeSnapshot();
    const auto timelineSnapshot = timeline_->takeSnapshot();
    const std::int64_t savedFrames = framesFedToModel_;
    const auto rollback = [&] {
        session_->rollback(providerSnapshot, false);
        timeline_->rollback(timelineSnapshot, false);
        framesFedToModel_ = savedFrames;
    };
    if (timeline_->hasSegments()) {
        logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");
    }
    // What was heard so far reaches the model and the timeline before the sample.
    session_->drainRightContextWithSilence(true);
    // Pending audio is flushed as recorded frames, so the sample's predictions come only from the
    // sample.
    flush(true, {}, {});

    std::set<std::int64_t> occupied;
    timeline_->withLock([&] {
        for (const auto& [slot, speaker] : timeline_->speakersUnlocked()) {
            // Without a name, every existing slot counts as taken. With a name, only slots whose
            // speaker already has one do.
            if (!named || speaker->name()) occupied.insert(slot);
        }
    });

    session_->enqueueAudio(withAudio, sourceSampleRate, false);
    session_->drainRightContextWithSilence(true);
    // Enrollment frames are neither counted nor given warm-up frames.
    const auto update = flush(false, {}, {});
    if (!update || update->finalizedSegments.empty()) {
        rollback();
        return nullptr;
    }

    std::map<std::int64_t, float> scores;
    for (const auto* list : {&update->finalizedSegments, &update->tentativeSegments}) {
        for (const auto& segment : *list) {
            // A slot's score is its activity times the segment length, summed over finalized and
            // tentative segments.
            scores[segment.speakerIndex] += segment.activity * static_cast<float>(segment.endFrame - segment.startFrame);
        }
    }
    std::optional<std::int64_t> chosen;
    // A free slot beats a taken one. Among equals the higher score wins, and ties keep the lower
    // slot because the map iterates in ascending order. For example, slot 0 taken with 5 against
    // slot 2 free with 3 picks slot 2.
    for (const auto& [slot, score] : scores) {
        if (!chosen) {
            chosen = slot;
            continue;
        }
        const bool candidateTaken = occupied.contains(*chosen);
        const bool slotTaken = occupied.contains(slot);
        if ((candidateTaken && !slotTaken) || (candidateTaken == slotTaken && score > scores.at(*chosen))) chosen = slot;
    }
    // A name may not replace a speaker that is already named unless overwriting was asked for.
    if (named && !overwritingAssignedSpeakerName && occupied.contains(*chosen)) {
        rollback();
        return nullptr;
    }
    auto speaker = timeline_->upsertSpeaker(named, *chosen);
    if (!speaker) {
        rollback();
        return nullptr;
    }
    // On success the timeline is cleared but keeps its speakers, and the warm-up count restarts.
    timeline_->reset(true);
    framesFedToModel_ = 0;
    return speaker;
}

}  // namespace dorive
