/*
 * Tests the log-mel feature extractor, which is built from two float tables: a 161×64 filterbank
 * and a 320-sample window. SetUp writes random filterbank weights and a Hann window into a
 * temporary folder. make() builds an extractor from those files, so a test can overwrite either
 * table before calling it. Features are checked against a slow double-precision DFT, for frame
 * counts, for the silence floor, for table-size errors, for surviving byte-level damage, and
 * against a recorded fingerprint.
 */
#include "Dorive/ASR/GigaAM/GigaAMError.hpp"
#include "Dorive/ASR/GigaAM/GigaAMFeatures.hpp"

#include "Platform/Files/Files.hpp"

#include "support/Mutations.hpp"
#include "support/SignalFingerprint.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/TinyGigaAMModel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace dorive {
namespace {

namespace fs = std::filesystem;
using testsupport::TinyGigaAM;

class GigaAMFeaturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixed seed keeps the filterbank weights the same on every run, which the recorded
        // fingerprint in KeepsTheirRecordedOutput depends on.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> weight(0.0f, 0.05f);
        // 161 frequency bins (320 / 2 + 1) times 64 mel bands; at 4 bytes a float this is 41216
        // bytes, the size the loader requires.
        filterbank.resize(161 * 64);
        for (auto& value : filterbank) value = weight(random);
        window.resize(320);
        for (std::size_t i = 0; i < window.size(); ++i) {
            // A periodic Hann window, dividing by 320 rather than 319, so window[0] is exactly 0.
            window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / 320.0));
        }
        TinyGigaAM::writeFloats(folder / "gigaam-melfb.f32", filterbank);
        TinyGigaAM::writeFloats(folder / "gigaam-window.f32", window);
    }

    GigaAMFeatures make() const { return GigaAMFeatures(folder / "gigaam-melfb.f32", folder / "gigaam-window.f32"); }

    // The same features the slow way: a direct DFT in double precision.
    std::vector<double> reference(const std::vector<float>& samples) const {
        // Frames are 320 samples long with a hop of 160; for the 4000-sample test signal this
        // gives (4000 - 320) / 160 + 1 = 24 frames.
        const std::size_t frames = (samples.size() - 320) / 160 + 1;
        std::vector<double> mel(64 * frames);
        std::vector<double> power(161);
        for (std::size_t t = 0; t < frames; ++t) {
            for (std::size_t k = 0; k < 161; ++k) {
                double re = 0, im = 0;
                for (std::size_t n = 0; n < 320; ++n) {
                    const double x = static_cast<double>(samples[t * 160 + n]) * static_cast<double>(window[n]);
                    const double angle = -2.0 * std::numbers::pi * static_cast<double>(k * n) / 320.0;
                    re += x * std::cos(angle);
                    im += x * std::sin(angle);
                }
                power[k] = re * re + im * im;
            }
            for (std::size_t m = 0; m < 64; ++m) {
                double energy = 0;
                // The filterbank is stored bin-major: weight for bin k and band m sits at k * 64 +
                // m.
                for (std::size_t k = 0; k < 161; ++k) energy += static_cast<double>(filterbank[k * 64 + m]) * power[k];
                // Energy is clamped to [1e-9, 1e9] before the log, so pure silence gives ln(1e-9)
                // ≈ -20.7233, the value the silence tests expect; output is band-major, index m *
                // frames + t.
                mel[m * frames + t] = std::log(std::clamp(energy, 1e-9, 1e9));
            }
        }
        return mel;
    }

    testsupport::TemporaryFolder folder;
    std::vector<float> filterbank;
    std::vector<float> window;
};

TEST_F(GigaAMFeaturesTest, MatchesADirectDoublePrecisionTransform) {
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> samples(4000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = noise(random) + 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    }
    const auto features = make().logMel(samples);
    const auto expected = reference(samples);
    ASSERT_EQ(features.size(), expected.size());
    ASSERT_EQ(features.size(), 64u * 24u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The tolerance mixes an absolute 1e-4 with a relative 1e-5, leaving room for
        // single-precision rounding against the double reference.
        ASSERT_NEAR(features[i], expected[i], 1e-4 + 1e-5 * std::abs(expected[i])) << "value " << i;
    }
}

