#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/ASRConfig.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtConfig.hpp"
#include "Dorive/Shared/TokenLanguageFilter.hpp"

#include <cstdint>
#include <optional>

namespace dorive {

// Window geometry and confirmation rule of the sliding-window streaming engine. Seconds are turned into samples
// at 16 kHz by truncation, each field on its own.
struct SlidingWindowAsrConfig {
    static constexpr std::int64_t sampleRate = 16000;
    // The TDT encoder's longest input: 15 s.
    static constexpr std::int64_t maximumWindowSamples = 240000;

    double chunkSeconds = 11.0;            // new audio per window; the window start advances by this much
    double hypothesisChunkSeconds = 2.0;   // carried only; the window schedule does not read it
    double leftContextSeconds = 2.0;       // audio before the centre decoded again as context
    double rightContextSeconds = 2.0;      // audio after the centre that must be present before a window runs
    double minContextForConfirmation = 10.0;  // audio received before a window result can be confirmed
    double confirmationThreshold = 0.85;   // lowest window confidence that confirms
    std::optional<TdtConfig> tdtConfig;    // none: the TDT engine's own settings
    std::optional<Language> language;      // handed to the TDT engine with every window

    SlidingWindowAsrConfig(double chunkSeconds, double hypothesisChunkSeconds, double leftContextSeconds,
                           double rightContextSeconds, double minContextForConfirmation, double confirmationThreshold,
                           std::optional<TdtConfig> tdtConfig = std::nullopt,
                           std::optional<Language> language = std::nullopt);
    // A centre of chunkDuration seconds, 2 s of context on each side, 10 s before confirming.
    SlidingWindowAsrConfig(double confirmationThreshold, double chunkDuration);
    static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);

    static const SlidingWindowAsrConfig& defaultConfig();
    static const SlidingWindowAsrConfig& streaming();

    SlidingWindowAsrConfig applyingTdtConfig(std::optional<TdtConfig> settings) const;
    SlidingWindowAsrConfig applyingLanguage(std::optional<Language> hint) const;

    // The longest window: left, centre and right context in samples, each truncated. Seconds that are not
    // finite or too large to count in samples make it the largest 64-bit value, which validate() refuses.
    std::int64_t windowSamples() const;
    // Centre, left and right context in samples; nothing for seconds that cannot be counted.
    std::optional<std::int64_t> chunkSamples() const { return samplesOf(chunkSeconds); }
    std::optional<std::int64_t> leftContextSamples() const { return samplesOf(leftContextSeconds); }
    std::optional<std::int64_t> rightContextSamples() const { return samplesOf(rightContextSeconds); }

    // The TDT engine configuration the streaming engine runs with.
    ASRConfig asrConfig() const;
    // Throws SlidingWindowAsrError::invalidConfiguration for a window longer than the encoder takes, and for a
    // geometry the schedule cannot run: seconds that are not finite, negative contexts, a centre under one sample.
    void validate() const;

    static std::optional<std::int64_t> samplesOf(double seconds);

    bool operator==(const SlidingWindowAsrConfig&) const = default;
};

}  // namespace dorive
