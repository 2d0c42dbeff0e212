/*
 * Converts durations in seconds to sample indices and checks the numeric ranges of the VAD
 * configuration types. Segment bounds go through truncatedSamples, which throws std::out_of_range
 * rather than cast a value a 64-bit integer cannot hold, while vadSampleCount clamps instead of
 * throwing. The two threshold helpers tie the speech and negative thresholds together: with an
 * explicit negative threshold the speech threshold is derived from it, and otherwise the negative
 * threshold is derived from the speech threshold.
 */
#include "Dorive/VAD/VadTypes.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dorive {

namespace {

std::int64_t truncatedSamples(double seconds, double sampleRate) {
    const double product = std::trunc(seconds * sampleRate);
    // 9.2e18 lies just under the int64 maximum (about 9.22e18), so the cast below stays defined;
    // NaN and infinity fail isfinite first.
    if (!std::isfinite(product) || product >= 9.2e18 || product <= -9.2e18) {
        throw std::out_of_range("VAD segment time does not fit a sample index");
    }
    return static_cast<std::int64_t>(product);
}

}  // namespace

std::int64_t vadSampleCount(double seconds) {
    const double samples = std::trunc(seconds * 16000.0);
    // Written as a negated positive test, so NaN joins zero and negative durations at 0.
    if (!(samples > 0)) return 0;
    // The 1e15 bound keeps the cast defined for huge or infinite durations.
    return static_cast<std::int64_t>(std::min(samples, 1e15));
}

std::int64_t VadSegment::startSample(double sampleRate) const { return truncatedSamples(startTime, sampleRate); }
std::int64_t VadSegment::endSample(double sampleRate) const { return truncatedSamples(endTime, sampleRate); }
std::int64_t VadSegment::sampleCount(double sampleRate) const {
    // Each end is truncated on its own, so the count can differ by one from trunc(duration *
    // rate): start 0.00005 and end 0.00015 at 16000 give 2 - 0 = 2, while 0.0001 * 16000 = 1.6
    // truncates to 1.
    return endSample(sampleRate) - startSample(sampleRate);
}

VadSegmentationConfig::VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration,
                                             double maxSpeechDuration, double speechPadding,
                                             float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                                             float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                                             bool useMaxPossibleSilenceAtMaxSpeech)
    : minSpeechDuration(minSpeechDuration),
      minSilenceDuration(minSilenceDuration),
      maxSpeechDuration(maxSpeechDuration),
      speechPadding(speechPadding),
      silenceThresholdForSplit(silenceThresholdForSplit),
      negativeThreshold(negativeThreshold),
      negativeThresholdOffset(negativeThresholdOffset),
      minSilenceAtMaxSpeech(minSilenceAtMaxSpeech),
      useMaxPossibleSilenceAtMaxSpeech(useMaxPossibleSilenceAtMaxSpeech) {
    // Written as positive tests so that NaN fails them too.
    const bool valid = minSpeechDuration >= 0 && minSilenceDuration >= 0 && maxSpeechDuration > 0 &&
                       speechPadding >= 0 && silenceThresholdForSplit >= 0 && silenceThresholdForSplit <= 1 &&
                       (!negativeThreshold || (*negativeThreshold >= 0 && *negativeThreshold <= 1)) &&
                       negativeThresholdOffset >= 0 && minSilenceAtMaxSpeech >= 0;
    if (!valid) throw platform::InvalidValueError("VadSegmentationConfig: a value lies outside its allowed range");
}

void VadConfig::validate() const {
    platform::requireValue(defaultThreshold >= 0 && defaultThreshold <= 1, "VadConfig.defaultThreshold",
                           "within [0, 1]", defaultThreshold);
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
    if (negativeThreshold) return *negativeThreshold;
    // With base 0.85 and offset 0.15 this gives 0.7; the 0.01 floor keeps it positive when the
    // offset reaches or passes the base.
    return std::max(baseThreshold - negativeThresholdOffset, 0.01f);
}

float VadSegmentationConfig::speechThreshold(float defaultThreshold) const {
    if (!negativeThreshold) return defaultThreshold;
    // With negative 0.5 and offset 0.15 the speech threshold is 0.65, whatever the detector's
    // default.
    return std::min(*negativeThreshold + negativeThresholdOffset, 1.0f);
}

}  // namespace dorive
