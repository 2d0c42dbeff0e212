#include "Dorive/ASR/Parakeet/SlidingWindow/CTC/CtcBeamSearch.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CTC/CtcGreedyDecoder.hpp"
#include "Platform/ML/Float16.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace dorive;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

using Frames = std::vector<std::vector<float>>;
constexpr float logZero = -std::numeric_limits<float>::infinity();

// Pieces 1..4 = "▁he", "llo", "▁world", "▁▁"; 0 is the blank (no piece).
const CtcVocabulary pieceVocabulary{{1, "\u2581he"}, {2, "llo"}, {3, "\u2581world"}, {4, "\u2581\u2581"}, {7, "x"}};

// One frame per token: log-probability 0 for it, minus infinity elsewhere.
std::vector<std::vector<float>> oneHotFrames(const std::vector<int>& tokens, int width) {
    std::vector<std::vector<float>> frames;
    for (const int token : tokens) {
        std::vector<float> frame(static_cast<std::size_t>(width), logZero);
        frame[static_cast<std::size_t>(token)] = 0;
        frames.push_back(frame);
    }
    return frames;
}

TEST(CtcGreedyDecode, CollapsesRepeatsDropsBlanksAndJoinsPieces) {
    struct Case {
        std::vector<int> tokens;
        std::string text;
    };
    const std::vector<Case> cases{
        {{}, ""},
        {{0, 0, 0}, ""},
        {{7, 7, 0, 7}, "xx"},                  // a blank separates equal tokens
        {{7, 7, 7}, "x"},                      // a repeat without a blank is one token
        {{1, 1, 0, 2, 3}, "hello world"},      // the first word's mark leaves no leading space
        {{1, 5, 2}, "hello"},                  // an id without a piece neither adds nor separates
        {{1, 2, 4, 3}, "hello   world"},       // two marks between words: their spaces stay inside
    };
    for (const auto& c : cases) EXPECT_EQ(ctcGreedyDecode(oneHotFrames(c.tokens, 8), pieceVocabulary, 0), c.text);

    // Equal maxima pick the lower id; an empty frame neither emits nor breaks a repeat.
    EXPECT_EQ(ctcGreedyDecode(Frames{{0, 5, 5, 1}, {}, {0, 5, 5, 1}, {9, 0, 0, 0}, {0, 0, 0, 0}}, {{1, "a"}, {2, "b"}}, 0), "a");
    EXPECT_EQ(decodeCtcTokenIds({3, 0, 3}, pieceVocabulary), "world world");
    EXPECT_EQ(decodeCtcTokenIds({0}, {{0, "<b>"}}), "<b>");  // a blank with a piece is rendered
}

TEST(CtcGreedyDecode, MultiArraysAreReadThroughShapeStridesAndElementType) {
    const auto frames = oneHotFrames({1, 1, 0, 2, 0, 3}, 5);
    // Dense Float32 (batch 2: only the first entry counts).
    MLMultiArray dense({2, 6, 5}, MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < 6; ++t)
        for (std::int64_t v = 0; v < 5; ++v) {
            dense[{0, t, v}] = frames[t][v] == 0 ? 1.0 : -1.0;
            dense[{1, t, v}] = v == 7 % 5 ? 5.0 : 0.0;
        }
    EXPECT_EQ(ctcGreedyDecode(dense, pieceVocabulary, 0), "hello world");
    EXPECT_EQ(ctcBeamSearch(dense, pieceVocabulary, nullptr, 4, 0, 0, 0, 4), "hello world");

    // Float16 laid out vocabulary-major (strides of a transposed array).
    std::vector<platform::ml::Float16> storage(30);
    MLMultiArray transposed(storage.data(), {1, 6, 5}, MLMultiArrayDataType::float16, {30, 1, 6});
    for (std::int64_t t = 0; t < 6; ++t)
        for (std::int64_t v = 0; v < 5; ++v) storage[static_cast<std::size_t>(v * 6 + t)] = platform::ml::Float16(frames[t][v] == 0 ? 2.0f : 0.0f);
    EXPECT_EQ(ctcGreedyDecode(transposed, pieceVocabulary, 0), "hello world");

    // All minus infinity gives token 0 (the blank here); fewer than three dimensions decode to nothing.
    MLMultiArray impossible({1, 2, 3}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < 6; ++i) impossible[i] = logZero;
    EXPECT_EQ(ctcGreedyDecode(impossible, {{0, "z"}}, 1), "z");
    EXPECT_EQ(ctcGreedyDecode(MLMultiArray({4, 3}, MLMultiArrayDataType::float32), {{0, "z"}}, 1), "");
}

