// The sliding-window engine over the tiny TDT set: the window schedule, confirmed and volatile text over a
// scripted stream checked against the offline engine, failed windows and their recovery, a reset while a window
// is decoded, converted input, and the stream's lifecycle.

#include "SlidingWindowFixture.hpp"

#include "../../../Shared/Download/HubTestSupport.hpp"
#include "Dorive/Shared/ASRError.hpp"

#include <cmath>

namespace dorive {
namespace {

using slidingtest::eventually;
using slidingtest::pushUnevenly;
using slidingtest::SteeredStream;
using slidingtest::framesOf;
using slidingtest::gridConfig;
using slidingtest::scriptedAudio;
using slidingtest::scriptedFrames;
using slidingtest::scriptedJoint;
using slidingtest::scriptedVocabulary;
using slidingtest::scriptedWords;
using testsupport::audioForCodes;

std::vector<SlidingWindowTranscriptionUpdate> drainUpdates(SlidingWindowAsrManager::UpdateStream& stream) {
    std::vector<SlidingWindowTranscriptionUpdate> updates;
    while (auto update = stream.next()) updates.push_back(std::move(*update));
    return updates;
}

// ---- the window schedule ----

struct Window {
    std::int64_t start;
    std::int64_t end;
    bool last;
    bool operator==(const Window&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Window& window) {
    return out << "[" << window.start << ", " << window.end << (window.last ? ") last" : ")");
}

// Sample i carries i + 1, so a window's first and last real samples name its span whatever padding follows.
std::vector<float> countingSamples(std::int64_t count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i + 1);
    return samples;
}

std::vector<Window> windowsOf(const std::vector<slidingtest::WindowCall>& calls) {
    std::vector<Window> windows;
    for (const auto& call : calls) {
        EXPECT_EQ(call.samples.size(), 240000u);
        std::size_t lastReal = call.samples.size();
        while (lastReal > 0 && call.samples[lastReal - 1] == 0.0f) --lastReal;
        windows.push_back({static_cast<std::int64_t>(call.samples.front()) - 1,
                           lastReal == 0 ? 0 : static_cast<std::int64_t>(call.samples[lastReal - 1]), call.isLastChunk});
    }
    return windows;
}

class SlidingWindowEngineTest : public ::testing::Test {
protected:
    // Silence everywhere: every window decodes to nothing, so only the schedule shows.
    tdttest::TinySet silent{AsrModelVersion::v3, tdttest::wordScript({}), {}};
};

TEST_F(SlidingWindowEngineTest, WindowScheduleWhileStreamingAndAtTheEnd) {
    const auto standard = SlidingWindowAsrConfig::defaultConfig();
    struct Row {
        const char* name;
        SlidingWindowAsrConfig config;
        std::vector<std::int64_t> pieces;  // pushed one after the other
        std::vector<Window> windows;
        std::int64_t nextCentre;
        std::int64_t bufferStart;
    };
    const std::vector<Row> rows{
        {"5 s: one last window", standard, {80000}, {{0, 80000, true}}, 80000, 48000},
        {"12 s: nothing while streaming, two flush windows", standard, {192000},
         {{0, 176000, false}, {144000, 192000, true}}, 192000, 160000},
        {"30 s", standard, {480000}, {{0, 208000, false}, {144000, 384000, false}, {320000, 480000, true}}, 480000, 448000},
        {"35 s", standard, {560000},
         {{0, 208000, false}, {144000, 384000, false}, {320000, 560000, false}, {496000, 560000, true}}, 560000, 528000},
        {"one sample short of the first window, then the sample", standard, {207999, 1},
         {{0, 208000, false}, {144000, 208000, true}}, 208000, 176000},
        {"a centre of 1.5 s", SlidingWindowAsrConfig::custom(1.5, 0.9), {64000},
         {{0, 56000, false}, {0, 48000, false}, {16000, 64000, true}}, 64000, 32000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SteeredStream stream(silent.models, row.config);
        std::int64_t total = 0;
        for (const auto piece : row.pieces) total += piece;
        const auto samples = countingSamples(total);
        std::int64_t at = 0;
        for (const auto piece : row.pieces) {
            pushUnevenly(*stream.manager, std::span<const float>(samples).subspan(static_cast<std::size_t>(at),
                                                                               static_cast<std::size_t>(piece)));
            at += piece;
        }
        EXPECT_EQ(stream.manager->finish(), "");
        EXPECT_EQ(windowsOf(stream.engine->calls()), row.windows);
        EXPECT_EQ(stream.manager->nextWindowCenterStart(), row.nextCentre);
        // The buffer keeps only the next window's left context.
        EXPECT_EQ(stream.manager->bufferStartIndex(), row.bufferStart);
        EXPECT_EQ(stream.manager->bufferStartIndex() + static_cast<std::int64_t>(stream.manager->bufferedSampleCount()), total);
    }
}

TEST_F(SlidingWindowEngineTest, AWindowRunsAsSoonAsItsRightContextHasArrived) {
    SteeredStream stream(silent.models, SlidingWindowAsrConfig::defaultConfig());
    auto updates = stream.manager->transcriptionUpdates();
    const auto samples = countingSamples(208000);
    pushUnevenly(*stream.manager, samples);
    ASSERT_TRUE(stream.engine->waitForCalls(1));
    ASSERT_TRUE(eventually([&] { return stream.manager->processedChunks() == 1; }));
    // A window without tokens publishes an empty text with the engine's confidence for one.
    const auto update = updates.next();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->text, "");
    EXPECT_FLOAT_EQ(update->confidence, 0.1f);
    EXPECT_TRUE(update->tokenIds.empty());
    EXPECT_FALSE(update->isConfirmed);
    EXPECT_EQ(windowsOf(stream.engine->calls()), (std::vector<Window>{{0, 208000, false}}));
    // The first window after a start is frame-aligned: 162.5 frames become 163.
    EXPECT_EQ(stream.engine->calls()[0].validLength, 163 * 1280);
    EXPECT_EQ(stream.manager->nextWindowCenterStart(), 176000);
}

// ---- a scripted stream ----

class ScriptedStreamTest : public ::testing::Test {
protected:
    tdttest::TinySet set{AsrModelVersion::v3, scriptedJoint(), scriptedVocabulary()};
    std::vector<float> audio = scriptedAudio();
};

TEST_F(ScriptedStreamTest, ConfirmedTextStaysVolatileTextIsReplacedAndTheFinalTextIsTheOfflineOne) {
    hubtest::LogCapture log;
    SteeredStream stream(set.models, gridConfig);
    auto updates = stream.manager->transcriptionUpdates();
    struct Step {
        int untilFrame;
        std::vector<int> tokens;
        bool confirmed;
        float confidence;
        std::string confirmedText;
        std::string volatileText;
    };
    const std::vector<Step> steps{
        // 10 s received: confident, but too little context to confirm.
        {125, {11, 12, 13, 14, 15}, false, 0.95f, "", "w11 w12 w13 w14 w15"},
        // 14 and 15 again at their frames are repeats; the rest confirms and promotes window 0.
        {225, {16, 17}, true, 0.9f, "w11 w12 w13 w14 w15", "w16 w17"},
        // Low confidence: the volatile text is replaced, the confirmed text stays.
        {325, {18, 19, 23, 20}, false, (0.5f + 0.95f + 0.95f + 0.95f) / 4, "w11 w12 w13 w14 w15", "w18 w19 w23 w20"},
    };
    int from = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(i);
        pushUnevenly(*stream.manager, framesOf(audio, from, step.untilFrame));
        from = step.untilFrame;
        ASSERT_TRUE(eventually([&] { return stream.manager->processedChunks() == static_cast<int>(i) + 1; }));
        const auto update = updates.next();
        ASSERT_TRUE(update);
        EXPECT_EQ(update->tokenIds, step.tokens);
        EXPECT_EQ(update->isConfirmed, step.confirmed);
        EXPECT_FLOAT_EQ(update->confidence, step.confidence);
        EXPECT_EQ(stream.manager->confirmedTranscript(), step.confirmedText);
        EXPECT_EQ(stream.manager->volatileTranscript(), step.volatileText);
        EXPECT_EQ(update->text, step.volatileText);
    }
    EXPECT_TRUE(log.has("VOLATILE (0.95): insufficient context (10.0s) - updated volatile 'w11 w12 w13 w14 w15'"));
    EXPECT_TRUE(log.has("CONFIRMED (0.9, 18.0s context): promoted to confirmed; new volatile 'w16 w17'"));
    EXPECT_TRUE(log.has("VOLATILE (0.83750004): low confidence - updated volatile 'w18 w19 w23 w20'"));
    EXPECT_TRUE(log.has("Found exact suffix-prefix overlap of length 2"));

