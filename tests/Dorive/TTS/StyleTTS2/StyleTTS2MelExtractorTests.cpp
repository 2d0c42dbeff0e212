/*
 * Checks the reference-mel extractor built from the engine constants. Silence must give the log
 * floor at every frame count. The test also checks where the 1200-point window sits inside 2048
 * points, the filterbank height, and reflect padding on inputs shorter than the pad. The values
 * are compared with a direct double-precision DFT reference, louder input must shift the output by
 * exactly the log gain, repeated runs must give identical bits, and the output is held to a
 * recorded fingerprint.
 */
#include "Dorive/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"
#include "Dorive/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"
#include "support/SignalFingerprint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace dorive;
namespace Constants = dorive::StyleTTS2Constants;

namespace {

StyleTTS2MelExtractor engineExtractor() {
    return {Constants::melNFFT,   Constants::melWinLength, Constants::melHopLength, Constants::melNMels,
            Constants::melFilterSampleRate, Constants::melLogMean, Constants::melLogStd, Constants::melLogEpsilon};
}

// Silence has zero energy, so every value becomes (ln(1e-5) + 4) / 4: ln(1e-5) is about -11.513,
// which gives -7.513 / 4.
const float floorValue = (std::log(1e-5f) + 4.0f) / 4.0f;  // about -1.878231

// A deterministic test signal: 440 Hz and 3100 Hz tones sampled at 24 kHz, plus a small term
// driven by i * i mod 977.
std::vector<float> styleTestSignal(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 24000.0;
        samples[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t) + 0.2 * std::sin(2 * std::numbers::pi * 3100 * t) +
                                        0.05 * std::sin(static_cast<double>(i * i % 977)));
    }
    return samples;
}

// The same features computed directly from their definition in double precision: mirrored edges, the
// periodic Hann window centred in 2048 points, a plain DFT, HTK triangles over 0-8000 Hz of a 16 kHz layout.
std::vector<double> referenceMel(const std::vector<float>& audio, int& frames) {
    const int n = 2048, window = 1200, hop = 300, mels = 80, bins = n / 2 + 1;
    const auto size = static_cast<int>(audio.size());
    std::vector<double> x;
    // Left edge: sample n/2 - i mirrors the signal without repeating its first sample. For inputs
    // shorter than n/2 the index is clamped to the last sample, as reflectPad does.
    for (int i = 0; i < n / 2; ++i) x.push_back(audio[static_cast<std::size_t>(std::min(n / 2 - i, size - 1))]);
    x.insert(x.end(), audio.begin(), audio.end());
    // Right edge: the mirror runs back from the second-to-last sample, clamped at index 0.
    for (int l = 0; l < n / 2; ++l) x.push_back(audio[static_cast<std::size_t>(std::max(size - 2 - l, 0))]);
    std::vector<double> hann(n, 0.0);
    // A periodic Hann window of 1200 points, offset by (2048 - 1200) / 2 = 424 zeros on each side.
    for (int i = 0; i < window; ++i) hann[(n - window) / 2 + i] = 0.5 * (1 - std::cos(2 * std::numbers::pi * i / window));
    const auto mel = [](double f) { return 2595 * std::log10(1 + f / 700); };
    std::vector<double> edges;
    for (int i = 0; i < mels + 2; ++i) {
        // The 82 edges are evenly spaced on the HTK mel scale from 0 to mel(8000). Filter m rises
        // from edge m to edge m + 1 and falls to edge m + 2.
        const double m = mel(8000) * i / (mels + 1);
        edges.push_back(700 * (std::pow(10, m / 2595) - 1));
    }
    // Padding adds 2048 samples, so frames = size / 300 + 1; 1000 samples give 4 frames.
    frames = (static_cast<int>(x.size()) - n) / hop + 1;
    std::vector<double> result(static_cast<std::size_t>(mels * frames));
    for (int t = 0; t < frames; ++t) {
        std::vector<double> power(bins);
        for (int k = 0; k < bins; ++k) {
            double re = 0, im = 0;
            for (int j = 0; j < n; ++j) {
                const double v = x[static_cast<std::size_t>(t * hop + j)] * hann[j];
                // Reducing k * j modulo n keeps the angle small, so cos and sin stay accurate.
                const double angle = -2 * std::numbers::pi * static_cast<double>(static_cast<long long>(k) * j % n) / n;
                re += v * std::cos(angle);
                im += v * std::sin(angle);
            }
            power[k] = re * re + im * im;
        }
        for (int m = 0; m < mels; ++m) {
            double energy = 0;
            for (int k = 0; k < bins; ++k) {
                // Bins are spaced 16000 / 2048 = 7.8125 Hz apart, and the 1025 bins reach exactly
                // 8000 Hz.
                const double f = k * 16000.0 / n;
                double w = 0;
                if (f >= edges[m] && f <= edges[m + 1]) w = (f - edges[m]) / (edges[m + 1] - edges[m]);
                else if (f > edges[m + 1] && f <= edges[m + 2]) w = (edges[m + 2] - f) / (edges[m + 2] - edges[m + 1]);
                energy += w * power[k];
            }
            // Output is mel-major, [m, t]; each value is the log of energy plus 1e-5, shifted by 4
            // and divided by 4.
            result[static_cast<std::size_t>(m * frames + t)] = (std::log(1e-5 + energy) + 4) / 4;
        }
    }
    return result;
}

}  // namespace