TEST(CtcBeamSearch, EdgeCasesOfTheSetup) {
    const auto frames = oneHotFrames({1, 2}, 4);
    EXPECT_EQ(ctcBeamSearch(Frames{}, pieceVocabulary, nullptr, 4, 1, 0, 0, 3), "");
    EXPECT_EQ(ctcBeamSearch(Frames{{}, {0, 1}}, pieceVocabulary, nullptr, 4, 1, 0, 0, 3), "");
    EXPECT_EQ(ctcBeamSearch(frames, pieceVocabulary, nullptr, 4, 1, 0, 0, 0), "");   // no candidates: only blanks
    EXPECT_EQ(ctcBeamSearch(frames, pieceVocabulary, nullptr, 0, 1, 0, 0, 3), "");   // nothing survives
    EXPECT_EQ(ctcBeamSearch(frames, pieceVocabulary, nullptr, -1, 1, 0, 0, 3), "");
    EXPECT_EQ(ctcBeamSearch(frames, pieceVocabulary, nullptr, 4, 1, 0, 0, -2), "");
    EXPECT_EQ(ctcBeamSearch(frames, pieceVocabulary, nullptr, 4, 1, 0, 0, 3), "hello");
    // A blank beyond the row: every id is a candidate, blank transitions impossible.
    EXPECT_EQ(ctcBeamSearch(oneHotFrames({3, 3, 0}, 4), {{0, "a"}, {3, "b"}}, nullptr, 4, 1, 0, 9, 4), "ba");
    // Values missing from a short frame count as impossible rather than reading past it.
    const Frames shortFrame{{logZero, 0, logZero, logZero}, {0}, {logZero, logZero, 0}};
    EXPECT_EQ(ctcBeamSearch(shortFrame, pieceVocabulary, nullptr, 4, 1, 0, 0, 3), "hello");
}

TEST(CtcBeamSearch, EqualsGreedyOnOneHotFramesWithOrWithoutAModel) {
    std::mt19937 random(7);
    ARPALanguageModel lm;
    lm.unigrams["he"] = {-1, -0.5f};
    lm.unigrams["world"] = {-2, 0};
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<int> tokens(static_cast<std::size_t>(random() % 12));
        for (int& token : tokens) token = static_cast<int>(random() % 5);
        const auto frames = oneHotFrames(tokens, 5);
        const std::string greedy = ctcGreedyDecode(frames, pieceVocabulary, 0);
        EXPECT_EQ(ctcBeamSearch(frames, pieceVocabulary, nullptr, 3, 5, 2, 0, 2), greedy);
        EXPECT_EQ(ctcBeamSearch(frames, pieceVocabulary, &lm, 3, 5, 2, 0, 2), greedy);
    }
}

TEST(CtcBeamSearch, TheLanguageModelDecidesAnAcousticTie) {
    // Frames: "▁the" then one frame torn between "▁cat" and "▁cap"; the bigram "the cap" wins only with a model.
    const CtcVocabulary words{{1, "\u2581the"}, {2, "\u2581cat"}, {3, "\u2581cap"}};
    const std::vector<std::vector<float>> frames{{logZero, 0, logZero, logZero},
                                                 {logZero, logZero, std::log(0.5f), std::log(0.5f)}};
    EXPECT_EQ(ctcBeamSearch(frames, words, nullptr, 4, 1, 0, 0, 3), "the cat");  // the lower id first among equals

    ARPALanguageModel lm;
    lm.unigrams = {{"the", {-1, 0}}, {"cat", {-1, 0}}, {"cap", {-1, 0}}};
    lm.bigrams["the"]["cap"] = {-0.1f, 0};
    // The last word is only scored when the frames end.
    EXPECT_EQ(ctcBeamSearch(frames, words, &lm, 4, 1, 0, 0, 3), "the cap");
    // The first word is scored by its unigram alone: a tie between two first words is decided by it.
    lm.unigrams["cat"].logProb = -3;
    EXPECT_EQ(ctcBeamSearch(Frames{frames[1]}, words, &lm, 4, 1, 0, 0, 3), "cap");
    // A weight of zero with a bonus leaves only acoustics and word counts.
    EXPECT_EQ(ctcBeamSearch(frames, words, &lm, 4, 0, 1, 0, 3), "the cat");

    EXPECT_FLOAT_EQ(logAddExp(std::log(0.25f), std::log(0.5f)), std::log(0.75f));
    EXPECT_EQ(logAddExp(logZero, -2), -2);
    EXPECT_EQ(logAddExp(-2, logZero), -2);
}

TEST(CtcBeamSearch, MergesAlignmentsOfOnePrefix) {
    // Two frames each 0.5 "a" and 0.5 blank: "a" collects aa, a-, -a (0.75), beating the empty prefix (0.25).
    const std::vector<std::vector<float>> frames(2, {std::log(0.5f), std::log(0.5f)});
    EXPECT_EQ(ctcBeamSearch(frames, {{1, "a"}}, nullptr, 8, 1, 0, 0, 1), "a");
    // With the blank more likely per frame (0.6), the empty prefix (0.36) still loses to "a" (0.64).
    const std::vector<std::vector<float>> blanky(2, {std::log(0.6f), std::log(0.4f)});
    EXPECT_EQ(ctcBeamSearch(blanky, {{1, "a"}}, nullptr, 8, 1, 0, 0, 1), "a");
    EXPECT_EQ(ctcGreedyDecode(blanky, {{1, "a"}}, 0), "");
}

}  // namespace
