/*
 * Tests AudioConverter, which make builds for a source and a target AudioFormat (rate, channels)
 * and which is then fed through convert and finished with flush. Helpers make interleaved tones
 * and measure their level, pitch and length. The tests check channel mixing as a mean, output that
 * does not depend on block size, reuse of a converter after flush, refusal of unworkable format
 * pairs, and linear interpolation against a plain whole-signal loop.
 */
#include "Platform/Audio/AudioConverter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using platform::audio::AudioConverter;
using platform::audio::AudioFormat;

namespace {

// Samples are interleaved and every channel of a frame gets the same value, so a mix to mono keeps
// the amplitude.
std::vector<float> sine(double rate, double frequency, std::size_t frames, unsigned channels, float amplitude) {
    std::vector<float> samples(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const float value = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * i / rate));
        for (unsigned c = 0; c < channels; ++c) samples[i * channels + c] = value;
    }
    return samples;
}

// Leaves out skip samples at each end, where resampling edges would distort the level; needs more
// than 2 × skip samples.
double rms(const std::vector<float>& samples, std::size_t skip = 0) {
    double sum = 0;
    for (std::size_t i = skip; i < samples.size() - skip; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(samples.size() - 2 * skip));
}

// Upward zero crossings per second: the dominant frequency of a clean tone.
double frequencyOf(const std::vector<float>& samples, double rate) {
    // E.g. a 440 Hz tone over 16000 samples at 16 kHz crosses upward about 440 times, giving 440 ×
    // 16000 / 16000 = 440.
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
    return crossings * rate / double(samples.size());
}

// block counts samples, not frames, so callers pass a multiple of the channel count for stereo;
// the last block may be shorter, and flush appends what the converter still holds and ends the
// stream.
std::vector<float> convertInBlocks(AudioConverter& converter, const std::vector<float>& input, std::size_t block) {
    std::vector<float> out;
    for (std::size_t start = 0; start < input.size(); start += block) {
        const std::size_t count = std::min(block, input.size() - start);
        auto part = converter.convert(std::span<const float>(input.data() + start, count));
        out.insert(out.end(), part.begin(), part.end());
    }
    auto rest = converter.flush();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

}  // namespace

TEST(AudioConverter, StereoAt48kBecomesMonoAt16kKeepingPitchLevelAndLength) {
    auto converter = AudioConverter::make({48000, 2}, {16000, 1});
    ASSERT_TRUE(converter);
    // One second of 48 kHz stereo at amplitude 0.5 should become about 16000 mono samples with an
    // RMS of 0.5 / sqrt(2) ≈ 0.354.
    const auto input = sine(48000, 440, 48000, 2, 0.5f);
    const auto output = convertInBlocks(*converter, input, 2048 * 2);
    EXPECT_NEAR(double(output.size()), 16000.0, 2.0);
    EXPECT_NEAR(rms(output, 200), 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(frequencyOf(output, 16000), 440.0, 3.0);
}

TEST(AudioConverter, BlocksJoinLikeOneWholeConversion) {
    const auto input = sine(44100, 1000, 44100 / 2, 1, 0.3f);
    auto whole = AudioConverter::make({44100, 1}, {16000, 1});
    auto blocks = AudioConverter::make({44100, 1}, {16000, 1});
    const auto a = convertInBlocks(*whole, input, input.size());
    // One conversion of the whole half second is compared sample by sample with 1000-sample
    // blocks, so state carried across blocks must give the same result.
    const auto b = convertInBlocks(*blocks, input, 1000);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-4) << "at " << i;
}

TEST(AudioConverter, StereoIsMixedAsTheMeanOfItsChannels) {
    auto converter = AudioConverter::make({16000, 2}, {16000, 1});
    ASSERT_TRUE(converter);
    // Frames (0.5, −0.5), (1, 0) and (0.2, 0.4) have means 0, 0.5 and 0.3; at equal rates nothing
    // is held back, so flush returns nothing.
    const std::vector<float> frames = {0.5f, -0.5f, 1.0f, 0.0f, 0.2f, 0.4f};
    const auto mono = converter->convert(frames);
    ASSERT_EQ(mono.size(), 3u);
    EXPECT_FLOAT_EQ(mono[0], 0.0f);
    EXPECT_FLOAT_EQ(mono[1], 0.5f);
    EXPECT_FLOAT_EQ(mono[2], 0.3f);
    EXPECT_TRUE(converter->flush().empty());
}

TEST(AudioConverter, AFlushedConverterStartsANewStream) {
    auto converter = AudioConverter::make({48000, 1}, {16000, 1});
    const auto input = sine(48000, 440, 4800, 1, 0.5f);
    const auto first = convertInBlocks(*converter, input, 4800);
    // The same converter is reused after flush; equal lengths near 4800 / 3 = 1600 show the first
    // stream leaves nothing behind.
    const auto second = convertInBlocks(*converter, input, 4800);
    EXPECT_EQ(first.size(), second.size());
    EXPECT_NEAR(double(first.size()), 1600.0, 2.0);
}

