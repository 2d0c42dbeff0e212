/*
 * Splits a signal into frames of a fixed length and hop, and gives each frame's energy as a mean
 * square or a root mean square. wholeFrameCount counts the frames that fit entirely, and
 * frameEnergies measures a given count of frames. Also converts an amplitude to decibels.
 */
#include "Platform/Numerics/FrameEnergy.hpp"

#include "Platform/Numerics/VectorStatistics.hpp"

#include <algorithm>
#include <cmath>

namespace platform::numerics {

std::size_t wholeFrameCount(std::size_t sampleCount, std::size_t length, std::size_t hop) {
    if (sampleCount < length) return 0;
    // For example, 10 samples, length 4 and hop 3 give (10 - 4) / 3 + 1 = 3 frames, starting at 0,
    // 3 and 6.
    return (sampleCount - length) / std::max<std::size_t>(hop, 1) + 1;
}

std::vector<float> frameEnergies(std::span<const float> samples, std::size_t length, std::size_t hop,
                                 std::size_t count, EnergyMeasure measure) {
    // Frames the loop never reaches keep their initial 0.
    std::vector<float> energies(count, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        // Division first, so a start beyond the signal is found without overflowing i * hop.
        if (hop != 0 && i > samples.size() / hop) break;
        // With a hop of 0, every frame starts at sample 0 and measures the same samples.
        const std::size_t start = i * hop;
        if (start >= samples.size()) break;
        // The last frames may be shorter than length, since the span is cut at the end of the
        // signal.
        const auto frame = samples.subspan(start, std::min(length, samples.size() - start));
        energies[i] = measure == EnergyMeasure::meanSquare ? meanOfSquares(frame) : rootMeanSquare(frame);
    }
    return energies;
}

// log10(0) is -infinity, so silence gives -infinity dB.
float amplitudeToDecibels(float amplitude) { return 20.0f * std::log10(amplitude); }

}  // namespace platform::numerics
