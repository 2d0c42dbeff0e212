/*
 * Exercises a chunking buffer that collects 16 kHz samples from writes and hands them out as
 * fixed-length, overlapping chunks with a start time, either on request or through a bound
 * callback. Most tests build the stream through stream(), whose 2 s chunks advance by 0.5 s. They
 * then write ramps whose values reveal each sample's position, so a chunk's first and last values
 * show which stretch of audio it covers. The startup strategy decides what comes out before a full
 * chunk exists, the chunking strategy decides whether every skip is emitted or only the newest
 * chunk, and timestamps on writes place audio in stream time.
 */
#include "Dorive/Shared/AudioStream.hpp"

#include "support/AudioFixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <numeric>

namespace {

using dorive::AudioStream;
using dorive::AudioStreamError;
using Chunking = dorive::AudioStreamChunkingStrategy;
using Startup = dorive::AudioStreamStartupStrategy;
namespace fx = audiofixtures;

// Values run first, first+1, and so on, so a value minus first is its index in the write; with
// first = 1 the value equals its 1-based position in the stream.
std::vector<float> rampSamples(std::size_t count, float first = 1) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), first);
    return values;
}

// At 16000 Hz a 2 s chunk is 32000 samples and a 0.5 s skip is 8000, so consecutive chunks share
// 24000 samples (1.5 s); start is the stream time of the first written sample.
AudioStream stream(Chunking chunking, Startup startup, double start = 0) {
    return AudioStream(2.0, 0.5, start, chunking, startup, 16000);
}

TEST(AudioStream, SizesAndValidation) {
    const auto s = stream(Chunking::useFixedSkip, Startup::waitForFullChunk);
    EXPECT_EQ(s.chunkSize(), 32000);
    EXPECT_EQ(s.skipSize(), 8000);
    EXPECT_EQ(s.overlapSize(), 24000);
    EXPECT_DOUBLE_EQ(s.chunkOverlap(), 1.5);
    // Half a sample (1/32000 s at 16 kHz) still gives a one-sample chunk, and an absent skip is
    // accepted.
    EXPECT_EQ(AudioStream(1.0 / 32000, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000).chunkSize(), 1);

    struct Case {
        double duration;
        std::optional<double> skip;
        std::optional<double> capacity;
        AudioStreamError::Kind kind;
    };
    // Duration 0 with skip 0 reports the duration, so the duration is checked first; a skip of 0
    // or longer than the 2 s chunk is refused, as is a 1 s capacity that cannot hold a 2 s chunk,
    // and NaN is refused as a duration.
    for (const Case& c : {Case{2, 0.0, std::nullopt, AudioStreamError::Kind::invalidChunkSkip},
                          Case{2, 2.5, std::nullopt, AudioStreamError::Kind::invalidChunkSkip},
                          Case{0, 0.0, std::nullopt, AudioStreamError::Kind::invalidChunkDuration},
                          Case{2, 0.5, 1.0, AudioStreamError::Kind::bufferTooSmall},
                          Case{std::nan(""), 0.5, std::nullopt, AudioStreamError::Kind::invalidChunkDuration}}) {
        try {
            AudioStream(c.duration, c.skip, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, c.capacity);
            ADD_FAILURE() << "no error for duration " << c.duration;
        } catch (const AudioStreamError& error) {
            EXPECT_EQ(error.kind(), c.kind);
        }
    }
}

