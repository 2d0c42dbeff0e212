#include "../../../ChunkFixture.hpp"
#include "../../../SentencePieceMark.hpp"

#include <gtest/gtest.h>

using namespace dorive;
using chunktest::processorOver;
using chunktest::tokenIds;

namespace {

using asrtest::mark;

// Words "▁w<id>" for ids 20 to 99, and a few pieces with letter case, continuations and punctuation.
Vocabulary mergingVocabulary() {
    Vocabulary pieces{{1, mark + "the"}, {2, mark + "The"}, {3, mark + "sit"}, {4, "ting"}, {5, "s"},
                      {6, "."},          {11, "The"},       {12, ","},         {13, mark + "the."}, {14, mark + "Hello"}};
    for (int id = 20; id < 100; ++id) pieces[id] = mark + "w" + std::to_string(id);
    return pieces;
}

class ChunkMergingTest : public ::testing::Test {
protected:
    // A fixture member rather than a free helper: other sources of a unity batch have their own short `t`.
    static ChunkToken t(int id, int frame, float confidence = 0.9f) { return {id, frame, confidence, 1}; }
    TokenRun merge(const TokenRun& left, const TokenRun& right, bool caseVariants = true) const {
        return processor.mergeChunks(left, right, ChunkProcessor::spliceSafeTokenIds(pieces),
                                     caseVariants ? ChunkProcessor::caseVariantCanonicalIds(pieces) : std::nullopt);
    }
    Vocabulary pieces = mergingVocabulary();
    ChunkProcessor processor = processorOver({});
};

TEST_F(ChunkMergingTest, VocabularyTables) {
    const Vocabulary small{{1, mark + "the"}, {4, "s"}, {6, "."}, {12, ","}, {15, ""}, {16, " x"}, {17, "\u00AB\u00BB"}};
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds(small), (SpliceSafeIds{1, 6, 12, 16, 17}));
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds({}), std::nullopt);
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds({{4, "s"}}), SpliceSafeIds{});
    // "▁The" joins "▁the" (whose piece is already lower case); "The" without the mark stays apart.
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds(mergingVocabulary()), (CaseVariantIds{{1, 1}, {2, 1}}));
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({{7, "AB"}, {3, "Ab"}}), (CaseVariantIds{{7, 3}, {3, 3}}));
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({{1, "a"}}), std::nullopt);
    EXPECT_EQ(ChunkProcessor::enforceMonotonicTimestamps({t(20, 5), t(21, 7), t(22, 6), t(23, 8)}),
              (TokenRun{t(20, 5), t(21, 7), t(22, 7), t(23, 8)}));
}

TEST_F(ChunkMergingTest, JoinsWithoutOverlapAndMidpointForTinyOverlaps) {
    const TokenRun left{t(20, 10), t(21, 19)};
    EXPECT_EQ(merge({}, left), left);
    EXPECT_EQ(merge(left, {}), left);
    // The left run ends exactly where the right one starts: joined as they are.
    EXPECT_EQ(tokenIds(merge(left, {t(22, 20), t(23, 30)})), (std::vector<std::int64_t>{20, 21, 22, 23}));
    // One token on the right side of the overlap: cut at the midpoint, even though it matches.
    EXPECT_EQ(merge(left, {t(21, 19, 0.1f), t(23, 60)}), (TokenRun{t(20, 10), t(21, 19), t(23, 60)}));
}

TEST_F(ChunkMergingTest, AgreeingRunsSpliceOnTheLeftTokens) {
    // Three tokens on the left: one matching pair is enough.
    EXPECT_EQ(merge({t(20, 100), t(21, 110), t(22, 120)}, {t(22, 120, 0.2f), t(23, 130), t(24, 140)}),
              (TokenRun{t(20, 100), t(21, 110), t(22, 120), t(23, 130), t(24, 140)}));
    // Nine: a best run of three is too short, so the common subsequence decides; the unmatched pair between
    // matches is a tie and keeps the left token; left tokens after the last match go.
    TokenRun left;
    for (int i = 0; i < 9; ++i) left.push_back(t(20 + i, 100 + i));
    const TokenRun right{t(20, 100), t(21, 101), t(22, 102), t(99, 103), t(24, 104), t(25, 105), t(30, 150)};
    EXPECT_EQ(tokenIds(merge(left, right)), (std::vector<std::int64_t>{20, 21, 22, 23, 24, 25, 30}));
    // Two equally long runs: the one at the smaller left position is used.
    EXPECT_EQ(tokenIds(merge({t(20, 100), t(21, 101), t(20, 102), t(21, 103)}, {t(20, 100), t(21, 101), t(40, 150)})),
              (std::vector<std::int64_t>{20, 21, 40}));
}

