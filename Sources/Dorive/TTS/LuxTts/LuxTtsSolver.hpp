#pragma once

#include "Platform/Concurrency/InvalidValueError.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

// The arithmetic of the LuxTts flow-matching schedule: how many frames the new speech gets, when each solver
// step runs, which token conditions each frame, and the solver update itself.
namespace dorive::LuxTtsSolver {

// ceil(promptFrames / promptTokenCount * textTokenCount / speed) in double precision, left to right: the
// prompt's frames per token applied to the text, quickened by the speed. The caller keeps both counts >= 1 and
// speed > 0; the result may be huge or infinite for a tiny speed.
double generatedFrames(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                       double speed);

// promptFrames + generatedFrames(...). Throws LuxTtsError::inputTooLong when the sum is no 64-bit integer.
std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                            double speed);

// numSteps + 1 times from 0 to 1, t = tShift * u / ((tShift - 1) * u + 1) with u = j / numSteps; a shift below
// 1 makes the early steps small. numSteps >= 1.
std::vector<double> timeSteps(int numSteps, double tShift);

// The token slot of each of featuresLength frames: tokens spread evenly, k = featuresLength / tokensCount frames
// each, the frames left at the end on the pad slot tokensCount. Throws LuxTtsError::degenerateDuration when a
// token would get no frame (k < 1, or no tokens at all).
std::vector<std::int64_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength);

// One anchor Euler step in place: the clean estimate x + (1 - tCur) v, and unless it is the last step, that
// estimate and the noise estimate x - tCur v mixed at tNext. Synthesis runs it in float. Throws
// platform::InvalidValueError when x and v differ in length.
template <class T>
void anchorEulerStep(std::span<T> x, std::span<const T> v, T tCur, T tNext, bool isLast) {
    if (x.size() != v.size()) throw platform::InvalidValueError("anchorEulerUpdate: x and v differ in length");
    for (std::size_t i = 0; i < x.size(); ++i) {
        const T clean = x[i] + (T(1) - tCur) * v[i];
        x[i] = isLast ? clean : (T(1) - tNext) * (x[i] - tCur * v[i]) + tNext * clean;
    }
}

// anchorEulerStep on a copy of x.
std::vector<double> anchorEulerUpdate(const std::vector<double>& x, const std::vector<double>& v, double tCur,
                                      double tNext, bool isLast);

}  // namespace dorive::LuxTtsSolver
