/*
 * Tests the Cohere log-mel front end against a double-precision reference built on a direct DFT.
 * It also covers frame counting and zero padding, per-band normalisation with one, two or constant
 * frames, and padOrTruncate to the fixed encoder input. Further tests cover CohereAsrConfig's
 * languages, prompts and error texts, and outputs recorded on a fixed signal. The reference
 * repeats each step of the pipeline (pre-emphasis, centring pad, window, power spectrum, mel
 * filterbank, log, normalisation), so a change to any step shows up as a numeric difference.
 */
#include "Dorive/ASR/Cohere/CohereAsrConfig.hpp"
#include "Dorive/ASR/Cohere/CohereAsrError.hpp"
#include "Dorive/ASR/Cohere/CohereLogMel.hpp"
#include "support/SignalFingerprint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using namespace dorive;

namespace {

using Mel = std::vector<std::vector<float>>;

// Default configuration except pre-emphasis; passing 0 turns pre-emphasis off.
CohereMelSpectrogram frontEnd(float preemph = 0.97f) {
    CohereMelSpectrogram::Config config;
    config.preemph = preemph;
    return CohereMelSpectrogram(config);
}

// The same steps in double precision with a direct DFT: what the front end must compute.
Mel referenceCohereMel(const std::vector<float>& x, const Mel& filter) {
    // FFT size 512, hop 160 samples (10 ms at 16 kHz), and 256 zeros of padding on each side so
    // that frames are centred on their hop positions.
    const std::size_t n = 512, hop = 160, half = 256;
    std::vector<double> y(x.size() + 2 * half, 0.0);
    // Pre-emphasis y[i] = x[i] - 0.97·x[i-1]. The first sample is kept, and a one-sample input is
    // copied unchanged.
    for (std::size_t i = 0; i < x.size(); ++i) y[half + i] = i == 0 || x.size() < 2 ? x[i] : x[i] - 0.97 * x[i - 1];
    std::vector<double> window(n, 0.0);
    // A 400-sample Hann window (dividing by 399) is centred in the 512-point frame at offset (512
    // - 400) / 2 = 56; the rest stays zero.
    for (std::size_t i = 0; i < 400; ++i) window[56 + i] = 0.5 * (1 - std::cos(2 * std::numbers::pi * i / 399.0));
    // With 2·256 padding, frames = len / 160 + 1 and valid = len / 160. For example, 4000 samples
    // give 26 frames, of which 25 are valid, as the test asserts.
    const std::size_t frames = (y.size() - n) / hop + 1, valid = x.size() / hop;
    Mel mel(128, std::vector<float>(frames, 0.0f));
    std::vector<double> logs(128 * frames);
    for (std::size_t t = 0; t < frames; ++t) {
        std::vector<double> power(half + 1);
        for (std::size_t k = 0; k <= half; ++k) {
            double re = 0, im = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const double v = y[t * hop + i] * window[i];
                re += v * std::cos(2 * std::numbers::pi * k * i / n);
                im -= v * std::sin(2 * std::numbers::pi * k * i / n);
            }
            power[k] = re * re + im * im;
        }
        for (std::size_t b = 0; b < 128; ++b) {
            double energy = 0;
            for (std::size_t k = 0; k <= half; ++k) energy += filter[b][k] * power[k];
            // The small constant added before the log keeps silent bins finite.
            logs[b * frames + t] = std::log(5.9604645e-8 + energy);
        }
    }
    // Each band is normalised over its valid frames only, using the sample standard deviation
    // (valid - 1) plus 1e-5. Padded frames stay at zero.
    for (std::size_t b = 0; b < 128; ++b) {
        double mean = 0, squares = 0;
        for (std::size_t t = 0; t < valid; ++t) mean += logs[b * frames + t];
        mean /= valid;
        for (std::size_t t = 0; t < valid; ++t) squares += std::pow(logs[b * frames + t] - mean, 2);
        const double divisor = 1e-5 + std::sqrt(squares / (valid - 1));
        for (std::size_t t = 0; t < valid; ++t) mel[b][t] = static_cast<float>((logs[b * frames + t] - mean) / divisor);
    }
    return mel;
}