// Refused: spreading mono to two channels, four channels to two, rates that are zero, negative or
// NaN, zero channels, and extreme rate ratios. With 1000 → 16000 accepted below and 999 → 16000
// refused, the upward limit lies between those two ratios; 16000 → 1 is refused as a downward one.
TEST(AudioConverter, RefusesPairsItCannotConvert) {
    const struct {
        AudioFormat from, to;
    } cases[] = {
        {{48000, 1}, {16000, 2}},  // mono cannot be spread over two channels
        {{48000, 4}, {16000, 2}},
        {{0, 1}, {16000, 1}},
        {{48000, 0}, {16000, 1}},
        {{48000, 1}, {-16000, 1}},
        {{std::nan(""), 1}, {16000, 1}},
        {{1, 1}, {16000, 1}},  // a damaged header's rate: 16,000 samples out for every one in
        {{999, 2}, {16000, 1}},
        {{16000, 1}, {1, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AudioConverter::make(c.from, c.to), nullptr) << c.from.sampleRate << " " << c.from.channelCount;
    }
    // Low rates themselves are no fault: a mix to mono at the same rate, and a change from the lowest rate.
    EXPECT_NE(AudioConverter::make({1, 2}, {1, 1}), nullptr);
    EXPECT_NE(AudioConverter::make({1000, 1}, {16000, 1}), nullptr);
}

namespace {

// Linear interpolation written out as a whole-signal loop: output i at input position i x ratio, between the
// frame there and the next one; the last frame stands for positions beyond it.
std::vector<float> interpolatedWhole(const std::vector<float>& mono, double ratio) {
    // Length is the input size over the ratio, rounded down; e.g. 4410 samples from 8000 to 16000
    // Hz (ratio 0.5) give 8820.
    std::vector<float> out(static_cast<std::size_t>(static_cast<double>(mono.size()) / ratio));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double position = ratio * static_cast<double>(i);
        // E.g. with ratio 0.5, output 3 sits at position 1.5, so k = 1, f = 0.5, and the result is
        // the mean of frames 1 and 2.
        const auto k = static_cast<std::size_t>(position);
        const auto f = static_cast<float>(position - static_cast<double>(k));
        out[i] = k + 1 < mono.size() ? (1 - f) * mono[k] + mono[k + 1] * f : mono[k];
    }
    return out;
}

}  // namespace

TEST(AudioConverter, LinearInterpolationIsTheSameWhicheverBlocksFeedIt) {
    std::vector<float> noisy = sine(44100, 523, 4410, 1, 0.6f);
    std::uint32_t seed = 7;
    for (float& sample : noisy) {
        // A linear congruential step; its top 24 bits scaled by 2^−24 and then by 0.1 − 0.05 add
        // noise in [−0.05, 0.05), so that interpolation errors show.
        seed = seed * 1664525u + 1013904223u;
        sample += static_cast<float>(seed >> 8) / 16777216.0f * 0.1f - 0.05f;
    }
    for (const auto& [from, to] : {std::pair{44100.0, 16000.0}, std::pair{8000.0, 16000.0}, std::pair{48000.0, 16000.0},
                                   std::pair{16000.0, 44100.0}, std::pair{22050.0, 16000.0}}) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
        const auto expected = interpolatedWhole(noisy, from / to);
        auto converter = AudioConverter::make({from, 1}, {to, 1}, AudioConverter::Quality::linear);
        ASSERT_TRUE(converter);
        // One converter serves every block size in turn, relying on flush to start each run
        // afresh; single-sample blocks cut the stream at every possible place.
        for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{1000}, noisy.size()}) {
            const auto out = convertInBlocks(*converter, noisy, block);
            ASSERT_EQ(out.size(), expected.size()) << "blocks of " << block;
            for (std::size_t i = 0; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i], expected[i]) << "at " << i;
        }
    }
    // Channels are mixed before the interpolation.
    auto mixing = AudioConverter::make({48000, 3}, {16000, 1}, AudioConverter::Quality::linear);
    // Frames (0, 3, 6), (1, 1, 1), (2, 2, 2) and (9, 9, 9) mix to 3, 1, 2 and 9; at ratio 3 the
    // four frames give one output at position 0, which is 3.
    EXPECT_EQ(mixing->convertAll(std::vector<float>{0, 3, 6, 1, 1, 1, 2, 2, 2, 9, 9, 9}), std::vector<float>{3.0f});
    EXPECT_TRUE(mixing->convertAll({}).empty());
}