TEST_F(ChunkMergingTest, MatchToleranceIsHalfTheOverlap) {
    const TokenRun left{t(20, 100), t(21, 104), t(29, 120)};
    // 12 frames (0.96 s) apart: the same words; 13 frames (1.04 s): not, so the midpoint keeps both copies of w21.
    EXPECT_EQ(tokenIds(merge(left, {t(20, 112), t(21, 116), t(23, 130)})), (std::vector<std::int64_t>{20, 21, 23}));
    EXPECT_EQ(tokenIds(merge(left, {t(20, 113), t(21, 118), t(23, 131)})), (std::vector<std::int64_t>{20, 21, 21, 23}));
}

TEST_F(ChunkMergingTest, LetterCaseVariantsMatchOnlyWithTheMap) {
    const TokenRun left{t(20, 90), t(1, 101)};
    const TokenRun right{t(2, 99), t(21, 110)};
    EXPECT_EQ(tokenIds(merge(left, right)), (std::vector<std::int64_t>{20, 1, 21}));
    EXPECT_EQ(tokenIds(merge(left, right, false)), (std::vector<std::int64_t>{20, 21}));
}

TEST_F(ChunkMergingTest, TokensBetweenMatchesFromTheSideWithMore) {
    EXPECT_EQ(tokenIds(merge({t(20, 100), t(40, 101), t(41, 102), t(21, 103)},
                             {t(20, 100), t(50, 101), t(51, 102), t(21, 103)})),
              (std::vector<std::int64_t>{20, 40, 41, 21}));
    EXPECT_EQ(tokenIds(merge({t(20, 100), t(40, 101), t(41, 102), t(21, 104)},
                             {t(20, 100), t(50, 101), t(51, 102), t(52, 103), t(21, 104)})),
              (std::vector<std::int64_t>{20, 50, 51, 52, 21}));
}

TEST_F(ChunkMergingTest, WordsAcrossTheSeamStayWhole) {
    // The right run goes on inside the last matched word ("sit" + "ting"): the word comes whole from the right.
    const auto spliced = merge({t(20, 100), t(3, 104, 0.3f)}, {t(20, 100), t(3, 104, 0.7f), t(4, 105), t(21, 110)});
    EXPECT_EQ(tokenIds(spliced), (std::vector<std::int64_t>{20, 3, 4, 21}));
    EXPECT_FLOAT_EQ(spliced[1].confidence, 0.7f);
    // The midpoint falls inside "sit|ting" on the left and before a continuation on the right: the left keeps its
    // word, the right starts at its next word.
    EXPECT_EQ(tokenIds(merge({t(20, 100), t(3, 110), t(4, 113), t(21, 119)},
                             {t(30, 105), t(5, 113), t(31, 116), t(32, 150)})),
              (std::vector<std::int64_t>{20, 3, 4, 31, 32}));
}

TEST_F(ChunkMergingTest, SeamWordDuplicatesDifferingInCase) {
    struct Case {
        const char* name;
        TokenRun tokens;
        std::vector<std::int64_t> kept;
    };
    const std::vector<Case> cases{
        {"capitalised second goes", {t(1, 100), t(2, 110), t(20, 120)}, {1, 20}},
        {"capitalised first goes", {t(2, 100), t(1, 110)}, {1}},
        {"after a sentence end", {t(13, 100), t(2, 110)}, {13, 2}},
        {"too far apart", {t(2, 100), t(1, 130)}, {2, 1}},
        {"an exact repeat stays", {t(14, 100), t(14, 105)}, {14, 14}},
        {"continuations belong to their word", {t(3, 100), t(4, 101), t(3, 110), t(4, 111)}, {3, 4, 3, 4}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokenIds(processor.collapseSeamWordDuplicates(c.tokens, pieces)), c.kept) << c.name;
    }
    const TokenRun untouched{t(1, 100), t(2, 101)};
    EXPECT_EQ(processor.collapseSeamWordDuplicates(untouched, {}), untouched);
}

}  // namespace
