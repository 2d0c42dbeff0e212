/*
 * Supplies the numeric helpers the synthesizer uses in order. generatedFrames and featuresLength
 * size the output, and timeSteps gives the solver schedule. tokensIndex maps each frame to a token
 * row, and anchorEulerUpdate runs the solver step on doubles.
 */
#include "Dorive/TTS/LuxTts/LuxTtsSolver.hpp"

#include "Dorive/TTS/LuxTts/LuxTtsError.hpp"
#include "Platform/Text/Format.hpp"

#include <cmath>

namespace dorive::LuxTtsSolver {

double generatedFrames(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                       double speed) {
    // e.g. 300 prompt frames, 30 prompt tokens and 50 text tokens at speed 1 give 300 / 30 * 50 =
    // 500 frames; at speed 1.25 they give 400.
    return std::ceil(static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount) *
                     static_cast<double>(textTokenCount) / speed);
}

std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                            double speed) {
    const double total = static_cast<double>(promptFrames) +
                         generatedFrames(promptFrames, promptTokenCount, textTokenCount, speed);
    // 2^63 is the first double past the 64-bit range; NaN fails the comparison too.
    if (!(std::fabs(total) < 9223372036854775808.0)) {
        throw LuxTtsError::inputTooLong(platform::format("features length %@ is no frame count", total));
    }
    return static_cast<std::int64_t>(total);
}

std::vector<double> timeSteps(int numSteps, double tShift) {
    std::vector<double> steps;
    steps.reserve(static_cast<std::size_t>(numSteps) + 1);
    for (int j = 0; j <= numSteps; ++j) {
        const double u = static_cast<double>(j) / static_cast<double>(numSteps);
        // With numSteps 4 and tShift 0.5 the times are 0, 0.143, 0.333, 0.6 and 1; the shrinking
        // denominator 1 - 0.5u widens the gaps toward t = 1.
        steps.push_back(tShift * u / ((tShift - 1.0) * u + 1.0));
    }
    return steps;
}

std::vector<std::int64_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength) {
    // Keeps the division away from zero tokens and sends that case to the degenerateDuration
    // throw.
    const std::int64_t perToken = tokensCount < 1 ? 0 : featuresLength / tokensCount;
    if (perToken < 1) throw LuxTtsError::degenerateDuration(featuresLength, tokensCount);
    std::vector<std::int64_t> index(static_cast<std::size_t>(featuresLength));
    const std::int64_t spread = tokensCount * perToken;
    // e.g. 3 tokens over 10 frames: 3 frames each, a spread of 9, giving 0,0,0,1,1,1,2,2,2, with
    // the last frame on pad slot 3.
    for (std::int64_t f = 0; f < featuresLength; ++f) {
        index[static_cast<std::size_t>(f)] = f < spread ? f / perToken : tokensCount;
    }
    return index;
}

std::vector<double> anchorEulerUpdate(const std::vector<double>& x, const std::vector<double>& v, double tCur,
                                      double tNext, bool isLast) {
    std::vector<double> result = x;
    anchorEulerStep<double>(result, v, tCur, tNext, isLast);
    return result;
}

}  // namespace dorive::LuxTtsSolver
