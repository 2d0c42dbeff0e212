/*
 * Turns per-frame voice flags into sample ranges and silence runs, and builds the energy-based
 * detector. calculateActiveChunks and findLongestSilence both work from flags that voiceActivity
 * supplies. EnergyVAD's version of voiceActivity works out the frame count and passes the energy
 * test to AudioProcessor.
 */
#include "Dozoduz/Core/Audio/VoiceActivityDetector.hpp"

#include "Dozoduz/Core/Audio/AudioProcessor.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dozoduz {

std::vector<bool> VoiceActivityDetector::voiceActivity(std::span<const float>) const {
    throw std::logic_error("`voiceActivity` must be implemented by subclass");
}

std::vector<SampleRange> VoiceActivityDetector::calculateActiveChunks(std::span<const float> in) const {
    const std::vector<bool> voiced = voiceActivity(in);
    const auto length = static_cast<std::int64_t>(in.size());
    std::vector<SampleRange> ranges;
    for (std::size_t i = 0; i < voiced.size(); ++i) {
        if (!voiced[i]) continue;
        const std::int64_t index = static_cast<std::int64_t>(i);
        // Frame i covers samples i×frameLength up to (i+1)×frameLength, and min clips the last
        // frame: with 3,500 samples and 1,600-sample frames, frame 2 ends at 3,500, not 4,800.
        const std::int64_t end = std::min(length, (index + 1) * frameLengthSamples);
        // A voiced frame that is first or follows a silent one opens a new range; a voiced frame
        // after another voiced one stretches the open range, so neighbouring voiced frames merge.
        if (i == 0 || !voiced[i - 1]) {
            ranges.push_back({index * frameLengthSamples, end});
        } else {
            ranges.back().endIndex = end;
        }
    }
    return ranges;
}

std::optional<SampleRange> VoiceActivityDetector::findLongestSilence(const std::vector<bool>& vadResult) const {
    std::optional<SampleRange> longest;
    std::size_t i = 0;
    while (i < vadResult.size()) {
        if (vadResult[i]) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < vadResult.size() && !vadResult[i]) ++i;
        // Indices are frames, not samples: flags T F F T F give {1,3}, and the later one-frame run
        // does not replace it.
        if (!longest || static_cast<std::int64_t>(i - start) > longest->endIndex - longest->startIndex)
            longest = SampleRange{static_cast<std::int64_t>(start), static_cast<std::int64_t>(i)};
    }
    return longest;
}

EnergyVAD EnergyVAD::withSeconds(std::int64_t sampleRate, float frameLength, float frameOverlap, float energyThreshold) {
    const float rate = static_cast<float>(sampleRate);
    auto samples = [&](float seconds, const char* what) {
        const float product = seconds * rate;
        // Casting a float to int64 is undefined for NaN, infinity or values outside the int64
        // range, so such products throw before the cast.
        if (!std::isfinite(product) || std::fabs(product) >= 9.2233720368547758e18f)
            throw WhisperError::audioProcessingFailed(std::string("The voice activity ") + what + " is not a usable length");
        return static_cast<std::int64_t>(product);
    };
    return EnergyVAD(sampleRate, samples(frameLength, "frame length"), samples(frameOverlap, "frame overlap"), energyThreshold);
}

std::vector<bool> EnergyVAD::voiceActivity(std::span<const float> in) const {
    if (frameLengthSamples < 1)
        throw WhisperError::audioProcessingFailed("Voice activity frames must be at least one sample long");
    // Rounding up counts a trailing partial frame: 3,500 samples with 1,600-sample frames give 3
    // frames.
    const auto chunkCount = static_cast<std::int64_t>(std::ceil(static_cast<double>(in.size()) / static_cast<double>(frameLengthSamples)));
    return AudioProcessor::calculateVoiceActivityInChunks(in, chunkCount, frameLengthSamples, frameOverlapSamples, energyThreshold);
}

}  // namespace dozoduz
