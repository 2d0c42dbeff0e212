#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace dorive {

// Where two token sequences overlap: the first matched element in each, and how many consecutive elements match.
struct SequenceMatch {
    std::int64_t leftStartIndex = 0;
    std::int64_t rightStartIndex = 0;
    std::int64_t length = 0;
    bool operator==(const SequenceMatch&) const = default;
};

// Overlap searches between two sequences of any element type; the caller decides when two elements match
// (matcher(a, b) is always called with the element of the first sequence as a). Pure functions.
struct SequenceMatcher {
    // The longest suffix of `previous` (at least 2, at most maxOverlap elements) that equals a prefix of `current`.
    template <class A, class B, class Matcher>
    static std::optional<SequenceMatch> findSuffixPrefixMatch(const std::vector<A>& previous, const std::vector<B>& current,
                                                              std::int64_t maxOverlap, Matcher&& matcher) {
        const auto p = static_cast<std::int64_t>(previous.size());
        const auto c = static_cast<std::int64_t>(current.size());
        const std::int64_t longest = std::min({p, c, maxOverlap});
        for (std::int64_t length = longest; length >= 2; --length) {
            if (runsEqual(previous, p - length, current, 0, length, matcher)) return SequenceMatch{p - length, 0, length};
        }
        return std::nullopt;
    }

    // A run of at least 2 elements that starts in the last maxSearchLength elements of `previous` and reappears
    // starting at one of the first boundarySearchFrames positions of `current`: the longest, then the earliest in
    // `previous`, then the earliest in `current`.
    template <class A, class B, class Matcher>
    static std::optional<SequenceMatch> findBoundedSubstringMatch(const std::vector<A>& previous, const std::vector<B>& current,
                                                                  std::int64_t maxSearchLength,
                                                                  std::int64_t boundarySearchFrames, Matcher&& matcher) {
        const auto p = static_cast<std::int64_t>(previous.size());
        const auto c = static_cast<std::int64_t>(current.size());
        if (p < 2 || c < 2 || maxSearchLength < 2 || boundarySearchFrames < 0) return std::nullopt;
        const std::int64_t firstLeft = std::max<std::int64_t>(p - maxSearchLength, 0);
        for (std::int64_t length = std::min(c, maxSearchLength); length >= 2; --length) {
            const std::int64_t rightStarts = std::min(c - length + 1, boundarySearchFrames);
            for (std::int64_t j = firstLeft; j <= p - length; ++j) {
                for (std::int64_t k = 0; k < rightStarts; ++k) {
                    if (runsEqual(previous, j, current, k, length, matcher)) return SequenceMatch{j, k, length};
                }
            }
        }
        return std::nullopt;
    }

    // A longest common subsequence, one match of length 1 per pair, both indices increasing. On a tie the walk
    // back drops the right element. Empty when nothing matches or either sequence is empty.
    template <class A, class B, class Matcher>
    static std::vector<SequenceMatch> findLongestCommonSubsequence(const std::vector<A>& left, const std::vector<B>& right,
                                                                   Matcher&& matcher) {
        const std::size_t m = left.size();
        const std::size_t n = right.size();
        std::vector<SequenceMatch> matches;
        if (m == 0 || n == 0) return matches;
        const std::size_t width = n + 1;
        std::vector<std::int64_t> table((m + 1) * width, 0);
        const auto at = [&](std::size_t i, std::size_t j) -> std::int64_t& { return table[i * width + j]; };
        for (std::size_t i = 1; i <= m; ++i) {
            for (std::size_t j = 1; j <= n; ++j) {
                at(i, j) = matcher(left[i - 1], right[j - 1]) ? at(i - 1, j - 1) + 1 : std::max(at(i - 1, j), at(i, j - 1));
            }
        }
        std::size_t i = m;
        std::size_t j = n;
        while (i > 0 && j > 0) {
            if (matcher(left[i - 1], right[j - 1])) {
                matches.push_back({static_cast<std::int64_t>(i - 1), static_cast<std::int64_t>(j - 1), 1});
                --i;
                --j;
            } else if (at(i - 1, j) > at(i, j - 1)) {
                --i;
            } else {
                --j;
            }
        }
        std::reverse(matches.begin(), matches.end());
        return matches;
    }

private:
    template <class A, class B, class Matcher>
    static bool runsEqual(const std::vector<A>& left, std::int64_t leftStart, const std::vector<B>& right,
                          std::int64_t rightStart, std::int64_t length, Matcher& matcher) {
        for (std::int64_t k = 0; k < length; ++k) {
            if (!matcher(left[static_cast<std::size_t>(leftStart + k)], right[static_cast<std::size_t>(rightStart + k)])) {
                return false;
            }
        }
        return true;
    }
};

}  // namespace dorive
