// Loading audio files as 16 kHz mono: ranges, channel folding, resampling, several files, damaged files.

#include "Dozoduz/Core/Audio/AudioProcessor.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Numerics/VectorStatistics.hpp"

#include "DozoduzTestSupport.hpp"
#include "support/AudioFixtures.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace dozoduz {
namespace {

namespace fs = std::filesystem;
using dozoduztest::soxSynth;
using platform::audio::PCMBuffer;
using platform::numerics::maxMagnitude;

// Tests how AudioProcessor turns audio files into 16 kHz mono: exact ranges from files already at
// that rate, folding stereo by channel mode, resampling in pieces, other formats and rates, ranges
// outside a file, files that are not audio or are damaged, headers claiming rates or lengths
// beyond the loader's bounds, and the buffer-level conversion helpers. The AudioLoading suite
// synthesizes its fixture files once into a shared temporary folder and removes the folder after
// the suite. floatWav holds the synthesizer arguments for 32-bit floating-point samples.
const std::vector<std::string> floatWav{"-b", "32", "-e", "floating-point"};

// Prepends the rate, truncated to an integer, and the channel count to the extra arguments.
// Passing an empty list, as the FLAC and Ogg fixtures do, leaves the sample encoding to the
// synthesizer.
std::vector<std::string> format(double rate, int channels, std::vector<std::string> extra = floatWav) {
    extra.insert(extra.begin(), {"-r", std::to_string(static_cast<int>(rate)), "-c", std::to_string(channels)});
    return extra;
}

// Copies frameLength samples of channel 0, so only a buffer's first channel is compared.
std::vector<float> samplesOf(const PCMBufferPtr& buffer) {
    return std::vector<float>(buffer->floatChannel(0), buffer->floatChannel(0) + buffer->frameLength());
}

// Files shared by the tests of this suite, made once.
class AudioLoading : public ::testing::Test {
protected:
    // Runs once before the suite. Every test reads these files through path(), so the folder must
    // exist until TearDownTestSuite.
    static void SetUpTestSuite() {
        folder_ = std::make_unique<testsupport::TemporaryFolder>();
        const fs::path& f = folder_->path();
        soxSynth(f / "mono16k.wav", format(16000, 1), {"2", "sine", "440", "vol", "0.5"});
        // Left at half scale, right at a quarter: unequal channels.
        soxSynth(f / "stereo44k.wav", format(44100, 2), {"3", "sine", "440", "sine", "440", "remix", "1v0.5", "2v0.25"});
        std::vector<float> opposite = audiofixtures::tone(44100, 44100, {440, 440});
        // Samples are interleaved left then right. Each odd index is set to minus the left sample
        // before it, so the two channels are exact opposites.
        for (std::size_t i = 1; i < opposite.size(); i += 2) opposite[i] = -opposite[i - 1];
        audiofixtures::writeWav(f / "opposite.wav", opposite, 44100, 2);
        soxSynth(f / "tone44k.wav", format(44100, 1), {"2", "sine", "1000", "vol", "0.5"});
        soxSynth(f / "tone8k.flac", format(8000, 1, {}), {"1.5", "sine", "440", "vol", "0.5"});
        soxSynth(f / "tone48k.ogg", format(48000, 2, {}), {"1", "sine", "440", "vol", "0.5"});
        // Trimming to zero length gives a stereo WAV with no frames.
        soxSynth(f / "empty.wav", format(44100, 2), {"1", "sine", "440", "trim", "0", "0"});
        // A text file with a .wav name, used for the not-audio cases.
        std::ofstream(f / "notes.wav") << "these are words, not sound\n";
    }
    static void TearDownTestSuite() { folder_.reset(); }
    static std::string path(const char* name) { return (folder_->path() / name).string(); }

