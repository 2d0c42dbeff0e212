/*
 * Runs ChunkProcessor::process over synthetic audio with a RecordingEngine that records every
 * window call. The tests check the window layout, worker-pool scheduling, merge order, error and
 * cancellation propagation, and when dual-decode arbitration runs. Then they decode the tiny TDT
 * model sets end to end through AsrManager::transcribe. ChunkRun pairs the shared Recorder, which
 * the engine and its clones report into, with the progress fractions the processor emits. Calls
 * are sorted by globalFrameOffset before checking, since pooled workers may finish out of order.
 */
#include "../../../ChunkFixture.hpp"
#include "../../../TdtFixture.hpp"

#include "../../../../Shared/Download/HubTestSupport.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Platform/Concurrency/CancellationError.hpp"

#include <gtest/gtest.h>

using namespace dorive;
using chunktest::hypothesisOf;
using chunktest::Recorder;
using chunktest::RecordingEngine;
using chunktest::WindowCall;

namespace {

struct ChunkRun {
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::vector<double> progress;

    // Builds a processor over the samples and runs it from the current time. Every progress
    // fraction goes into progress, and the stop token allows cancellation.
    ASRResult process(AsrManager& engine, std::vector<float> samples, std::stop_token stop = {}) {
        auto processor = chunktest::processorOver(std::move(samples));
        return processor.process(engine, platform::Clock::system()->now(),
                                 [this](double fraction) { progress.push_back(fraction); }, std::nullopt, stop);
    }
};

// Default configuration, except for how many chunks may decode at once.
ASRConfig withWorkers(int workers) {
    ASRConfig config = ASRConfig::defaultConfig();
    config.parallelChunkConcurrency = workers;
    return config;
}

TEST(ChunkedRunTest, WindowsOfTheMelContextLayout) {
    ChunkRun run;
    RecordingEngine engine(run.recorder, AsrModelVersion::v2);
    // 240,001 samples under the v2 mel-context layout (238,080-sample chunks, 206,080 stride,
    // 1,280 samples per frame) need two chunks.
    run.process(engine, std::vector<float>(240001, 0.1f));
    auto calls = run.recorder->snapshot();
    ASSERT_EQ(calls.size(), 2u);
    std::sort(calls.begin(), calls.end(), [](const WindowCall& a, const WindowCall& b) { return a.globalFrameOffset < b.globalFrameOffset; });
    EXPECT_EQ(calls[0].originalLength, 238080);
    EXPECT_EQ(calls[0].actualAudioFrames, 186);
    EXPECT_EQ(calls[0].contextFrameAdjustment, 0);
    EXPECT_FALSE(calls[0].isLastChunk);
    // The first window is padded from 238,080 to 240,000 samples.
    EXPECT_EQ(calls[0].paddedLength, 240000u);
    // The second chunk starts at 206,080, frame 161, and reads one 1,280-sample frame of context
    // before it. So its length is 240,001 − 206,080 + 1,280 = 35,201.
    EXPECT_EQ(calls[1].originalLength, 35201);
    EXPECT_EQ(calls[1].contextFrameAdjustment, 1);
    EXPECT_EQ(calls[1].globalFrameOffset, 161);
    EXPECT_EQ(calls[1].actualAudioFrames, 27);
    EXPECT_TRUE(calls[1].isLastChunk);
    EXPECT_FALSE(calls[1].emitTokensAfterGlobalFrame);
    // Only the non-final chunk reports progress, at 238,080 / 240,001.
    EXPECT_EQ(run.progress, std::vector<double>{238080 / 240001.0});

    ChunkRun longer;
    RecordingEngine second(longer.recorder, AsrModelVersion::v2);
    longer.process(second, std::vector<float>(600000, 0.1f));
    std::vector<int> offsets;
    for (const auto& call : longer.recorder->snapshot()) offsets.push_back(call.globalFrameOffset);
    std::sort(offsets.begin(), offsets.end());
    // Starts at 0, 206,080 and 412,160 samples divided by 1,280 give frames 0, 161 and 322.
    EXPECT_EQ(offsets, (std::vector<int>{0, 161, 322}));
    ASSERT_EQ(longer.progress.size(), 2u);
    // 238,080 / 600,000 = 0.3968, then (206,080 + 238,080) / 600,000 ≈ 0.7403.
    EXPECT_NEAR(longer.progress[0], 0.3968, 1e-4);
    EXPECT_NEAR(longer.progress[1], 0.7403, 1e-4);
}

TEST(ChunkedRunTest, WorkersDecodeOneChunkEachAtATime) {
    ChunkRun pooled;
    pooled.recorder->work = std::chrono::milliseconds(20);
    pooled.recorder->waitForCompany = std::chrono::seconds(5);
    RecordingEngine engine(pooled.recorder, AsrModelVersion::v2, withWorkers(3));
    hubtest::LogCapture log;
    pooled.process(engine, std::vector<float>(2000000, 0.1f));
    // Stepping 206,080 through 2,000,000 samples gives 10 chunk starts. Three workers need two
    // clones beside the given engine.
    EXPECT_EQ(pooled.recorder->snapshot().size(), 10u);
    EXPECT_EQ(pooled.recorder->clones, 2u);
    EXPECT_GE(pooled.recorder->maxInFlight, 2);
    EXPECT_LE(pooled.recorder->maxInFlight, 3);
    // No single worker was ever asked to run two chunks at the same time.
    EXPECT_FALSE(pooled.recorder->overlapOnOneWorker);
    EXPECT_TRUE(log.has("ChunkProcessor using worker pool of size 3"));
    // Progress never goes backwards, even though pooled chunks finish in any order.
    EXPECT_TRUE(std::is_sorted(pooled.progress.begin(), pooled.progress.end()));

    ChunkRun single;
    RecordingEngine alone(single.recorder, AsrModelVersion::v2, withWorkers(1));
    hubtest::LogCapture quiet;
    single.process(alone, std::vector<float>(2000000, 0.1f));
    const auto calls = single.recorder->snapshot();
    ASSERT_EQ(calls.size(), 10u);
    // With one worker, every chunk runs on worker 0 in ascending frame order, and no pool is
    // announced.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].worker, 0u);
        if (i > 0) {
            EXPECT_GT(calls[i].globalFrameOffset, calls[i - 1].globalFrameOffset);
        }
    }
    EXPECT_EQ(quiet.count("ChunkProcessor using worker pool"), 0u);
}

