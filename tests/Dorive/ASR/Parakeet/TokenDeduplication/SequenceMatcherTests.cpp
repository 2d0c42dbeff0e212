/*
 * Tests three matchers over character sequences with a caller-supplied equality predicate: a
 * suffix-to-prefix overlap, a substring search bounded in both sequences, and a longest common
 * subsequence. Each SequenceMatch reads as start in previous, start in current and length, as
 * {"abcd", "cde"} giving {2, 0, 2} for "cd" shows.
 */
#include "Dorive/ASR/Parakeet/TokenDeduplication/SequenceMatcher.hpp"

#include <gtest/gtest.h>

#include <string>

using dorive::SequenceMatch;
using dorive::SequenceMatcher;

namespace {

std::vector<char> seq(const std::string& text) { return {text.begin(), text.end()}; }
// The element comparison is passed in rather than built into the matcher.
const auto same = [](char a, char b) { return a == b; };

TEST(SequenceMatcherTest, SuffixPrefixMatch) {
    struct Case {
        std::string previous, current;
        std::int64_t maxOverlap;
        std::optional<SequenceMatch> match;
    };
    const std::vector<Case> cases{
        {"abcd", "cde", 12, SequenceMatch{2, 0, 2}},
        {"abcab", "abcabx", 12, SequenceMatch{0, 0, 5}},  // the longest overlap wins
        {"abcab", "abcabx", 3, SequenceMatch{3, 0, 2}},
        {"abc", "cxy", 12, std::nullopt},  // one shared element is not enough
        {"abcd", "cde", 1, std::nullopt},
        {"a", "a", 12, std::nullopt},
        {"", "ab", 12, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(seq(c.previous), seq(c.current), c.maxOverlap, same), c.match)
            << c.previous << " / " << c.current;
    }
}

TEST(SequenceMatcherTest, BoundedSubstringMatch) {
    struct Case {
        std::string previous, current;
        std::int64_t maxSearchLength, boundary;
        std::optional<SequenceMatch> match;
    };
    const std::vector<Case> cases{
        {"pqab", "xaby", 4, 20, SequenceMatch{2, 1, 2}},
        {"pqab", "xaby", 4, 1, std::nullopt},  // only start 0 of current is tried
        {"pqab", "xaby", 4, 0, std::nullopt},
        {"abab", "zabab", 4, 20, SequenceMatch{0, 1, 4}},
        {"xyzab", "ab", 2, 20, SequenceMatch{3, 0, 2}},   // only the last two of previous are searched
        {"abxyz", "ab", 2, 20, std::nullopt},
        {"abab", "ab", 4, 20, SequenceMatch{0, 0, 2}},    // the earliest start in previous among equals
        {"ab", "ab", 1, 20, std::nullopt},
        {"ab", "ab", 2, -1, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(seq(c.previous), seq(c.current), c.maxSearchLength,
                                                             c.boundary, same),
                  c.match)
            << c.previous << " / " << c.current;
    }
}

TEST(SequenceMatcherTest, LongestCommonSubsequence) {
    // Each matched element comes back as its own length-1 entry: "a" at (0, 0) and "c" at (2, 1).
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(seq("abc"), seq("acb"), same),
              (std::vector<SequenceMatch>{{0, 0, 1}, {2, 1, 1}}));
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(seq("axbyc"), seq("abc"), same),
              (std::vector<SequenceMatch>{{0, 0, 1}, {2, 1, 1}, {4, 2, 1}}));
    EXPECT_TRUE(SequenceMatcher::findLongestCommonSubsequence(seq("abc"), seq("xyz"), same).empty());
    EXPECT_TRUE(SequenceMatcher::findLongestCommonSubsequence(seq(""), seq("xyz"), same).empty());
    // Sequences of two element types: the matcher takes the left element first.
    const std::vector<int> numbers{1, 2};
    // The predicate is called with the element from the first sequence on the left, so it can
    // compare 1 with 'a' and 2 with 'b'.
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(numbers, seq("ab"), [](int a, char b) { return a == b - 'a' + 1; }),
              (std::vector<SequenceMatch>{{0, 0, 1}, {1, 1, 1}}));
}

}  // namespace