    static std::unique_ptr<testsupport::TemporaryFolder> folder_;
    AudioProcessor processor_;
};
std::unique_ptr<testsupport::TemporaryFolder> AudioLoading::folder_;

TEST_F(AudioLoading, AFileAlreadyAt16kHzMonoLoadsTheExactRangeDirectly) {
    const auto whole = processor_.loadAudioFromPath(path("mono16k.wav"));
    // 2 s at 16 kHz is 32000 frames.
    ASSERT_EQ(whole->frameLength(), 32000u);
    // 0.5 s to 1.25 s is frames 8000 to 20000, which is 12000 frames. Asking for channel 3 of a
    // one-channel file still gives its only channel, and the samples must equal the whole load's
    // exactly because nothing is resampled.
    const auto range = processor_.loadAudioFromPath(path("mono16k.wav"), ChannelMode::specificChannel(3), 0.5, 1.25);
    ASSERT_EQ(range->frameLength(), 12000u);
    EXPECT_EQ(samplesOf(range), std::vector<float>(whole->floatChannel(0) + 8000, whole->floatChannel(0) + 20000));
    // An end beyond the file is cut to the file's 32000 frames, and a start at the very end yields
    // an empty buffer.
    EXPECT_EQ(processor_.loadAudioFromPath(path("mono16k.wav"), ChannelMode::sumChannels(), 0, 100)->frameLength(), 32000u);
    EXPECT_EQ(processor_.loadAudioFromPath(path("mono16k.wav"), ChannelMode::sumChannels(), 2.0)->frameLength(), 0u);
}

TEST_F(AudioLoading, StereoFoldsToOneChannelByTheChannelMode) {
    dozoduztest::CapturedLog log;
    struct Case {
        ChannelMode mode;
        float peak;
    };
    // The left channel peaks at 0.5 and the right at 0.25, and 3 s at 44.1 kHz becomes 48000
    // frames at 16 kHz in every case. An index list naming only a missing channel, and a specific
    // channel out of range, come out at the left channel's 0.5.
    const std::vector<Case> cases{
        {ChannelMode::sumChannels(), 0.5f},  // the sum rescaled to the louder channel's peak
        {ChannelMode::sumChannels(std::vector<std::int64_t>{1}), 0.25f},
        {ChannelMode::sumChannels(std::vector<std::int64_t>{0, 0}), 0.5f},
        {ChannelMode::sumChannels(std::vector<std::int64_t>{5}), 0.5f},
        {ChannelMode::specificChannel(1), 0.25f},
        {ChannelMode::specificChannel(7), 0.5f},
        {ChannelMode::specificChannel(-1), 0.5f},
    };
    for (const Case& c : cases) {
        const std::vector<float> samples = AudioProcessor::loadAudioAsFloatArray(path("stereo44k.wav"), c.mode);
        ASSERT_EQ(samples.size(), 48000u);
        EXPECT_NEAR(maxMagnitude(samples), c.peak, 0.01f);
        EXPECT_NEAR(audiofixtures::magnitudeAt(samples, 16000, 440), c.peak, 0.01);
    }
    // Only one of the seven cases writes this message.
    EXPECT_EQ(log.count("No valid channel indices provided, defaulting to first channel"), 1u);
    EXPECT_LT(maxMagnitude(AudioProcessor::loadAudioAsFloatArray(path("opposite.wav"))), 1e-6f);  // opposite signs cancel
}

TEST_F(AudioLoading, OneStreamingResamplerKeepsFrequencyAndLengthWhateverThePieceSize) {
    std::vector<float> first;
    // The 2 s file holds 88200 frames, so the last two piece sizes read it in one piece. Every
    // size must give the same 32000 samples to within 1e-6.
    for (std::uint32_t pieces : {997u, 4410u, 100000u, 1323000u}) {
        const std::vector<float> samples = samplesOf(processor_.loadAudioFromPath(path("tone44k.wav"), ChannelMode::sumChannels(), 0.0,
                                                                                  std::nullopt, pieces));
        ASSERT_EQ(samples.size(), 32000u) << pieces;
        EXPECT_NEAR(audiofixtures::magnitudeAt(samples, 16000, 1000), 0.5, 0.01);
        // Almost nothing may appear at 3000 Hz, where no part of a 1000 Hz tone belongs.
        EXPECT_LT(audiofixtures::magnitudeAt(samples, 16000, 3000), 0.001);
        // The tail (the resampler's last samples) is there: the tone runs to the end.
        EXPECT_GT(maxMagnitude(std::span<const float>(samples).last(64)), 0.4f);
        if (first.empty()) {
            first = samples;
        } else {
            for (std::size_t i = 0; i < first.size(); ++i) ASSERT_NEAR(samples[i], first[i], 1e-6f) << "piece size " << pieces << " at " << i;
        }
    }
}

TEST_F(AudioLoading, FormatsAndRatesTheReaderKnows) {
    struct Case {
        const char* name;
        std::size_t frames;
    };
    // 1.5 s at 8 kHz, 1 s at 48 kHz and 3 s at 44.1 kHz become 24000, 16000 and 48000 frames at 16
    // kHz, and the empty file gives none.
    for (const Case& c : {Case{"tone8k.flac", 24000}, Case{"tone48k.ogg", 16000}, Case{"stereo44k.wav", 48000}, Case{"empty.wav", 0}}) {
        SCOPED_TRACE(c.name);
        const std::vector<float> samples = AudioProcessor::loadAudioAsFloatArray(path(c.name));
        EXPECT_EQ(samples.size(), c.frames);
        if (c.frames > 0) {
            // The stereo fixture is summed and rescaled to its louder channel's 0.5 peak, so every
            // case expects 0.5.
            EXPECT_NEAR(audiofixtures::magnitudeAt(samples, 16000, 440), 0.5, 0.02);
        }
    }
    // The asynchronous load gives the same length as the synchronous one.
    EXPECT_EQ(processor_.loadAudioAsync(path("tone8k.flac"))->frameLength(), 24000u);
}

TEST_F(AudioLoading, RangesOutsideTheFileAndFilesThatAreNotAudio) {
    // The array loader answers a start at the end, and a reversed range, with an empty result,
    // while loadAudioFromFile below throws for the reversed range.
    EXPECT_TRUE(AudioProcessor::loadAudioAsFloatArray(path("tone44k.wav"), ChannelMode::sumChannels(), 2.0).empty());
    EXPECT_TRUE(AudioProcessor::loadAudioAsFloatArray(path("tone44k.wav"), ChannelMode::sumChannels(), 1.5, 1.0).empty());
    // From 1.5 s to the file's 2 s end is 0.5 s, or 8000 frames; the 9 s end is cut to the file.
    EXPECT_EQ(AudioProcessor::loadAudioAsFloatArray(path("tone44k.wav"), ChannelMode::sumChannels(), 1.5, 9.0).size(), 8000u);

    platform::audio::AudioFile file(path("tone44k.wav"));
    struct Range {
        std::optional<double> start, end;
    };
    // A start past the 2 s file, a reversed range, a negative start and a NaN start must each
    // throw loadAudioFailed. The 1e300 end may load or fail, but any failure must be of that kind.
    for (const Range& r : {Range{3.0, std::nullopt}, Range{1.5, 1.0}, Range{-1.0, 1.0}, Range{std::nan(""), 1.0}, Range{0.0, 1e300}}) {
        try {
            AudioProcessor::loadAudioFromFile(file, ChannelMode::sumChannels(), r.start, r.end);
            if (r.end != 1e300) ADD_FAILURE() << "loaded " << r.start.value_or(0) << " to " << r.end.value_or(-1);
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Kind::loadAudioFailed);
        }
    }
    const std::string missing = path("missing.wav");
    try {
        processor_.loadAudioFromPath(missing);
        ADD_FAILURE();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.message(), "Resource path does not exist " + missing);
    }
    // Contents that are not audio fail in the file reader with its own error type, not
    // WhisperError.
    EXPECT_THROW(processor_.loadAudioFromPath(path("notes.wav")), platform::audio::AudioFileError);

    // Each path gets its own outcome, in the order given. A failure stays in its slot and is
    // thrown only by that slot's get(), with the same type that a single load throws.
    const auto outcomes = processor_.loadAudioAt({path("tone8k.flac"), missing, path("notes.wav"), path("mono16k.wav")});
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcomes[0].get().size(), 24000u);
    EXPECT_THROW(outcomes[1].get(), WhisperError);
    EXPECT_THROW(outcomes[2].get(), platform::audio::AudioFileError);
    EXPECT_EQ(outcomes[3].get().size(), 32000u);
}

