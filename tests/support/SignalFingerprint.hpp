#pragma once

// A fixed test signal (a rising chirp with noise, a silent stretch, then quiet noise) and a small fingerprint of
// a front end's output on it, so a rewrite of a front end can be held to the numbers it gave before.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace signalfixtures {

// 0.25 s chirp from 80 Hz to a quarter of the rate plus noise, 0.15 s of exact zeros, 0.2 s of quiet noise.
// The noise comes from a fixed linear congruential generator, so every library gives the same samples.
inline std::vector<float> chirpNoiseAndSilence(double sampleRate) {
    const auto part = [&](double seconds) { return static_cast<std::size_t>(seconds * sampleRate); };
    const std::size_t chirp = part(0.25), silence = part(0.15), tail = part(0.2);
    std::uint32_t state = 12345;
    const auto noise = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0 - 0.5;
    };
    std::vector<float> samples;
    samples.reserve(chirp + silence + tail);
    const double f0 = 80, f1 = sampleRate / 4, duration = static_cast<double>(chirp) / sampleRate;
    for (std::size_t i = 0; i < chirp; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const double phase = 2 * std::numbers::pi * (f0 * t + (f1 - f0) * t * t / (2 * duration));
        samples.push_back(static_cast<float>(0.4 * std::sin(phase) + 0.05 * noise()));
    }
    samples.insert(samples.end(), silence, 0.0f);
    for (std::size_t i = 0; i < tail; ++i) samples.push_back(static_cast<float>(0.002 * noise()));
    return samples;
}

// The value count, the sum and the sum of magnitudes (in double), and 16 values picked at even steps.
struct Fingerprint {
    std::size_t count = 0;
    double sum = 0;
    double sumOfMagnitudes = 0;
    std::vector<float> picks;
};

inline Fingerprint fingerprint(std::span<const float> values) {
    Fingerprint result{values.size(), 0, 0, {}};
    for (const float v : values) {
        result.sum += v;
        result.sumOfMagnitudes += std::fabs(v);
    }
    constexpr std::size_t picks = 16;
    if (!values.empty())
        for (std::size_t i = 0; i < picks; ++i) result.picks.push_back(values[i * (values.size() - 1) / (picks - 1)]);
    return result;
}

inline std::string describe(const Fingerprint& f) {
    std::ostringstream out;
    out.precision(9);
    out << "{" << f.count << ", " << f.sum << ", " << f.sumOfMagnitudes << ", {";
    for (std::size_t i = 0; i < f.picks.size(); ++i) {
        std::ostringstream value;
        value.precision(9);
        value << f.picks[i];
        const bool whole = value.str().find_first_of(".en") == std::string::npos;  // needs a point to be a float
        out << (i ? ", " : "") << value.str() << (whole ? ".0f" : "f");
    }
    out << "}}";
    return out.str();
}

// Equal within `tolerance`, relative to the size of each figure (at least 1). The sum is held relative to the
// sum of magnitudes, as values that cancel (normalised features) leave a sum near 0 of no scale of its own.
inline void expectFingerprint(std::span<const float> values, const Fingerprint& expected, double tolerance,
                              const std::string& what) {
    const Fingerprint got = fingerprint(values);
    const auto near = [&](double a, double b, double scale) {
        return std::fabs(a - b) <= tolerance * std::max(1.0, std::fabs(scale));
    };
    bool same = got.count == expected.count && got.picks.size() == expected.picks.size() &&
                near(got.sum, expected.sum, expected.sumOfMagnitudes) &&
                near(got.sumOfMagnitudes, expected.sumOfMagnitudes, expected.sumOfMagnitudes);
    for (std::size_t i = 0; same && i < got.picks.size(); ++i) same = near(got.picks[i], expected.picks[i], expected.picks[i]);
    EXPECT_TRUE(same) << what << " gives " << describe(got) << ", recorded " << describe(expected);
}

}  // namespace signalfixtures
