/*
 * Checks the CTC keyword dynamic program against a brute-force search over every alignment, then
 * drives peak picking, thresholds, merging and the constrained matcher with hand-built matrices.
 * The random test draws small log-probability matrices and keywords that mix wildcards, ids beyond
 * the rows, repeats, short rows and an out-of-range blank. For each row count it compares the DP
 * table's score, start and end with what enumerate finds. The last test calls
 * ctcWordSpotConstrained on a spotter built from empty models with blank 0.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

using namespace dorive;

namespace {

using Matrix = std::vector<std::vector<float>>;
// A keyword id of -1 emits 0 on every frame, whatever the row holds.
constexpr std::int64_t wildcard = -1;

// Every CTC path over frames [0, rows) with a free start (the leading blank costs nothing) that ends on the
// keyword's last token or in the blank after it: the best score and the (start, end) pairs reaching it.
struct BruteForce {
    // Starts at minus infinity so the first complete path always replaces it; bounds stays empty
    // when no path completes, which the random test reads as an unreachable keyword.
    float best = -std::numeric_limits<float>::infinity();
    std::set<std::pair<std::int64_t, std::int64_t>> bounds;
};

// Recursively tries every symbol sequence over only the first rows frames, so each prefix of the
// matrix gets its own truth; the cost grows exponentially, which is why trials stay at six frames
// or fewer.
BruteForce enumerate(const Matrix& m, std::size_t rows, const std::vector<std::int64_t>& keyword, std::int64_t blank) {
    // Expanded symbols: even = blank, odd = keyword[(s - 1) / 2].
    const std::size_t symbols = 2 * keyword.size() + 1;
    const auto symbolId = [&](std::size_t s) { return s % 2 == 0 ? std::optional<std::int64_t>() : keyword[(s - 1) / 2]; };
    const auto emission = [&](std::size_t t, std::size_t s) -> std::optional<float> {
        const auto& row = m[t];
        const auto id = symbolId(s);
        // The leading blank is free, so any number of frames before the keyword add nothing to the
        // score.
        if (s == 0) return 0.0f;
        // Inner and trailing blanks pay the blank column, or nothing when the blank id lies
        // outside this row, as with blank = width + 1 or a short row.
        if (!id) return blank >= 0 && blank < static_cast<std::int64_t>(row.size()) ? row[static_cast<std::size_t>(blank)] : 0.0f;
        if (*id == wildcard) return 0.0f;
        // An id outside the row has no emission, which prunes the path; a keyword holding such an
        // id therefore has no complete path at all.
        if (*id < 0 || *id >= static_cast<std::int64_t>(row.size())) return std::nullopt;
        return row[static_cast<std::size_t>(*id)];
    };
    // A jump over a blank into token s is only allowed when it differs from the token two symbols
    // back; for keyword {3, 3} the symbols are b,3,b,3,b and canSkipInto(3) is false, so the two
    // 3s need a blank frame between them.
    const auto canSkipInto = [&](std::size_t s) {
        if (s < 2 || s % 2 == 0) return false;
        return symbolId(s) != symbolId(s - 2);
    };
    BruteForce result;
    std::vector<std::size_t> path;
    std::function<void(std::size_t, float)> walk = [&](std::size_t t, float score) {
        if (t == rows) {
            // Only the last token or the trailing blank may end a path: for a two-token keyword
            // symbols is 5, so path.back() must be 3 or 4.
            if (path.back() + 2 < symbols) return;
            // start is the first frame off the leading blank and end is one past the last frame on
            // a token; path 0,1,1,2,3 gives start 1, end 5.
            std::int64_t start = -1, end = 0;
            for (std::size_t f = 0; f < rows; ++f) {
                if (path[f] >= 1 && start < 0) start = static_cast<std::int64_t>(f);
                if (path[f] % 2 == 1) end = static_cast<std::int64_t>(f) + 1;
            }
            // A strictly better score (beyond 1e-5) discards earlier bounds; equal scores within
            // the tolerance all add their bounds.
            if (score > result.best + 1e-5f) {
                result.best = score;
                result.bounds.clear();
            }
            if (std::fabs(score - result.best) <= 1e-5f) result.bounds.insert({start, end});
            return;
        }
        std::vector<std::size_t> next;
        if (t == 0) {
            // The first frame may sit in the leading blank or already on the first token.
            next = {0, 1};
        } else {
            const std::size_t s = path.back();
            next.push_back(s);
            if (s + 1 < symbols) next.push_back(s + 1);
            if (s + 2 < symbols && canSkipInto(s + 2)) next.push_back(s + 2);
        }
        for (const std::size_t s : next) {
            const auto e = emission(t, s);
            // Paths through an id outside the row are dropped here.
            if (!e) continue;
            path.push_back(s);
            walk(t + 1, score + *e);
            path.pop_back();
        }
    };
    walk(0, 0);
    return result;
}

// Fixed seed 10 makes the 300 trials repeatable; compared counts the rows where start and end
// could be checked, and more than 100 must occur.
TEST(CtcDPAlgorithm, AgreesWithEveryPathEnumerated) {
    std::mt19937 random(10);
    std::uniform_real_distribution<float> logProb(-6.0f, 0.0f);
    int compared = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t width = 3 + random() % 3;
        // One trial in five puts the blank past every column; otherwise it is the last column.
        const std::int64_t blank = random() % 5 == 0 ? static_cast<std::int64_t>(width) + 1 : static_cast<std::int64_t>(width) - 1;
        std::vector<std::int64_t> keyword(1 + random() % 3);
        for (auto& id : keyword) {
            const auto pick = random() % 8;
            // One pick in eight is a wildcard, one is width + 2 (never in a row), and the rest
            // fall in [0, width - 1), which never hits the blank column width - 1.
            id = pick == 0 ? wildcard : pick == 1 ? static_cast<std::int64_t>(width) + 2 : static_cast<std::int64_t>(random() % (width - 1));
        }
        if (random() % 4 == 0 && keyword.size() > 1) keyword[1] = keyword[0];  // a repeat needs a blank between
        Matrix m(1 + random() % 6);
        for (auto& row : m) {
            row.resize(random() % 6 == 0 ? width - 1 : width);  // short rows put ids and the blank out of reach
            for (float& v : row) v = logProb(random);
        }
        const auto tables = CtcDPAlgorithm::fillDPTable(m, keyword, blank);
        // Each prefix length r is checked, so tables.score(r, n) must be the best alignment of the
        // whole keyword ending by row r.
        for (std::size_t r = 1; r <= m.size(); ++r) {
            const auto truth = enumerate(m, r, keyword, blank);
            const float dp = tables.score(r, keyword.size());
            // Without a complete path the DP need not be exactly minus infinity, only at or below
            // reachabilityLimit.
            if (truth.bounds.empty()) {
                EXPECT_LE(dp, CtcDPAlgorithm::reachabilityLimit) << "trial " << trial << " row " << r;
                continue;
            }
            ASSERT_NEAR(dp, truth.best, 1e-4) << "trial " << trial << " row " << r;
            // With tied best alignments the DP picks one of them, so start and end are compared
            // only when the best is unique.
            if (truth.bounds.size() == 1) {
                EXPECT_EQ(tables.start(r, keyword.size()), truth.bounds.begin()->first) << "trial " << trial << " row " << r;
                EXPECT_EQ(tables.end(r, keyword.size()), truth.bounds.begin()->second) << "trial " << trial << " row " << r;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 100);
}

TEST(CtcDPAlgorithm, PeaksThresholdsAndMerging) {
    // Token 1 strong at frames 2 and 7 (blank 0, costing 0.5 a frame): two peaks, one per occurrence.
    Matrix m(10, {-0.5f, -9.0f});
    m[2] = m[7] = {-9.0f, -0.1f};
    auto found = CtcDPAlgorithm::ctcWordSpotMultiple(m, {1}, -1.0f, false, 0);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].startFrame, 2);
    EXPECT_EQ(found[0].endFrame, 3);
    EXPECT_EQ(found[1].startFrame, 7);
    EXPECT_FLOAT_EQ(found[1].score, -0.1f);
    // The best peak scores -0.1, which misses a -0.05 threshold.
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(m, {1}, -0.05f, false, 0).empty());
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(m, {}, -100, false, 0).empty());
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple({}, {1}, -100, false, 0).empty());
    // Three equal tokens need a blank between each, five frames, but only two rows exist.
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(Matrix(2, {0, 0}), {1, 1, 1}, -100, false, 0).empty());

    // A score rising to the last row peaks there.
    Matrix rising{{-9, -3}, {-9, -2}, {-9, -1}};
    // The scores end rows at -3, -2, -1 and never fall, yet the last row still counts as a peak.
    found = CtcDPAlgorithm::ctcWordSpotMultiple(rising, {1}, -5, false, 0);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back().endFrame, 3);

    // A lone wildcard scores 0 everywhere and counts as one token.
    found = CtcDPAlgorithm::ctcWordSpotMultiple(Matrix(3, {-1, -1}), {wildcard}, -0.5f, false, 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].score, 0);
    EXPECT_EQ(found[0].startFrame, 0);
    // Only the ids 3 and 4 count; both wildcards are skipped.
    EXPECT_EQ(CtcDPAlgorithm::nonWildcardCount({wildcard, 3, wildcard, 4}), 2u);

    // Overlapping or touching detections merge (the better one's start, the later end).
    Matrix two(12, {-0.5f, -9.0f, -9.0f});
    two[2] = {-9.0f, -0.5f, -9.0f};
    two[3] = {-9.0f, -9.0f, -0.5f};
    two[4] = {-9.0f, -0.2f, -9.0f};
    two[5] = {-9.0f, -9.0f, -0.2f};
    // The two occurrences touch: frames 2–3 then 4–5, so the second begins where the first ends.
    found = CtcDPAlgorithm::ctcWordSpotMultiple(two, {1, 2}, -1.0f, false, 0);
    EXPECT_GE(found.size(), 2u);
    const auto merged = CtcDPAlgorithm::ctcWordSpotMultiple(two, {1, 2}, -1.0f, true, 0);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_FLOAT_EQ(merged[0].score, -0.2f);
    EXPECT_EQ(merged[0].startFrame, 4);
    // End 6 is one past frame 5, the last frame of the better occurrence.
    EXPECT_EQ(merged[0].endFrame, 6);
}

TEST(CtcKeywordSpotter, ConstrainedMatchOfAnUnreachableKeywordIsMinusInfinity) {
    const CtcKeywordSpotter spotter(CtcModels{}, 0);
    const Matrix m(8, {0.0f, -1.0f, -2.0f});
    // Token 5 lies beyond every row: no alignment reaches the end, so no finite score can approve anything.
    for (const auto& keyword : std::vector<std::vector<std::int64_t>>{{5}, {1, 5}}) {
        // Frames 2 to 7 bound the search; with no alignment both start and end stay at the
        // window's first frame, 2.
        const auto match = spotter.ctcWordSpotConstrained(m, keyword, 2, 7);
        EXPECT_EQ(match.score, -std::numeric_limits<float>::infinity());
        EXPECT_EQ(match.startFrame, 2);
        EXPECT_EQ(match.endFrame, 2);
    }
    EXPECT_EQ(spotter.ctcWordSpotConstrained(m, {1, 2}, 6, 7).score, -std::numeric_limits<float>::infinity());  // too short
    const auto match = spotter.ctcWordSpotConstrained(m, {1, 2}, 2, 7);
    // -1.5 equals (-1 + -2) / 2, token 1's and token 2's column values over the keyword's two
    // tokens.
    EXPECT_FLOAT_EQ(match.score, -1.5f);
    EXPECT_GE(match.startFrame, 2);
    EXPECT_LE(match.endFrame, 7);
}

}  // namespace
