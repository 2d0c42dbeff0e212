#pragma once

#include <cstddef>
#include <span>
#include <vector>

// Mel filterbanks and the logarithms the log-mel front ends take of their energies.
namespace platform::numerics {

// slaney: linear below 1 kHz, logarithmic above; htk: 2595 log10(1 + f / 700).
enum class MelScale { slaney, htk };
// slaney: each triangle scaled by 2 / (its width in Hz), so every band has about the same area.
enum class MelNormalization { none, slaney };

struct MelFilterbankOptions {
    double sampleRate = 16000;
    std::size_t fftSize = 512;
    std::size_t melCount = 80;
    double fMin = 0;
    double fMax = 8000;
    MelScale scale = MelScale::slaney;
    MelNormalization normalization = MelNormalization::slaney;

    // InvalidValueError unless the rate is positive, the transform at least one sample long and the band edges
    // finite with 0 <= fMin <= fMax: the bin frequencies divide by both, and the mel scales take no negative
    // or infinite frequency.
    void validate() const;
};

// melCount triangular filters over the fftSize / 2 + 1 bins of a spectrum (bin j at sampleRate * j / fftSize),
// their edges equally spaced on the mel scale from fMin to fMax; band-major (band * bins + bin). Computed in
// double precision. A triangle of no width on one side has no weights on that side.
std::vector<float> melFilterbank(const MelFilterbankOptions& options);

// additive: ln(x + floor), the floor a guard against log 0; clamped: ln(max(x, floor)).
enum class LogFloor { additive, clamped };

// The natural logarithm of every value with its floor, in place.
void logWithFloor(std::span<float> values, float floor, LogFloor kind);

}  // namespace platform::numerics
