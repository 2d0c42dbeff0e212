#include "../../../ChunkFixture.hpp"
#include "../../../SentencePieceMark.hpp"

#include "../../../../Shared/Download/HubTestSupport.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace dorive;
using chunktest::hypothesisOf;
using chunktest::processorOver;
using chunktest::Recorder;
using chunktest::RecordingEngine;
using chunktest::tokenIds;
using chunktest::WindowCall;

namespace {

using asrtest::mark;

Vocabulary seamVocabulary() {
    Vocabulary pieces{{4, "ting"}, {12, ","}};
    for (int id = 20; id < 100; ++id) pieces[id] = mark + "w" + std::to_string(id);
    return pieces;
}

// Frames of audio: speech (0.1) everywhere unless `silentFrames` says otherwise.
std::vector<float> frameAudio(int count, float level = 0.1f) {
    return std::vector<float>(static_cast<std::size_t>(count) * 1280, level);
}

class SeamGapRepairTest : public ::testing::Test {
protected:
    // A fixture member rather than a free helper: other sources of a unity batch have their own short `t`.
    static ChunkToken t(int id, int frame, int duration = 1) { return {id, frame, 0.9f, duration}; }
    TokenRun repair(const std::vector<float>& samples, const TokenRun& tokens, float threshold = 0.05f) {
        const auto processor = processorOver(samples);
        return processor.repairSeamGaps(tokens, engine, 2, 240000, 1.5, threshold, ChunkProcessor::spliceSafeTokenIds(pieces),
                                        pieces, std::nullopt);
    }
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    Vocabulary pieces = seamVocabulary();
    RecordingEngine engine{recorder, AsrModelVersion::v3, ASRConfig::defaultConfig(), seamVocabulary()};
};

TEST_F(SeamGapRepairTest, AHoleWithSpeechIsDecodedAgainAndFilled) {
    recorder->answer = [](const WindowCall&) { return hypothesisOf({{30, 101}, {31, 105}, {32, 110}, {33, 119}}); };
    hubtest::LogCapture log;
    const auto repaired = repair(frameAudio(200), {t(20, 100), t(21, 120)});
    // Tokens at the gap's first frame and its last one are never taken.
    EXPECT_EQ(tokenIds(repaired), (std::vector<std::int64_t>{20, 31, 32, 21}));
    EXPECT_TRUE(log.has("Seam-gap repair: recovered 2 tokens in 8.08s\u20139.60s gap"));
    const auto calls = recorder->snapshot();
    ASSERT_EQ(calls.size(), 1u);
    // The window is pulled back to end with the recording: 256,000 - 239,360 = 16,640, thirteen frames.
    EXPECT_EQ(calls[0].globalFrameOffset, 13);
    EXPECT_EQ(calls[0].originalLength, 239360);
    EXPECT_TRUE(calls[0].isLastChunk);
    EXPECT_FALSE(calls[0].emitTokensAfterGlobalFrame);
}

TEST_F(SeamGapRepairTest, OnlyLongEnoughHolesWithEnoughSpeech) {
    recorder->answer = [](const WindowCall&) { return hypothesisOf({{40, 110}}); };
    struct Case {
        const char* name;
        TokenRun tokens;
        std::size_t calls;
    };
    const std::vector<Case> cases{
        {"18 frames", {t(20, 100), t(21, 119)}, 1},
        {"17 frames", {t(20, 100), t(21, 118)}, 0},
        {"a token without duration lasts a frame", {t(20, 100, 0), t(21, 119)}, 1},
        {"a long token shortens the gap", {t(20, 100, 3), t(21, 119)}, 0},
    };
    for (const auto& c : cases) {
        recorder->calls.clear();
        repair(frameAudio(200), c.tokens);
        EXPECT_EQ(recorder->snapshot().size(), c.calls) << c.name;
    }
    // Speech in 6 of the gap's frames (0.48 s) is not enough; in 7 (0.56 s) it is.
    for (const int loud : {6, 7}) {
        auto samples = frameAudio(200, 0.0f);
        std::fill(samples.begin() + 101 * 1280, samples.begin() + (101 + loud) * 1280, 0.1f);
        recorder->calls.clear();
        repair(samples, {t(20, 100), t(21, 130)});
        EXPECT_EQ(recorder->snapshot().size(), loud == 6 ? 0u : 1u);
    }
    // Digital silence: the level is the ceiling and nothing counts as speech.
    const auto silent = processorOver(frameAudio(200, 0.0f));
    EXPECT_FLOAT_EQ(silent.adaptiveSpeechRmsThreshold(), 0.008f);
    recorder->calls.clear();
    repair(frameAudio(200, 0.0f), {t(20, 100), t(21, 130)}, 0.008f);
    EXPECT_TRUE(recorder->snapshot().empty());
    // The level follows the loud frames: 0.3 x their 75th percentile, within the bounds.
    auto quiet = frameAudio(100, 0.01f);
    std::fill(quiet.begin(), quiet.begin() + 10 * 1280, 0.0f);
    EXPECT_NEAR(processorOver(quiet).adaptiveSpeechRmsThreshold(), 0.003f, 1e-6);
}

TEST_F(SeamGapRepairTest, CandidatesAreTrimmedAgainstTheAnchorsAndWordEdges) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> decoded;
        std::vector<std::int64_t> kept;
    };
    const std::vector<Case> cases{
        {"the left word again, 6 frames on", {{20, 106}, {40, 110}}, {20, 40, 21}},
        {"the left word again, 7 frames on", {{20, 107}, {40, 110}}, {20, 20, 40, 21}},
        {"the right word early", {{40, 110}, {21, 115}}, {20, 40, 21}},
        {"a continuation and a comma first", {{4, 104}, {12, 105}, {41, 108}, {4, 109}}, {20, 41, 4, 21}},
    };
    for (const auto& c : cases) {
        recorder->answer = [&](const WindowCall&) { return hypothesisOf(c.decoded); };
        EXPECT_EQ(tokenIds(repair(frameAudio(200), {t(20, 100), t(21, 121)})), c.kept) << c.name;
    }
    // Nothing usable from the first window: the window centred on the gap is tried next.
    recorder->calls.clear();
    recorder->answer = [](const WindowCall& call) {
        return call.globalFrameOffset == 17 ? hypothesisOf({{42, 110}}) : hypothesisOf({{12, 105}});
    };
    EXPECT_EQ(tokenIds(repair(frameAudio(400), {t(20, 100), t(21, 121)})), (std::vector<std::int64_t>{20, 42, 21}));
    ASSERT_EQ(recorder->snapshot().size(), 2u);
    EXPECT_EQ(recorder->snapshot()[0].globalFrameOffset, 101);
    EXPECT_FALSE(recorder->snapshot()[0].isLastChunk);
}

