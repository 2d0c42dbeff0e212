/*
 * Checks the Paraformer offline recognizer on synthetic audio. `audioForFrames` turns each
 * `OfflineFrame` into sound that the tiny model reads as a token code, a firing weight and a
 * loudness. Every fixture `engine()` call writes a tiny int8 model repository and loads it, so
 * engines built with different options never share files. The tests cover the CIF
 * integrate-and-fire step, encoder bucket sizes, plain transcription, decoding across several
 * encoder runs, a decoder output that is too short, the timing helpers, and timestamped segments
 * built from loud stretches of audio.
 */
#include "../SentencePieceMark.hpp"
#include "Dorive/ASR/Paraformer/ParaformerConfig.hpp"
#include "Dorive/ASR/Paraformer/ParaformerManager.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/TinyOfflineModels.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace dorive;
namespace fs = std::filesystem;
using testsupport::OfflineFrame;

namespace {

using asrtest::mark;

// Ids 0 to 2, the bare mark (10) and the empty piece (11) all add no text to a transcript, and
// neither does an id with no entry, such as 99. Id 7 keeps its trailing "@@" verbatim in the plain
// transcript.
std::map<int, std::string> paraformerVocabulary() {
    return {{0, "<blank>"}, {1, "<s>"}, {2, "</s>"}, {5, mark + "\u4f60"}, {6, "\u597d"}, {7, "ab@@"},
            {8, mark + "cd"}, {9, "ef"}, {10, mark}, {11, ""}, {12, "\u4e16"}};
}

// Frames of one token: `count` frames of the code whose weights sum to one.
std::vector<OfflineFrame> tokenFrames(double code, int count = 2, double weight = 0.5, double loud = 0) {
    // With the defaults, two frames of 0.5 add up to exactly 1, which fires one token. Lower
    // weights, such as three frames of 0.15, add up to less and fire nothing.
    return std::vector<OfflineFrame>(static_cast<std::size_t>(count), OfflineFrame{code, weight, loud});
}

// The parts are laid end to end in the given order, so a part's frame index is the sum of the
// lengths of the parts before it. The timestamp test relies on this when it converts frame indices
// to seconds at 60 ms each.
std::vector<float> audio(const std::vector<std::vector<OfflineFrame>>& parts) {
    std::vector<OfflineFrame> frames;
    for (const auto& part : parts) frames.insert(frames.end(), part.begin(), part.end());
    return testsupport::audioForFrames(frames);
}

class ParaformerManagerTest : public ::testing::Test {
protected:
    // The `sets` counter gives every call its own folder ("set0", "set1", ...) inside the one
    // temporary folder. Only the int8 variant is written, so only `ParaformerPrecision::int8` can
    // be loaded.
    ParaformerManager engine(const testsupport::TinyParaformerOptions& options = {}) {
        const fs::path set = folder.path() / ("set" + std::to_string(sets++));
        testsupport::writeParaformerRepository(set, paraformerVocabulary(), options, {"int8"});
        return ParaformerManager(ParaformerModels::load(set, ParaformerPrecision::int8));
    }
    testsupport::TemporaryFolder folder;
    int sets = 0;
};

// Trace of the first case: weights 0.6 and 0.6 reach 1.2 at frame 1, which fires 0.6 h0 + 0.4 h1 =
// (0.6, 0.4) and carries 0.2 forward. Frame 2 then brings the total to 0.8, short of 1 but enough
// for the tail to fire, and the tail's fire frame is 3, one past the last row.
TEST(ParaformerCifTest, IntegrateAndFireAndBuckets) {
    const std::vector<std::vector<float>> rows{{1, 0}, {0, 1}, {2, 2}};
    auto result = ParaformerCif::integrateAndFireWithFireFrames(rows, {0.6f, 0.6f, 0.6f});
    ASSERT_EQ(result.embeds.size(), 2u);
    EXPECT_NEAR(result.embeds[0][0], 0.6f, 1e-6);
    EXPECT_NEAR(result.embeds[0][1], 0.4f, 1e-6);
    EXPECT_NEAR(result.embeds[1][0], 1.2f, 1e-6);   // 0.2 h1 + 0.6 h2
    EXPECT_NEAR(result.embeds[1][1], 1.4f, 1e-6);
    EXPECT_EQ(result.fireFrames, (std::vector<std::int64_t>{1, 3}));  // the second by the tail

    // A weight of 2.5 fires at frame 0, and the surplus of 1.5 fires again at frame 1. The 0.5
    // that is left stays below the tail threshold, so the result has only two fires.
    result = ParaformerCif::integrateAndFireWithFireFrames(rows, {2.5f, 0.0f, 0.0f});
    EXPECT_EQ(result.fireFrames, (std::vector<std::int64_t>{0, 1}));  // the surplus of 1.5 fires frame 1 too
    // These weights sum to 0.54, just under the 0.55 the tail needs.
    result = ParaformerCif::integrateAndFireWithFireFrames(rows, {0.2f, 0.2f, 0.14f});
    EXPECT_TRUE(result.embeds.empty());  // below 0.55: not even the tail fires
    EXPECT_TRUE(ParaformerCif::integrateAndFireWithFireFrames({}, {}).embeds.empty());

    // Frame counts round up to the next bucket in 128, 256, 512, 1024, 1800. Zero takes the
    // smallest bucket, and anything above 1800 is capped at 1800.
    for (const auto& [frames, bucket] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, 128}, {1, 128}, {128, 128}, {129, 256}, {512, 512}, {513, 1024}, {1800, 1800}, {5000, 1800}}) {
        EXPECT_EQ(ParaformerConfig::pickEncoderBucket(frames), bucket) << frames;
    }
}

