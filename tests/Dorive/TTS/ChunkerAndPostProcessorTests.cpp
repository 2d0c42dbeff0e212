/*
 * Tests the phoneme chunker's window cutting and checks the audio post-processor's filters against
 * double-precision filters written here. The chunker test is a table: each row gives a text, a
 * maximum chunk length and the chunks expected. It also checks one custom boundary set and that a
 * zero length throws. The filter tests run the same seeded noise through each in-place filter and
 * through its reference, then compare sample by sample within a tolerance. Later checks cover the
 * full chain, a known impulse response, a 0 dB shelf, removal of a constant level, and inputs of
 * zero to two samples.
 */
#include "Dorive/TTS/Shared/AudioPostProcessor.hpp"
#include "Dorive/TTS/Shared/PhonemeChunker.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace dorive;

// Rows show the rule: a window of maxLength characters is cut after its last boundary mark or
// space, and surrounding whitespace is dropped. With no usable boundary the cut is hard, as in
// "abcdefghij" at 5. At 7, "ab, cd," fits whole; at 6 the window "ab, cd" cuts after the first
// comma. A mark at the very start is not used, so ".abcdefg" at 4 gives ".abc". The IPA row shows
// length counts characters, not UTF-8 bytes. The ellipsis and dash rows show both count as
// boundaries.
TEST(PhonemeChunker, CutsAtTheLastBoundaryOfEachWindow) {
    struct Row {
        const char* text;
        int maxLength;
        std::vector<std::string> chunks;
    };
    const Row rows[] = {
        {"", 5, {}},
        {" \n \t ", 2, {}},
        {"  abcde  ", 9, {"abcde"}},
        {"hello world again", 10, {"hello", "world", "again"}},
        {"abcdefghij", 5, {"abcde", "fghij"}},
        {"ab, cd, ef", 7, {"ab, cd,", "ef"}},
        {"ab, cd, ef", 6, {"ab,", "cd, ef"}},
        {"a bcdefgh", 4, {"a", "bcde", "fgh"}},
        {".abcdefg", 4, {".abc", "defg"}},
        {"ab-cd-ef", 4, {"ab-c", "d-ef"}},
        {"ɑːɹ ɪ ɡ", 2, {"ɑː", "ɹ", "ɪ", "ɡ"}},
        {"one\u2026two\u2014three", 6, {"one\u2026", "two\u2014", "three"}},
    };
    // Streaming row.text names the failing row in the test output.
    for (const auto& row : rows) EXPECT_EQ(PhonemeChunker::chunk(row.text, row.maxLength), row.chunks) << row.text;
    // A boundary list given here replaces the default one: "-" now cuts, where with the defaults
    // "ab-cd-ef" is cut hard.
    EXPECT_EQ(PhonemeChunker::chunk("ab-cd-ef", 4, {"-"}), (std::vector<std::string>{"ab-", "cd-", "ef"}));
    // A maximum length of zero is refused with InvalidValueError rather than looping or returning
    // nothing.
    EXPECT_THROW(PhonemeChunker::chunk("abc", 0), platform::InvalidValueError);
}

namespace {

std::vector<float> uniformNoise(std::size_t count) {
    // Fixed seed 7, so every call returns the same samples and the filter and its reference see
    // identical input.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1, 1);
    std::vector<float> samples(count);
    for (auto& sample : samples) sample = uniform(random);
    return samples;
}

// The three filters in double precision, from their textbook definitions.
std::vector<double> highPass(const std::vector<float>& x, double rate, double cutoff) {
    // y starts as a copy of x, so y[0] = x[0] passes through unchanged.
    std::vector<double> y(x.begin(), x.end());
    // 6.283185 approximates 2π; rc is the RC time constant for the cutoff frequency.
    const double rc = 1 / (6.283185 * cutoff);
    // alpha = RC / (RC + dt); at 24000 Hz and 80 Hz, rc ≈ 0.0019894 and dt ≈ 0.0000417, so alpha ≈
    // 0.9795.
    const double alpha = rc / (rc + 1 / rate);
    double state = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        // state starts at 0, not at x[0], so a constant input gives exactly 0 from the second
        // sample on. The constant-input check below relies on this.
        state = alpha * (state + x[i] - x[i - 1]);
        y[i] = state;
    }
    return y;
}

std::vector<double> lowPass(const std::vector<double>& x, double rate, double cutoff) {
    std::vector<double> y = x;
    const double dt = 1 / rate;
    // alpha = dt / (dt + RC); at 24000 Hz and 10000 Hz, dt ≈ 4.167e-5 and RC ≈ 1.592e-5, so alpha
    // ≈ 0.724.
    const double alpha = dt / (dt + 1 / (6.283185 * cutoff));
    // y[0] keeps x[0]; each later output moves a fraction alpha from the previous output toward
    // the new input.
    for (std::size_t i = 1; i < x.size(); ++i) y[i] = (1 - alpha) * y[i - 1] + alpha * x[i];
    return y;
}

