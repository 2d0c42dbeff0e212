#include "Dorive/Shared/AudioConverter.hpp"
#include "Dorive/Shared/AudioSampleSource.hpp"
#include "Dorive/Shared/AudioSourceFactory.hpp"

#include "support/AudioFixtures.hpp"
#include "support/Mutations.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/StandardErrorCapture.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <regex>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using dorive::AudioSourceError;
using dorive::AudioSourceFactory;
namespace fx = audiofixtures;
namespace fs = std::filesystem;

// The factory writes into the temporary folder; each test gets its own, so it can see what is left there.
class SampleSources : public ::testing::Test {
protected:
    testsupport::TemporaryFolder inputs;
    testsupport::TemporaryFolder temporary;
    testsupport::ScopedEnvironment tmpdir{"TMPDIR", temporary.path().string()};

    std::size_t leftovers() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(temporary.path()), fs::directory_iterator()));
    }
};

// The shared copy contract, on both kinds of source.
TEST_F(SampleSources, CopiesClampToTheSource) {
    const std::vector<float> samples{1, 2, 3};
    const auto disk = AudioSourceFactory().makeDiskBackedSource(fx::writeWav(inputs / "three.wav", samples, 16000, 1), 16000);
    const dorive::ArrayAudioSampleSource memory(samples);
    for (const dorive::AudioSampleSource* source :
         std::vector<const dorive::AudioSampleSource*>{&memory, &disk.source}) {
        ASSERT_EQ(source->sampleCount(), 3);
        struct Case {
            std::int64_t offset;
            std::int64_t count;
            std::vector<float> expected;
        };
        for (const Case& c : {Case{-10, 5, {1, 2, 3, -1, -1}}, Case{1, 5, {2, 3, -1, -1, -1}}, Case{3, 2, {-1, -1, -1, -1, -1}},
                              Case{0, 0, {-1, -1, -1, -1, -1}}, Case{0, -4, {-1, -1, -1, -1, -1}}, Case{2, 1, {3, -1, -1, -1, -1}}}) {
            std::vector<float> destination(5, -1);
            source->copySamples(destination.data(), c.offset, c.count);
            EXPECT_EQ(destination, c.expected) << "offset " << c.offset << " count " << c.count;
        }
    }
    disk.source.cleanup();
    EXPECT_EQ(leftovers(), 0u);
}

// Converted block by block through one resampler, the file holds the same signal as a one-pass conversion:
// no clicks or drift where blocks meet, and the tail is flushed.
TEST_F(SampleSources, StreamedConversionMatchesOnePassConversion) {
    const auto tone = fx::tone(44100, 44100 * 2 + 777, {440.0, 440.0}, 0.5f);
    const auto input = fx::writeWav(inputs / "tone.wav", tone, 44100, 2);
    const auto made = AudioSourceFactory().makeDiskBackedSource(input, 16000);

    EXPECT_TRUE(std::regex_match(made.source.fileURL().filename().string(),
                                 std::regex("dorive-streaming-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.raw")));
    EXPECT_EQ(made.source.fileURL().parent_path(), temporary.path());
    EXPECT_GE(made.loadDuration, 0.0);

    const auto onePass = dorive::AudioConverter().resampleAudioFile(input);
    std::vector<float> streamed(static_cast<std::size_t>(made.source.sampleCount()));
    made.source.copySamples(streamed.data(), 0, made.source.sampleCount());
    EXPECT_NEAR(static_cast<double>(streamed.size()), static_cast<double>(onePass.size()), 2.0);
    EXPECT_NEAR(static_cast<double>(streamed.size()), (44100.0 * 2 + 777) * 16000 / 44100, 2.0);
    EXPECT_LT(fx::deviationFromSine(streamed, 16000, 440.0, 0.5, 800, streamed.size() - 800), 2e-3);

    // A copy shares the file; cleanup by one holder removes it, a second cleanup is harmless.
    const dorive::DiskBackedAudioSampleSource copy = made.source;
    copy.cleanup();
    EXPECT_FALSE(fs::exists(made.source.fileURL()));
    made.source.cleanup();
}