TEST_F(ParaformerManagerTest, DecodesTokensAndKeepsContinuationMarks) {
    auto plain = engine();
    struct Case {
        std::vector<float> samples;
        std::string text;
    };
    const std::vector<Case> cases{
        {audio({tokenFrames(5), tokenFrames(6)}), "\u4f60\u597d"},
        {audio({tokenFrames(7), tokenFrames(8), tokenFrames(9)}), "ab@@ cdef"},  // "@@" stays in the plain transcript
        {audio({tokenFrames(0), tokenFrames(1), tokenFrames(2), tokenFrames(99), tokenFrames(10), tokenFrames(11),
                tokenFrames(12)}),
         "\u4e16"},
        {audio({tokenFrames(5, 3, 0.15)}), ""},  // 0.45 of weight: no token
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(plain.transcribe(c.samples), c.text);

    testsupport::TinyParaformerOptions half;
    half.halfEncoder = true;
    // A half-precision encoder must give the same text as the default encoder for the same audio.
    EXPECT_EQ(engine(half).transcribe(audio({tokenFrames(5), tokenFrames(6)})), "\u4f60\u597d");

    // 130 fires: the decoder takes the first 128 tokens.
    const auto many = plain.transcribe(audio({tokenFrames(12, 130, 1.0)}));
    // The length is measured in bytes: 128 copies of id 12's piece, so the two extra fires are
    // dropped.
    EXPECT_EQ(many.size(), 128u * std::string("\u4e16").size());
}

// Two token frames, 560 silent frames, then two more token frames put the second token past the
// first run. The transcript still holds both tokens, so decoding must go on in a further run.
TEST_F(ParaformerManagerTest, AudioPastOneRunIsDecodedInFurtherRuns) {
    auto plain = engine();
    // 600 frames: the last token lies past the first run's 512 frames (30.72 s).
    std::vector<std::vector<OfflineFrame>> parts{tokenFrames(5), std::vector<OfflineFrame>(560, OfflineFrame{}), tokenFrames(6)};
    EXPECT_EQ(plain.transcribe(audio(parts)), "\u4f60\u597d");
}

// With one decoder position, a single token decodes normally. A second token would need a logit
// row the decoder does not have, and this must raise `processingFailed` rather than read past the
// output.
TEST_F(ParaformerManagerTest, OutputsTooSmallAreErrors) {
    testsupport::TinyParaformerOptions short_;
    short_.decoderPositions = 1;
    auto engineWithShortDecoder = engine(short_);
    EXPECT_EQ(engineWithShortDecoder.transcribe(audio({tokenFrames(5)})), "\u4f60");
    try {
        engineWithShortDecoder.transcribe(audio({tokenFrames(5), tokenFrames(6)}));
        ADD_FAILURE() << "read logits past the decoder's positions";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
    }
}

// Weights of 0.5 cross 0.9999 at frames 1 and 3. The percentile cases work on the sorted values 1
// to 4: 0.5 gives 2, 0.1 gives 1, 1.0 gives 4, and an empty list gives 0. Smoothing with a window
// of 3 averages only the neighbours that exist, so the first value is (0+3)/2 = 1.5 and the second
// is (0+3+0)/3 = 1. An input no longer than the window comes back unchanged.
TEST(ParaformerTimingTest, Helpers) {
    EXPECT_EQ(ParaformerManager::cifWoHiddenFireIndices({0.5f, 0.5f, 0.5f, 0.5f}, 0.9999f), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(ParaformerManager::percentile({4, 1, 3, 2}, 0.5), 2.0f);
    EXPECT_EQ(ParaformerManager::percentile({4, 1, 3, 2}, 0.1), 1.0f);
    EXPECT_EQ(ParaformerManager::percentile({}, 0.5), 0.0f);
    EXPECT_EQ(ParaformerManager::percentile({4, 1, 3, 2}, 1.0), 4.0f);
    EXPECT_EQ(ParaformerManager::smooth({0, 3, 0, 3}, 3), (std::vector<float>{1.5f, 1, 2, 1.5f}));
    EXPECT_EQ(ParaformerManager::smooth({0, 3, 0}, 3), (std::vector<float>{0, 3, 0}));
    // At 16000 Hz, 0.01 s is a 160-sample window. A single full window yields no envelope values,
    // while 479 samples yield two.
    EXPECT_TRUE(ParaformerManager::energyEnvelope(std::vector<float>(160, 1.0f), 16000, 0.01).empty());
    std::vector<float> samples(479, 0.5f);
    samples[200] = 1.5f;
    const auto energy = ParaformerManager::energyEnvelope(samples, 16000, 0.01);
    ASSERT_EQ(energy.size(), 2u);
    EXPECT_FLOAT_EQ(energy[0], 0.5f);
    // The second window covers samples 160 to 319. It holds 159 samples of 0.5 and the 1.5 at
    // index 200, so its RMS is sqrt((159·0.25 + 2.25)/160).
    EXPECT_FLOAT_EQ(energy[1], std::sqrt((159 * 0.25f + 2.25f) / 160));
}

// Each token stretch has four frames of 0.3 (1.2 in total) or three of 0.35 (1.05), so each fires
// exactly once. Behind ten silent frames, the first stretch starts at 10 × 0.06 = 0.60 s. "ab@@"
// joins "cd" into one segment ending at frame 28 (1.68 s), and "ef" spans frames 38 to 40, from
// 2.28 s to 41 × 0.06 = 2.46 s.
TEST_F(ParaformerManagerTest, TimedWordsSitOnTheAudibleStretches) {
    auto plain = engine();
    const std::vector<OfflineFrame> pause(10, OfflineFrame{});
    // Loud stretches at frames 10-13, 24-27 and 38-40 (60 ms frames) carry "ab@@", "▁cd" and "ef".
    const auto samples = audio({pause, tokenFrames(7, 4, 0.3, 0.3), pause, tokenFrames(8, 4, 0.3, 0.3), pause,
                                tokenFrames(9, 3, 0.35, 0.3), pause});
    EXPECT_EQ(plain.transcribe(samples), "ab@@ cdef");
    const auto segments = plain.transcribeWithTimestamps(samples);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].text, "abcd");
    EXPECT_EQ(segments[1].text, "ef");
    EXPECT_NEAR(segments[0].startTime, 0.60, 0.03);
    EXPECT_NEAR(segments[0].endTime, 1.68, 0.03);
    EXPECT_NEAR(segments[1].startTime, 2.28, 0.03);
    EXPECT_NEAR(segments[1].endTime, 2.46, 0.03);

    // Past the first run the times stay on the whole recording's clock.
    const std::vector<OfflineFrame> long_pause(600, OfflineFrame{});
    // After 600 silent frames the token sits at frames 600 to 603, which is 36.0 s to 604 × 0.06 =
    // 36.24 s. Its text is "cd" with the mark dropped.
    const auto late = plain.transcribeWithTimestamps(audio({long_pause, tokenFrames(8, 4, 0.3, 0.3), pause}));
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].text, "cd");
    EXPECT_NEAR(late[0].startTime, 36.0, 0.03);
    EXPECT_NEAR(late[0].endTime, 36.24, 0.03);

    // Even sound throughout (nothing stands out from it): the pieces follow one another from the start, at
    // least 0.1 s each, never past the end.
    const auto quiet = plain.transcribeWithTimestamps(
        audio({tokenFrames(5, 2, 0.5, 0.3), tokenFrames(12, 2, 0.5, 0.3), tokenFrames(5, 2, 0.5, 0.3),
               tokenFrames(12, 2, 0.5, 0.3)}));
    ASSERT_FALSE(quiet.empty());
    EXPECT_EQ(quiet[0].startTime, 0.0);
    for (std::size_t i = 0; i < quiet.size(); ++i) {
        if (i > 0) {
            EXPECT_EQ(quiet[i].startTime, quiet[i - 1].endTime);
        }
        EXPECT_GE(quiet[i].endTime - quiet[i].startTime, 0.1 - 1e-9);
        // The input has eight frames in all, so no segment may end after 8 × 0.06 = 0.48 s.
        EXPECT_LE(quiet[i].endTime, 8 * 0.06 + 1e-9);
    }
    // A total weight of 0.45 fires no token, so there are no segments either.
    EXPECT_TRUE(plain.transcribeWithTimestamps(audio({tokenFrames(5, 3, 0.15)})).empty());
}

}  // namespace
