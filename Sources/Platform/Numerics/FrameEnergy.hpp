#pragma once

#include <cstddef>
#include <span>
#include <vector>

// The loudness of a signal frame by frame, the one measure behind the voice-activity, quiet-point and energy-
// envelope decisions; each caller keeps its own thresholds.
namespace platform::numerics {

enum class EnergyMeasure { meanSquare, rootMeanSquare };

// Frames of `length` samples every `hop` samples that fit whole in `sampleCount` samples (0 when none does).
// A hop of 0 counts as 1.
std::size_t wholeFrameCount(std::size_t sampleCount, std::size_t length, std::size_t hop);

// The energy of `count` frames: frame i spans samples [i * hop, i * hop + length), cut at the end of the signal;
// a frame with no samples left has energy 0. Sums are taken in double precision.
std::vector<float> frameEnergies(std::span<const float> samples, std::size_t length, std::size_t hop,
                                 std::size_t count, EnergyMeasure measure);

// 20 log10(amplitude): -infinity for 0, NaN below 0.
float amplitudeToDecibels(float amplitude);

}  // namespace platform::numerics
