/*
 * Tests dorive::AudioConverter, which reduces audio to one channel at its target rate (16 kHz by
 * default, as BareSampleArrays shows), and dorive::AudioWAV, which encodes samples as 16-bit WAV.
 * Input arrives as bare sample arrays, interleaved float PCM buffers, capture sample buffers and
 * files. Results are checked against ideal sines, against exact linear-interpolation values, and
 * against the platform converter fed the same audio. Later tests cover the errors for missing
 * formats, short data and out-of-bounds rates. A seeded loop of randomly damaged files shows each
 * one ends in an error or samples, not a crash or memory exhaustion.
 */
#include "Dorive/Shared/AudioConverter.hpp"

#include "support/AudioFixtures.hpp"
#include "Platform/Audio/AudioConverter.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <random>

namespace {

using dorive::AudioConverter;
using dorive::AudioConverterError;
using dorive::AudioWAV;
using platform::audio::CommonFormat;
using platform::audio::PCMBuffer;
using platform::audio::PCMFormat;
namespace fx = audiofixtures;

// Builds an interleaved float32 buffer with samples.size() / channels frames, then marks every
// allocated frame as valid so the converter reads all of them.
std::shared_ptr<PCMBuffer> interleavedBuffer(const std::vector<float>& samples, double rate, std::uint32_t channels) {
    auto buffer = PCMBuffer::make(PCMFormat{CommonFormat::pcmFormatFloat32, rate, channels, true},
                                  static_cast<std::uint32_t>(samples.size() / channels));
    std::copy(samples.begin(), samples.end(), buffer->floatStorage().begin());
    buffer->setFrameLength(buffer->frameCapacity());
    return buffer;
}

// Known tones between common rates keep their length, frequency, amplitude and phase: the middle of the
// output follows the ideal sine at the new rate sample for sample.
TEST(AudioConverter, TonesBetweenCommonRatesKeepLengthFrequencyAndPhase) {
    struct Case {
        double from;
        double to;
        std::uint32_t channels;
    };
    // Covers downsampling from 44.1, 48 and 22.05 kHz, upsampling from 8 kHz, 16 kHz to 24 kHz,
    // and both mono and stereo.
    for (const Case& c : {Case{44100, 16000, 2}, Case{48000, 16000, 1}, Case{8000, 16000, 1}, Case{22050, 16000, 2},
                          Case{16000, 24000, 1}}) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + " x" + std::to_string(c.channels));
        // One second of input, so the output should hold about c.to samples (checked to within 2).
        const std::size_t frames = static_cast<std::size_t>(c.from);  // one second
        const auto samples = fx::tone(c.from, frames, std::vector<double>(c.channels, 440.0));
        const AudioConverter converter(c.to);
        const auto out = converter.resampleBuffer(*interleavedBuffer(samples, c.from, c.channels));
        EXPECT_NEAR(static_cast<double>(out.size()), c.to, 2.0);
        // Every channel carries the same 440 Hz tone, so the mono mix keeps its magnitude of 0.5,
        // and nothing should appear at 1000 Hz.
        EXPECT_NEAR(fx::magnitudeAt(out, c.to, 440.0), 0.5, 0.01);
        EXPECT_LT(fx::magnitudeAt(out, c.to, 1000.0), 0.01);
        // Only the middle 80% is compared (from size / 10 to size * 9 / 10), which keeps the edges
        // of the filtered output out of the sine fit.
        EXPECT_LT(fx::deviationFromSine(out, c.to, 440.0, 0.5, out.size() / 10, out.size() * 9 / 10), 2e-3);
    }
}

TEST(AudioConverter, BareSampleArrays) {
    const AudioConverter converter;
    // Empty input gives empty output, and input already at 16000 Hz comes back unchanged.
    EXPECT_TRUE(converter.resample(std::vector<float>{}, 44100).empty());
    const std::vector<float> same{0.1f, -0.2f, 0.3f};
    EXPECT_EQ(converter.resample(same, 16000), same);
    const auto tone = fx::tone(48000, 48000, {1000.0});
    const auto out = converter.resample(tone, 48000);
    EXPECT_NEAR(static_cast<double>(out.size()), 16000, 2);
    EXPECT_LT(fx::deviationFromSine(out, 16000, 1000.0, 0.5, 1600, 14400), 2e-3);
    // A source rate of 0 is refused with AudioConverterError.
    EXPECT_THROW(converter.resampleWithAVAudio(tone, 0, 16000), AudioConverterError);
}

