/*
 * Builds and checks the diarizer timeline settings, along with two helpers. The constructor sets
 * the speaker count to 1 and the frame duration to 0.08 s when they are not given. withSeconds
 * takes the padding and minimum durations in seconds and passes them to the setters. validate
 * checks only the slot count, the frame duration and maxStoredFrames. evaluationFunction picks the
 * mapping applied to each value for an activity type, and diarizerFramesForSeconds turns seconds
 * into whole frames, throwing when no 64-bit count fits.
 */
#include "Dorive/Diarizer/DiarizerTimelineConfig.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace dorive {

namespace {

// Returns its input unchanged.
float sigmoids(float p) {
    return p;
}

// Log-odds of a probability; NaN is returned as it is.
float logits(float p) {
    if (std::isnan(p)) return p;
    constexpr float low = 0.000001f;
    constexpr float high = 0.999999f;
    // Clamping keeps the ratio finite. An input of 0 becomes 1e-6, giving about -13.8, and an
    // input of 1 becomes 0.999999, giving about +13.8; 0.5 gives 0.
    const float clamped = p <= low ? low : (p > high ? high : p);
    return std::log(clamped / (1.0f - clamped));
}

}  // namespace

DiarizerActivityFunction evaluationFunction(DiarizerActivityType type) {
    // Any type other than logits gets the identity mapping.
    return type == DiarizerActivityType::logits ? &logits : &sigmoids;
}

std::int64_t diarizerFramesForSeconds(float seconds, float frameDurationSeconds) {
    // Rounds to the nearest frame, so 0.5 s at 0.08 s per frame is 6.25, which gives 6. A zero
    // frame duration makes the quotient infinite or NaN, and the check below rejects it.
    const float rounded = std::round(seconds / frameDurationSeconds);
    // 2^63 is exactly representable; anything at or above it (or below -2^63) does not fit.
    constexpr float limit = 9223372036854775808.0f;
    if (!std::isfinite(rounded) || rounded >= limit || rounded < -limit) {
        throw platform::InvalidValueError("A duration of " + std::to_string(seconds) + " s at " +
                                          std::to_string(frameDurationSeconds) + " s per frame has no frame count");
    }
    return static_cast<std::int64_t>(rounded);
}

DiarizerTimelineConfig::DiarizerTimelineConfig(std::optional<std::int64_t> numSpeakers,
                                               std::optional<float> frameDurationSeconds, float onsetThreshold,
                                               float offsetThreshold, std::int64_t onsetPadFrames,
                                               std::int64_t offsetPadFrames, std::int64_t minFramesOn,
                                               std::int64_t minFramesOff, DiarizerActivityType activityType,
                                               std::optional<std::int64_t> maxStoredFrames, bool storeSegments)
    : numSpeakers(numSpeakers.value_or(1)),
      frameDurationSeconds(frameDurationSeconds.value_or(0.08f)),
      onsetThreshold(onsetThreshold),
      offsetThreshold(offsetThreshold),
      onsetPadFrames(onsetPadFrames),
      offsetPadFrames(offsetPadFrames),
      minFramesOn(minFramesOn),
      minFramesOff(minFramesOff),
      maxStoredFrames(maxStoredFrames),
      activityType(activityType),
      storeSegments(storeSegments) {}

DiarizerTimelineConfig DiarizerTimelineConfig::withSeconds(
    std::optional<std::int64_t> numSpeakers, std::optional<float> frameDurationSeconds, float onsetThreshold,
    float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds, float minDurationOn, float minDurationOff,
    DiarizerActivityType activityType, std::optional<std::int64_t> maxStoredFrames, bool storeSegments) {
    // The four frame counts start at 0 and the setters below replace them using the values in
    // seconds.
    DiarizerTimelineConfig config(numSpeakers, frameDurationSeconds, onsetThreshold, offsetThreshold, 0, 0, 0, 0,
                                  activityType, maxStoredFrames, storeSegments);
    config.setOnsetPadSeconds(onsetPadSeconds);
    config.setOffsetPadSeconds(offsetPadSeconds);
    config.setMinDurationOn(minDurationOn);
    config.setMinDurationOff(minDurationOff);
    return config;
}

void DiarizerTimelineConfig::validate() const {
    // Thresholds, pads and minimum lengths are not checked here.
    platform::requireValue(numSpeakers >= 1, "DiarizerTimelineConfig.numSpeakers", "at least 1", numSpeakers);
    platform::requireValue(std::isfinite(frameDurationSeconds) && frameDurationSeconds > 0,
                           "DiarizerTimelineConfig.frameDurationSeconds", "a positive number of seconds",
                           frameDurationSeconds);
    if (maxStoredFrames) {
        platform::requireValue(*maxStoredFrames >= 0, "DiarizerTimelineConfig.maxStoredFrames", "at least 0",
                               *maxStoredFrames);
    }
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaultConfig(std::int64_t numSpeakers, float frameDurationSeconds) {
    // Both thresholds are 0.5, there is no padding or minimum length, maxStoredFrames is unset and
    // segments are stored.
    return DiarizerTimelineConfig(numSpeakers, frameDurationSeconds, 0.5f, 0.5f, 0, 0, 0, 0,
                                  DiarizerActivityType::sigmoids, std::nullopt, true);
}

DiarizerTimelineConfig DiarizerTimelineConfig::sortformerDefault() {
    // Four speaker slots at 0.08 s per frame.
    return defaultConfig(4, 0.08f);
}

}  // namespace dorive
