// The live stream transcriber: recording under a private sound server, passes over held audio on a fake
// clock, confirmation of segments, the early-stop rule, and a failing pass.
#include "Dozoduz/Core/AudioStreamTranscriber.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "DozoduzTestSupport.hpp"
#include "PipelineFixture.hpp"
#include "support/SoundServerTest.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace dozoduz {
namespace {

using dozoduztest::taggedAudio;

// Builds a transcriber over the pipeline models shared by the whole test program. `required` is
// the number of trailing segments kept unconfirmed, as the confirmation tests show; 0.3f and 60
// are fixed for every test here.
std::shared_ptr<AudioStreamTranscriber> makeTranscriber(std::shared_ptr<AudioProcessing> processor, DecodingOptions options,
                                                        std::int64_t required, bool useVAD,
                                                        AudioStreamTranscriber::StateChangeCallback callback,
                                                        std::shared_ptr<platform::Clock> clock) {
    auto& models = dozoduztest::pipelineModels();
    return AudioStreamTranscriber::create(models.audioEncoder, models.featureExtractor, std::make_shared<SegmentSeeker>(),
                                          models.textDecoder, dozoduztest::multilingualTokenizer(), std::move(processor),
                                          std::move(options), required, 0.3f, 60, useVAD, std::move(callback), std::move(clock));
}

bool streamEventually(const std::function<bool()>& condition) {
    // Checks up to 1000 times, 10 ms apart, and then once more before answering.
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

class LiveCapture : public SoundServerTest {};

TEST_F(LiveCapture, RecordsTheDefaultInputReportsEnergyAndStops) {
    // A real AudioProcessor, recording from the default input of the private sound server the
    // fixture sets up.
    auto processor = std::make_shared<AudioProcessor>();
    // Energy updates arrive from the shared thread pool and may still run after the test ends, so what the
    // callback touches lives as long as the callback.
    struct Seen {
        std::mutex mutex;
        bool energy = false;
    };
    const auto seen = std::make_shared<Seen>();
    auto transcriber = makeTranscriber(processor, DecodingOptions(), 2, false,
                                       [seen](const AudioStreamTranscriber::State&, const AudioStreamTranscriber::State& now) {
                                           std::lock_guard lock(seen->mutex);
                                           // Latches to true once any state change carries a
                                           // non-empty bufferEnergy, so later empty updates cannot
                                           // clear it.
                                           seen->energy = seen->energy || !now.bufferEnergy.empty();
                                       },
                                       platform::Clock::system());
    // startStreamTranscription blocks until stopped, so it runs on its own thread.
    std::thread loop([&] { transcriber->startStreamTranscription(); });
    // More than 16000 samples must have been passed over before the test goes on.
    ASSERT_TRUE(streamEventually([&] { return transcriber->state().lastBufferSize > 16000; }));  // one pass over the sine
    transcriber->startStreamTranscription();  // already recording: returns at once
    EXPECT_TRUE(transcriber->state().isRecording);
    transcriber->stopStreamTranscription();
    loop.join();
    EXPECT_FALSE(transcriber->state().isRecording);
    // After stopping, the processor no longer holds an audio engine.
    EXPECT_FALSE(processor->audioEngine());
    // Locked because an energy update from the pool may still be writing.
    std::lock_guard lock(seen->mutex);
    EXPECT_TRUE(seen->energy);
}

// Capture whose samples the test sets; nothing is recorded from a device.
class HeldCapture : public AudioProcessor {
public:
    // The transcriber's loop thread reads these samples through audioSamples() while the test
    // replaces them, so both sides take the mutex.
    void hold(std::vector<float> samples) {
        std::lock_guard lock(mutex_);
        held_ = std::move(samples);
    }
    std::vector<float> audioSamples() const override {
        std::lock_guard lock(mutex_);
        // Returns a copy, so the caller keeps a consistent snapshot after the lock is released.
        return held_;
    }
    // Only records that the call happened and drops the buffer callback. The transcriber therefore
    // sees new audio only by reading audioSamples().
    void startRecordingLive(std::optional<std::uint32_t>, AudioBufferCallback) override { started = true; }
    void stopRecording() override { stopped = true; }

    // Atomic because the loop thread sets them and the test thread reads them.
    std::atomic<bool> started{false};
    std::atomic<bool> stopped{false};

private:
    mutable std::mutex mutex_;
    std::vector<float> held_;
};

// With `required` = 1, every segment but the last is confirmed. The scripted twoSegmentsTag gives
// " Hello" from 0 to 2 s and " world" from 2 to 27.5 s, so " Hello" is confirmed, " world" stays
// unconfirmed, and the confirmed end is 2.0 s.
TEST(LiveStream, OneSecondWaitsMoreTranscribesAndAllButTheLastSegmentsAreConfirmed) {
    auto clock = std::make_shared<platform::FakeClock>();
    auto capture = std::make_shared<HeldCapture>();
    capture->hold(taggedAudio(16000, {{0, dozoduztest::twoSegmentsTag}}));
    auto transcriber = makeTranscriber(capture, DecodingOptions(), 1, false, nullptr, clock);
    std::thread loop([&] { transcriber->startStreamTranscription(); });

    // The loop sleeps on the fake clock between passes; one sleeper means it is parked and state
    // can be read.
    ASSERT_TRUE(streamEventually([&] { return clock->sleeperCount() == 1; }));
    EXPECT_TRUE(capture->started);
    auto state = transcriber->state();
    EXPECT_EQ(state.currentText, "Waiting for speech...");
    EXPECT_EQ(state.lastBufferSize, 0);  // exactly one second is not enough

    capture->hold(taggedAudio(16001, {{0, dozoduztest::twoSegmentsTag}}));
    // One more sample than before, then a clock step that wakes the sleeping loop for a pass.
    clock->advance(std::chrono::milliseconds(100));
    // Both conditions are needed: the new buffer size shows the pass ran, and the sleeper shows it
    // has finished.
    ASSERT_TRUE(streamEventually([&] { return transcriber->state().lastBufferSize == 16001 && clock->sleeperCount() == 1; }));
    state = transcriber->state();
    ASSERT_EQ(state.confirmedSegments.size(), 1u);
    EXPECT_EQ(state.confirmedSegments[0].text.find("Hello") != std::string::npos, true);
    ASSERT_EQ(state.unconfirmedSegments.size(), 1u);
    EXPECT_FLOAT_EQ(state.lastConfirmedSegmentEndSeconds, 2.0f);

    transcriber->stopStreamTranscription();
    loop.join();
    EXPECT_TRUE(capture->stopped);
    EXPECT_FALSE(transcriber->state().isRecording);
}

// With `required` = 2 and only two segments, both stay unconfirmed and the confirmed end stays at
// 0.
TEST(LiveStream, WithAsManySegmentsAsRequiredNothingIsConfirmed) {
    auto clock = std::make_shared<platform::FakeClock>();
    auto capture = std::make_shared<HeldCapture>();
    capture->hold(taggedAudio(16001, {{0, dozoduztest::twoSegmentsTag}}));
    auto transcriber = makeTranscriber(capture, DecodingOptions(), 2, false, nullptr, clock);
    std::thread loop([&] { transcriber->startStreamTranscription(); });
    ASSERT_TRUE(streamEventually([&] { return transcriber->state().lastBufferSize == 16001 && clock->sleeperCount() == 1; }));
    const auto state = transcriber->state();
    EXPECT_TRUE(state.confirmedSegments.empty());
    EXPECT_EQ(state.unconfirmedSegments.size(), 2u);
    EXPECT_EQ(state.lastConfirmedSegmentEndSeconds, 0.0f);
    transcriber->stopStreamTranscription();
    loop.join();
}

TEST(LiveStream, AFailedPassStopsRecording) {
    auto capture = std::make_shared<HeldCapture>();
    capture->hold(taggedAudio(16001, {{0, dozoduztest::hiTag}}));
    dozoduztest::CapturedLog log;
    // A fallback count of -1 makes the first pass fail. The fake clock is never advanced, because
    // 16001 samples are enough for a pass without waiting.
    auto transcriber = makeTranscriber(capture, DecodingOptions({.temperatureFallbackCount = -1}), 2, false, nullptr,
                                       std::make_shared<platform::FakeClock>());
    transcriber->startStreamTranscription();  // returns once the pass has failed
    EXPECT_FALSE(transcriber->state().isRecording);
    EXPECT_TRUE(capture->stopped);
    EXPECT_TRUE(log.containsPrefix("Error: Invalid temperatureFallbackCount"));
}

TEST(LiveStream, EarlyStopRule) {
    TranscriptionProgress repetitive;
    // 80 copies of one token form the repetitive tail, while the varied tokens run 1000, 1037,
    // 1074 and so on, all different.
    repetitive.tokens = std::vector<std::int64_t>(80, 400);
    TranscriptionProgress varied;
    for (std::int64_t i = 0; i < 80; ++i) varied.tokens.push_back(1000 + i * 37);
    TranscriptionProgress unlikely = varied;
    // Varied tokens with a low average log-probability, so only the log-probability check can
    // decide.
    unlikely.avgLogprob = -3.0f;
    struct Case {
        const char* name;
        TranscriptionProgress progress;
        DecodingOptions::Init options;
        std::optional<bool> answer;
    };
    const std::vector<Case> cases{
        {"a repetitive tail", repetitive, {}, false},
        {"no threshold: the compression test is off", repetitive, {.compressionRatioThreshold = std::nullopt}, std::nullopt},
        {"a varied tail", varied, {}, std::nullopt},
        {"too few tokens to judge", TranscriptionProgress{}, {}, std::nullopt},
        {"an average below the threshold", unlikely, {}, false},
        {"no log-probability threshold", unlikely, {.logProbThreshold = std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases) {
        // false where a check fires; nullopt where the check is turned off, the tail passes it, or
        // there are too few tokens.
        EXPECT_EQ(AudioStreamTranscriber::earlyStopAnswer(c.progress, DecodingOptions(c.options), 60), c.answer) << c.name;
    }
}

}  // namespace
}  // namespace dozoduz