    // The last window decodes from its start but emits only from 5 frames before the last known token (310):
    // 23 is not given again, 20 is and goes as a repeat.
    pushUnevenly(*stream.manager, framesOf(audio, from, scriptedFrames));
    const std::string text = stream.manager->finish();
    EXPECT_EQ(text, "w11 w12 w13 w14 w15 w16 w17 w18 w19 w23 w20 w21 w22");
    const auto calls = stream.engine->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_TRUE(calls[3].isLastChunk);
    EXPECT_EQ(calls[3].emitFrom, 310 - 275 - 5);
    EXPECT_EQ(calls[3].startFrame, 0);
    const auto last = updates.next();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->tokenIds, (std::vector<int>{21, 22}));
    EXPECT_TRUE(last->isConfirmed);
    EXPECT_EQ(stream.manager->confirmedTranscript(), "w11 w12 w13 w14 w15 w18 w19 w23 w20");
    EXPECT_EQ(stream.manager->volatileTranscript(), "w21 w22");

    // Every token once, at its own frame, as the offline engine gives the same audio.
    std::vector<int> tokens = stream.manager->accumulatedTokens();
    std::vector<int> frames = stream.manager->accumulatedTokenTimestamps();
    std::vector<int> expectedFrames;
    for (const auto& word : scriptedWords) expectedFrames.push_back(word.frame);
    EXPECT_EQ(frames, expectedFrames);
    auto offlineState = TdtDecoderState::make(2);
    const ASRResult offline = set.engine()->transcribe(audio, offlineState);
    EXPECT_EQ(offline.text, text);
    ASSERT_TRUE(offline.tokenTimings);
    std::vector<int> offlineTokens;
    std::vector<double> offlineStarts;
    for (const auto& timing : *offline.tokenTimings) {
        offlineTokens.push_back(static_cast<int>(timing.tokenId));
        offlineStarts.push_back(timing.startTime);
    }
    EXPECT_EQ(tokens, offlineTokens);
    stream.manager->cancel();
    // The timings of all four updates of a second run, in seconds from the start of the stream.
    std::vector<double> streamedStarts;
    SteeredStream again(set.models, gridConfig);
    auto replay = again.manager->transcriptionUpdates();
    pushUnevenly(*again.manager, audio);
    EXPECT_EQ(again.manager->finish(), text);
    again.manager->cancel();
    for (const auto& update : drainUpdates(replay)) {
        for (const auto& timing : update.tokenTimings) streamedStarts.push_back(timing.startTime);
    }
    ASSERT_EQ(streamedStarts.size(), offlineStarts.size());
    for (std::size_t i = 0; i < streamedStarts.size(); ++i) EXPECT_NEAR(streamedStarts[i], offlineStarts[i], 1e-9) << i;
}