TEST_F(GigaAMFeaturesTest, FrameCountsAndSilence) {
    const auto extractor = make();
    // 319 samples hold no full frame; 320 and 479 hold one (64 values); 480 holds two; 400000
    // holds (400000 - 320) / 160 + 1 = 2499 frames, times 64 is 159936.
    const std::vector<std::pair<std::size_t, std::size_t>> sizes{{319, 0}, {320, 64}, {479, 64}, {480, 128},
                                                                 {400000, 159936}};
    for (const auto& [samples, values] : sizes) {
        EXPECT_EQ(extractor.logMel(std::vector<float>(samples, 0.0f)).size(), values) << samples;
    }
    for (float value : extractor.logMel(std::vector<float>(480, 0.0f))) EXPECT_NEAR(value, -20.7233f, 1e-3f);
    // Samples after the last full frame are not used.
    std::vector<float> tail(479, 0.0f);
    // With 479 samples only the frame over 0..319 exists, so this nonzero sample is never read and
    // every value stays at the silence floor.
    tail[478] = 1.0f;
    for (float value : extractor.logMel(tail)) EXPECT_NEAR(value, -20.7233f, 1e-3f);
}

TEST_F(GigaAMFeaturesTest, TablesOfTheWrongSizeOrMissingFail) {
    // One float short of and one float past the required 41216 bytes.
    for (std::size_t bytes : {41212u, 41220u}) {
        TinyGigaAM::writeFloats(folder / "gigaam-melfb.f32", std::vector<float>(bytes / 4, 0.0f));
        try {
            make();
            FAIL() << bytes;
        } catch (const GigaAMError& failure) {
            EXPECT_EQ(failure.kind(), GigaAMError::Kind::table);
            EXPECT_EQ(failure.name(), "gigaam-melfb.f32");
            EXPECT_STREQ(failure.what(),
                         ("GigaAM: gigaam-melfb.f32 holds " + std::to_string(bytes) + " bytes instead of 41216").c_str());
        }
    }
    // A correct filterbank is restored so the window file is the only thing that can fail below.
    TinyGigaAM::writeFloats(folder / "gigaam-melfb.f32", filterbank);
    fs::remove(folder / "gigaam-window.f32");
    // A missing file surfaces as the files layer's FileError, while a window of the wrong length
    // (319 floats) fails as a GigaAMError.
    EXPECT_THROW(make(), platform::files::FileError);
    TinyGigaAM::writeFloats(folder / "gigaam-window.f32", std::vector<float>(319, 1.0f));
    EXPECT_THROW(make(), GigaAMError);
}

// Damaged tables: an error, or features of the right shape (whatever values the damage left in them).
TEST_F(GigaAMFeaturesTest, MutatedTablesFailCleanly) {
    const std::vector<float> tone = [] {
        std::vector<float> samples(3200);
        // 3200 samples give (3200 - 320) / 160 + 1 = 19 frames, hence the 64 × 19 values expected
        // from every damaged table that loads.
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
        return samples;
    }();
    for (const auto& [name, seed] : {std::pair{"gigaam-melfb.f32", 61u}, std::pair{"gigaam-window.f32", 62u}}) {
        const auto table = folder / name;
        const auto original = platform::files::readBytes(table);
        // Both counts must be above zero: some damage has to be refused and some has to load and
        // still yield correctly shaped features.
        const auto outcome = testsupport::runMutations({.name = name, .seed = seed, .count = 150}, original,
                                                       [&](const std::vector<std::uint8_t>& bytes) {
                                                           platform::files::writeAtomically(table, bytes);
                                                           EXPECT_EQ(make().logMel(tone).size(), 64u * 19u);
                                                       });
        EXPECT_GT(outcome.rejected, 0) << name;
        EXPECT_GT(outcome.accepted, 0) << name;
        // The intact table is written back, so the window's mutations run against an undamaged
        // filterbank.
        platform::files::writeAtomically(table, original);
    }
}

// Held to the numbers the features gave on a fixed signal.
TEST_F(GigaAMFeaturesTest, KeepsTheirRecordedOutput) {
    // The fingerprint covers 3776 values, that is 59 frames of 64 bands, compared with a tolerance
    // of 2e-5.
    signalfixtures::expectFingerprint(make().logMel(signalfixtures::chirpNoiseAndSilence(16000)),
        {3776, -24103.4992, 35523.1883, {3.55286932f, 3.35905933f, -20.7232666f, -8.68399048f, 3.49964094f, 3.76157951f, -20.7232666f, -8.75098324f, 3.21715713f, 3.93780732f, -20.7232666f, -8.80313873f, 3.41572595f, -20.7232666f, -8.75966072f, -8.71966171f}},
        2e-5, "GigaAM");
}

}  // namespace
}  // namespace dorive