TEST(AudioStream, StartupStrategies) {
    // With startSilent the history starts as zeros, so 8000 written samples (one skip) already
    // complete a chunk of 24000 zeros plus the ramp; its start is 10.0 - 24000 / 16000 = 8.5 s.
    auto silent = stream(Chunking::useFixedSkip, Startup::startSilent, 10.0);
    silent.write(rampSamples(8000));
    auto first = silent.readChunkIfAvailable();
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ(first->chunkStartTime, 8.5);
    ASSERT_EQ(first->chunk.size(), 32000u);
    EXPECT_EQ(first->chunk[23999], 0.0f);
    EXPECT_EQ(first->chunk[24000], 1.0f);
    EXPECT_EQ(first->chunk[31999], 8000.0f);

    auto ramping = stream(Chunking::useFixedSkip, Startup::rampUpChunkSize, 3.0);
    std::vector<std::pair<std::size_t, double>> seen;
    // Under rampUpChunkSize each 8000-sample write yields a chunk one skip longer, all starting at
    // 3.0 s, until the chunk reaches 32000; after that it slides by 0.5 s per write, so 48000
    // samples give six chunks.
    for (int piece = 0; piece < 6; ++piece) {
        ramping.write(rampSamples(8000, static_cast<float>(1 + 8000 * piece)));
        while (auto chunk = ramping.readChunkIfAvailable()) {
            // The first value is 1 plus the chunk's offset in samples, for example start 3.5 gives
            // 1 + 0.5 * 16000 = 8001.
            EXPECT_EQ(chunk->chunk.front(), static_cast<float>(1 + (chunk->chunkStartTime - 3.0) * 16000));
            seen.emplace_back(chunk->chunk.size(), chunk->chunkStartTime);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, double>>{
                        {8000, 3.0}, {16000, 3.0}, {24000, 3.0}, {32000, 3.0}, {32000, 3.5}, {32000, 4.0}}));

    auto waiting = stream(Chunking::useFixedSkip, Startup::waitForFullChunk);
    // waitForFullChunk emits nothing until exactly 32000 samples are stored.
    waiting.write(rampSamples(31999));
    EXPECT_FALSE(waiting.hasNewChunk());
    waiting.write(rampSamples(1));
    EXPECT_TRUE(waiting.hasNewChunk());
}

TEST(AudioStream, MostRecentKeepsOnlyTheNewestAudio) {
    auto s = stream(Chunking::useMostRecent, Startup::waitForFullChunk);
    // Three chunks' worth arrives at once; useMostRecent returns only the last 32000 samples
    // (64001..96000, starting at 64000 / 16000 = 4.0 s) and drops the older chunks instead of
    // queueing them.
    s.write(rampSamples(3 * 32000));
    auto chunk = s.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk.front(), 64001.0f);
    EXPECT_EQ(chunk->chunk.back(), 96000.0f);
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 4.0);
    EXPECT_FALSE(s.readChunkIfAvailable());
    // The overlap stays for the next chunk.
    s.write(rampSamples(8000, 96001));
    // One more skip of audio completes the next chunk from 24000 kept samples plus 8000 new ones:
    // it begins at value 72001 and at 4.5 s.
    chunk = s.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk.front(), 72001.0f);
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 4.5);
}

TEST(AudioStream, FixedSkipOverflowKeepsTheNewestCapacity) {
    auto s = stream(Chunking::useFixedSkip, Startup::waitForFullChunk);
    // The oldest 10000 of the 50000 samples are dropped, so the first chunk starts at sample
    // 10000, 10000 / 16000 = 0.625 s.
    s.write(rampSamples(50000));  // capacity 40,000
    auto chunk = s.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk.front(), 10001.0f);
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 10000.0 / 16000);
}

// Stream times: gaps become silence, overlaps overwrite what was stored.
TEST(AudioStream, TimestampedWrites) {
    auto gap = stream(Chunking::useFixedSkip, Startup::waitForFullChunk);
    // The timestamp given with a write marks where that buffer ends in stream time: 100 samples
    // ending at 1250 / 16000 s occupy samples 1150..1249, leaving 1000..1149 as zeros, and the
    // untimed write after it follows on at sample 1250.
    gap.write(rampSamples(1000));
    gap.write(rampSamples(100, 5001), 1250.0 / 16000);  // ends 150 samples past the stored audio
    gap.write(rampSamples(30850 - 200, 9001));
    gap.write(rampSamples(200, 70001));
    auto chunk = gap.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk[999], 1000.0f);
    EXPECT_EQ(chunk->chunk[1000], 0.0f);
    EXPECT_EQ(chunk->chunk[1149], 0.0f);
    EXPECT_EQ(chunk->chunk[1150], 5001.0f);
    EXPECT_EQ(chunk->chunk[1250], 9001.0f);

    auto overlap = stream(Chunking::useFixedSkip, Startup::waitForFullChunk);
    overlap.write(rampSamples(1000));
    overlap.write(rampSamples(100, 5001), 1040.0 / 16000);  // only 40 past: the newest 60 stored samples are replaced
    overlap.write(rampSamples(32000 - 1040, 9001));
    // The 100 samples ending at sample 1040 begin at 940, so stored values 941..1000 are
    // overwritten, and the total comes to exactly 1040 + 30960 = 32000 samples, one chunk.
    chunk = overlap.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk[939], 940.0f);
    EXPECT_EQ(chunk->chunk[940], 5001.0f);
    EXPECT_EQ(chunk->chunk[1039], 5100.0f);
    EXPECT_EQ(chunk->chunk[1040], 9001.0f);
}