// Three or more channels: the channel mean, then linear interpolation with the exact positions.
TEST(AudioConverter, ManyChannelsAreAveragedAndResampledLinearly) {
    // Nine frames of six channels, each value frame * 6 + channel, so the mean of frame f is 6f +
    // 2.5.
    std::vector<float> six;
    for (int frame = 0; frame < 9; ++frame)
        for (int channel = 0; channel < 6; ++channel) six.push_back(static_cast<float>(frame * 6 + channel));
    const AudioConverter toSixteen;
    const auto down = toSixteen.resampleBuffer(*interleavedBuffer(six, 48000, 6));
    // 48 kHz to 16 kHz is a ratio of 3, so output i is input frame 3i: i = 1 gives 18 + 2.5 =
    // 20.5.
    ASSERT_EQ(down.size(), 3u);  // 9 / 3
    for (std::size_t i = 0; i < down.size(); ++i) EXPECT_FLOAT_EQ(down[i], static_cast<float>(3 * i * 6) + 2.5f);

    // The first 18 samples are three frames at 8 kHz; doubling the rate gives six outputs.
    const auto up = toSixteen.resampleBuffer(*interleavedBuffer(std::vector<float>(six.begin(), six.begin() + 18), 8000, 6));
    // Frames average 2.5, 8.5, 14.5: midpoints between neighbours, the last two copy the last frame.
    EXPECT_EQ(up, (std::vector<float>{2.5f, 5.5f, 8.5f, 11.5f, 14.5f, 14.5f}));

    // At the target rate only the channel mean is taken: frame 1 gives 6 + 2.5 = 8.5.
    const auto same = toSixteen.resampleBuffer(*interleavedBuffer(six, 16000, 6));
    EXPECT_EQ(same.size(), 9u);
    EXPECT_FLOAT_EQ(same[1], 8.5f);
}

// The SDK's conversions are configurations of the platform's converter: on the same audio the two give the same
// samples (band-limited for one and two channels, linear from three on).
TEST(AudioConverter, GivesThePlatformConvertersOutputOnTheSameAudio) {
    using Platform = platform::audio::AudioConverter;
    struct Case {
        double from;
        std::uint32_t channels;
        Platform::Quality quality;
    };
    // One and two channels use the band-limited quality, three and six the linear one.
    for (const Case& c : {Case{44100, 2, Platform::Quality::veryHigh}, Case{22050, 1, Platform::Quality::veryHigh},
                          Case{48000, 6, Platform::Quality::linear}, Case{11025, 3, Platform::Quality::linear}}) {
        SCOPED_TRACE(std::to_string(c.from) + " x" + std::to_string(c.channels));
        auto samples = fx::tone(c.from, static_cast<std::size_t>(c.from / 4), std::vector<double>(c.channels, 440.0));
        std::mt19937 noise(3);
        // Seeded noise of up to ±0.05 keeps the comparison from resting on a pure tone while
        // staying reproducible.
        for (float& sample : samples) sample += std::uniform_real_distribution<float>(-0.05f, 0.05f)(noise);

        const auto sdk = AudioConverter().resampleBuffer(*interleavedBuffer(samples, c.from, c.channels));
        auto converter = Platform::make({c.from, c.channels}, {16000, 1}, c.quality);
        ASSERT_TRUE(converter);
        std::vector<float> direct;
        // Feeds the platform converter 4096 frames (4096 * channels interleaved samples) per call;
        // the min keeps the final partial block in bounds.
        for (std::size_t start = 0; start < samples.size(); start += 4096 * c.channels) {
            const std::size_t count = std::min<std::size_t>(4096 * c.channels, samples.size() - start);
            converter->convert(std::span<const float>(samples.data() + start, count), direct);
        }
        // flush returns what the converter still holds after the last block, so the lengths can
        // match exactly.
        const auto tail = converter->flush();
        direct.insert(direct.end(), tail.begin(), tail.end());
        ASSERT_EQ(sdk.size(), direct.size());
        for (std::size_t i = 0; i < sdk.size(); ++i) ASSERT_NEAR(sdk[i], direct[i], 1e-4) << "at " << i;
    }
}

