/*
 * Keeps a stream's speaker-activity predictions and turns them into speaker segments as chunks
 * arrive. Predictions are flat rows of numSpeakers values per frame. Finalized rows are appended
 * and trimmed to maxStoredFrames, tentative rows are replaced by each chunk, and
 * finalizedCursorFrame_ counts every finalized frame accepted since the last reset. Each chunk
 * passes through updateSegments twice: once for its finalized rows, whose per-slot run state in
 * scratches_ carries over, and once for its tentative rows on a discarded copy of that state.
 * Every public member takes lock_, and speakers' locks are taken only inside it.
 */
#include "Dorive/Diarizer/DiarizerTimeline.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <cmath>
#include <stdexcept>

namespace dorive {

namespace {

// Returned by the timeline's own queries for slots or frames it does not hold, so a missing value
// cannot pass for a probability of 0.
constexpr float notAvailable = std::numeric_limits<float>::quiet_NaN();

std::string misalignedMessage(DiarizerTimelineError::Kind kind, std::int64_t count, std::int64_t numSpeakers) {
    const char* which = kind == DiarizerTimelineError::Kind::misalignedFinalizedPredictions ? "finalized" : "tentative";
    return std::string("The number of ") + which + " predictions (" + std::to_string(count) + ") isn't a " +
           "multiple of the speaker count (" + std::to_string(numSpeakers) + ").";
}

// The value at (frame x numSpeakers + speaker) of a list holding `frames` frames, or nothing outside it.
std::optional<std::size_t> chunkPosition(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers,
                                         std::int64_t frames, std::size_t size) {
    // The product is overflow-checked, and the final index is also tested against the list's real
    // size, because a declared frame count may exceed what the list holds.
    if (speaker < 0 || frame < 0 || numSpeakers <= 0 || frame >= frames || speaker >= numSpeakers) return std::nullopt;
    const auto row = platform::multiplyExactly(frame, numSpeakers);
    if (!row) return std::nullopt;
    const auto at = static_cast<std::uint64_t>(*row) + static_cast<std::uint64_t>(speaker);
    if (at >= size) return std::nullopt;
    return static_cast<std::size_t>(at);
}

}  // namespace

DiarizerTimelineError::DiarizerTimelineError(Kind kind, std::int64_t count, std::int64_t numSpeakers)
    : LocalizedError(misalignedMessage(kind, count, numSpeakers)), kind_(kind), count_(count), numSpeakers_(numSpeakers) {}

// ---- DiarizerChunkResult ----

DiarizerChunkResult::DiarizerChunkResult(std::int64_t startFrame, std::vector<float> finalizedPredictions,
                                         std::int64_t finalizedFrameCount, std::vector<float> tentativePredictions,
                                         std::int64_t tentativeFrameCount)
    : finalizedPredictions(std::move(finalizedPredictions)),
      finalizedFrameCount(finalizedFrameCount),
      startFrame(startFrame),
      tentativePredictions(std::move(tentativePredictions)),
      tentativeFrameCount(tentativeFrameCount) {}

// Out-of-range slots and frames read as 0 here, whereas the timeline's own queries give NaN.
float DiarizerChunkResult::probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const {
    const auto at = chunkPosition(speaker, frame, numSpeakers, finalizedFrameCount, finalizedPredictions.size());
    return at ? finalizedPredictions[*at] : 0.0f;
}

float DiarizerChunkResult::tentativeProbability(std::int64_t speaker, std::int64_t frame,
                                                std::int64_t numSpeakers) const {
    const auto at = chunkPosition(speaker, frame, numSpeakers, tentativeFrameCount, tentativePredictions.size());
    return at ? tentativePredictions[*at] : 0.0f;
}

// ---- construction ----

DiarizerTimeline::DiarizerTimeline(const DiarizerTimelineConfig& config)
    : config_(config), scratches_(static_cast<std::size_t>(std::max<std::int64_t>(config.numSpeakers, 0))) {
    // scratches_ is sized in the initializer list before this check runs, which is why a negative
    // count is clamped to 0 there instead of being cast to a huge size.
    if (config.numSpeakers < 1) {
        throw platform::InvalidValueError("A speaker timeline needs at least one speaker slot, not " +
                                          std::to_string(config.numSpeakers));
    }
    if (config.maxStoredFrames && *config.maxStoredFrames < 0) {
        throw platform::InvalidValueError("maxStoredFrames cannot be negative");
    }
    config.validate();
}

DiarizerTimeline::DiarizerTimeline(const std::vector<float>& finalizedPredictions,
                                   const std::vector<float>& tentativePredictions, const DiarizerTimelineConfig& config,
                                   bool isComplete)
    : DiarizerTimeline(config) {
    rebuild(finalizedPredictions, tentativePredictions, false, isComplete);
}

DiarizerTimeline::DiarizerTimeline(const std::vector<float>& allPredictions, const DiarizerTimelineConfig& config,
                                   bool isComplete)
    : DiarizerTimeline(allPredictions, {}, config, isComplete) {}

DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, const DiarizerTimelineConfig& withConfig)
    : DiarizerTimeline(withConfig) {
    // Checked before anything is copied, so scratches_ can never disagree with numSpeakers.
    if (snapshot.scratches_.size() != static_cast<std::size_t>(withConfig.numSpeakers)) {
        throw platform::InvalidValueError("A timeline snapshot of " + std::to_string(snapshot.scratches_.size()) +
                                          " speaker slots cannot be restored with " +
                                          std::to_string(withConfig.numSpeakers));
    }
    finalized_ = snapshot.finalizedPredictions;
    tentative_ = snapshot.tentativePredictions;
    finalizedCursorFrame_ = snapshot.numFinalizedFrames;
    scratches_ = snapshot.scratches_;
    // Speakers are rebuilt from their snapshots with fresh ids, and only when segments are stored;
    // otherwise the restored timeline has no speakers.
    if (config_.storeSegments) {
        for (const auto& [slot, speaker] : snapshot.speakers) speakers_[slot] = std::make_shared<DiarizerSpeaker>(speaker);
    }
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot& configured)
    : DiarizerTimeline(configured.snapshot, configured.config) {}