TEST_F(ScriptedStreamTest, AFailedDecodeIsRetriedOnceAndALostWindowIsCountedAndRecovered) {
    {
        // Window 1 fails once: tried again from a fresh decoder state, nothing is lost.
        hubtest::LogCapture log;
        SteeredStream stream(set.models, gridConfig);
        stream.engine->failCalls({1});
        pushUnevenly(*stream.manager, audio);
        EXPECT_EQ(stream.manager->finish(), "w11 w12 w13 w14 w15 w16 w17 w18 w19 w23 w20 w21 w22");
        EXPECT_EQ(stream.engine->calls().size(), 5u);
        EXPECT_EQ(stream.manager->failedWindowCount(), 0);
        EXPECT_EQ(stream.manager->processedChunks(), 4);
        EXPECT_TRUE(log.has("Window decode failed; retrying it once with a fresh decoder state: "
                            "ASR processing failed: scripted failure of call 1"));
        EXPECT_EQ(log.count("Model processing error"), 0u);
    }
    {
        // Window 2 fails twice: it is given up, counted, and the decoder starts afresh for the last window,
        // which brings back what its left context holds (23, 20) but not the lost centre's 18 and 19.
        hubtest::LogCapture log;
        SteeredStream stream(set.models, gridConfig);
        stream.engine->failCalls({2, 3});
        pushUnevenly(*stream.manager, audio);
        EXPECT_EQ(stream.manager->finish(), "w11 w12 w13 w14 w15 w16 w17 w23 w20 w21 w22");
        EXPECT_EQ(stream.manager->failedWindowCount(), 1);
        EXPECT_EQ(stream.manager->processedChunks(), 3);
        ASSERT_TRUE(stream.manager->lastWindowError());
        EXPECT_EQ(stream.manager->lastWindowError()->kind(), SlidingWindowAsrError::Kind::modelProcessingFailed);
        EXPECT_TRUE(log.has("Model processing error (window failure #1): Model processing failed: "
                            "ASR processing failed: scripted failure of call 3"));
        EXPECT_TRUE(log.has("Attempting error recovery for: modelProcessingFailed(ASR processing failed: scripted failure of call 3)"));
        EXPECT_TRUE(log.has("Recovering from model processing error - resetting decoder state"));
        EXPECT_TRUE(log.has("Successfully reset decoder state during error recovery"));
        EXPECT_TRUE(log.has("1 window(s) failed during streaming; transcript may be missing segments"));
        // The schedule moved past the lost window.
        EXPECT_EQ(stream.manager->nextWindowCenterStart(), scriptedFrames * 1280);
    }
    {
        // Every window fails: finish throws the last error instead of returning an empty text.
        hubtest::LogCapture log;
        SteeredStream stream(set.models, gridConfig);
        stream.engine->failCalls({0, 1});
        pushUnevenly(*stream.manager, framesOf(audio, 0, 60));
        try {
            stream.manager->finish();
            ADD_FAILURE() << "finish() returned";
        } catch (const SlidingWindowAsrError& error) {
            EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::modelProcessingFailed);
            EXPECT_EQ(error.localizedDescription(), "Model processing failed: ASR processing failed: scripted failure of call 1");
        }
        EXPECT_TRUE(log.has("All 1 window(s) failed to process; throwing last error instead of returning an empty transcript"));
    }
}