TEST(ChunkedRunTest, ChunkResultsMergeInChunkOrder) {
    ChunkRun run;
    run.recorder->work = std::chrono::milliseconds(5);
    // Each chunk hears the word at its own first frames and the next chunk's word in the overlap; the middle chunk
    // hears nothing at all. Later chunks finish first.
    run.recorder->answer = [](const WindowCall& call) {
        if (call.globalFrameOffset == 0) {
            // The first chunk is delayed, so it finishes after the later ones. The merged text
            // must still follow chunk order.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            return hypothesisOf({{20, 2}});
        }
        if (call.globalFrameOffset == 322) return hypothesisOf({{22, 324}});
        return TdtHypothesis{};  // the middle chunk, and the seam-gap repair's windows
    };
    RecordingEngine engine(run.recorder, AsrModelVersion::v2, ASRConfig::defaultConfig(),
                           {{20, "\u2581zero"}, {22, "\u2581two"}});
    const auto result = run.process(engine, std::vector<float>(600000, 0.1f));
    EXPECT_EQ(result.text, "zero two");
    // 600,000 samples at 16 kHz last 37.5 s.
    EXPECT_DOUBLE_EQ(result.duration, 600000 / 16000.0);
    ASSERT_TRUE(result.tokenTimings);
    EXPECT_EQ(result.tokenTimings->size(), 2u);
}

