#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Platform/Log/Signposter.hpp"

#include <cstdint>
#include <vector>

namespace dorive {

// Agglomerative clustering of speaker embeddings: scaled to unit length, merged by centroid linkage, and cut
// at a Euclidean distance threshold; clusters are numbered by first appearance.
struct AHCClustering {
    AppLogger logger;
    platform::Signposter signposter;

    // One cluster identifier per embedding (every embedding holds as many values as the first). A linkage
    // failure is logged and gives every embedding its own cluster; a NaN threshold or one outside [0, 2] is
    // logged and corrected. Never fails.
    std::vector<std::int64_t> cluster(const std::vector<std::vector<double>>& embeddingFeatures, double threshold) const;

    // The cut of a merge tree (rows of first, second, height, size) at the threshold, top-down from the root: the
    // first node at or below the threshold takes its whole subtree, even across an inversion inside it.
    static std::vector<std::int64_t> assignmentsFromDendrogram(const std::vector<double>& tree, std::int64_t count,
                                                               double distanceThreshold);
    // Renumbers values by first appearance: [5, 3, 5, 7] -> [0, 1, 0, 2].
    static std::vector<std::int64_t> remapClusterIds(const std::vector<std::int64_t>& ids);

private:
    double clampDistanceThreshold(double threshold) const;
};

}  // namespace dorive