// ---- reading ----

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
    std::lock_guard guard(lock_);
    return finalized_;
}

std::vector<float> DiarizerTimeline::tentativePredictions() const {
    std::lock_guard guard(lock_);
    return tentative_;
}

// The cursor also counts frames that trimming has dropped from finalized_, so it can exceed what
// finalizedPredictions holds.
std::int64_t DiarizerTimeline::numFinalizedFrames() const {
    std::lock_guard guard(lock_);
    return finalizedCursorFrame_;
}

std::int64_t DiarizerTimeline::numTentativeFrames() const {
    std::lock_guard guard(lock_);
    return framesIn(tentative_.size());
}

std::int64_t DiarizerTimeline::numFrames() const {
    std::lock_guard guard(lock_);
    return finalizedCursorFrame_ + framesIn(tentative_.size());
}

DiarizerTimeline::SpeakerMap DiarizerTimeline::speakers() const {
    std::lock_guard guard(lock_);
    return speakers_;
}

bool DiarizerTimeline::hasSegments() const {
    std::lock_guard guard(lock_);
    return hasSegmentsUnlocked();
}

bool DiarizerTimeline::hasSegmentsUnlocked() const {
    for (const auto& [slot, speaker] : speakers_) {
        if (speaker->hasSegments()) return true;
    }
    return false;
}

float DiarizerTimeline::finalizedDuration() const {
    std::lock_guard guard(lock_);
    return config_.frameDurationSeconds * static_cast<float>(finalizedCursorFrame_);
}

float DiarizerTimeline::tentativeDuration() const {
    std::lock_guard guard(lock_);
    return config_.frameDurationSeconds * static_cast<float>(framesIn(tentative_.size()));
}