TEST_F(ScriptedStreamTest, AResetWhileAWindowIsDecodedDropsThatWindow) {
    hubtest::LogCapture log;
    SteeredStream stream(set.models, gridConfig);
    auto updates = stream.manager->transcriptionUpdates();
    stream.engine->holdCall(0);
    pushUnevenly(*stream.manager, framesOf(audio, 0, 125));
    ASSERT_TRUE(stream.engine->waitForCalls(1));
    // The decode runs without the lock: reset does not wait for it.
    stream.manager->reset();
    stream.engine->release(0);
    ASSERT_TRUE(eventually([&] { return log.has("Dropping a window decoded for an utterance that has since been reset"); }));
    EXPECT_EQ(stream.manager->processedChunks(), 0);
    EXPECT_TRUE(stream.manager->accumulatedTokens().empty());
    EXPECT_EQ(stream.manager->volatileTranscript(), "");
    EXPECT_EQ(stream.manager->nextWindowCenterStart(), 0);

    // The next utterance starts from its own first sample, as a first window (frame-aligned, no repeats).
    const std::vector<float> next = audioForCodes({0, 0, 0, 16, 16, 0, 0, 0, 0, 0, 17, 17, 0});
    pushUnevenly(*stream.manager, next);
    EXPECT_EQ(stream.manager->finish(), "w16 w17");
    EXPECT_EQ(stream.manager->accumulatedTokenTimestamps(), (std::vector<int>{3, 10}));
    const auto calls = stream.engine->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(std::vector<float>(calls[1].samples.begin(), calls[1].samples.begin() + next.size()), next);
    stream.manager->cancel();
    const auto published = drainUpdates(updates);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].tokenIds, (std::vector<int>{16, 17}));
}

TEST_F(ScriptedStreamTest, FortyEightKilohertzStereoIsConvertedWithItsTailKept) {
    // Each 16 kHz sample held for three 48 kHz frames, the same on both channels, interleaved and planar.
    const auto shortAudio = scriptedAudio(75);
    SteeredStream mono(set.models, gridConfig);
    pushUnevenly(*mono.manager, shortAudio);
    const std::string expected = mono.manager->finish();
    ASSERT_EQ(expected, "w11 w12 w13");
    for (const bool interleaved : {true, false}) {
        SCOPED_TRACE(interleaved);
        std::vector<float> stereo;
        for (const float sample : shortAudio) stereo.insert(stereo.end(), 6, sample);
        SteeredStream stream(set.models, gridConfig);
        for (std::size_t at = 0, piece = 9001; at < stereo.size(); at += piece, piece = piece * 5 % 19997 + 998) {
            const auto n = std::min(piece, stereo.size() - at) / 2 * 2;
            stream.manager->streamAudio(*slidingtest::pcm(std::span<const float>(stereo).subspan(at, n), 48000, 2, interleaved));
        }
        EXPECT_EQ(stream.manager->finish(), expected);
        // What the resampler held at the end was decoded too: the whole recording arrived (without its flush,
        // 300 samples would be missing; the converter's own rounding may cost a few).
        EXPECT_NEAR(static_cast<double>(stream.manager->bufferStartIndex() +
                                        static_cast<std::int64_t>(stream.manager->bufferedSampleCount())),
                    static_cast<double>(shortAudio.size()), 4.0);
    }
}