TEST_F(SampleSources, AnEmptyFileGivesAnEmptySource) {
    const auto made = AudioSourceFactory().makeDiskBackedSource(fx::writeWav(inputs / "empty.wav", {}, 48000, 2), 16000);
    EXPECT_EQ(made.source.sampleCount(), 0);
    EXPECT_EQ(fs::file_size(made.source.fileURL()), 0u);
    made.source.cleanup();
}

TEST_F(SampleSources, FailuresAreProcessingErrorsAndLeaveNoTemporaryFile) {
    testsupport::StandardErrorCapture quiet;
    const AudioSourceFactory factory;
    try {
        factory.makeDiskBackedSource(inputs / "missing.wav", 16000);
        FAIL() << "no error";
    } catch (const AudioSourceError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Processing failed: Streaming audio source creation failed: ", 0), 0u)
            << error.what();
    }
    // A failure after the temporary file was made (no converter for this rate) removes the file again. A damaged
    // header's 1 Hz has none either: it would be resampled into gigabytes on disk.
    const struct {
        std::filesystem::path input;
        int targetRate;
        std::string message;
    } unconvertible[] = {
        {fx::writeWav(inputs / "tone.wav", fx::tone(16000, 1000, {440.0}), 16000, 1), 0, "<1 ch, 16000 Hz"},
        {fx::writeWav(inputs / "1hz.wav", std::vector<float>(50000, 0.25f), 1, 1, true), 16000, "<1 ch, 1 Hz"},
    };
    for (const auto& c : unconvertible) {
        try {
            factory.makeDiskBackedSource(c.input, c.targetRate);
            ADD_FAILURE() << "no error for " << c.input;
        } catch (const AudioSourceError& error) {
            EXPECT_EQ(std::string(error.what()).rfind("Processing failed: Unsupported audio format " + c.message, 0), 0u)
                << error.what();
        }
    }
    EXPECT_EQ(leftovers(), 0u);
}

// A conversion that fails part-way (here the disk refuses to grow the file past 64 KiB) removes its
// partly written temporary file: recordings are large.
TEST_F(SampleSources, AConversionThatFailsPartWayRemovesItsTemporaryFile) {
    const auto input = fx::writeWav(inputs / "long.wav", fx::tone(16000, 16000 * 10, {440.0}), 16000, 1);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with an error instead
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::dup2(::open("/dev/null", O_WRONLY), STDERR_FILENO);
        try {
            AudioSourceFactory().makeDiskBackedSource(input, 16000);
            ::_exit(2);
        } catch (const AudioSourceError& error) {
            const bool named = std::string(error.what()).find("Streaming audio source creation failed: ") != std::string::npos;
            ::_exit(named ? 0 : 3);
        } catch (...) {
            ::_exit(4);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no error, 3: another message, 4: another error";
    EXPECT_EQ(leftovers(), 0u);
}

// Damaged input files: an error or a source, never a crash, a hang or a file left behind.
TEST_F(SampleSources, MutatedFilesFailCleanly) {
    testsupport::StandardErrorCapture quiet;
    const std::string original = fx::wavBytes(fx::tone(48000, 20000, {440.0, 0.0}), 48000, 2);
    std::mt19937 random(99);
    const AudioSourceFactory factory;
    testsupport::ReadingDeadline deadline("damaged audio files", std::chrono::seconds(20));
    for (int round = 0; round < 100; ++round) {
        std::string bytes = original;
        for (int e = 0; e < 1 + static_cast<int>(random() % 6); ++e) {
            const std::size_t at = (random() % 2 ? random() % 64 : random() % bytes.size()) % bytes.size();
            bytes[at] = static_cast<char>(random() % 256);
        }
        if (round % 4 == 0) bytes.resize(random() % bytes.size());
        const auto path = inputs / ("mutated" + std::to_string(round) + ".wav");
        fx::writeFile(path, bytes);
        deadline.begin("round " + std::to_string(round));
        try {
            factory.makeDiskBackedSource(path, 16000).source.cleanup();
        } catch (const AudioSourceError&) {
        }
        deadline.end();
        ASSERT_EQ(leftovers(), 0u) << "round " << round;
    }
}

}  // namespace