float DiarizerTimeline::duration() const {
    std::lock_guard guard(lock_);
    return config_.frameDurationSeconds * static_cast<float>(finalizedCursorFrame_ + framesIn(tentative_.size()));
}

float DiarizerTimeline::probability(std::int64_t speaker, std::int64_t frame) const {
    std::lock_guard guard(lock_);
    if (speaker < 0 || speaker >= config_.numSpeakers || frame < 0) return notAvailable;
    // The lookup takes finalized_ as the newest rows ending at the cursor, so a row starts at size
    // + (frame - cursor) * numSpeakers. Example: with 2 slots, cursor 10 and 20 stored values,
    // frame 7 starts at 14, frame 10 starts at 20 (past the end) and trimmed frames fall below 0;
    // both of the last two read as NaN.
    const auto offset = platform::subtractExactly(frame, finalizedCursorFrame_);
    const auto row = offset ? platform::multiplyExactly(*offset, config_.numSpeakers) : std::nullopt;
    const auto at = row ? platform::addExactly(*row, static_cast<std::int64_t>(finalized_.size())) : std::nullopt;
    if (!at || *at < 0 || *at >= static_cast<std::int64_t>(finalized_.size())) return notAvailable;
    return finalized_[static_cast<std::size_t>(*at + speaker)];
}

float DiarizerTimeline::tentativeProbability(std::int64_t speaker, std::int64_t frame) const {
    std::lock_guard guard(lock_);
    if (speaker < 0 || speaker >= config_.numSpeakers || frame < 0) return notAvailable;
    // Tentative rows begin at the cursor, so finalized frames give negative positions and read as
    // NaN.
    const auto offset = platform::subtractExactly(frame, finalizedCursorFrame_);
    const auto at = offset ? platform::multiplyExactly(*offset, config_.numSpeakers) : std::nullopt;
    if (!at || *at < 0 || *at >= static_cast<std::int64_t>(tentative_.size())) return notAvailable;
    return tentative_[static_cast<std::size_t>(*at + speaker)];
}

// ---- updates ----

void DiarizerTimeline::verifyPredictionCounts(std::size_t finalized, std::size_t tentative) const {
    // Both sizes must be whole rows of numSpeakers values; callers run this before changing any
    // state.
    const auto k = static_cast<std::size_t>(config_.numSpeakers);
    if (finalized % k != 0) {
        throw DiarizerTimelineError(DiarizerTimelineError::Kind::misalignedFinalizedPredictions,
                                    static_cast<std::int64_t>(finalized), config_.numSpeakers);
    }
    if (tentative % k != 0) {
        throw DiarizerTimelineError(DiarizerTimelineError::Kind::misalignedTentativePredictions,
                                    static_cast<std::int64_t>(tentative), config_.numSpeakers);
    }
}

void DiarizerTimeline::trimPredictions() {
    if (!config_.maxStoredFrames) return;
    // Erases the oldest rows from the front. Example: a limit of 100 frames with 4 slots keeps the
    // last 400 values, and a limit of 0 empties finalized_.
    const auto limit = platform::multiplyExactly(*config_.maxStoredFrames, config_.numSpeakers);
    if (!limit) return;  // more than memory could ever hold: nothing to trim
    const auto keep = static_cast<std::size_t>(*limit);
    if (finalized_.size() > keep) finalized_.erase(finalized_.begin(), finalized_.end() - static_cast<std::ptrdiff_t>(keep));
}

DiarizerTimelineUpdate DiarizerTimeline::addPredictions(const std::vector<float>& finalizedPredictions,
                                                        const std::vector<float>& tentativePredictions) {
    std::lock_guard guard(lock_);
    verifyPredictionCounts(finalizedPredictions.size(), tentativePredictions.size());
    return addChunkUnlocked(DiarizerChunkResult(finalizedCursorFrame_, finalizedPredictions,
                                                framesIn(finalizedPredictions.size()), tentativePredictions,
                                                framesIn(tentativePredictions.size())));
}

