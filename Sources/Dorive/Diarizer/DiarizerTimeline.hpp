#pragma once

#include "Dorive/Diarizer/DiarizerSegment.hpp"
#include "Dorive/Diarizer/DiarizerSpeaker.hpp"
#include "Dorive/Diarizer/DiarizerTimelineConfig.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dorive {

// A prediction list whose length is not a multiple of the speaker count.
class DiarizerTimelineError : public platform::LocalizedError {
public:
    enum class Kind { misalignedFinalizedPredictions, misalignedTentativePredictions };

    DiarizerTimelineError(Kind kind, std::int64_t count, std::int64_t numSpeakers);
    Kind kind() const { return kind_; }
    std::int64_t count() const { return count_; }
    std::int64_t numSpeakers() const { return numSpeakers_; }

private:
    Kind kind_;
    std::int64_t count_;
    std::int64_t numSpeakers_;
};

// The predictions of one chunk: finalized frames (never revised) followed by tentative frames (replaced by the
// next chunk), both frame-major.
struct DiarizerChunkResult {
    std::vector<float> finalizedPredictions;
    std::int64_t finalizedFrameCount = 0;
    std::int64_t startFrame = 0;  // absolute index of the first finalized frame
    std::vector<float> tentativePredictions;
    std::int64_t tentativeFrameCount = 0;

    DiarizerChunkResult() = default;
    DiarizerChunkResult(std::int64_t startFrame, std::vector<float> finalizedPredictions,
                        std::int64_t finalizedFrameCount, std::vector<float> tentativePredictions,
                        std::int64_t tentativeFrameCount);

    std::int64_t tentativeStartFrame() const { return startFrame + finalizedFrameCount; }
    // The value of a slot in a frame counted from the chunk's first finalized (or tentative) frame; 0 outside.
    float probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
    float tentativeProbability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
};

// What one update of a timeline produced, grouped by slot in ascending order and by time within a slot.
struct DiarizerTimelineUpdate {
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
    DiarizerChunkResult chunkResult;
};

// Turns per-frame speaker probabilities, chunk by chunk, into speech segments per speaker slot: hysteresis
// thresholds, padding, a minimum run length and a minimum gap. Finalized frames are kept (up to
// maxStoredFrames); the tentative frames of the latest chunk are re-evaluated at every update. Shared by a
// diarizer and its callers (hold it by std::shared_ptr); every public member takes the timeline's lock, and a
// speaker's lock is only taken inside it.
class DiarizerTimeline {
public:
    struct SegmentScratch {
        bool speaking = false;
        bool hasSegment = false;
        std::int64_t startFrame = std::numeric_limits<std::int64_t>::min();
        std::int64_t endFrame = std::numeric_limits<std::int64_t>::min();
        float activitySum = 0;
        std::int64_t activeFrameCount = 0;
        std::int64_t unmergedStartFrame = std::numeric_limits<std::int64_t>::min();
        float unmergedActivitySum = 0;
        std::int64_t unmergedActiveFrameCount = 0;
        bool operator==(const SegmentScratch&) const = default;
    };

    class Snapshot {
    public:
        std::map<std::int64_t, DiarizerSpeaker::Snapshot> speakers;
        std::vector<float> finalizedPredictions;
        std::vector<float> tentativePredictions;
        std::int64_t numFinalizedFrames = 0;

    private:
        friend class DiarizerTimeline;
        std::vector<SegmentScratch> scratches_;
    };

    struct ConfiguredSnapshot {
        DiarizerTimelineConfig config;
        Snapshot snapshot;
    };

