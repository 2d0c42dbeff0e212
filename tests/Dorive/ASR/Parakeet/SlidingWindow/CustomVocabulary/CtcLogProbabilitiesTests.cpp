/*
 * Tests how the spotter turns audio into per-frame CTC log-probabilities, using tiny models whose
 * output rows are one-hot per spoken code. It covers trimming one window's frames to the valid
 * samples, identical matrices across model layouts and output options, long audio cut into
 * overlapping windows, the log-softmax with temperature and blank bias, and spotting a term deep
 * inside twenty minutes. Each spotter comes from spotterFor, which writes a repository into its
 * own temporary folder before loading it.
 */
#include "CtcFixture.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace dorive;
using testsupport::audioForCodes;
using testsupport::spell;

namespace {

using ctctest::letterBlank;

// Writes a 29-column repository (28 letter-vocabulary entries plus the blank column 28) into
// folder and loads it directly, so each case needs its own folder.
CtcKeywordSpotter spotterFor(const std::filesystem::path& folder, const testsupport::TinyCtcOptions& options = {}) {
    testsupport::writeCtcRepository(folder, testsupport::letterVocabulary(),
                                    testsupport::oneHotCodeRows(letterBlank + 1, letterBlank), options);
    return CtcKeywordSpotter(CtcModels::loadDirect(folder, CtcModelVariant::ctc110m), letterBlank);
}

// Returns the index of the first largest value.
std::int64_t argmax(const std::vector<float>& row) {
    return std::max_element(row.begin(), row.end()) - row.begin();
}

TEST(CtcLogProbabilities, OneWindowTrimmedToTheValidSamples) {
    testsupport::TemporaryFolder folder;
    const auto spotter = spotterFor(folder.path());
    const auto codes = spell("abc", 1);  // ▁ - a - b - c - (8 frames of 1,280 samples)
    auto audio = audioForCodes(codes);

    const auto result = spotter.computeWithStagedModels(audio);
    // ceil(10240 / (240000 / 188)) = 9 frames kept.
    EXPECT_EQ(result.totalFrames, 9);
    EXPECT_EQ(result.audioSamplesUsed, 10240);
    // About 0.0711 s: 10,240 samples over 9 frames at 16 kHz.
    EXPECT_DOUBLE_EQ(result.frameDuration, 10240.0 / 9 / 16000);
    ASSERT_EQ(result.logProbs.size(), 9u);
    // Only the eight coded frames are checked; the ninth holds the tail of the last frame and is
    // left alone.
    for (std::size_t t = 0; t < codes.size(); ++t) {
        EXPECT_EQ(argmax(result.logProbs[t]), codes[t] == 0 ? letterBlank : codes[t]) << t;
        float total = 0;
        for (const float v : result.logProbs[t]) total += std::exp(v);
        EXPECT_NEAR(total, 1.0f, 1e-4f);  // log-softmax of every frame
    }

    const std::vector<float> oneSample{0.0f};
    // A single sample still rounds up to one frame.
    EXPECT_EQ(spotter.computeWithStagedModels(oneSample).totalFrames, 1);
    const std::vector<float> hundredThousand(100000, 0.0f);
    const auto partial = spotter.computeWithStagedModels(hundredThousand);
    // 100,000 / (240,000 / 188) ≈ 78.3, rounded up to 79.
    EXPECT_EQ(partial.totalFrames, 79);
    EXPECT_DOUBLE_EQ(partial.frameDuration, 100000.0 / 79 / 16000);
    const std::vector<float> full(240000, 0.0f);
    // A full window of 240,000 samples keeps all 188 frames.
    EXPECT_EQ(spotter.computeWithStagedModels(full).totalFrames, 188);
}

TEST(CtcLogProbabilities, LayoutsTwinsAndOutputNamesGiveTheSameMatrix) {
    const auto audio = audioForCodes(spell("kubernetes", 1));
    testsupport::TemporaryFolder plain;
    const auto reference = spotterFor(plain.path()).computeWithStagedModels(audio).logProbs;

    struct Case {
        const char* name;
        testsupport::TinyCtcOptions options;
    };
    std::vector<Case> cases(4);
    cases[0] = {"vocabulary-major", {}};
    cases[0].options.vocabularyMajor = true;
    cases[1] = {"half-precision twin", {}};
    cases[1].options.twin = true;
    cases[2] = {"raw output preferred", {}};
    cases[2].options.softmaxOutput = true;
    cases[3] = {"no mel_length output", {}};
    cases[3].options.melLengthOutput = false;
    // Each variant is written into a fresh folder and must give the plain matrix within 1e-3 in
    // every cell.
    for (const auto& c : cases) {
        testsupport::TemporaryFolder folder;
        const auto matrix = spotterFor(folder.path(), c.options).computeWithStagedModels(audio).logProbs;
        ASSERT_EQ(matrix.size(), reference.size()) << c.name;
        for (std::size_t t = 0; t < matrix.size(); ++t) {
            for (std::size_t v = 0; v < matrix[t].size(); ++v) EXPECT_NEAR(matrix[t][v], reference[t][v], 1e-3f) << c.name;
        }
    }
}

TEST(CtcLogProbabilities, LongAudioInOverlappingWindows) {
    testsupport::TemporaryFolder folder;
    const auto spotter = spotterFor(folder.path());
    // Exactly one window, then one sample more: a second window [208000, 240001) whose first 25 frames overlap.
    EXPECT_EQ(spotter.computeLogProbsChunked(std::vector<float>(240000, 0.0f)).totalFrames, 188);
    const auto two = spotter.computeLogProbsChunked(std::vector<float>(240001, 0.0f));
    EXPECT_EQ(two.totalFrames, 189);
    EXPECT_EQ(two.audioSamplesUsed, 240001);
    // Silent audio leaves the blank on top in every frame, including those the two windows share.
    for (const auto& row : two.logProbs) EXPECT_EQ(argmax(row), letterBlank);

    // The frame conversion: a log-softmax, scores divided by the temperature, the bias taken off the blank.
    const auto soft = CtcKeywordSpotter::applyLogSoftmax({{std::log(0.2f), std::log(0.8f)}}, 0, 1.0f, 0.0f);
    EXPECT_NEAR(soft[0][0], std::log(0.2f), 1e-6f);
    // Equal logits stay at 0.5 each after dividing by temperature 2; only column 0, the blank,
    // loses the 1.5 bias.
    const auto biased = CtcKeywordSpotter::applyLogSoftmax({{0.0f, 0.0f}}, 0, 2.0f, 1.5f);
    EXPECT_NEAR(biased[0][0], std::log(0.5f) - 1.5f, 1e-6f);
    EXPECT_NEAR(biased[0][1], std::log(0.5f), 1e-6f);
}

TEST(CtcLogProbabilities, TwentyMinutesSpotATermWithinOneFrame) {
    testsupport::TemporaryFolder folder;
    const auto spotter = spotterFor(folder.path());
    // Window 88 starts at 18,304,000 samples, a whole number of 1,280-sample frames (frame 14,300); the term goes
    // 40 frames into it, past the overlap with window 87 and before window 89 begins.
    std::vector<int> codes(15000, 0);
    const auto term = spell("kubernetes", 1);
    const std::size_t truthFrame = 14340;
    // The term starts at frame 14,340, that is 1,147.2 s at 0.08 s per frame.
    std::copy(term.begin(), term.end(), codes.begin() + static_cast<std::ptrdiff_t>(truthFrame));
    auto audio = audioForCodes(codes);
    // Pads to 19,200,000 samples, twenty minutes at 16 kHz.
    audio.resize(20 * 60 * 16000, 0.0f);

    CustomVocabularyContext vocabulary;
    std::vector<std::int64_t> ids;
    for (const int code : spell("kubernetes", 0)) ids.push_back(code);
    vocabulary.terms.emplace_back("kubernetes", std::nullopt, std::nullopt, ids);
    const auto spotted = spotter.spotKeywordsWithLogProbs(audio, vocabulary, std::nullopt);
    ASSERT_EQ(spotted.detections.size(), 1u);
    const double truth = static_cast<double>(truthFrame) * 0.08;
    // The start may miss the truth by at most one frame duration.
    EXPECT_NEAR(spotted.detections[0].startTime, truth, spotted.frameDuration);
    EXPECT_GT(spotted.detections[0].score, -0.1f);
}

}  // namespace
