/*
 * Clusters speaker embeddings from the bottom up. cluster() scales each embedding to unit length
 * in a flat row-major matrix, and fastcluster's centroid linkage turns that matrix into n-1 merge
 * rows. The rows are cut at the bounded threshold, and the resulting identifiers are renumbered by
 * first appearance. assignmentsFromDendrogram and remapClusterIds are static and run in that
 * order, while clampDistanceThreshold only logs and bounds the threshold. Empty input, zero-length
 * embeddings and a single embedding return before the signpost interval starts.
 */
#include "Dorive/Diarizer/Offline/Clustering/AHCClustering.hpp"

#include "Dorive/Diarizer/Offline/Utils/DiarizationSignposts.hpp"
#include "FastClusterWrapper/FastClusterWrapper.hpp"
#include "Platform/Text/Format.hpp"

#include <cmath>
#include <map>
#include <numeric>
#include <string>

namespace dorive {

namespace {

std::vector<double> normalizeFeatures(const std::vector<std::vector<double>>& embeddings, std::size_t dimension) {
    std::vector<double> matrix(embeddings.size() * dimension, 0.0);
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto& row = embeddings[i];
        // A row shorter than dimension is zero-padded and a longer one is truncated; the norm is
        // taken over the part that is kept.
        const std::size_t n = std::min(dimension, row.size());
        double sum = 0;
        for (std::size_t k = 0; k < n; ++k) sum += row[k] * row[k];
        // A NaN sum scales to NaN, which the linkage reports; a zero vector stays zero.
        if (!(sum > 0) && !std::isnan(sum)) continue;
        const double scale = 1.0 / std::sqrt(sum);
        for (std::size_t k = 0; k < n; ++k) matrix[i * dimension + k] = row[k] * scale;
    }
    return matrix;
}

}  // namespace

std::vector<std::int64_t> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                                 double threshold) const {
    const std::size_t n = embeddingFeatures.size();
    if (n == 0) return {};
    const std::size_t dimension = embeddingFeatures.front().size();
    // Zero-length embeddings carry no distances, so every one of them falls into cluster 0.
    if (dimension == 0) return std::vector<std::int64_t>(n, 0);
    if (n == 1) return {0};
    const SignpostInterval interval(signposter, "Agglomerative Hierarchical Clustering");
    const auto matrix = normalizeFeatures(embeddingFeatures, dimension);
    // Each merge row is 4 doubles (first, second, height, size), which is the layout
    // assignmentsFromDendrogram reads.
    std::vector<double> tree(4 * (n - 1), 0.0);
    const auto status = fastcluster_compute_centroid_linkage(matrix.data(), n, dimension, tree.data(), tree.size());
    if (status != fastcluster::linkageSuccess) {
        logger.error("fastcluster failed with status " + std::to_string(status));
        // On failure each embedding gets its own cluster, numbered 0 to n-1.
        std::vector<std::int64_t> singletons(n);
        std::iota(singletons.begin(), singletons.end(), std::int64_t{0});
        return singletons;
    }
    const double cut = clampDistanceThreshold(threshold);
    return remapClusterIds(assignmentsFromDendrogram(tree, static_cast<std::int64_t>(n), cut));
}

double AHCClustering::clampDistanceThreshold(double threshold) const {
    if (std::isnan(threshold)) {
        logger.warning("Clustering threshold is NaN; disabling AHC merging");
        return 0;
    }
    // 2 is the largest Euclidean distance between two unit vectors, so a larger cut merges
    // everything and a negative cut merges nothing.
    if (threshold < 0 || threshold > 2) {
        logger.warning("Clustering threshold " + platform::format("%@", threshold) + " outside [0, 2]; clamping");
        return threshold < 0 ? 0.0 : 2.0;
    }
    return threshold;
}

std::vector<std::int64_t> AHCClustering::assignmentsFromDendrogram(const std::vector<double>& tree, std::int64_t count,
                                                                   double distanceThreshold) {
    if (count < 1) return {};
    if (count == 1) return {0};
    // Nodes 0 to count-1 are leaves and node count+i is made by merge row i, so the root is node
    // 2*count-2.
    const auto nodes = static_cast<std::size_t>(2 * count - 1);
    std::vector<std::int64_t> left(nodes, -1), right(nodes, -1);
    std::vector<double> height(nodes, 0.0);
    // The loop also stops when the tree holds fewer rows; nodes it does not fill keep -1 children
    // and height 0.
    for (std::int64_t i = 0; i + 1 < count && static_cast<std::size_t>(4 * i + 3) < tree.size(); ++i) {
        const auto node = static_cast<std::size_t>(count + i);
        left[node] = static_cast<std::int64_t>(tree[static_cast<std::size_t>(4 * i)]);
        right[node] = static_cast<std::int64_t>(tree[static_cast<std::size_t>(4 * i + 1)]);
        height[node] = tree[static_cast<std::size_t>(4 * i + 2)];
    }
    std::vector<std::int64_t> assignment(static_cast<std::size_t>(count), -1);
    std::int64_t next = 0;
    const auto inRange = [&](std::int64_t c) { return c >= 0 && c < static_cast<std::int64_t>(nodes); };
    // Example: with count 3, rows (0,1,0.2) and (3,2,0.9) and threshold 0.5, root 4 is above the
    // cut and pushes 3 and 2. Leaf 2 is popped first and gets id 0, then node 3 at 0.2 gives
    // leaves 0 and 1 id 1. The result [1,1,0] is remapped to [0,0,1].
    std::vector<std::int64_t> stack = {2 * count - 2};
    while (!stack.empty()) {
        const std::int64_t c = stack.back();
        stack.pop_back();
        if (!inRange(c)) continue;
        if (c < count) {
            // A leaf reached directly, under nodes that are all above the cut, forms a cluster by
            // itself.
            if (assignment[static_cast<std::size_t>(c)] == -1) assignment[static_cast<std::size_t>(c)] = next++;
        } else if (height[static_cast<std::size_t>(c)] <= distanceThreshold) {
            std::vector<std::int64_t> walk = {c};
            while (!walk.empty()) {
                const std::int64_t d = walk.back();
                walk.pop_back();
                if (!inRange(d)) continue;
                if (d < count) {
                    assignment[static_cast<std::size_t>(d)] = next;
                } else {
                    walk.push_back(left[static_cast<std::size_t>(d)]);
                    walk.push_back(right[static_cast<std::size_t>(d)]);
                }
            }
            ++next;
        } else {
            if (left[static_cast<std::size_t>(c)] >= 0) stack.push_back(left[static_cast<std::size_t>(c)]);
            if (right[static_cast<std::size_t>(c)] >= 0) stack.push_back(right[static_cast<std::size_t>(c)]);
        }
    }
    // Leaves that no traversal reached get fresh identifiers, so every embedding ends with one.
    for (auto& value : assignment) {
        if (value == -1) value = next++;
    }
    return assignment;
}

std::vector<std::int64_t> AHCClustering::remapClusterIds(const std::vector<std::int64_t>& ids) {
    std::map<std::int64_t, std::int64_t> renamed;
    std::vector<std::int64_t> result;
    result.reserve(ids.size());
    for (std::int64_t id : ids) {
        // The new value is evaluated before the insertion, so it equals the number of distinct ids
        // seen so far; a repeated id keeps its first number.
        const auto [it, inserted] = renamed.try_emplace(id, static_cast<std::int64_t>(renamed.size()));
        result.push_back(it->second);
    }
    return result;
}

}  // namespace dorive
