/*
 * Checks LuxTtsMelExtractor against an independent double-precision computation of the same
 * analysis. That analysis slides a 1024-sample Hann window 256 samples per frame over
 * mirror-padded audio, then takes 513 DFT magnitudes and 100 HTK mel triangles up to 12 kHz,
 * applies a 1e-7 floor and takes a natural log. Further tests pin the frame-count rounding, the
 * floor on silence, the sharing of the window table across instances, the text of every
 * LuxTtsError case, and a recorded fingerprint of the output on a fixed signal.
 */
#include "Dorive/TTS/LuxTts/LuxTtsConstants.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsError.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsMelExtractor.hpp"
#include "support/SignalFingerprint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace dorive;

namespace {

// A plain double-precision reading of the analysis: mirrored centre padding, Hann window, direct DFT
// magnitudes, HTK triangles, floor and natural log.
std::vector<double> referenceFrame(const std::vector<float>& audio, std::size_t frame) {
    const std::size_t n = audio.size();
    const auto sample = [&](std::ptrdiff_t k) -> double {
        const auto count = static_cast<std::ptrdiff_t>(n);
        // A padded index maps back by half a window, so k = 0 is 512 samples before the first
        // sample.
        std::ptrdiff_t i = k - 512;
        // The left edge mirrors without repeating sample 0, so i = -3 reads sample 3. For a
        // 200-sample prompt, i = -512 would pass the end and is clamped to sample 199.
        if (i < 0) i = std::min<std::ptrdiff_t>(-i, count - 1);
        // The right edge mirrors about the last sample as 2(n - 1) - i, clamped to sample 0 when
        // the prompt is shorter than the reach.
        if (i >= count) i = std::max<std::ptrdiff_t>(2 * (count - 1) - i, 0);
        return audio[static_cast<std::size_t>(i)];
    };
    std::vector<double> magnitude(513);
    for (std::size_t b = 0; b < 513; ++b) {
        double re = 0;
        double im = 0;
        // A direct DFT over one window starting at frame * 256; 513 bins cover 0 Hz to Nyquist for
        // a 1024-point transform.
        for (std::size_t i = 0; i < 1024; ++i) {
            const double w = 0.5 * (1 - std::cos(2 * std::numbers::pi * static_cast<double>(i) / 1024));
            const double x = w * sample(static_cast<std::ptrdiff_t>(frame * 256 + i));
            // Reducing b * i modulo 1024 keeps the angle within one turn, so cos and sin stay
            // precise for high bins.
            const double angle = -2 * std::numbers::pi * static_cast<double>(b * i % 1024) / 1024;
            re += x * std::cos(angle);
            im += x * std::sin(angle);
        }
        magnitude[b] = std::hypot(re, im);
    }
    const auto mel = [](double f) { return 2595 * std::log10(1 + f / 700); };
    const auto hz = [](double m) { return 700 * (std::pow(10, m / 2595) - 1); };
    std::vector<double> out(100);
    for (std::size_t m = 0; m < 100; ++m) {
        // 102 edges evenly spaced in mel from 0 to mel(12000) give 100 overlapping triangles; band
        // m spans edges m to m + 2 and peaks at m + 1.
        const double lo = hz(mel(12000) * static_cast<double>(m) / 101);
        const double mid = hz(mel(12000) * static_cast<double>(m + 1) / 101);
        const double hi = hz(mel(12000) * static_cast<double>(m + 2) / 101);
        double sum = 0;
        for (std::size_t b = 0; b < 513; ++b) {
            // Bin b lies at 12000 * b / 512 Hz, so bin 512 is 12 kHz, half the 24 kHz rate.
            const double f = 12000.0 * static_cast<double>(b) / 512;
            // The smaller of the rising and falling slopes, floored at zero, is the weight; it
            // reaches 1 at the centre and is not area-normalised.
            sum += std::max(0.0, std::min((f - lo) / (mid - lo), (hi - f) / (hi - mid))) * magnitude[b];
        }
        // The floor keeps silence at ln(1e-7) instead of minus infinity.
        out[m] = std::log(std::max(sum, 1e-7));
    }
    return out;
}

std::vector<float> noisyTone(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    // The fixed seed makes the Gaussian noise (standard deviation 0.2) over the slow sine
    // repeatable between runs.
    std::normal_distribution<float> gauss(0.0F, 0.2F);
    std::vector<float> audio(count);
    for (std::size_t i = 0; i < count; ++i) {
        audio[i] = gauss(random) + 0.3F * std::sin(0.05F * static_cast<float>(i));
    }
    return audio;
}

}  // namespace

TEST(LuxTtsMelExtractor, FrameCountsRoundToTheNearestHop) {
    LuxTtsMelExtractor extractor;
    // Each count is the nearest whole number of 256-sample hops. 127 is 0.496 hop and rounds to 0,
    // 128 is exactly half and rounds up to 1, and 24000 is 93.75 and rounds to 94.
    const std::pair<std::size_t, std::size_t> rows[] = {
        {127, 0}, {128, 1}, {200, 1}, {383, 1}, {384, 2}, {24000, 94}, {120000, 469},
    };
    for (const auto& [samples, frames] : rows) {
        const auto mel = extractor.extract(std::vector<float>(samples, 0.01F));
        EXPECT_EQ(mel.size(), frames) << samples;
        // The static count is compared only from 128 samples on; below that only the extract
        // result is checked.
        if (samples >= 128) {
            EXPECT_EQ(LuxTtsMelExtractor::frameCount(samples), frames) << samples;
        }
        for (const auto& frame : mel) ASSERT_EQ(frame.size(), 100u);
    }
}

