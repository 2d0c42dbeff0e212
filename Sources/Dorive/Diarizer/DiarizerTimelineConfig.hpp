#pragma once

#include <cstdint>
#include <optional>

namespace dorive {

// How prediction values become a segment's averaged activity. Thresholds always compare the raw values.
enum class DiarizerActivityType { sigmoids, logits };

// sigmoids: the value unchanged; logits: the log-odds of the value clamped to [0.000001, 0.999999] (NaN stays NaN).
using DiarizerActivityFunction = float (*)(float);
DiarizerActivityFunction evaluationFunction(DiarizerActivityType type);

// Frames for a duration: seconds / frame duration in single precision, rounded to nearest with ties away from
// zero. Throws platform::InvalidValueError when the quotient is not finite or leaves the 64-bit range.
std::int64_t diarizerFramesForSeconds(float seconds, float frameDurationSeconds);

// The settings of a speaker timeline: how per-frame speaker probabilities become speech segments.
struct DiarizerTimelineConfig {
    std::int64_t numSpeakers = 1;         // slots per frame; predictions are frame-major with this many values
    float frameDurationSeconds = 0.08f;   // seconds per frame
    float onsetThreshold = 0.5f;          // speech starts on a value strictly above this
    float offsetThreshold = 0.5f;         // speech goes on while the value is at least this
    std::int64_t onsetPadFrames = 0;      // subtracted from every run's start
    std::int64_t offsetPadFrames = 0;     // added to every run's end
    std::int64_t minFramesOn = 0;         // shorter runs (padding not counted) are dropped
    std::int64_t minFramesOff = 0;        // a run starting within this many frames of a segment's end merges into it
    std::optional<std::int64_t> maxStoredFrames;  // finalized frames of predictions kept; none: all, 0: none
    DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
    bool storeSegments = true;            // also record segments in the speaker records

    DiarizerTimelineConfig() = default;
    // Absent numSpeakers gives 1, absent frameDurationSeconds 0.08.
    DiarizerTimelineConfig(std::optional<std::int64_t> numSpeakers, std::optional<float> frameDurationSeconds,
                           float onsetThreshold, float offsetThreshold, std::int64_t onsetPadFrames,
                           std::int64_t offsetPadFrames, std::int64_t minFramesOn, std::int64_t minFramesOff,
                           DiarizerActivityType activityType, std::optional<std::int64_t> maxStoredFrames,
                           bool storeSegments);
    // The same with the four durations in seconds, turned into frames by diarizerFramesForSeconds.
    static DiarizerTimelineConfig withSeconds(std::optional<std::int64_t> numSpeakers,
                                              std::optional<float> frameDurationSeconds, float onsetThreshold,
                                              float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds,
                                              float minDurationOn, float minDurationOff,
                                              DiarizerActivityType activityType,
                                              std::optional<std::int64_t> maxStoredFrames, bool storeSegments);

    // Thresholds 0.5, no padding or minimum lengths, everything stored, sigmoid activities.
    static DiarizerTimelineConfig defaultConfig(std::int64_t numSpeakers, float frameDurationSeconds);
    // defaultConfig(4, 0.08).
    static DiarizerTimelineConfig sortformerDefault();

    float onsetPadSeconds() const { return secondsOf(onsetPadFrames); }
    float offsetPadSeconds() const { return secondsOf(offsetPadFrames); }
    float minDurationOn() const { return secondsOf(minFramesOn); }
    float minDurationOff() const { return secondsOf(minFramesOff); }
    void setOnsetPadSeconds(float seconds) { onsetPadFrames = framesOf(seconds); }
    void setOffsetPadSeconds(float seconds) { offsetPadFrames = framesOf(seconds); }
    void setMinDurationOn(float seconds) { minFramesOn = framesOf(seconds); }
    void setMinDurationOff(float seconds) { minFramesOff = framesOf(seconds); }

    // Refuses what the timeline cannot work with: fewer than one speaker slot, a frame duration that is not a
    // positive finite number of seconds, a negative maxStoredFrames (platform::InvalidValueError naming the field).
    void validate() const;

    bool operator==(const DiarizerTimelineConfig&) const = default;

private:
    float secondsOf(std::int64_t frames) const { return frameDurationSeconds * static_cast<float>(frames); }
    std::int64_t framesOf(float seconds) const { return diarizerFramesForSeconds(seconds, frameDurationSeconds); }
};

}  // namespace dorive
