// Streaming a file as pause-cut chunks with a bounded number handed out at once.

#include "Dozoduz/Core/Audio/AudioProcessor.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"

#include "DozoduzTestSupport.hpp"
#include "support/AudioFixtures.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

namespace dozoduz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One second of tone and half a second of silence, `repeats` times, at the given rate and channel count.
fs::path phrases(const fs::path& path, int repeats, std::uint32_t rate, std::uint16_t channels) {
    std::vector<float> samples;
    for (int i = 0; i < repeats; ++i) {
        const auto tone = audiofixtures::tone(rate, rate, std::vector<double>(channels, 300.0 + 20 * i));
        samples.insert(samples.end(), tone.begin(), tone.end());
        samples.insert(samples.end(), std::size_t(rate / 2) * channels, 0.0f);
    }
    return audiofixtures::writeWav(path, samples, rate, channels);
}

std::size_t threadCount() {
    std::size_t count = 0;
    // Counts one entry per thread of this process under the Linux procfs task folder, so the count
    // includes threads that libraries start.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

bool loadingEventually(const std::function<bool()>& condition) {
    // Polls every 5 ms and gives up with false once 10 s have passed without the condition
    // holding.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class IncrementalLoading : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder_;
    std::shared_ptr<const VoiceActivityDetector> vad_ = std::make_shared<EnergyVAD>();
};

// Every case must throw WhisperError::loadAudioFailed with the exact message from the call itself.
// Zero, negative, infinite and NaN durations all share one message, and 15999 is one sample below
// the 16000 minimum. The last case gets every argument wrong, so its expected duration message
// shows that duration is checked before the slot count, the file's existence and the length.
TEST_F(IncrementalLoading, RefusesAtOnceWhatCouldNeverWork) {
    const std::string file = phrases(folder_ / "f.wav", 1, 16000, 1).string();
    struct Case {
        std::string path;
        double seconds;
        std::int64_t slots, longest;
        std::string message;
    };
    const std::string duration = "Incremental chunk duration must be greater than 0";
    const std::vector<Case> cases{
        {file, 0, 2, 480000, duration},
        {file, -1, 2, 480000, duration},
        {file, std::numeric_limits<double>::infinity(), 2, 480000, duration},
        {file, std::nan(""), 2, 480000, duration},
        {file, 1, 0, 480000, "Incremental chunk buffer size must be greater than 0"},
        {(folder_ / "none.wav").string(), 1, 2, 480000, "Audio file not found at path: " + (folder_ / "none.wav").string()},
        {file, 1, 2, 15999, "Incremental chunk length must be at least 16000 samples"},
        {(folder_ / "none.wav").string(), 0, 0, 0, duration},  // the first failing check is the one reported
    };
    for (const Case& c : cases) {
        try {
            AudioProcessor::loadFileIncrementally(c.path, ChannelMode::sumChannels(), c.seconds, c.slots, c.longest, vad_);
            // Reached only if the call returned instead of throwing; the message names the case
            // that got through.
            ADD_FAILURE() << c.message;
        } catch (const WhisperError& error) {
            EXPECT_EQ(error, WhisperError::loadAudioFailed(c.message));
        }
    }
}

TEST_F(IncrementalLoading, ChunksCarryTheirPlaceInTheWholeFile) {
    // Runs once at 16 kHz mono and once at 44.1 kHz stereo. Each chunk's offset is checked as an
    // index into `whole`, the file loaded in one piece.
    for (const auto& [rate, channels] : {std::pair<std::uint32_t, std::uint16_t>{16000, 1}, {44100, 2}}) {
        SCOPED_TRACE(rate);
        const std::string file = phrases(folder_ / ("speech" + std::to_string(rate) + ".wav"), 12, rate, channels).string();
        const std::vector<float> whole = AudioProcessor::loadAudioAsFloatArray(file);
        auto stream = AudioProcessor::loadFileIncrementally(file, ChannelMode::sumChannels(), 3.0, 2, 32000, vad_);
        // Each chunk must begin exactly where the previous one ended, so a gap or an overlap
        // between chunks fails here.
        std::int64_t expectedStart = 0;
        std::size_t chunks = 0;
        while (auto chunk = stream.next()) {
            const AudioChunk& audio = chunk->audioChunk;
            EXPECT_EQ(audio.seekOffsetIndex, expectedStart);
            EXPECT_LE(audio.audioSamples.size(), 32000u);
            ASSERT_LE(audio.seekOffsetIndex + std::int64_t(audio.audioSamples.size()), std::int64_t(whole.size()));
            // Compares only every 97th sample against the whole file, which keeps each chunk's
            // comparison short.
            for (std::size_t i = 0; i < audio.audioSamples.size(); i += 97)
                ASSERT_NEAR(audio.audioSamples[i], whole[std::size_t(audio.seekOffsetIndex) + i], 1e-5f) << audio.seekOffsetIndex + i;
            expectedStart = audio.seekOffsetIndex + std::int64_t(audio.audioSamples.size());
            ++chunks;
            // Frees the chunk's slot. With two slots and no signal, the producer would stop after
            // two chunks and this loop would wait forever.
            chunk->completionSignal();
        }
        // At 16 kHz the file is 12 × 1.5 s = 18 s, or 288000 samples. With chunks capped at 32000
        // samples, that needs at least 9 chunks, above the 8 asked for.
        EXPECT_GE(chunks, 8u);
        EXPECT_GT(expectedStart, std::int64_t(whole.size()) - 16000);  // at most the padding is left over
    }
}

TEST_F(IncrementalLoading, ShortAndEmptyFiles) {
    const std::string shortFile = phrases(folder_ / "short.wav", 2, 16000, 1).string();
    // Two phrases make 3 s, or 48000 samples, well under both the 120 s duration and the 480000
    // cap, so the whole file comes back as a single chunk at offset 0.
    auto stream = AudioProcessor::loadFileIncrementally(shortFile, ChannelMode::sumChannels(), 120.0, 2, 480000, vad_);
    const auto only = stream.next();
    ASSERT_TRUE(only);
    EXPECT_EQ(only->audioChunk.seekOffsetIndex, 0);
    EXPECT_EQ(only->audioChunk.audioSamples, AudioProcessor::loadAudioAsFloatArray(shortFile));
    EXPECT_FALSE(stream.next());

    // A WAV file with no samples yields no chunk at all.
    const std::string empty = audiofixtures::writeWav(folder_ / "empty.wav", {}, 44100, 2).string();
    auto nothing = AudioProcessor::loadFileIncrementally(empty, ChannelMode::sumChannels(), 120.0, 2, 480000, vad_);
    EXPECT_FALSE(nothing.next());
}

TEST_F(IncrementalLoading, TwoSlotsHoldTheProducerBackUntilTheConsumerSignals) {
    const std::string file = phrases(folder_ / "long.wav", 12, 16000, 1).string();
    auto stream = AudioProcessor::loadFileIncrementally(file, ChannelMode::sumChannels(), 3.0, 2, 32000, vad_);
    auto first = stream.next();
    auto second = stream.next();
    ASSERT_TRUE(first && second);
    std::promise<std::optional<IncrementalFileChunk>> thirdArrives;
    // next() blocks while both slots are taken, so it runs on its own thread, and the promise
    // carries its result back to the test.
    std::thread consumer([&] { thirdArrives.set_value(stream.next()); });
    auto third = thirdArrives.get_future();
    EXPECT_EQ(third.wait_for(300ms), std::future_status::timeout);  // both slots are taken
    first->completionSignal();
    ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
    const auto chunk = third.get();
    // The lambda captures by reference, so the thread must be joined before `stream` and the
    // promise go out of scope.
    consumer.join();
    ASSERT_TRUE(chunk);
    EXPECT_GT(chunk->audioChunk.seekOffsetIndex, second->audioChunk.seekOffsetIndex);

    std::promise<std::optional<IncrementalFileChunk>> fourthArrives;
    std::thread next([&] { fourthArrives.set_value(stream.next()); });
    auto fourth = fourthArrives.get_future();
    EXPECT_EQ(fourth.wait_for(300ms), std::future_status::timeout);  // one signal let exactly one more out
    second->completionSignal();
    second->completionSignal();  // a second call frees nothing more than the slot
    ASSERT_EQ(fourth.wait_for(10s), std::future_status::ready);
    next.join();
}

TEST_F(IncrementalLoading, CancellingWhileTheProducerWaitsEndsCleanly) {
    const std::string file = phrases(folder_ / "long.wav", 12, 16000, 1).string();
    // Taken before the stream exists, so a producer thread that outlives the stream shows up as a
    // count above this value.
    const std::size_t before = threadCount();
    {
        // With one slot, holding `first` without signalling leaves the producer blocked on its
        // next chunk.
        auto stream = AudioProcessor::loadFileIncrementally(file, ChannelMode::sumChannels(), 3.0, 1, 32000, vad_);
        const auto first = stream.next();
        ASSERT_TRUE(first);
        std::this_thread::sleep_for(100ms);  // the producer is now waiting for the only slot
        stream.cancel();
        EXPECT_FALSE(stream.next());  // ended without an error
    }
    EXPECT_TRUE(loadingEventually([&] { return threadCount() == before; })) << "the producer is still running";
}

TEST_F(IncrementalLoading, AFileThatIsNotAudioEndsTheStreamWithTheReadersError) {
    dozoduztest::CapturedLog log;
    const fs::path notes = folder_ / "notes.wav";
    // Text rather than audio, so the reader fails on the first chunk.
    std::ofstream(notes) << "plain words\n";
    auto stream = AudioProcessor::loadFileIncrementally(notes.string(), ChannelMode::sumChannels(), 1.0, 2, 480000, vad_);
    // The reader's own exception reaches the consumer from the first next(), and every later call
    // ends the stream.
    EXPECT_THROW(stream.next(), platform::audio::AudioFileError);
    EXPECT_FALSE(stream.next());
    const auto messages = log.messages();
    // rfind with position 0 tests for the prefix only, and exactly one such log line is allowed.
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.rfind("Error loading audio file incrementally: ", 0) == 0; }),
              1);
}

}  // namespace
}  // namespace dozoduz
