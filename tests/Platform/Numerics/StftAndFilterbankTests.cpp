#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/Numerics/FrameEnergy.hpp"
#include "Platform/Numerics/MelFilterbank.hpp"
#include "Platform/Numerics/ShortTimeFourierTransform.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace {

using namespace platform::numerics;
using Stft = ShortTimeFourierTransform;

TEST(ShortTimeFourierTransform, PadsEachWay) {
    const std::vector<float> five{1, 2, 3, 4, 5};
    struct Case {
        std::vector<float> samples;
        std::size_t amount;
        Stft::Padding padding;
        std::vector<float> expected;
    };
    const std::vector<Case> cases{
        {five, 3, Stft::Padding::none, five},
        {five, 2, Stft::Padding::zeros, {0, 0, 1, 2, 3, 4, 5, 0, 0}},
        {five, 3, Stft::Padding::reflect, {4, 3, 2, 1, 2, 3, 4, 5, 4, 3, 2}},
        // Shorter than the padding: the mirror stops at the signal's far end.
        {{1, 2}, 3, Stft::Padding::reflect, {2, 2, 2, 1, 2, 1, 1, 1}},
        {{}, 2, Stft::Padding::reflect, {0, 0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Stft::pad(c.samples, c.amount, c.padding), c.expected) << static_cast<int>(c.padding) << " " << c.amount;
}

// Frames shorter than the transform with a window shorter than the frame, centred padding, frames past the end
// of the signal: each spectrum equals a direct DFT in double precision of the windowed samples.
TEST(ShortTimeFourierTransform, SpectraMatchADirectTransform) {
    std::vector<float> signal(100);
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] = static_cast<float>(std::sin(0.3 * static_cast<double>(i)) + 0.1 * std::cos(1.7 * static_cast<double>(i * i)));
    const std::size_t fft = 16, frameLength = 12, hop = 5;
    const auto window = hannWindow(8, true);
    for (const auto spectrum : {Stft::Spectrum::power, Stft::Spectrum::magnitude}) {
        const Stft stft({fft, hop, frameLength, window, Stft::Padding::zeros, spectrum});
        const auto padded = stft.pad(signal);
        ASSERT_EQ(padded.size(), 116u);
        EXPECT_EQ(stft.frameCount(padded.size()), 21u);
        const std::size_t frames = 24;  // three beyond the whole frames
        std::vector<float> out(frames * stft.binCount());
        stft.spectra(padded, 0, frames, out);
        for (std::size_t t = 0; t < frames; ++t) {
            for (std::size_t k = 0; k < stft.binCount(); ++k) {
                double re = 0, im = 0;
                for (std::size_t j = 0; j < window.size(); ++j) {
                    const std::size_t at = t * hop + 2 + j;  // the window sits 2 samples into the 12-sample frame
                    const double x = at < padded.size() ? static_cast<double>(padded[at]) * window[j] : 0.0;
                    const double angle = -2 * std::numbers::pi * static_cast<double>(k * j) / static_cast<double>(fft);
                    re += x * std::cos(angle);
                    im += x * std::sin(angle);
                }
                const double power = re * re + im * im;
                const double expected = spectrum == Stft::Spectrum::power ? power : std::sqrt(power);
                ASSERT_NEAR(out[t * stft.binCount() + k], expected, 1e-5 * (1 + expected)) << t << " " << k;
            }
        }
    }
    EXPECT_EQ(Stft({fft, hop, fft, window, Stft::Padding::reflect, Stft::Spectrum::power}).spectra(signal).size(),
              21u * 9u);
}

TEST(ShortTimeFourierTransform, RefusesShapesThatAreNoSpectrogram) {
    EXPECT_THROW(Stft({16, 0, 16, hannWindow(16, true)}), platform::InvalidValueError);
    EXPECT_THROW(Stft({16, 4, 17, hannWindow(16, true)}), platform::InvalidValueError);
    EXPECT_THROW(Stft({16, 4, 8, hannWindow(9, true)}), platform::InvalidValueError);
    EXPECT_THROW(Stft({0, 4, 0, {}}), platform::InvalidValueError);
    const Stft stft({16, 4, 16, hannWindow(16, true)});
    std::vector<float> tooShort(8);
    EXPECT_THROW(stft.spectra(std::vector<float>(32), 0, 1, tooShort), platform::InvalidValueError);
}

TEST(HannWindow, PeriodicAndSymmetric) {
    const auto periodic = hannWindow(4, true), symmetric = hannWindow(4, false);
    const std::vector<float> expectedPeriodic{0, 0.5f, 1, 0.5f}, expectedSymmetric{0, 0.75f, 0.75f, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(periodic[i], expectedPeriodic[i], 1e-6);
        EXPECT_NEAR(symmetric[i], expectedSymmetric[i], 1e-6);
    }
    EXPECT_EQ(hannWindow(1, false), std::vector<float>{1.0f});
    EXPECT_TRUE(hannWindow(0, true).empty());
}

// Weights worked out by hand: one HTK triangle from 0 to 4 Hz (centre 700 (sqrt(704 / 700) - 1) Hz) over bins
// 1 Hz apart, and one Slaney triangle in the scale's linear part (0, 500, 1000 Hz) over bins 250 Hz apart,
// scaled to unit area.
TEST(MelFilterbank, TrianglesOnBothScales) {
    const double centre = 700 * (std::sqrt(704.0 / 700.0) - 1);
    const auto htk = melFilterbank({8, 8, 1, 0, 4, MelScale::htk, MelNormalization::none});
    ASSERT_EQ(htk.size(), 5u);
    EXPECT_NEAR(htk[1], 1 / centre, 1e-6);
    EXPECT_NEAR(htk[2], 2 / (4 - centre), 1e-6);
    EXPECT_NEAR(htk[3], 1 / (4 - centre), 1e-6);
    EXPECT_EQ(htk[0], 0.0f);
    EXPECT_NEAR(htk[4], 0.0f, 1e-9);  // the top edge, up to rounding of the scale's round trip

    const auto slaney = melFilterbank({16000, 64, 1, 0, 1000, MelScale::slaney, MelNormalization::slaney});
    ASSERT_EQ(slaney.size(), 33u);
    const std::vector<float> expectedSlaney{0, 0.001f, 0.002f, 0.001f, 0};
    for (std::size_t j = 0; j < 33; ++j) EXPECT_NEAR(slaney[j], j < 5 ? expectedSlaney[j] : 0.0f, 1e-9) << j;
}

// Above 1 kHz the Slaney scale is logarithmic: neighbouring triangles still meet at their centres, so the
// unnormalised weights of the bands add up to 1 between the first and the last centre.
TEST(MelFilterbank, NeighbouringBandsShareTheirEdges) {
    for (const auto scale : {MelScale::slaney, MelScale::htk}) {
        const std::size_t bins = 257, bands = 40;
        const auto weights = melFilterbank({16000, 512, bands, 300, 7000, scale, MelNormalization::none});
        for (std::size_t j = 40; j < 200; ++j) {
            double total = 0;
            for (std::size_t m = 0; m < bands; ++m) total += weights[m * bins + j];
            EXPECT_NEAR(total, 1.0, 1e-5) << static_cast<int>(scale) << " bin " << j;
        }
    }
}

TEST(LogWithFloor, AdditiveAndClamped) {
    std::vector<float> additive{0, 1, std::exp(2.0f)}, clamped = additive;
    logWithFloor(additive, 1.0f, LogFloor::additive);
    logWithFloor(clamped, 1.0f, LogFloor::clamped);
    EXPECT_NEAR(additive[0], 0, 1e-6);
    EXPECT_NEAR(additive[1], std::log(2.0f), 1e-6);
    EXPECT_NEAR(additive[2], std::log(std::exp(2.0f) + 1), 1e-6);
    EXPECT_EQ(clamped, (std::vector<float>{0, 0, clamped[2]}));
    EXPECT_NEAR(clamped[2], 2, 1e-6);
}

TEST(FrameEnergy, FramesCutAtTheEnd) {
    const std::vector<float> samples{3, 4, 0, 0, 1};
    EXPECT_EQ(frameEnergies(samples, 2, 2, 4, EnergyMeasure::meanSquare), (std::vector<float>{12.5f, 0, 1, 0}));
    EXPECT_EQ(frameEnergies(samples, 2, 2, 3, EnergyMeasure::rootMeanSquare),
              (std::vector<float>{std::sqrt(12.5f), 0, 1}));
    // Overlapping frames, and a hop of 0 measuring the same frame again.
    EXPECT_EQ(frameEnergies(samples, 3, 1, 2, EnergyMeasure::meanSquare), (std::vector<float>{25.0f / 3, 16.0f / 3}));
    EXPECT_EQ(frameEnergies(samples, 1, 0, 2, EnergyMeasure::meanSquare), (std::vector<float>{9, 9}));
    EXPECT_EQ(frameEnergies({}, 4, 4, 2, EnergyMeasure::rootMeanSquare), (std::vector<float>{0, 0}));

    const std::vector<std::array<std::size_t, 4>> counts{{0, 1, 1, 0}, {9, 10, 5, 0}, {10, 10, 5, 1}, {24, 10, 5, 3},
                                                         {24, 10, 0, 15}};
    for (const auto& [samplesCount, length, hop, expected] : counts)
        EXPECT_EQ(wholeFrameCount(samplesCount, length, hop), expected) << samplesCount << " " << length << " " << hop;

    EXPECT_NEAR(amplitudeToDecibels(0.1f), -20.0f, 1e-5);
    EXPECT_EQ(amplitudeToDecibels(1.0f), 0.0f);
    EXPECT_EQ(amplitudeToDecibels(0.0f), -std::numeric_limits<float>::infinity());
}

}  // namespace