TEST_F(AudioLoading, DamagedFilesGiveAnErrorOrAudioButNeverCrashOrHang) {
    for (const char* name : {"stereo44k.wav", "tone8k.flac", "tone48k.ogg"}) {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        // Keep the inputs small: the first part of the file is where the headers are.
        const std::string head = bytes.str().substr(0, 6000);
        // Each variant is written to its own file and loaded in a task that must end within 10 s.
        // Any exception is accepted except running out of memory.
        const auto damaged = testsupport::mutationsOf(head, 17, 40);
        for (std::size_t i = 0; i < damaged.size(); ++i) {
            const fs::path file = folder_->path() / ("damaged-" + std::to_string(i) + "-" + name);
            audiofixtures::writeFile(file, damaged[i]);
            EXPECT_TRUE(testsupport::finishesWithin(std::chrono::seconds(10), [&] {
                try {
                    AudioProcessor::loadAudioAsFloatArray(file.string());
                } catch (const std::bad_alloc&) {
                    ADD_FAILURE() << file << " ran out of memory";
                } catch (const std::exception&) {
                }
            })) << file;
        }
    }
}

// Rates and lengths a damaged header can claim (1 Hz would resample a 100 KB file into gigabytes; a range longer
// than decoded audio may hold) are refused with the loader's own error before anything is allocated for them.
TEST_F(AudioLoading, RatesAndLengthsBeyondTheBoundsAreRefused) {
    // Runs a load and returns the loader's message after checking its kind. A load that does not
    // throw yields a text that matches no expectation, and errors of other types are not caught
    // here.
    const auto loadFailure = [](const std::function<void()>& load) {
        try {
            load();
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Kind::loadAudioFailed);
            return error.message();
        }
        return std::string("no loader error");
    };
    // 50000 samples at a claimed rate of 1 Hz would resample to 50000 x 16000 = 800 million frames
    // at 16 kHz.
    const std::string oneHertz =
        audiofixtures::writeWav(folder_->path() / "1hz.wav", std::vector<float>(50000, 0.25f), 1, 1, true).string();
    const std::string tooLow = "The audio file's sample rate of 1.0 Hz is below the lowest rate converted (1000.0 Hz)";
    EXPECT_EQ(loadFailure([&] { AudioProcessor::loadAudioAsFloatArray(oneHertz); }), tooLow);
    EXPECT_EQ(loadFailure([&] { processor_.loadAudioFromPath(oneHertz); }), tooLow);
    // The batched loader gives the same message through the outcome's get().
    EXPECT_EQ(loadFailure([&] { processor_.loadAudioAt({oneHertz}).at(0).get(); }), tooLow);
    platform::audio::AudioFile file(oneHertz);
    // The lower-level resampler answers this file with a null buffer instead of an error.
    EXPECT_EQ(AudioProcessor::resampleAudioFromFile(file, 16000, 1, ChannelMode::sumChannels(), std::nullopt, 4096), nullptr);

    // A 16 kHz header claiming 2^30 + 16 frames, in a sparse file that takes no room on disk.
    const std::uint32_t dataSize = ((1u << 30) + 16) * 2;
    std::string header = audiofixtures::wavBytes({}, 16000, 1, true), sizes;
    audiofixtures::put32(sizes, dataSize + 36);
    audiofixtures::put32(sizes, dataSize);
    // In the standard 44-byte header, offsets 4 and 40 hold the RIFF chunk size (data size plus
    // 36) and the data chunk size.
    header.replace(4, 4, sizes.substr(0, 4));
    header.replace(40, 4, sizes.substr(4, 4));
    const fs::path longFile = folder_->path() / "long.wav";
    audiofixtures::writeFile(longFile, header);
    // Extends the file to its claimed size without writing any data.
    fs::resize_file(longFile, header.size() + dataSize);
    // The limit is 2^30 = 1073741824 frames, and the header claims 16 more.
    EXPECT_EQ(loadFailure([&] { processor_.loadAudioFromPath(longFile.string()); }),
              "The audio holds more than 1073741824 frames at 16 kHz");
    fs::remove(longFile);
}

