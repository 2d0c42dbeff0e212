/*
 * Holds the sliding-window settings: a centre chunk with left and right context, given in seconds
 * and converted to sample counts. Instances come from the full constructor, the two-argument
 * constructor (also used by custom) or the two shared presets, and applyingTdtConfig and
 * applyingLanguage return changed copies. validate checks the three window lengths in a fixed
 * order and throws invalidConfiguration on the first one that fails. asrConfig passes only
 * tdtConfig on to the decoder settings.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "Platform/Text/Format.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace dorive {

SlidingWindowAsrConfig::SlidingWindowAsrConfig(double chunkSeconds, double hypothesisChunkSeconds,
                                               double leftContextSeconds, double rightContextSeconds,
                                               double minContextForConfirmation, double confirmationThreshold,
                                               std::optional<TdtConfig> tdtConfig, std::optional<Language> language)
    : chunkSeconds(chunkSeconds),
      hypothesisChunkSeconds(hypothesisChunkSeconds),
      leftContextSeconds(leftContextSeconds),
      rightContextSeconds(rightContextSeconds),
      minContextForConfirmation(minContextForConfirmation),
      confirmationThreshold(confirmationThreshold),
      tdtConfig(std::move(tdtConfig)),
      language(language) {}

namespace {
// The hypothesis chunk is half the chunk, capped at 1 s: 11 gives 1.0 and 1.5 gives 0.75. NaN
// becomes 1.0, while a negative chunk stays negative, so -4 gives -2.
double hypothesisChunkFor(double chunkDuration) {
    const double half = chunkDuration * 0.5;
    return std::isnan(half) ? 1.0 : std::min(half, 1.0);
}
}  // namespace

SlidingWindowAsrConfig::SlidingWindowAsrConfig(double confirmationThreshold, double chunkDuration)
    : SlidingWindowAsrConfig(chunkDuration, hypothesisChunkFor(chunkDuration), 2.0, 2.0, 10.0, confirmationThreshold) {}

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
    return SlidingWindowAsrConfig(confirmationThreshold, chunkDuration);
}

const SlidingWindowAsrConfig& SlidingWindowAsrConfig::defaultConfig() {
    // Function-local statics are built once, on first use, and C++ makes that initialisation
    // thread-safe. The two presets differ only in hypothesis chunk (2.0 s vs 1.0 s) and
    // confirmation threshold (0.85 vs 0.80).
    static const SlidingWindowAsrConfig config(11.0, 2.0, 2.0, 2.0, 10.0, 0.85);
    return config;
}

const SlidingWindowAsrConfig& SlidingWindowAsrConfig::streaming() {
    static const SlidingWindowAsrConfig config(11.0, 1.0, 2.0, 2.0, 10.0, 0.80);
    return config;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applyingTdtConfig(std::optional<TdtConfig> settings) const {
    SlidingWindowAsrConfig copy = *this;
    copy.tdtConfig = std::move(settings);
    return copy;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applyingLanguage(std::optional<Language> hint) const {
    SlidingWindowAsrConfig copy = *this;
    copy.language = hint;
    return copy;
}

std::optional<std::int64_t> SlidingWindowAsrConfig::samplesOf(double seconds) {
    // Truncates toward zero, so 0.00005 s at 16000 samples per second is 0.8 samples, which
    // becomes 0. NaN, infinities and magnitudes above the limit give no count.
    const double samples = std::trunc(seconds * static_cast<double>(sampleRate));
    // Far below the 64-bit limit, so the sum of three counts cannot overflow either.
    constexpr double limit = 1.0e15;
    if (!std::isfinite(samples) || samples > limit || samples < -limit) return std::nullopt;
    return static_cast<std::int64_t>(samples);
}

std::int64_t SlidingWindowAsrConfig::windowSamples() const {
    const auto left = leftContextSamples();
    const auto centre = chunkSamples();
    const auto right = rightContextSamples();
    // Any unusable part makes the window the largest int64 value, which is larger than any window
    // limit.
    if (!left || !centre || !right) return std::numeric_limits<std::int64_t>::max();
    return *left + *centre + *right;
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
    // Every argument except the TDT settings is fixed here, and the language hint is not passed
    // on.
    return ASRConfig(16000, tdtConfig.value_or(TdtConfig::defaultConfig()), 1024, 4, true, 480000, std::nullopt, false,
                     true, 1.5);
}

// Only the three window lengths and tdtConfig are checked. The dereferences below are safe because
// check has already rejected any length that yields no sample count.
void SlidingWindowAsrConfig::validate() const {
    const auto check = [](double seconds, const char* field) {
        if (!samplesOf(seconds)) {
            throw SlidingWindowAsrError::invalidConfiguration(platform::format("%@ = %@ is not a usable number of seconds",
                                                                               field, seconds));
        }
    };
    check(leftContextSeconds, "leftContextSeconds");
    check(chunkSeconds, "chunkSeconds");
    check(rightContextSeconds, "rightContextSeconds");
    const std::int64_t window = windowSamples();
    if (window > maximumWindowSamples) {
        const double total = leftContextSeconds + chunkSeconds + rightContextSeconds;
        throw SlidingWindowAsrError::invalidConfiguration(platform::format(
            "leftContextSeconds + chunkSeconds + rightContextSeconds = %@s (%@ samples) exceeds the model's maximum "
            "input of 15.0s (240000 samples at 16 kHz)",
            total, window));
    }
    // The schedule advances by the centre and reaches back by the contexts.
    if (*chunkSamples() < 1) {
        throw SlidingWindowAsrError::invalidConfiguration(
            platform::format("chunkSeconds = %@ gives a window centre of no samples (at least 1/16000 s is needed)",
                             chunkSeconds));
    }
    // A negative context can pass the window-length check because it shrinks the total. For
    // example, left -1 s with chunk 11 s and right 2 s gives a 12 s window and is only rejected
    // here.
    if (*leftContextSamples() < 0 || *rightContextSamples() < 0) {
        throw SlidingWindowAsrError::invalidConfiguration(platform::format(
            "context seconds must not be negative (left %@, right %@)", leftContextSeconds, rightContextSeconds));
    }
    if (tdtConfig) tdtConfig->validate();
}

}  // namespace dorive