// ---- the stream's lifecycle ----

TEST_F(ScriptedStreamTest, StartingFinishingCancellingAndSubscribing) {
    {
        auto manager = SlidingWindowAsrManager::make(gridConfig);
        EXPECT_EQ(manager->finish(), "");  // never started: nothing decoded, nothing failed
        EXPECT_THROW(manager->startStreaming(AudioSource::system), ASRError);
        manager->loadModels(set.models);
        auto tooLong = SlidingWindowAsrManager::make(SlidingWindowAsrConfig(12, 1, 2, 2, 10, 0.85));
        tooLong->loadModels(set.models);
        try {
            tooLong->startStreaming(AudioSource::system);
            ADD_FAILURE() << "started";
        } catch (const SlidingWindowAsrError& error) {
            EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
        }
        manager->startStreaming(AudioSource::system);
        EXPECT_EQ(manager->source(), AudioSource::system);
        manager->cancel();
    }
    {
        // Starting again keeps the one loop that reads the input: the audio is decoded once, in order.
        SteeredStream stream(set.models, gridConfig);
        stream.manager->startStreaming(AudioSource::system);
        EXPECT_EQ(stream.manager->source(), AudioSource::system);
        pushUnevenly(*stream.manager, framesOf(audio, 0, 75));
        EXPECT_EQ(stream.manager->finish(), "w11 w12 w13");
        EXPECT_EQ(stream.engine->calls().size(), 1u);
    }
    {
        // Only the latest stream receives; dropping an earlier one leaves the latest subscribed.
        SteeredStream stream(set.models, gridConfig);
        auto first = std::make_optional(stream.manager->transcriptionUpdates());
        auto second = stream.manager->transcriptionUpdates();
        first.reset();
        pushUnevenly(*stream.manager, framesOf(audio, 0, 125));
        ASSERT_TRUE(eventually([&] { return stream.manager->processedChunks() == 1; }));
        const auto update = second.next();
        ASSERT_TRUE(update);
        EXPECT_EQ(update->tokenIds, (std::vector<int>{11, 12, 13, 14, 15}));
        // Ending the current stream clears the subscriber: later updates go nowhere.
        second.cancel();
        auto third = stream.manager->transcriptionUpdates();
        third.cancel();
        pushUnevenly(*stream.manager, framesOf(audio, 125, 225));
        ASSERT_TRUE(eventually([&] { return stream.manager->processedChunks() == 2; }));
        EXPECT_FALSE(third.next());

        // finish twice gives the same text; after it, pushed audio is dropped.
        const std::string text = stream.manager->finish();
        EXPECT_EQ(text, "w11 w12 w13 w14 w15 w16 w17");
        const auto calls = stream.engine->calls().size();
        stream.manager->streamAudio(*slidingtest::pcm(framesOf(audio, 225, 375), 16000, 1, false));
        EXPECT_EQ(stream.manager->finish(), text);
        EXPECT_EQ(stream.engine->calls().size(), calls);
    }
    {
        // After cancel the buffer is accepted but never decoded, and the update stream has ended.
        SteeredStream stream(set.models, gridConfig);
        auto updates = stream.manager->transcriptionUpdates();
        stream.manager->cancel();
        stream.manager->streamAudio(*slidingtest::pcm(audio, 16000, 1, false));
        EXPECT_FALSE(updates.next());
        EXPECT_EQ(stream.manager->finish(), "");
        EXPECT_TRUE(stream.engine->calls().empty());
        stream.manager->cleanup();
        EXPECT_EQ(stream.manager->finish(), "");
    }
}

TEST(SlidingWindowFrameOffsetTest, FramesMoveByTheWindowsFirstFrame) {
    EXPECT_EQ(SlidingWindowAsrManager::applyGlobalFrameOffset({0, 5}, 1279), (std::vector<int>{0, 5}));
    EXPECT_EQ(SlidingWindowAsrManager::applyGlobalFrameOffset({0, 5}, 144000), (std::vector<int>{112, 117}));
    EXPECT_EQ(SlidingWindowAsrManager::applyGlobalFrameOffset({}, 320000), (std::vector<int>{}));
}

}  // namespace
}  // namespace dorive