TEST(LuxTtsMelExtractor, ValuesMatchADoublePrecisionReference) {
    LuxTtsMelExtractor extractor;
    // A long prompt (interior and both edges) and a prompt shorter than half a window (clamped mirrors).
    for (const std::size_t count : {3000UL, 200UL}) {
        const auto audio = noisyTone(count, 7);
        const auto mel = extractor.extract(audio);
        ASSERT_EQ(mel.size(), LuxTtsMelExtractor::frameCount(count));
        for (std::size_t frame = 0; frame < mel.size(); ++frame) {
            const auto expected = referenceFrame(audio, frame);
            for (std::size_t m = 0; m < 100; ++m) {
                // 2e-3 allows for float accumulation in the extractor against this double
                // reference.
                ASSERT_NEAR(mel[frame][m], expected[m], 2e-3) << "count " << count << " frame " << frame << " band " << m;
            }
        }
    }
}

TEST(LuxTtsMelExtractor, SilenceSitsOnTheFloorAndTablesAreShared) {
    LuxTtsMelExtractor first;
    for (const auto& frame : first.extract(std::vector<float>(1000, 0.0F))) {
        // All-zero input gives zero energy in every band, so each value equals the log of the
        // floor.
        for (float value : frame) EXPECT_NEAR(value, std::log(1e-7F), 1e-5);
    }
    LuxTtsMelExtractor second;
    // Both extractors return the same window object, so the table is built once and shared.
    EXPECT_EQ(&first.hannWindow(), &second.hannWindow());
    EXPECT_EQ(first.melFilterbankFlat(), LuxTtsMelExtractor::htkMelFilterbank(1024, 100, 24000));
    ASSERT_EQ(first.hannWindow().size(), 1024u);
    EXPECT_FLOAT_EQ(first.hannWindow()[0], 0.0F);
    EXPECT_NEAR(first.hannWindow()[512], 1.0F, 1e-6);
    // Periodic Hann: index 256 is a quarter period, and 0.5 * (1 - cos(pi / 2)) = 0.5.
    EXPECT_NEAR(first.hannWindow()[256], 0.5F, 1e-6);
    // Triangles are not area-normalised: each band's peak weight stays at most one and is above zero.
    const auto& bank = first.melFilterbankFlat();
    for (std::size_t m = 0; m < 100; ++m) {
        // The flat filterbank stores 513 weights per band, with band m at offset m * 513.
        const float peak = *std::max_element(bank.begin() + static_cast<std::ptrdiff_t>(m * 513),
                                              bank.begin() + static_cast<std::ptrdiff_t>((m + 1) * 513));
        EXPECT_GT(peak, 0.0F) << m;
        EXPECT_LE(peak, 1.0F) << m;
    }
}

TEST(LuxTtsError, DescribesEachCaseWithItsValues) {
    const std::pair<LuxTtsError, std::string> rows[] = {
        {LuxTtsError::downloadFailed("timeout"), "LuxTTS model download failed: timeout"},
        {LuxTtsError::modelFileNotFound("Vocoder282.mlmodelc"), "LuxTTS model file not found: Vocoder282.mlmodelc"},
        {LuxTtsError::corruptedModel("FmDecoder", "bad graph"), "LuxTTS model FmDecoder failed to load: bad graph"},
        {LuxTtsError::tokenizerFailed("empty"), "LuxTTS tokenizer failure: empty"},
        {LuxTtsError::invalidPromptAudio("silent"), "LuxTTS prompt audio invalid: silent"},
        {LuxTtsError::inputTooLong("300 tokens"), "LuxTTS input exceeds the fixed CoreML shape bucket: 300 tokens"},
        {LuxTtsError::degenerateDuration(300, 400),
         "LuxTTS duration estimate is degenerate: features length 300 < token count 400 yields < 1 frame per "
         "token, which would collapse every frame onto the pad slot (prompt too short or too many tokens)"},
        {LuxTtsError::inferenceFailed("TextEncoder", "no token_embeds"),
         "LuxTTS inference failed at TextEncoder: no token_embeds"},
        {LuxTtsError::notInitialized(), "LuxTTS is not initialized. Call initialize() first."},
    };
    // Each factory case formats its arguments into a fixed message.
    for (const auto& [error, text] : rows) EXPECT_EQ(std::string(error.what()), text);
    const auto degenerate = LuxTtsError::degenerateDuration(300, 400);
    EXPECT_EQ(degenerate.kind(), LuxTtsError::Kind::degenerateDuration);
    EXPECT_EQ(degenerate.featuresLength(), 300);
    EXPECT_EQ(degenerate.tokensCount(), 400);
    // The 48 kHz hop is twice the 24 kHz hop length.
    EXPECT_EQ(LuxTtsConstants::hop48k, 2 * LuxTtsConstants::hopLength);
}

// Held to the numbers the extractor gave on a fixed signal.
TEST(LuxTtsMelExtractor, KeepsItsRecordedOutput) {
    std::vector<float> flat;
    // Frames are appended in order, so the fingerprint covers the frame-major flattening.
    for (const auto& frame : LuxTtsMelExtractor().extract(signalfixtures::chirpNoiseAndSilence(24000)))
        flat.insert(flat.end(), frame.begin(), frame.end());
    signalfixtures::expectFingerprint(flat,
        {5600, -22657.2233, 26340.8032, {3.26216722f, 0.743680656f, 4.40079546f, -1.08225584f, 0.934726894f, 1.16983616f, -0.189984575f, -16.1180954f, -16.1180954f, -16.1180954f, -4.61698771f, -4.79932594f, -2.69649911f, -3.55443788f, -3.78247261f, -1.94005692f}},
        2e-5, "LuxTTS");
}