TEST(AudioConverter, StereoBecomesTheMeanOfItsChannels) {
    // A tone on the left, silence on the right: half the amplitude comes out.
    const auto stereo = fx::tone(16000, 16000, {300.0, 0.0}, 0.8f);
    const auto out = AudioConverter().resampleBuffer(*interleavedBuffer(stereo, 16000, 2));
    // At the same rate the length is kept at 16000 samples.
    ASSERT_EQ(out.size(), 16000u);
    EXPECT_NEAR(fx::magnitudeAt(out, 16000, 300.0), 0.4, 1e-3);
}

TEST(AudioConverter, BuffersAlreadyInTheTargetFormatAreCopied) {
    const AudioConverter converter;
    auto empty = PCMBuffer::make(platform::audio::monoFloatFormat(16000), 64);
    // Capacity is 64 but the frame length starts at 0, so nothing is returned.
    EXPECT_TRUE(converter.resampleBuffer(*empty).empty());
    empty->floatChannel(0)[0] = 0.25f;
    empty->setFrameLength(2);
    // Only frameLength frames are copied, whatever the capacity.
    EXPECT_EQ(converter.resampleBuffer(*empty), (std::vector<float>{0.25f, 0.0f}));
}

TEST(AudioConverter, CaptureSampleBuffers) {
    const AudioConverter converter;
    // numSamples is set but formatDescription is left empty, which gives the
    // sampleBufferFormatMissing kind and its message.
    platform::audio::MediaSampleBuffer missing;
    missing.numSamples = 4;
    try {
        converter.resampleSampleBuffer(missing);
        FAIL() << "no error";
    } catch (const AudioConverterError& error) {
        EXPECT_EQ(error.kind(), AudioConverterError::Kind::sampleBufferFormatMissing);
        EXPECT_STREQ(error.what(), "Sample buffer is missing a valid audio format description.");
    }

    platform::audio::MediaSampleBuffer pcm;
    pcm.formatDescription = PCMFormat{CommonFormat::pcmFormatInt16, 16000, 1, true};
    pcm.numSamples = 3;
    // Int16 samples stored little-endian; 16384, -32768 and 0 become 0.5, -1.0 and 0.0, each
    // scaled by 1 / 32768.
    for (std::int16_t value : {std::int16_t{16384}, std::int16_t{-32768}, std::int16_t{0}}) {
        pcm.data.push_back(static_cast<std::uint8_t>(value & 0xFF));
        pcm.data.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    }
    EXPECT_EQ(converter.resampleSampleBuffer(pcm), (std::vector<float>{0.5f, -1.0f, 0.0f}));

    // Four frames claimed over six bytes, so the copy fails and the error message carries the
    // status.
    pcm.numSamples = 4;  // more frames than the data holds
    try {
        converter.resampleSampleBuffer(pcm);
        FAIL() << "no error";
    } catch (const AudioConverterError& error) {
        EXPECT_EQ(error.kind(), AudioConverterError::Kind::sampleBufferCopyFailed);
        EXPECT_EQ(std::string(error.what()), "Failed to copy samples from CMSampleBuffer (status: -12737)");
    }
}