DiarizerTimelineUpdate DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk) {
    std::lock_guard guard(lock_);
    return addChunkUnlocked(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::addChunkUnlocked(const DiarizerChunkResult& chunk) {
    // A misaligned chunk throws here, before any state changes.
    verifyPredictionCounts(chunk.finalizedPredictions.size(), chunk.tentativePredictions.size());
    // An unset limit also compares unequal to 0, so rows are stored unless the limit is exactly 0.
    if (config_.maxStoredFrames != std::int64_t{0}) {
        finalized_.insert(finalized_.end(), chunk.finalizedPredictions.begin(), chunk.finalizedPredictions.end());
        trimPredictions();
    }
    // Each chunk's tentative rows and tentative segments replace the previous ones instead of
    // adding to them; speakers keep list capacity because the list refills at once.
    tentative_ = chunk.tentativePredictions;
    for (const auto& [slot, speaker] : speakers_) speaker->clearTentative(true);

    DiarizerTimelineUpdate update;
    update.chunkResult = chunk;
    // The finalized pass reads the cursor as the first frame of these rows, so the cursor must
    // advance only afterwards, before the tentative pass. The chunk's own startFrame is not used
    // for placement.
    updateSegments(chunk.finalizedPredictions, true, false, update.finalizedSegments, update.tentativeSegments);
    finalizedCursorFrame_ += chunk.finalizedFrameCount;
    updateSegments(chunk.tentativePredictions, false, true, update.finalizedSegments, update.tentativeSegments);
    return update;
}

void DiarizerTimeline::emit(std::int64_t slot, std::int64_t start, std::int64_t end, float activitySum,
                            std::int64_t count, bool finalized, std::vector<DiarizerSegment>& finalizedOut,
                            std::vector<DiarizerSegment>& tentativeOut) {
    // The mean of the evaluated values over the counted active frames; with none, the activity is
    // 0.
    const float activity = count >= 1 ? activitySum / static_cast<float>(count) : 0.0f;
    DiarizerSegment segment(slot, start, end, finalized, config_.frameDurationSeconds, activity);
    if (config_.storeSegments) {
        // The first segment of an unclaimed slot creates that slot's speaker, with a random id and
        // no name.
        auto& speaker = speakers_[slot];
        if (!speaker) speaker = std::make_shared<DiarizerSpeaker>(platform::Uuid::random(), slot);
        speaker->append(segment);
    }
    (finalized ? finalizedOut : tentativeOut).push_back(std::move(segment));
}

// A hysteresis detector runs per slot over rows whose first frame is the cursor. A run starts when
// a value exceeds onsetThreshold and lasts while values stay at or above offsetThreshold. Runs are
// padded by onsetPadFrames before and offsetPadFrames after, dropped when shorter than l, and
// merged into the pending segment when the gap is at most minFramesOff.
void DiarizerTimeline::updateSegments(const std::vector<float>& predictions, bool isFinalized,
                                      bool addTrailingTentative, std::vector<DiarizerSegment>& emittingFinalizedTo,
                                      std::vector<DiarizerSegment>& emittingTentativeTo) {
    // With no rows a finalized pass has nothing to do, but a tentative pass still runs to report
    // segments left pending or open by earlier chunks.
    if (predictions.empty() && !addTrailingTentative) return;
    const std::int64_t k = config_.numSpeakers;
    const std::int64_t n = framesIn(predictions.size());
    const std::int64_t c = finalizedCursorFrame_;
    const std::int64_t e = c + n;
    const float on = config_.onsetThreshold;
    const float off = config_.offsetThreshold;
    const std::int64_t padOn = config_.onsetPadFrames;
    const std::int64_t padOff = config_.offsetPadFrames;
    const std::int64_t minOff = config_.minFramesOff;
    // l is the shortest padded span a run must cover to be kept. b is the end frame before which a
    // pending segment counts as final; one ending later stays pending so that the next chunk can
    // still merge into it.
    const std::int64_t l = padOn + padOff + config_.minFramesOn;
    const std::int64_t b = e - minOff - padOn - padOff;
    const auto eval = evaluationFunction(config_.activityType);

    for (std::int64_t s = 0; s < k; ++s) {
        // A copy: only a finalized pass writes it back, so tentative rows never change the carried
        // state and are recomputed from it with each chunk.
        SegmentScratch w = scratches_[static_cast<std::size_t>(s)];
        const auto emitPending = [&](std::int64_t end, bool finalized) {
            emit(s, w.startFrame, end, w.activitySum, w.activeFrameCount, finalized, emittingFinalizedTo,
                 emittingTentativeTo);
        };
        for (std::int64_t f = 0; f < n; ++f) {
            const std::int64_t p = c + f;
            const float v = predictions[static_cast<std::size_t>(f * k + s)];
            if (w.speaking) {
                // The run's activity is collected apart from the pending segment's until the run
                // proves long enough to keep.
                if (v >= off) {
                    w.unmergedActivitySum += eval(v);
                    w.unmergedActiveFrameCount += 1;
                    continue;
                }
                // Example with both pads 1 and minFramesOn 2, so l = 4: an onset at frame 10
                // starts the run at 9. A drop at frame 12 gives end 13, not below 9 + 4, so [9,
                // 13) is kept; a drop at frame 11 gives end 12, and the run is dropped.
                const std::int64_t end = p + padOff;
                w.speaking = false;
                if (end < w.unmergedStartFrame + l) {
                    // A dropped run adds nothing; a pending segment it was extending survives if
                    // its own span already reaches l.
                    w.hasSegment = w.endFrame >= w.startFrame + l;  // a merged-into segment stays pending
                } else {
                    w.activeFrameCount += w.unmergedActiveFrameCount;
                    w.activitySum += w.unmergedActivitySum;
                    w.endFrame = end;
                    w.hasSegment = true;
                }
            } else if (v > on) {
                w.unmergedStartFrame = p - padOn;
                w.unmergedActivitySum = eval(v);
                w.unmergedActiveFrameCount = 1;
                w.speaking = true;
                if (!w.hasSegment) {
                    w.startFrame = w.unmergedStartFrame;
                } else if (w.endFrame + minOff < w.unmergedStartFrame) {
                    emitPending(w.endFrame, isFinalized);
                    w.activitySum = 0;
                    w.activeFrameCount = 0;
                    w.startFrame = w.unmergedStartFrame;
                    w.hasSegment = false;
                } else {
                    w.hasSegment = false;  // the run extends the pending segment
                }
            }
        }
        if (isFinalized) {
            // Segments ending at or after b stay pending.
            if (w.hasSegment && w.endFrame < b) {
                emitPending(w.endFrame, true);
                w.activitySum = 0;
                w.activeFrameCount = 0;
                w.hasSegment = false;
            }
            scratches_[static_cast<std::size_t>(s)] = w;
        } else if (w.hasSegment) {
            // A segment still pending after the rows is reported only as tentative and is not
            // saved.
            emitPending(w.endFrame, false);
        } else if (w.speaking && addTrailingTentative) {
            // A run open at the end of the rows is reported as if it stopped there, at t. If that
            // is shorter than l from the segment start, the slot reports nothing. If the open run
            // alone reaches l, it joins and sets the end; otherwise only the segment it was
            // extending is reported, with its old end.
            const std::int64_t t = e + padOff;
            if (t < w.startFrame + l) continue;
            std::int64_t end = w.endFrame;
            if (w.unmergedStartFrame + l <= t) {
                w.activeFrameCount += w.unmergedActiveFrameCount;
                w.activitySum += w.unmergedActivitySum;
                end = t;
            }
            emitPending(end, false);
        }
    }
}

void DiarizerTimeline::finalize() {
    std::lock_guard guard(lock_);
    finalizeUnlocked();
}

void DiarizerTimeline::finalizeUnlocked() {
    // Tentative rows become finalized as they stand and speakers move their tentative segments
    // across; no finalized pass runs, so scratches_ keep their state.
    finalized_.insert(finalized_.end(), tentative_.begin(), tentative_.end());
    finalizedCursorFrame_ += framesIn(tentative_.size());
    tentative_.clear();
    for (const auto& [slot, speaker] : speakers_) speaker->finalize();
    // Trimming comes after the append, so with a limit of 0 the rows just added are dropped again.
    trimPredictions();
}

void DiarizerTimeline::resetPredictionsUnlocked() {
    finalized_.clear();
    tentative_.clear();
    finalizedCursorFrame_ = 0;
    scratches_.assign(static_cast<std::size_t>(config_.numSpeakers), SegmentScratch{});
}

void DiarizerTimeline::resetUnlocked(bool keepingSpeakers) {
    resetPredictionsUnlocked();
    if (keepingSpeakers) {
        // Speaker objects stay in their slots with ids and names, and with empty segment lists.
        for (const auto& [slot, speaker] : speakers_) speaker->reset();
    } else {
        speakers_.clear();
    }
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
    std::lock_guard guard(lock_);
    resetUnlocked(keepingSpeakers);
}

void DiarizerTimeline::resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& test) {
    std::lock_guard guard(lock_);
    resetPredictionsUnlocked();
    for (auto it = speakers_.begin(); it != speakers_.end();) {
        // The test runs under the timeline's lock; speakers that pass are kept with emptied lists,
        // and the rest are removed.
        if (test(*it->second)) {
            it->second->reset();
            ++it;
        } else {
            it = speakers_.erase(it);
        }
    }
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(const std::vector<float>& finalizedPredictions,
                                                 const std::vector<float>& tentativePredictions, bool keepingSpeakers,
                                                 bool isComplete) {
    std::lock_guard guard(lock_);
    // Checked before the reset, so misaligned input leaves the timeline untouched.
    verifyPredictionCounts(finalizedPredictions.size(), tentativePredictions.size());
    resetUnlocked(keepingSpeakers);
    finalized_ = finalizedPredictions;
    tentative_ = tentativePredictions;

    DiarizerTimelineUpdate update;
    // The finalized pass starts at frame 0 because the reset zeroed the cursor.
    updateSegments(finalizedPredictions, true, false, update.finalizedSegments, update.tentativeSegments);
    finalizedCursorFrame_ = framesIn(finalizedPredictions.size());
    updateSegments(tentativePredictions, false, true, update.finalizedSegments, update.tentativeSegments);
    // When complete, the timeline and its speakers finalize the tentative rows and segments, yet
    // the returned update still lists those segments as tentative.
    if (isComplete) {
        finalizeUnlocked();
    } else {
        trimPredictions();
    }
    update.chunkResult = DiarizerChunkResult(0, finalizedPredictions, framesIn(finalizedPredictions.size()),
                                             tentativePredictions, framesIn(tentativePredictions.size()));
    return update;
}

// ---- snapshots ----

DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
    std::lock_guard guard(lock_);
    Snapshot snapshot;
    // Each speaker snapshot is taken under that speaker's lock while the timeline's lock is held,
    // so the whole snapshot is one state.
    for (const auto& [slot, speaker] : speakers_) snapshot.speakers[slot] = speaker->takeSnapshot();
    snapshot.finalizedPredictions = finalized_;
    snapshot.tentativePredictions = tentative_;
    snapshot.numFinalizedFrames = finalizedCursorFrame_;
    snapshot.scratches_ = scratches_;
    return snapshot;
}

void DiarizerTimeline::rollback(const Snapshot& snapshot, bool keepingSpeakers) {
    std::lock_guard guard(lock_);
    // Checked before anything changes, so a mismatched snapshot leaves the timeline as it was.
    if (snapshot.scratches_.size() != static_cast<std::size_t>(config_.numSpeakers)) {
        throw platform::InvalidValueError("A timeline snapshot of " + std::to_string(snapshot.scratches_.size()) +
                                          " speaker slots cannot be restored into " + std::to_string(config_.numSpeakers));
    }
    finalized_ = snapshot.finalizedPredictions;
    tentative_ = snapshot.tentativePredictions;
    finalizedCursorFrame_ = snapshot.numFinalizedFrames;
    scratches_ = snapshot.scratches_;
    // Speakers are matched by slot. A matched speaker is rolled back in place and keeps its
    // current name when keepingSpeakers is true, and an unmatched one is dropped unless
    // keepingSpeakers is true. Slots found only in the snapshot are not recreated.
    for (auto it = speakers_.begin(); it != speakers_.end();) {
        const auto saved = snapshot.speakers.find(it->first);
        if (saved != snapshot.speakers.end()) {
            it->second->rollback(saved->second, keepingSpeakers);
            ++it;
        } else if (!keepingSpeakers) {
            it = speakers_.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- speakers ----

std::optional<std::int64_t> DiarizerTimeline::chooseSlot(std::optional<std::int64_t> atIndex) const {
    std::int64_t slot = 0;
    if (atIndex) {
        slot = *atIndex;
    } else {
        while (slot < config_.numSpeakers && speakers_.contains(slot)) ++slot;
    }
    // An explicit index is used as given; otherwise the first empty slot is taken. A full timeline
    // yields numSpeakers here, which returns absent like any out-of-range index.
    if (slot < 0 || slot >= config_.numSpeakers) return std::nullopt;
    return slot;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::optional<std::string> named,
                                                                 std::optional<std::int64_t> atIndex) {
    std::lock_guard guard(lock_);
    const auto slot = chooseSlot(atIndex);
    if (!slot) return nullptr;
    auto& speaker = speakers_[*slot];
    // An occupied slot keeps its speaker object and only has its name replaced, even by an absent
    // name.
    if (speaker) {
        speaker->rename(std::move(named));
    } else {
        speaker = std::make_shared<DiarizerSpeaker>(platform::Uuid::random(), *slot, std::move(named));
    }
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(const std::shared_ptr<DiarizerSpeaker>& speaker,
                                                                 std::optional<std::int64_t> atIndex,
                                                                 bool transferCurrentSegment) {
    if (!speaker) return nullptr;
    std::lock_guard guard(lock_);
    const auto slot = chooseSlot(atIndex);
    if (!slot) return nullptr;
    SegmentScratch& scratch = scratches_[static_cast<std::size_t>(*slot)];
    const auto occupant = speakers_.find(*slot);
    // With a transfer, an open run in the slot passes to the incoming speaker: the occupant's last
    // segment starting at or after the run's start moves over, and the run state is kept. Without
    // a transfer the run state is cleared, so nothing in progress is credited to the new speaker.
    if (transferCurrentSegment) {
        if (scratch.speaking && occupant != speakers_.end() && occupant->second != speaker) {
            const std::int64_t from = scratch.startFrame;
            const auto moved =
                occupant->second->popLastIf([from](const DiarizerSegment& segment) { return segment.startFrame >= from; });
            if (moved) speaker->append(*moved);
        }
    } else {
        scratch = SegmentScratch{};
    }
    // The speaker is not removed from any other slot it was in; its index now names this slot.
    speakers_[*slot] = speaker;
    speaker->reassign(*slot);
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(std::int64_t atIndex, bool clearCurrentSegment) {
    std::lock_guard guard(lock_);
    if (atIndex < 0 || atIndex >= config_.numSpeakers) return nullptr;
    // The run state is cleared before the lookup, so it is cleared even when the slot has no
    // speaker.
    if (clearCurrentSegment) scratches_[static_cast<std::size_t>(atIndex)] = SegmentScratch{};
    const auto it = speakers_.find(atIndex);
    if (it == speakers_.end()) return nullptr;
    auto speaker = it->second;
    speakers_.erase(it);
    return speaker;
}

}  // namespace dorive