TEST(AudioStream, CallbacksAreDrivenByWrites) {
    auto s = stream(Chunking::useFixedSkip, Startup::rampUpChunkSize);
    int calls = 0;
    s.write(std::vector<float>{});
    s.bind([&](std::vector<float> chunk, double) {
        ++calls;
        if (chunk.size() == 16000) s.unbind();  // a callback may unbind
    });
    s.write(std::vector<float>{});
    // Empty writes, before binding and after it, produce no chunk and no call.
    EXPECT_EQ(calls, 0);
    // rampUpChunkSize emits chunks at 8000 and 16000 samples; the callback unbinds at the 16000
    // one, so the 24000-sample chunk is not delivered and stays queued for reading.
    s.write(rampSamples(24000));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(s.hasNewChunk());

    // A throwing callback's exception leaves through write, and the queued chunk it was handed is
    // consumed.
    s.bind([](std::vector<float>, double) { throw std::runtime_error("consumer failed"); });
    EXPECT_THROW(s.write(rampSamples(1)), std::runtime_error);
    EXPECT_EQ(s.withChunkIfAvailable([](std::vector<float> chunk, double) { return chunk.size(); }), std::nullopt)
        << "the chunk handed to a failing callback is gone";

    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::size_t> sizes;
    // With a priority the callback runs on another task, so the test waits on a condition
    // variable; 24001 stored samples plus 16000 more pass 32000 and 40000, giving two full
    // 32000-sample chunks.
    s.bind(platform::TaskPriority::medium, [&](std::vector<float> chunk, double) {
        std::lock_guard lock(mutex);
        sizes.push_back(chunk.size());
        done.notify_all();
    });
    s.write(rampSamples(16000));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return sizes.size() == 2; }));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{32000, 32000}));
}

// Buffers of another rate pass through one streaming resampler: a tone written in small pieces comes out
// as one continuous tone, without clicks or drift at the joins.
TEST(AudioStream, PiecesOfAnotherRateJoinWithoutClicks) {
    // A 4 s capacity holds all 3 s of the tone, so nothing is dropped.
    AudioStream s(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 4.0);
    const auto tone = fx::tone(44100, 44100 * 3, {440.0, 440.0}, 0.5f);
    for (std::size_t at = 0; at < 44100 * 3; at += 1024) {
        const std::size_t frames = std::min<std::size_t>(1024, 44100 * 3 - at);
        // Each buffer is 44.1 kHz stereo float with samples interleaved as in the tone; the last
        // holds 44100 * 3 - 129 * 1024 = 204 frames, and setFrameLength marks how many frames are
        // valid.
        auto buffer = platform::audio::PCMBuffer::make({platform::audio::CommonFormat::pcmFormatFloat32, 44100, 2, true},
                                                       static_cast<std::uint32_t>(frames));
        std::copy_n(tone.begin() + static_cast<std::ptrdiff_t>(at * 2), frames * 2, buffer->floatStorage().begin());
        buffer->setFrameLength(static_cast<std::uint32_t>(frames));
        s.write(*buffer);
    }
    std::vector<float> joined;
    while (auto chunk = s.readChunkIfAvailable()) joined.insert(joined.end(), chunk->chunk.begin(), chunk->chunk.end());
    // Only whole chunks are read, and two 16000-sample chunks are expected; the deviation is
    // measured from sample 800 on.
    ASSERT_EQ(joined.size(), 32000u);
    EXPECT_LT(fx::deviationFromSine(joined, 16000, 440.0, 0.5, 800, joined.size()), 2e-3);
}

}  // namespace