TEST(StyleTTS2MelExtractorTest, FrameCountsAndTheFloor) {
    const auto extractor = engineExtractor();
    // Frame counts follow samples / 300 + 1: 299 samples still give 1 frame, and 300 give 2.
    const std::vector<std::pair<std::size_t, int>> cases = {{0, 1}, {1, 1}, {299, 1}, {300, 2}, {24000, 81}};
    for (const auto& [samples, frames] : cases) {
        const auto mel = extractor.compute(std::vector<float>(samples, 0.0f));
        EXPECT_EQ(mel.frames, frames) << samples;
        ASSERT_EQ(mel.mel.size(), static_cast<std::size_t>(80 * frames));
        for (float value : mel.mel) EXPECT_FLOAT_EQ(value, floorValue);
    }
    EXPECT_NEAR(floorValue, -1.878231f, 1e-6f);
}

TEST(StyleTTS2MelExtractorTest, WindowFilterbankAndPadding) {
    const auto extractor = engineExtractor();
    const auto& window = extractor.window();
    ASSERT_EQ(window.size(), 2048u);
    // Offsets 424 and 1623 are the first and last points of the window; the periodic Hann starts
    // at exactly 0, so index 424 is 0 while 1623 is not, and the peak is 600 points in.
    EXPECT_EQ(window[423], 0.0f);
    EXPECT_EQ(window[424], 0.0f);  // the window's first point
    EXPECT_GT(window[425], 0.0f);
    EXPECT_GT(window[1623], 0.0f);  // its last
    EXPECT_EQ(window[1624], 0.0f);
    EXPECT_NEAR(window[424 + 600], 1.0f, 1e-6f);
    ASSERT_EQ(extractor.melFilterbankFlat().size(), 80u * 1025u);
    for (int k = 0; k < 80; ++k) {
        float peak = 0;
        for (int j = 0; j < 1025; ++j) peak = std::max(peak, extractor.melFilterbankFlat()[static_cast<std::size_t>(k * 1025 + j)]);
        EXPECT_LE(peak, 1.0f) << k;  // triangles of height 1, not scaled by their width
        // Only the first three filters are excused from a peak above 0.5, but each must still
        // touch at least one bin.
        EXPECT_GT(peak, k < 3 ? 0.0f : 0.5f) << k;
    }

    using Pad = std::vector<float>;
    // Two samples are mirrored at each end without repeating the edge: {3, 2} and {3, 2}.
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({1, 2, 3, 4}, 2), (Pad{3, 2, 1, 2, 3, 4, 3, 2}));
    // When the pad is longer than the signal, the mirrored index is clamped, so the left pad is
    // all 2s and the right pad all 1s.
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({1, 2}, 3), (Pad{2, 2, 2, 1, 2, 1, 1, 1}));
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({5}, 2), (Pad{5, 5, 5, 5, 5}));
    // An empty signal is padded with zeros, 2 * pad of them.
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({}, 2), (Pad{0, 0, 0, 0}));
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({1, 2}, 0), (Pad{1, 2}));
    // An FFT size of 1024 is smaller than the 1200-point window, so construction is rejected.
    EXPECT_THROW(StyleTTS2MelExtractor(1024, 1200, 300, 80, 16000, -4, 4, 1e-5f), platform::InvalidValueError);
}

TEST(StyleTTS2MelExtractorTest, ValuesMatchADoublePrecisionReference) {
    const auto extractor = engineExtractor();
    const auto audio = styleTestSignal(1000);
    int frames = 0;
    const auto expected = referenceMel(audio, frames);
    const auto mel = extractor.compute(audio);
    ASSERT_EQ(mel.frames, frames);
    ASSERT_EQ(mel.frames, 4);
    double worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(mel.mel[i] - expected[i]));
    EXPECT_LT(worst, 1e-4);

    // No rescaling: twice the amplitude adds ln 4 / 4 well above the floor; the same input, the same bits.
    auto louder = audio;
    for (float& sample : louder) sample *= 2;
    const auto doubled = extractor.compute(louder);
    for (std::size_t i = 0; i < mel.mel.size(); ++i) {
        if (mel.mel[i] > 0.5f) {
            // Doubling the amplitude multiplies the power by 4, so each value rises by ln 4 / 4,
            // about 0.347. Only values above 0.5 are checked, where the 1e-5 epsilon no longer
            // matters.
            EXPECT_NEAR(doubled.mel[i] - mel.mel[i], std::log(4.0f) / 4, 1e-3f) << i;
        }
    }
    EXPECT_EQ(extractor.compute(audio).mel, mel.mel);
}

// Held to the numbers the extractor gave on a fixed signal.
TEST(StyleTTS2MelExtractorTest, KeepsItsRecordedOutput) {
    // Changes to the window, filterbank, padding or log scaling show up as a fingerprint mismatch
    // beyond 2e-5.
    const auto mel = engineExtractor().compute(signalfixtures::chirpNoiseAndSilence(24000));
    signalfixtures::expectFingerprint(mel.mel,
        {3920, -289.877493, 4459.77379, {2.97763824f, 0.533047318f, -0.984156847f, -0.848697424f, 0.627663314f, -0.85101068f, -0.553432345f, 0.961752713f, -0.767173767f, -0.685101032f, 3.36693645f, -1.53558421f, -0.508044004f, 1.12928581f, -0.962104201f, -0.380004406f}},
        2e-5, "StyleTTS2");
}