TEST(AudioWAV, HeaderAndSamples) {
    const auto empty = AudioWAV::data({}, 16000, false);
    // Even with no samples the 44-byte header is written: the RIFF size at byte 4 is 36 (total
    // minus 8), and the data size at byte 40 is 0.
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(std::string(empty.begin(), empty.begin() + 4), "RIFF");
    EXPECT_EQ(empty[4], 36);
    EXPECT_EQ(empty[40], 0);

    auto sample = [](const std::vector<std::uint8_t>& wav, std::size_t i) {
        // Reads little-endian int16 sample i from just after the 44-byte header.
        return static_cast<std::int16_t>(wav[44 + 2 * i] | (wav[45 + 2 * i] << 8));
    };
    auto u32 = [](const std::vector<std::uint8_t>& wav, std::size_t at) {
        return static_cast<std::uint32_t>(wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 | wav[at + 3] << 24);
    };
    const auto wav = AudioWAV::data(std::vector<float>{0.5f, -1.0f, 2.0f, std::nanf("")}, 16000, false);
    // Four samples add 8 data bytes for 52 in all. The RIFF size is then 44 and the byte rate
    // 16000 * 2 = 32000 for mono 16-bit.
    ASSERT_EQ(wav.size(), 52u);
    EXPECT_EQ(u32(wav, 4), 44u);
    EXPECT_EQ(u32(wav, 24), 16000u);
    EXPECT_EQ(u32(wav, 28), 32000u);
    EXPECT_EQ(u32(wav, 40), 8u);
    // Samples scale by 32767 with truncation: 0.5 gives 16383. Out-of-range 2.0 clips to 32767,
    // and NaN also comes out as 32767.
    EXPECT_EQ(sample(wav, 0), 16383);
    EXPECT_EQ(sample(wav, 1), -32767);
    EXPECT_EQ(sample(wav, 2), 32767);
    EXPECT_EQ(sample(wav, 3), 32767);

    // With normalisation the peak magnitude 0.5 is stretched to full scale, so 0.25 and -0.5 map
    // like 0.5 and -1.0 unnormalised. An all-zero input stays 0.
    const auto normalized = AudioWAV::data(std::vector<float>{0.25f, -0.5f}, 24000, true);
    EXPECT_EQ(sample(normalized, 0), 16383);
    EXPECT_EQ(sample(normalized, 1), -32767);
    const auto silent = AudioWAV::data(std::vector<float>{0.0f, 0.0f}, 24000, true);
    EXPECT_EQ(sample(silent, 0), 0);
}

// What the encoder writes, the file reader reads back: same rate, same samples to 16-bit precision.
TEST(AudioWAV, RoundTripsThroughTheFileReader) {
    // The tolerance of 1/16384 is two 16-bit steps.
    testsupport::TemporaryFolder folder;
    const auto tone = fx::tone(24000, 2400, {440.0}, 0.9f);
    const auto wav = AudioWAV::data(tone, 24000, false);
    fx::writeFile(folder / "voice.wav", std::string(wav.begin(), wav.end()));
    // Converting at the file's own 24 kHz means the samples are read back with no rate change.
    const auto back = AudioConverter(24000.0).resampleAudioFile(folder / "voice.wav");
    ASSERT_EQ(back.size(), tone.size());
    for (std::size_t i = 0; i < tone.size(); ++i) EXPECT_NEAR(back[i], tone[i], 1.0 / 16384) << i;
}

TEST(AudioConverter, AudioFiles) {
    testsupport::TemporaryFolder folder;
    const AudioConverter converter;

    // Already at the target rate: reduced to mono and returned without a rate conversion (exact values).
    const std::vector<float> stereo{0.5f, 0.25f, -0.5f, 0.0f, 0.125f, 0.125f};
    // The stereo pairs average exactly: (0.5 + 0.25) / 2 = 0.375, (-0.5 + 0) / 2 = -0.25, and
    // (0.125 + 0.125) / 2 = 0.125.
    const auto atRate = converter.resampleAudioFilePath(fx::writeWav(folder / "stereo.wav", stereo, 16000, 2).string());
    EXPECT_EQ(atRate, (std::vector<float>{0.375f, -0.25f, 0.125f}));

    EXPECT_TRUE(converter.resampleAudioFile(fx::writeWav(folder / "empty.wav", {}, 44100, 2)).empty());

    // Longer than one block, at another rate: one pass through the resampler, no seams between blocks.
    const auto tone = fx::tone(44100, 44100 * 3, {523.25, 523.25}, 0.5f);
    const auto out = converter.resampleAudioFile(fx::writeWav(folder / "tone.wav", tone, 44100, 2, true));
    // Three seconds at 44.1 kHz give about 3 * 16000 = 48000 samples.
    EXPECT_NEAR(static_cast<double>(out.size()), 48000, 2);
    // 0.1 s (1600 samples) at each end is left out of the sine fit.
    EXPECT_LT(fx::deviationFromSine(out, 16000, 523.25, 0.5, 1600, 46400), 2e-3);

    // Missing and non-audio files fail with the platform's AudioFileError, not
    // AudioConverterError.
    EXPECT_THROW(converter.resampleAudioFile(folder / "missing.wav"), platform::audio::AudioFileError);
    fx::writeFile(folder / "text.wav", "this is not audio at all, only text");
    EXPECT_THROW(converter.resampleAudioFile(folder / "text.wav"), platform::audio::AudioFileError);
}