TEST_F(SeamGapRepairTest, LaterPassesAndTheAttemptBudget) {
    // A hole filled only in part is tried again at its new start in the next pass.
    std::atomic<int> calls{0};
    recorder->answer = [&](const WindowCall&) {
        const int call = calls++;
        return call == 0 ? hypothesisOf({{30, 120}}) : call == 1 ? hypothesisOf({{31, 140}}) : TdtHypothesis{};
    };
    EXPECT_EQ(tokenIds(repair(frameAudio(300), {t(20, 100), t(21, 160)})), (std::vector<std::int64_t>{20, 30, 31, 21}));

    // 40 holes without a result: 32 attempts of two windows each, and no more.
    recorder->calls.clear();
    recorder->answer = [](const WindowCall&) { return TdtHypothesis{}; };
    TokenRun sparse;
    for (int frame = 0; frame <= 800; frame += 20) sparse.push_back(t(20 + frame / 20 % 50, frame));
    const auto repaired = repair(frameAudio(820), sparse);
    EXPECT_EQ(repaired, sparse);
    EXPECT_EQ(recorder->snapshot().size(), 64u);
}

TEST_F(SeamGapRepairTest, ErrorsEndTheRepair) {
    ChunkProcessor processor;
    processor.sampleSource = std::make_shared<chunktest::FailingSource>(256000);
    processor.totalSamples = 256000;
    EXPECT_THROW(processor.repairSeamGaps({t(20, 100), t(21, 121)}, engine, 2, 240000, 1.5, 0.05f, std::nullopt, pieces,
                                          std::nullopt),
                 std::runtime_error);
    recorder->answer = [](const WindowCall&) -> TdtHypothesis { throw std::logic_error("decode failed"); };
    EXPECT_THROW(repair(frameAudio(200), {t(20, 100), t(21, 121)}), std::logic_error);
}