TEST(ChunkedRunTest, FailuresEndTheRun) {
    ChunkRun failing;
    failing.recorder->answer = [](const WindowCall& call) -> TdtHypothesis {
        // A chunk's exception stops the whole run and reaches the caller with its message intact.
        if (call.globalFrameOffset == 322) throw ASRError::processingFailed("chunk broke");
        return {};
    };
    RecordingEngine engine(failing.recorder, AsrModelVersion::v2);
    try {
        failing.process(engine, std::vector<float>(1000000, 0.1f));
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.message(), "chunk broke");
    }

    ChunkRun misaligned;
    misaligned.recorder->answer = [](const WindowCall&) {
        auto hypothesis = hypothesisOf({{20, 5}, {21, 9}});
        // One timestamp short of the token count; the processor rejects the hypothesis.
        hypothesis.timestamps.pop_back();
        return hypothesis;
    };
    RecordingEngine second(misaligned.recorder, AsrModelVersion::v2);
    try {
        misaligned.process(second, std::vector<float>(300000, 0.1f));
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.message(), "Token, timestamp, and confidence arrays are misaligned");
    }

    ChunkRun cancelled;
    RecordingEngine third(cancelled.recorder, AsrModelVersion::v2);
    std::stop_source stop;
    // Stopped before the run begins: cancellation is thrown and no window is decoded.
    stop.request_stop();
    EXPECT_THROW(cancelled.process(third, std::vector<float>(300000, 0.1f), stop.get_token()), platform::CancellationError);
    EXPECT_TRUE(cancelled.recorder->snapshot().empty());
}

TEST(ChunkedRunTest, TheChunkThatReachesTheEndIsTheLastEvenWhenExtended) {
    // 20 s of sound up to 17 s, then silence; the v3 layout trims at the end of speech.
    std::vector<float> samples(320000, 0.0f);
    std::fill(samples.begin(), samples.begin() + 272000, 0.1f);
    ChunkRun run;
    RecordingEngine engine(run.recorder, AsrModelVersion::v3);
    run.process(engine, samples);
    auto calls = run.recorder->snapshot();
    ASSERT_EQ(calls.size(), 2u);
    std::sort(calls.begin(), calls.end(), [](const WindowCall& a, const WindowCall& b) { return a.globalFrameOffset < b.globalFrameOffset; });
    EXPECT_FALSE(calls[0].isLastChunk);
    EXPECT_EQ(calls[0].originalLength, 239360);
    // The second chunk (nominal start 207,360) borrows 174,080 covered samples to fill its window and ends at
    // the end of speech, 272,640, before the recording does: still the last chunk, so the final-frame flush runs.
    EXPECT_TRUE(calls[1].isLastChunk);
    // The second chunk borrows 174,080 samples, so it starts at 207,360 − 174,080 = 33,280, frame
    // 26. Its length runs to the end of speech, 272,000 rounded up to the 1,280 grid: 272,640.
    EXPECT_EQ(calls[1].globalFrameOffset, 26);
    EXPECT_EQ(calls[1].originalLength, 272640 - 33280);
    // Frame 162 is the nominal start, 207,360 / 1,280. Tokens from the borrowed span before it are
    // left to the first chunk.
    EXPECT_EQ(calls[1].emitTokensAfterGlobalFrame, 162);
    EXPECT_EQ(calls[1].initialTimeIndexOverride, 0);
    EXPECT_EQ(calls[1].contextFrameAdjustment, 0);
    // One progress report, after the first chunk: 239,360 / 320,000.
    EXPECT_EQ(run.progress, std::vector<double>{239360 / 320000.0});
}

TEST(ChunkedRunTest, ArbitrationOnlyForV3WithoutMelContext) {
    ASRConfig arbitration = ASRConfig::defaultConfig();
    arbitration.dualDecodeArbitration = true;
    ChunkRun v2;
    RecordingEngine v2Engine(v2.recorder, AsrModelVersion::v2, arbitration);
    v2.process(v2Engine, std::vector<float>(600000, 0.1f));
    const auto v2Calls = v2.recorder->snapshot();
    EXPECT_EQ(std::count_if(v2Calls.begin(), v2Calls.end(), [](const WindowCall& call) { return call.contextFrameAdjustment == 1; }),
              2);  // the ordinary run with mel context

    ChunkRun v3;
    RecordingEngine v3Engine(v3.recorder, AsrModelVersion::v3, arbitration);
    hubtest::LogCapture log;
    v3.process(v3Engine, std::vector<float>(600000, 0.1f));
    for (const auto& call : v3.recorder->snapshot()) EXPECT_EQ(call.worker, 0u);  // one engine, one chunk at a time
    // For v3 without mel context, arbitration runs and its probe is logged once.
    EXPECT_EQ(log.count("[dual-decode probe] "), 1u);
}

