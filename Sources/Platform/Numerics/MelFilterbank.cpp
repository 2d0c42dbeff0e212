/*
 * Builds a band-major table of triangular mel filter weights over the bins of a spectrum, and
 * takes floored natural logarithms of values in place. melFilterbank validates the options first.
 * It then spaces melCount + 2 edges evenly in mel between fMin and fMax and maps them back to
 * hertz. Each band weights the bins between its outer edges: the weight rises to 1 at the centre
 * edge and falls back to 0 at the upper edge, optionally scaled by slaney area normalization.
 * hertzToMel and melToHertz are inverses for each scale.
 */
#include "Platform/Numerics/MelFilterbank.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <cmath>

namespace platform::numerics {

namespace {

// The Slaney scale: 200 / 3 Hz per mel up to 1 kHz (mel 15), then steps of ln(6.4) / 27 in log frequency.
constexpr double slaneyBreakHertz = 1000.0;
constexpr double slaneyHertzPerMel = 200.0 / 3.0;
constexpr double slaneyBreakMel = slaneyBreakHertz / slaneyHertzPerMel;
const double slaneyLogStep = std::log(6.4) / 27.0;

double hertzToMel(double hertz, MelScale scale) {
    if (scale == MelScale::htk) return 2595.0 * std::log10(1.0 + hertz / 700.0);
    // Above the break, each factor of 6.4 in frequency adds 27 mel. For example, 6400 Hz gives 15
    // + 27 = 42.
    return hertz >= slaneyBreakHertz ? slaneyBreakMel + std::log(hertz / slaneyBreakHertz) / slaneyLogStep
                                     : hertz / slaneyHertzPerMel;
}

double melToHertz(double mel, MelScale scale) {
    if (scale == MelScale::htk) return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
    return mel >= slaneyBreakMel ? slaneyBreakHertz * std::exp((mel - slaneyBreakMel) * slaneyLogStep)
                                 : slaneyHertzPerMel * mel;
}

}  // namespace

void MelFilterbankOptions::validate() const {
    // melCount is not checked. A value of 0 gives two edges and an empty weight table.
    requireValue(std::isfinite(sampleRate) && sampleRate > 0, "MelFilterbankOptions.sampleRate",
                 "a positive number of hertz", sampleRate);
    // Only 0 fails, so the value always fits.
    requireValue(fftSize >= 1, "MelFilterbankOptions.fftSize", "at least 1", static_cast<std::int64_t>(fftSize));
    requireValue(std::isfinite(fMin) && fMin >= 0, "MelFilterbankOptions.fMin", "a finite frequency of at least 0",
                 fMin);
    requireValue(std::isfinite(fMax) && fMax >= fMin, "MelFilterbankOptions.fMax",
                 "a finite frequency of at least fMin", fMax);
}

std::vector<float> melFilterbank(const MelFilterbankOptions& options) {
    options.validate();
    const std::size_t bands = options.melCount;
    const std::size_t bins = options.fftSize / 2 + 1;
    const double low = hertzToMel(options.fMin, options.scale);
    const double high = hertzToMel(options.fMax, options.scale);
    // Band m uses edges m, m + 1 and m + 2. For example, 80 bands need 82 edges at i / 81 of the
    // mel range.
    std::vector<double> edges(platform::checkedAdd<std::size_t>(bands, 2));
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = melToHertz(low + (high - low) * static_cast<double>(i) / static_cast<double>(bands + 1), options.scale);

    std::vector<float> weights(platform::checkedMultiply(bands, bins), 0.0f);
    for (std::size_t m = 0; m < bands; ++m) {
        const double lower = edges[m], centre = edges[m + 1], upper = edges[m + 2];
        const double scale =
            options.normalization == MelNormalization::slaney && upper > lower ? 2.0 / (upper - lower) : 1.0;
        for (std::size_t j = 0; j < bins; ++j) {
            // For example, at 16 kHz with 512 points, bin 1 sits at 31.25 Hz.
            const double f = options.sampleRate * static_cast<double>(j) / static_cast<double>(options.fftSize);
            if (f < lower || f > upper) continue;
            double weight = 0;
            // A bin exactly on the centre takes this branch and gets weight 1.
            if (f <= centre)
                weight = centre > lower ? (f - lower) / (centre - lower) : 0.0;
            else
                weight = upper > centre ? (upper - f) / (upper - centre) : 0.0;
            weights[m * bins + j] = static_cast<float>(weight * scale);
        }
    }
    return weights;
}

// Clamped raises any value below the floor, including a negative one, to the floor. Additive takes
// the log of v + floor, which is NaN if that sum is negative.
void logWithFloor(std::span<float> values, float floor, LogFloor kind) {
    if (kind == LogFloor::additive)
        for (float& v : values) v = std::log(v + floor);
    else
        for (float& v : values) v = std::log(std::max(v, floor));
}

}  // namespace platform::numerics