std::vector<double> highShelf(const std::vector<double>& x, double rate, double cutoff, double gainDb) {
    // a is the amplitude factor 10^(gain/40), and w is the cutoff as an angle per sample.
    const double a = std::pow(10.0, gainDb / 40), w = 6.283185 * cutoff / rate, c = std::cos(w);
    // 1.414 approximates √2.
    const double k = 2 * std::sqrt(a) * std::sin(w) / 1.414;
    // Every coefficient is divided by a0, so the recursion needs no leading denominator term. At 0
    // dB, a = 1, which makes b0 = 1, b1 = a1 and b2 = a2: the identity the flat check expects.
    const double a0 = (a + 1) - (a - 1) * c + k;
    const double b0 = a * ((a + 1) + (a - 1) * c + k) / a0, b1 = -2 * a * ((a - 1) + (a + 1) * c) / a0;
    const double b2 = a * ((a + 1) + (a - 1) * c - k) / a0, a1 = 2 * ((a - 1) - (a + 1) * c) / a0;
    const double a2 = ((a + 1) - (a - 1) * c - k) / a0;
    std::vector<double> y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;  // direct form I: the same filter as any other form
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The histories start at zero, so y[0] = b0 * x[0]; the impulse check reads b0 straight
        // from the first sample.
        y[i] = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x[i], y2 = y1, y1 = y[i];
    }
    return y;
}

void expectNearReference(const std::vector<float>& actual, const std::vector<double>& expected, double tolerance) {
    // ASSERT inside this void helper returns only from the helper, and it stops at the first
    // mismatching sample, which it reports by index.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) ASSERT_NEAR(actual[i], expected[i], tolerance) << "sample " << i;
}

}  // namespace

TEST(AudioPostProcessor, FiltersMatchADoublePrecisionReference) {
    // 4800 samples is 0.2 s at 24000 Hz.
    const auto input = uniformNoise(4800);
    auto rumble = input;
    AudioPostProcessor::removeRumble(rumble, 24000, 80);
    // The filter runs in float against a double reference, hence the 1e-4 tolerance.
    expectNearReference(rumble, highPass(input, 24000, 80), 1e-4);

    auto smooth = input;
    AudioPostProcessor::smoothHighFrequencies(smooth, 24000, 10000);
    expectNearReference(smooth, lowPass({input.begin(), input.end()}, 24000, 10000), 1e-5);

    auto shelf = input;
    AudioPostProcessor::deEss(shelf, 24000, 6000, -3);
    expectNearReference(shelf, highShelf({input.begin(), input.end()}, 24000, 6000, -3), 1e-4);

    auto chain = input;
    // The chain is expected to equal high-pass at 80 Hz, then the shelf at 6000 Hz, then low-pass
    // at 10000 Hz, in that order; the tolerance is wider for three stages.
    AudioPostProcessor::applyTtsPostProcessing(chain, 24000, -3, true);
    expectNearReference(chain, lowPass(highShelf(highPass(input, 24000, 80), 24000, 6000, -3), 24000, 10000), 2e-4);

    auto onlyRumble = input;
    AudioPostProcessor::applyTtsPostProcessing(onlyRumble, 24000, 0, false);
    // With 0 dB and the flag off, the chain must match removeRumble alone bit for bit.
    EXPECT_EQ(onlyRumble, rumble);
}

TEST(AudioPostProcessor, KnownResponsesAndShortInputs) {
    // The shelf at 24 kHz and -3 dB: a unit impulse gives b0, then b1 - a1 b0.
    std::vector<float> impulse(8, 0);
    impulse[0] = 1;
    AudioPostProcessor::deEss(impulse, 24000, 6000, -3);
    EXPECT_NEAR(impulse[0], 0.84139514, 1e-6);
    EXPECT_NEAR(impulse[1], 0.08503168 + 0.10106034 * 0.84139514, 1e-6);

    auto flat = uniformNoise(64);
    auto unchanged = flat;
    // At 0 dB the shelf reduces to the identity, up to float rounding.
    AudioPostProcessor::deEss(flat, 24000, 6000, 0);
    for (std::size_t i = 0; i < flat.size(); ++i) EXPECT_NEAR(flat[i], unchanged[i], 1e-6);

    std::vector<float> constant(2000, 0.5f);
    AudioPostProcessor::removeRumble(constant, 24000, 80);
    EXPECT_EQ(constant[0], 0.5f);
    // After 2000 samples the constant level is removed entirely.
    EXPECT_NEAR(constant.back(), 0, 1e-6);

    // deEss must leave zero, one or two samples untouched. The other two filters are checked only
    // below two samples, since at two they change the second sample.
    for (std::size_t size : {0, 1, 2}) {
        std::vector<float> samples(size, 0.25f);
        // A differing first sample means any shift or mixing of samples would show.
        if (size) samples[0] = 0.75f;
        const auto before = samples;
        AudioPostProcessor::deEss(samples, 24000, 6000, -6);
        EXPECT_EQ(samples, before);
        if (size < 2) {
            AudioPostProcessor::removeRumble(samples, 24000, 80);
            AudioPostProcessor::smoothHighFrequencies(samples, 24000, 10000);
            EXPECT_EQ(samples, before);
        }
    }
}