// ---- dual-decode arbitration ----

TEST(DualDecodeArbitrationTest, DecisionRule) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        int countA;
        float ratioBA, ratioCA, agreement, confA, confB, confC;
        char decision;
    };
    const std::vector<Case> cases{
        {"C at its thresholds", 10, 1.0f, 1.15f, 0.75f, 0.8f, 0.8f, 0.83f, 'C'},
        {"C ratio just short", 10, 1.0f, 1.14f, 0.9f, 0.8f, 0.8f, 0.8f, 'A'},
        {"C confidence out of band", 10, 1.0f, 1.5f, 0.9f, 0.8f, 0.8f, 0.84f, 'A'},
        {"C without A tokens", 0, 1.0f, 2.0f, 1.0f, -inf, -inf, 0.8f, 'A'},
        {"B at 0.9, surer", 10, 0.9f, 1.0f, 1.0f, 0.8f, 0.802f, 0.8f, 'B'},
        {"B at 0.9, not surer enough", 10, 0.9f, 1.0f, 1.0f, 0.8f, 0.8f + 0.001f, 0.8f, 'A'},
        {"B above 0.9", 10, 0.91f, 1.0f, 1.0f, 0.8f, 0.9f, 0.8f, 'A'},
        {"B below 0.6", 10, 0.59f, 1.0f, 1.0f, 0.8f, 0.9f, 0.8f, 'A'},
        {"B at 0.6", 10, 0.6f, 1.0f, 1.0f, 0.8f, 0.9f, 0.8f, 'B'},
        {"not a number", 10, nan, nan, nan, nan, nan, nan, 'A'},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChunkProcessor::chooseLayout(c.countA, c.ratioBA, c.ratioCA, c.agreement, c.confA, c.confB, c.confC),
                  c.decision)
            << c.name;
    }
}

TEST(DualDecodeArbitrationTest, ASingleChunkNeedsNoProbe) {
    auto recorder = std::make_shared<Recorder>();
    recorder->answer = [](const WindowCall&) { return hypothesisOf({{22, 30}, {21, 10}}); };
    RecordingEngine engine(recorder, AsrModelVersion::v3, ASRConfig::defaultConfig(), seamVocabulary());
    const auto processor = processorOver(frameAudio(80));
    std::vector<double> progress;
    hubtest::LogCapture log;
    const auto result = processor.processWithDualDecodeArbitration(
        engine, {}, 2, 240000, AsrModelVersion::v3, platform::Clock::system()->now(),
        [&](double fraction) { progress.push_back(fraction); }, std::nullopt);
    EXPECT_EQ(result.text, "w21 w22");  // sorted by time
    EXPECT_EQ(progress, std::vector<double>{1.0});
    EXPECT_TRUE(log.has("[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 "
                        "C/A=1.0 C-agree=1.0 -> A"));
}