// Rates and lengths a damaged header can claim: a 100 KB file said to hold 1 Hz audio would be resampled into
// gigabytes. They are refused with the converter's own error before anything is allocated for them.
TEST(AudioConverter, RatesAndLengthsBeyondTheBoundsAreRefused) {
    testsupport::TemporaryFolder folder;
    const AudioConverter converter;
    using Kind = AudioConverterError::Kind;
    // Returns the kind of any AudioConverterError and nullopt when none is thrown. Other
    // exceptions propagate and fail the test.
    const auto kindOf = [](const std::function<void()>& convert) -> std::optional<Kind> {
        try {
            convert();
        } catch (const AudioConverterError& error) {
            return error.kind();
        }
        return std::nullopt;
    };
    const std::vector<float> mono(50000, 0.25f);
    const std::vector<float> threeChannels(3 * 16000, 0.25f);
    // These headers claim 1 Hz, so resampling 50000 samples to 16 kHz would mean 800 million
    // outputs.
    const auto monoFile = fx::writeWav(folder / "1hz.wav", mono, 1, 1, true);
    const auto threeChannelFile = fx::writeWav(folder / "1hz-3ch.wav", threeChannels, 1, 3, true);
    // Through the resampler (one channel) and through the linear fallback (three).
    EXPECT_EQ(kindOf([&] { converter.resampleAudioFile(monoFile); }), Kind::failedToCreateConverter);
    EXPECT_EQ(kindOf([&] { converter.resampleAudioFile(threeChannelFile); }), Kind::failedToCreateConverter);
    EXPECT_EQ(kindOf([&] { converter.resample(mono, 1); }), Kind::failedToCreateConverter);
    EXPECT_EQ(kindOf([&] { converter.resampleBuffer(*interleavedBuffer(threeChannels, 1, 3)); }), Kind::failedToCreateConverter);
    // More output than decoded audio may hold: two samples to 10^12 Hz.
    EXPECT_EQ(kindOf([&] { AudioConverter(1e12).resample(std::vector<float>{0.1f, 0.2f}, 1000); }), Kind::failedToCreateBuffer);
    // The same refusal holds when linearResample is called directly: 16000 frames at 1000 Hz to
    // 10^12 Hz.
    EXPECT_EQ(kindOf([&] { AudioConverter(1e12).linearResample(*interleavedBuffer(threeChannels, 1000, 3), platform::audio::monoFloatFormat(1e12)); }),
              Kind::failedToCreateBuffer);
    // The lowest rate itself converts.
    EXPECT_NEAR(static_cast<double>(converter.resample(std::vector<float>(1000, 0.25f), 1000).size()), 16000, 2);
}

// Damaged audio files give an error or some samples, never a crash, a hang or an exhausted memory.
TEST(AudioConverter, MutatedFilesFailCleanly) {
    testsupport::TemporaryFolder folder;
    const std::string original = fx::wavBytes(fx::tone(22050, 4000, {440.0, 660.0}), 22050, 2, true);
    std::mt19937 random(1234);
    const AudioConverter converter;
    // Each round is bracketed by begin and end under its own label, within a 20-second limit.
    testsupport::ReadingDeadline deadline("damaged audio files", std::chrono::seconds(20));
    for (int round = 0; round < 150; ++round) {
        std::string bytes = original;
        // Between 1 and 8 byte edits per round.
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            // Headers matter most: half of the edits land in the first 64 bytes.
            const std::size_t at = (random() % 2 ? random() % 64 : random() % bytes.size()) % bytes.size();
            bytes[at] = static_cast<char>(random() % 256);
        }
        // Every fifth round also truncates the file to a random length, possibly zero.
        if (round % 5 == 0) bytes.resize(random() % bytes.size());
        const auto path = folder / ("mutated" + std::to_string(round) + ".wav");
        fx::writeFile(path, bytes);
        deadline.begin("round " + std::to_string(round));
        try {
            (void)converter.resampleAudioFile(path);
        } catch (const std::bad_alloc&) {
            ADD_FAILURE() << "round " << round << " ran out of memory";
        } catch (const std::exception&) {
        }
        deadline.end();
    }
}

}  // namespace