TEST(AudioConversion, CapacityRoundingFoldingAndHandingOver) {
    dozoduztest::CapturedLog log;
    // Converts mono 48 kHz to mono 16 kHz, a third of the frames.
    auto converter = platform::audio::AudioConverter::make({48000, 1}, {16000, 1});
    const auto mono48k = [](std::uint32_t frames) {
        auto buffer = PCMBuffer::make(platform::audio::monoFloatFormat(48000), frames);
        buffer->setFrameLength(frames);
        return buffer;
    };
    const auto converted = AudioProcessor::resampleBuffer(*mono48k(1000), *converter);
    // 1000 frames become 1000 / 3 = 333.33 at 16 kHz, rounded to 333 with one log message.
    EXPECT_GE(converted->frameCapacity(), 333u);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Rounding buffer frame capacity from 333.3333333333333 to 333.0 to better fit new sample rate"});
    log.clear();
    // 3 frames give exactly 1 and 0 give 0, so neither is rounded and nothing is logged.
    EXPECT_EQ(AudioProcessor::resampleBuffer(*mono48k(3), *converter)->frameCapacity(), 1u);
    EXPECT_EQ(AudioProcessor::resampleBuffer(*mono48k(0), *converter)->frameCapacity(), 0u);
    EXPECT_TRUE(log.messages().empty());
    const auto stereo = PCMBuffer::make({platform::audio::CommonFormat::pcmFormatFloat32, 48000, 2, false}, 10);
    EXPECT_THROW(AudioProcessor::resampleBuffer(*stereo, *converter), WhisperError);  // not the converter's format

    // A whole buffer as one stream: its length scaled by the rate change.
    auto tone = PCMBuffer::make(platform::audio::monoFloatFormat(48000), 48000);
    const auto sine = audiofixtures::tone(48000, 48000, {440});
    std::copy(sine.begin(), sine.end(), tone->floatChannel(0));
    tone->setFrameLength(48000);
    // Resampling 1 s of 48 kHz audio as one stream gives 16000 frames, give or take one, with the
    // 440 Hz tone at amplitude 0.5.
    const auto resampled = AudioProcessor::resampleAudioFromBuffer(*tone, 16000, 1);
    EXPECT_NEAR(double(resampled->frameLength()), 16000.0, 1.0);
    EXPECT_NEAR(audiofixtures::magnitudeAt(samplesOf(resampled), 16000, 440), 0.5, 0.01);

    EXPECT_EQ(AudioProcessor::convertToMono(tone, ChannelMode::sumChannels()), tone);  // one channel: the same buffer
    // Handing over copies the samples out and leaves the buffer silent, as the last check shows.
    const std::vector<float> handed = AudioProcessor::convertBufferToArray(*tone, 1024);
    EXPECT_EQ(handed, sine);
    EXPECT_EQ(maxMagnitude(std::span<const float>(tone->floatChannel(0), 48000)), 0.0f);  // the buffer holds silence now
}

}  // namespace
}  // namespace dozoduz