TEST(CohereMelSpectrogramTest, MatchesADoublePrecisionReference) {
    const auto front = frontEnd();
    EXPECT_EQ(front.nFFT(), 512);
    // The fixed seed 5 and the rising 300 Hz chirp make the input repeatable while giving it
    // energy across many bands.
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> audio(4000);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const double t = i / 16000.0;
        audio[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * (300 + 2000 * t) * t)) + noise(random);
    }
    const auto output = front.compute(audio);
    ASSERT_EQ(output.validFrames, 25);
    // Filter for 16 kHz, 512-point FFT, 128 bands, 0 to 8000 Hz; each band has 512 / 2 + 1 = 257
    // bins.
    const auto filter = CohereMelSpectrogram::slaneyMelFilter(16000, 512, 128, 0, 8000);
    const auto expected = referenceCohereMel(audio, filter);
    ASSERT_EQ(output.mel.size(), 128u);
    double worst = 0;
    for (std::size_t b = 0; b < 128; ++b) {
        ASSERT_EQ(output.mel[b].size(), 26u);
        for (std::size_t t = 0; t < 26; ++t) worst = std::max(worst, std::abs(double(output.mel[b][t]) - expected[b][t]));
    }
    // After normalisation, a gap of 2e-3 absorbs float-versus-double and FFT-versus-DFT rounding.
    EXPECT_LT(worst, 2e-3);

    // The filterbank: area-normalised triangles; band 0 starts at 0 Hz, nothing reaches past 8 kHz's bin.
    double area = 0;
    for (std::size_t k = 0; k < filter[60].size(); ++k) area += filter[60][k];
    EXPECT_GT(area, 0);
    EXPECT_EQ(filter[0][0], 0.0f);
    for (const auto& band : filter) EXPECT_EQ(band.size(), 257u);
}

TEST(CohereMelSpectrogramTest, FrameCountsAndPadding) {
    const auto front = frontEnd();
    struct Case {
        std::size_t samples;
        std::size_t frames;
        std::int64_t valid;
    };
    // Each case follows frames = samples / 160 + 1 and valid = samples / 160: 159 gives 1 and 0,
    // 320 gives 3 and 2, 16000 gives 101 and 100.
    for (const Case c : {Case{0, 1, 0}, Case{159, 1, 0}, Case{160, 2, 1}, Case{319, 2, 1}, Case{320, 3, 2},
                         Case{16000, 101, 100}}) {
        std::vector<float> audio(c.samples);
        for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = std::sin(0.05f * static_cast<float>(i)) * (1 + i % 7);
        const auto output = front.compute(audio);
        EXPECT_EQ(output.validFrames, c.valid) << c.samples;
        EXPECT_EQ(front.validFrameCount(static_cast<std::int64_t>(c.samples)), c.valid);
        ASSERT_EQ(output.mel.front().size(), c.frames) << c.samples;
        // Frames past the valid count must be exactly zero, not normalised padding.
        for (const auto& band : output.mel) {
            for (std::size_t t = static_cast<std::size_t>(c.valid); t < c.frames; ++t) EXPECT_EQ(band[t], 0.0f) << c.samples;
        }
        // One valid frame keeps its raw log value (normalising it alone would give 0); two normalise to a
        // pair of +-1/sqrt(2).
        if (c.valid == 1) {
            EXPECT_NE(output.mel[40][0], 0.0f);
        }
        if (c.valid == 2) {
            // With two values, each deviates from the mean by ±d and the sample deviation is
            // d·sqrt(2), so both normalise to ±1/sqrt(2) ≈ 0.707 with opposite signs.
            EXPECT_NEAR(std::abs(output.mel[40][0]), std::sqrt(0.5), 1e-3);
            EXPECT_NEAR(output.mel[40][0], -output.mel[40][1], 1e-3);
        }
    }
    // A negative sample count gives no valid frames rather than a negative count.
    EXPECT_EQ(front.validFrameCount(-5), 0);

    // A band whose valid frames are all equal normalises to zeros.
    const auto silence = front.compute(std::vector<float>(3200, 0.0f));
    // Silence gives equal log values in every valid frame, and each band must come out all zeros.
    for (const auto& band : silence.mel) {
        for (const float value : band) EXPECT_EQ(value, 0.0f);
    }

    // Pre-emphasis off leaves the samples as they are: a constant signal then has energy at 0 Hz only.
    const auto plain = frontEnd(0.0f).compute(std::vector<float>(1600, 0.5f));
    // With pre-emphasis, a constant 0.5 becomes 0.5 - 0.97·0.5 = 0.015 after the first sample, so
    // band 0 at frame 5 must differ from the plain run.
    const auto emphasised = frontEnd().compute(std::vector<float>(1600, 0.5f));
    EXPECT_NE(plain.mel[0][5], emphasised.mel[0][5]);
}