// ---- end to end with the tiny models ----

// A word every `spacing` frames (two frames of its code, then silence), codes cycling through 1 to 40 so that
// neighbours differ. Returns the audio and the codes in order.
std::pair<std::vector<float>, std::vector<int>> spokenWords(int frames, int firstFrame, int spacing) {
    std::vector<int> codes(static_cast<std::size_t>(frames), 0);
    std::vector<int> said;
    int code = 0;
    // Stops before the last frame so that both frames of a word fit. 2,250 frames from frame 3 in
    // steps of 7 give 321 words.
    for (int frame = firstFrame; frame + 1 < frames; frame += spacing) {
        code = code % 40 + 1;
        codes[static_cast<std::size_t>(frame)] = codes[static_cast<std::size_t>(frame) + 1] = code;
        said.push_back(code);
    }
    return {testsupport::audioForCodes(codes), said};
}

std::vector<int> allCodes() {
    std::vector<int> codes;
    for (int code = 1; code <= 40; ++code) codes.push_back(code);
    return codes;
}

// Requires tokenTimings to be present; it is dereferenced without a check.
std::vector<int> tokensOf(const ASRResult& result) {
    std::vector<int> tokens;
    for (const auto& timing : *result.tokenTimings) tokens.push_back(static_cast<int>(timing.tokenId));
    return tokens;
}

TEST(ChunkedRunEndToEndTest, ThreeMinutesComeOutWordForWord) {
    // 2,250 frames of 1,280 samples make 2,880,000 samples, or 180 s at 16 kHz.
    const auto [samples, said] = spokenWords(2250, 3, 7);  // 180 s, 321 words
    for (const auto version : {AsrModelVersion::v3, AsrModelVersion::v2}) {
        tdttest::TinySet set(version, tdttest::wordScript(allCodes(), blankId(version)), tdttest::wordVocabulary(allCodes()));
        const auto engine = set.engine();
        TdtDecoderState state(engine->decoderLayerCount());
        const auto result = engine->transcribe(samples, state);
        EXPECT_EQ(tokensOf(result), said) << caseName(version);
        EXPECT_DOUBLE_EQ(result.duration, 180.0);
        EXPECT_NEAR(result.confidence, 0.8f, 1e-5);
    }
}

TEST(ChunkedRunEndToEndTest, TheFinalWordSurvivesTheLastChunksShortWindow) {
    // 20 s with words up to 17 s; the last word's token lasts four frames, past the end of the speech, so only the
    // final-frame flush of the last chunk can keep it.
    std::vector<int> codes(250, 0);
    std::vector<int> said;
    // Words at frames 3, 10, … 199, codes 1 to 29. Word 39 then follows at frames 211 and 212.
    for (int frame = 3, code = 1; frame <= 205; frame += 7, ++code) {
        codes[static_cast<std::size_t>(frame)] = codes[static_cast<std::size_t>(frame) + 1] = code;
        said.push_back(code);
    }
    codes[211] = codes[212] = 39;
    said.push_back(39);
    auto script = tdttest::wordScript(allCodes());
    // Code 39 gets a four-frame duration, so it reaches past the trimmed end of speech.
    script.on(39, {39, 0.8f, 4, {}, {}});
    tdttest::TinySet set(AsrModelVersion::v3, script, tdttest::wordVocabulary(allCodes()));
    const auto engine = set.engine();
    TdtDecoderState state(2);
    const auto result = engine->transcribe(testsupport::audioForCodes(codes), state);
    EXPECT_EQ(tokensOf(result), said);
}

}  // namespace