    // Which speakers a reset might keep. No operation takes it: the resets take a Boolean or a test.
    enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };

    using SpeakerMap = std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>>;

    // Throws platform::InvalidValueError for fewer than one speaker slot, a negative maxStoredFrames or a
    // configuration validate() refuses.
    explicit DiarizerTimeline(const DiarizerTimelineConfig& config);
    // A timeline rebuilt from complete prediction lists (the update is discarded). Count errors throw.
    DiarizerTimeline(const std::vector<float>& finalizedPredictions, const std::vector<float>& tentativePredictions,
                     const DiarizerTimelineConfig& config, bool isComplete);
    DiarizerTimeline(const std::vector<float>& allPredictions, const DiarizerTimelineConfig& config, bool isComplete);
    // Restores a snapshot under a configuration of the same speaker count (platform::InvalidValueError otherwise).
    DiarizerTimeline(const Snapshot& snapshot, const DiarizerTimelineConfig& withConfig);
    explicit DiarizerTimeline(const ConfiguredSnapshot& configured);
    DiarizerTimeline(const DiarizerTimeline&) = delete;
    DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

    const DiarizerTimelineConfig& config() const { return config_; }
    std::int64_t speakerCapacity() const { return config_.numSpeakers; }

    std::vector<float> finalizedPredictions() const;
    std::vector<float> tentativePredictions() const;
    std::int64_t numFinalizedFrames() const;
    std::int64_t numTentativeFrames() const;
    std::int64_t numFrames() const;
    SpeakerMap speakers() const;
    bool hasSegments() const;
    float finalizedDuration() const;
    float tentativeDuration() const;
    float duration() const;

    // A chunk starting at the timeline's own cursor; frame counts are the list counts / numSpeakers.
    DiarizerTimelineUpdate addPredictions(const std::vector<float>& finalizedPredictions,
                                          const std::vector<float>& tentativePredictions);
    DiarizerTimelineUpdate addChunk(const DiarizerChunkResult& chunk);
    // Everything tentative becomes finalized history (predictions and speakers' segments).
    void finalize();
    void resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& test);
    void reset(bool keepingSpeakers);
    DiarizerTimelineUpdate rebuild(const std::vector<float>& finalizedPredictions,
                                   const std::vector<float>& tentativePredictions, bool keepingSpeakers,
                                   bool isComplete);
    void rollback(const Snapshot& snapshot, bool keepingSpeakers);
    Snapshot takeSnapshot() const;

    // Names the speaker of a slot (the lowest free one when none is given), creating it when the slot is empty.
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::optional<std::string> named, std::optional<std::int64_t> atIndex);
    // Puts a speaker record into a slot (the lowest free one when none is given).
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(const std::shared_ptr<DiarizerSpeaker>& speaker,
                                                   std::optional<std::int64_t> atIndex, bool transferCurrentSegment);
    std::shared_ptr<DiarizerSpeaker> removeSpeaker(std::int64_t atIndex, bool clearCurrentSegment);

    // A stored finalized value, or NaN (a frame not finalized yet or trimmed away, a slot out of range).
    float probability(std::int64_t speaker, std::int64_t frame) const;
    // A value of the latest tentative frames, or NaN.
    float tentativeProbability(std::int64_t speaker, std::int64_t frame) const;

    // Runs `work` with the timeline's lock held, so a diarizer can compose the unlocked steps below.
    template <class Work>
    decltype(auto) withLock(Work&& work) {
        std::lock_guard guard(lock_);
        return std::forward<Work>(work)();
    }

    // The steps of the public operations for a caller that holds the lock (see withLock).
    DiarizerTimelineUpdate addChunkUnlocked(const DiarizerChunkResult& chunk);
    void finalizeUnlocked();
    void resetUnlocked(bool keepingSpeakers);
    bool hasSegmentsUnlocked() const;
    const SpeakerMap& speakersUnlocked() const { return speakers_; }
    const std::vector<float>& tentativePredictionsUnlocked() const { return tentative_; }

private:
    void updateSegments(const std::vector<float>& predictions, bool isFinalized, bool addTrailingTentative,
                        std::vector<DiarizerSegment>& emittingFinalizedTo,
                        std::vector<DiarizerSegment>& emittingTentativeTo);
    void emit(std::int64_t slot, std::int64_t start, std::int64_t end, float activitySum, std::int64_t count,
              bool finalized, std::vector<DiarizerSegment>& finalizedOut, std::vector<DiarizerSegment>& tentativeOut);
    void trimPredictions();
    void verifyPredictionCounts(std::size_t finalized, std::size_t tentative) const;
    void resetPredictionsUnlocked();
    std::optional<std::int64_t> chooseSlot(std::optional<std::int64_t> atIndex) const;
    std::int64_t framesIn(std::size_t values) const { return static_cast<std::int64_t>(values) / config_.numSpeakers; }

    mutable std::mutex lock_;
    const DiarizerTimelineConfig config_;
    SpeakerMap speakers_;
    std::vector<float> finalized_;
    std::vector<float> tentative_;
    std::int64_t finalizedCursorFrame_ = 0;
    std::vector<SegmentScratch> scratches_;
};

}  // namespace dorive