TEST(CohereMelSpectrogramTest, PadOrTruncateToTheEncoderInput) {
    using Front = CohereMelSpectrogram;
    struct Case {
        std::size_t frames;
        std::int64_t valid;
        std::int64_t length;
    };
    // featureLength is the valid count capped at 3500. A 4001-frame input is truncated to 3500,
    // and 1 frame with 0 valid gives length 0.
    for (const Case c : {Case{3501, 3500, 3500}, Case{4001, 4000, 3500}, Case{1, 0, 0}, Case{101, 100, 100}}) {
        Mel mel(3, std::vector<float>(c.frames, 1.0f));
        const auto padded = Front::padOrTruncate(mel, c.valid, 3500);
        ASSERT_EQ(padded.mel.size(), 3u);
        for (const auto& row : padded.mel) ASSERT_EQ(row.size(), 3500u);
        EXPECT_EQ(padded.featureLength, c.length) << c.frames;
        // The last kept frame keeps its value; when the input is shorter, the frame right after it
        // is zero-filled.
        EXPECT_EQ(padded.mel[2][std::min<std::size_t>(c.frames, 3500) - 1], 1.0f);
        if (c.frames < 3500) {
            EXPECT_EQ(padded.mel[2][c.frames], 0.0f);
        }
    }
    // An empty mel gives length 0 even when it claims 10 valid frames.
    EXPECT_EQ(Front::padOrTruncate({}, 10, 3500).featureLength, 0);
}

TEST(CohereAsrConfigTest, LanguagesPromptsAndErrors) {
    using Config = CohereAsrConfig;
    EXPECT_EQ(Config::allLanguages().size(), 14u);
    EXPECT_EQ(Config::allLanguages().front(), Config::Language::english);
    EXPECT_EQ(Config::allLanguages().back(), Config::Language::korean);
    EXPECT_EQ(Config::language("zh"), Config::Language::chinese);
    // Pins the Chinese prompt ids. For English, index 4 is 62, the id the pipeline tests'
    // vocabulary names "<|en|>".
    EXPECT_EQ(Config::promptSequence(Config::Language::chinese), (std::vector<std::int64_t>{13764, 7, 4, 16, 50, 50, 5, 9, 11, 13}));
    EXPECT_EQ(Config::promptSequence(Config::Language::english)[4], 62);
    // Only exact lowercase codes parse; "EN", "eng" and the empty string give nothing.
    for (const std::string bad : {"EN", "ru", "", "eng"}) EXPECT_FALSE(Config::language(bad)) << bad;
    for (const auto language : Config::allLanguages()) {
        EXPECT_EQ(Config::language(Config::rawValue(language)), language);
        EXPECT_FALSE(Config::englishName(language).empty());
    }
    EXPECT_EQ(Config::englishName(Config::Language::greek), "Greek");
    EXPECT_EQ(Config::tokenId(Config::Language::vietnamese), 194);
    // errorDescription puts a fixed phrase for the kind in front of the message.
    EXPECT_EQ(CohereAsrError::invalidInput("Audio too short to extract mel features").errorDescription(),
              "Invalid input: Audio too short to extract mel features");
    EXPECT_EQ(CohereAsrError::generationFailed("x").errorDescription(), "Generation failed: x");
}

// Held to the numbers the front end gave on a fixed signal, with the power spectrum and with magnitudes.
TEST(CohereMelSpectrogram, KeepsItsRecordedOutputs) {
    const auto audio = signalfixtures::chirpNoiseAndSilence(16000);
    const std::vector<std::pair<float, signalfixtures::Fingerprint>> cases{
        {2.0f, {7808, -2.15973705e-06, 6642.87659, {4.82733965f, -0.74599129f, 2.96250248f, -0.884382665f, 0.86641252f, -0.76088953f, 0.56456548f, -0.704909563f, 0.982836425f, -0.635868371f, 1.72866726f, -0.521390975f, 0.93380183f, -0.37881121f, -1.44401062f, 0.0f}}},
        {1.0f, {7808, 1.6044929e-05, 5916.47069, {2.28016615f, -1.64976466f, 1.81714213f, -1.68885446f, 0.789560854f, -0.0990142301f, 0.620772183f, -0.0685081407f, 0.842471004f, -0.0345130414f, 1.20533144f, 0.00514211226f, 0.767354667f, 0.11482688f, -1.85147548f, 0.0f}}}};
    // magPower 2 squares the spectrum; 1 keeps magnitudes. Each must match its own recording.
    for (const auto& [magPower, recorded] : cases) {
        CohereMelSpectrogram::Config config;
        config.magPower = magPower;
        const auto output = CohereMelSpectrogram(config).compute(audio);
        std::vector<float> flat;
        // Bands are laid out one after another before fingerprinting, so a change of layout also
        // fails.
        for (const auto& row : output.mel) flat.insert(flat.end(), row.begin(), row.end());
        EXPECT_EQ(output.validFrames, 60);
        signalfixtures::expectFingerprint(flat, recorded, 2e-5, "power " + std::to_string(magPower));
    }
}

}  // namespace
