#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace dorive {

// Finds stretches where one speaker talks but no cluster got a vote, and matches an embedding of such a stretch
// to the nearest cluster centroid.
struct ZeroVoteReembedder {
    struct Assignment {
        std::int64_t clusterIndex = 0;
        std::vector<double> similarities;  // one cosine per centroid, in centroid order
    };

    // Maximal runs of frames whose speaker count is exactly 1 and whose activation sums are all exactly 0, as
    // half-open frame ranges lasting at least minDurationSeconds; none when frameDuration is not positive.
    static std::vector<std::pair<std::int64_t, std::int64_t>> detectRuns(
        const std::vector<std::int64_t>& speakerCountPerFrame, const std::vector<std::vector<double>>& activationSums,
        double frameDuration, double minDurationSeconds);

    // The first centroid with the largest cosine; nothing for an empty or non-finite embedding, no centroids,
    // a centroid of another length or a non-finite cosine.
    static std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                                const std::vector<std::vector<double>>& centroids);
};

}  // namespace dorive
