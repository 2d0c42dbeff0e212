#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace dorive {

// Best-path alignment of a keyword's CTC tokens against per-frame log-probabilities, with a free start and a
// free end: frames before the keyword cost nothing, and the keyword may end at any frame. Pure functions.
struct CtcDPAlgorithm {
    // The most negative finite float marks an unreachable alignment; at or below half of it counts as one.
    static constexpr float unreachable = -3.4028235e38f;
    static constexpr float reachabilityLimit = -1.7014117e38f;

    // Rows 0...T (row r: the first r frames consumed), columns 0...n (column i: the first i tokens matched).
    struct Tables {
        std::size_t rows = 0;
        std::size_t columns = 0;
        std::vector<float> dp;              // best score ending at the row with the first i tokens matched
        std::vector<std::int64_t> backtrack;  // the frame where that alignment's first token starts
        std::vector<std::int64_t> lastMatch;  // one past the frame of its last token (or wildcard) frame

        float score(std::size_t row, std::size_t column) const { return dp[row * columns + column]; }
        std::int64_t start(std::size_t row, std::size_t column) const { return backtrack[row * columns + column]; }
        std::int64_t end(std::size_t row, std::size_t column) const { return lastMatch[row * columns + column]; }
    };

    // A token id of -1 is a wildcard that matches any frame at no cost; ids outside a frame's row make that
    // frame impossible for the token, and a blank id outside the row makes the blank free.
    static Tables fillDPTable(std::span<const std::vector<float>> logProbs, const std::vector<std::int64_t>& keywordTokens,
                              std::int64_t blankId);

    static std::size_t nonWildcardCount(const std::vector<std::int64_t>& tokens);

    struct Detection {
        float score;               // mean log-probability per non-wildcard token
        std::int64_t startFrame;   // first frame of the first token
        std::int64_t endFrame;     // one past the last token's frame
        bool operator==(const Detection&) const = default;
    };

    // Every peak of the per-row score at or above minScore (else the single best row when it clears it), in
    // row order; with mergeOverlap, detections that overlap or touch are merged.
    static std::vector<Detection> ctcWordSpotMultiple(std::span<const std::vector<float>> logProbs,
                                                      const std::vector<std::int64_t>& keywordTokens, float minScore,
                                                      bool mergeOverlap, std::int64_t blankId);
};

}  // namespace dorive