TEST(DualDecodeArbitrationTest, ProbesChooseTheEvenLayoutWhenItHearsMore) {
    // Silence throughout: layout A moves every start to the earliest quiet frame, layout C keeps the grid, and
    // layout B equals A (no warm-up in silence), so B is never decoded.
    const auto processor = processorOver(frameAudio(781, 0.0f));
    const auto startsA = processor.silenceAlignedChunkStarts(239360, 207360, false);
    const auto startsC = processor.regularChunkStarts(207360);
    ASSERT_EQ(startsA.size(), 5u);
    ASSERT_EQ(startsC.size(), 5u);
    const auto probeOf = [](const std::vector<ChunkProcessor::ChunkStartDecision>& starts, int offset) {
        for (std::size_t u = 1; u < starts.size(); ++u) {
            if (starts[u].start / 1280 == offset) return static_cast<int>(u);
        }
        return -1;
    };
    auto recorder = std::make_shared<Recorder>();
    recorder->answer = [&](const WindowCall& call) {
        if (const int u = probeOf(startsC, call.globalFrameOffset); u > 0) {
            return hypothesisOf({{20 + u, 1000 * u}, {30 + u, 1000 * u + 5}, {40 + u, 1000 * u + 8}});
        }
        if (const int u = probeOf(startsA, call.globalFrameOffset); u > 0) {
            return hypothesisOf({{20 + u, 1000 * u + 3}, {30 + u, 1000 * u + 5}});
        }
        return TdtHypothesis{};
    };
    RecordingEngine engine(recorder, AsrModelVersion::v3, ASRConfig::defaultConfig(), seamVocabulary());
    std::vector<double> progress;
    hubtest::LogCapture log;
    processor.processWithDualDecodeArbitration(engine, {}, 2, 240000, AsrModelVersion::v3, platform::Clock::system()->now(),
                                               [&](double fraction) { progress.push_back(fraction); }, std::nullopt);
    const auto lines = log.lines();
    const auto decision = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("[dual-decode probe] A=(n=6, conf=0.9");
    });
    ASSERT_NE(decision, lines.end());
    EXPECT_NE(decision->find(" B=(n=6, conf=0.9"), std::string::npos) << *decision;
    EXPECT_NE(decision->find(" C=(n=9, conf=0.9"), std::string::npos) << *decision;
    EXPECT_TRUE(decision->ends_with(" B/A=1.0 C/A=1.5 C-agree=1.0 -> C")) << *decision;
    std::vector<int> offsets;
    for (const auto& call : recorder->snapshot()) offsets.push_back(call.globalFrameOffset);
    // Chunk 0, then A and C of each probe, then the rest of layout C, whose last chunk (at frame 648) borrows
    // covered audio back to frame 594 to fill its window.
    EXPECT_EQ(offsets, (std::vector<int>{0, 112, 162, 274, 324, 436, 486, 594}));
    EXPECT_EQ(recorder->snapshot().back().emitTokensAfterGlobalFrame, 648);
    EXPECT_EQ(progress, (std::vector<double>{0.2, 0.8, 1.0}));
}

TEST(DualDecodeArbitrationTest, OneChunkWindows) {
    auto recorder = std::make_shared<Recorder>();
    RecordingEngine engine(recorder, AsrModelVersion::v3);
    const auto processor = processorOver(frameAudio(400));
    // A warm-up before a start near the beginning reaches back to sample 0.
    processor.decodeOneChunk(5120, 239360, 5120, 512000, engine, 2, 240000, std::nullopt);
    // The chunk that reaches the end of speech at 400,000 borrows covered audio and is the last one.
    processor.decodeOneChunk(300800, 239360, 0, 400000, engine, 2, 240000, std::nullopt);
    // Nothing left before the end of speech: no decode at all.
    EXPECT_TRUE(processor.decodeOneChunk(420000, 239360, 0, 400000, engine, 2, 240000, std::nullopt).empty());
    const auto calls = recorder->snapshot();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].globalFrameOffset, 0);
    EXPECT_EQ(calls[0].emitTokensAfterGlobalFrame, 4);
    EXPECT_EQ(calls[0].initialTimeIndexOverride, 0);
    EXPECT_FALSE(calls[0].isLastChunk);
    // 99,200 samples of speech remain: 109 frames of warm-up fill the window, which then ends at the end of speech.
    EXPECT_TRUE(calls[1].isLastChunk);
    EXPECT_EQ(calls[1].globalFrameOffset, 126);
    EXPECT_EQ(calls[1].originalLength, 400000 - 126 * 1280);
    EXPECT_EQ(calls[1].emitTokensAfterGlobalFrame, 235);
}

}  // namespace
