/*
 * Runs seeded k-means on unit-length embeddings. clusterWithCentroids shuffles the point indices
 * with a linear congruential generator and takes k distinct points as starting centroids. It then
 * alternates nearest-centroid assignment with centroid averaging until the labels stop changing or
 * the iteration limit is reached; an empty cluster restarts from a random point.
 * clusterWithCentroidsNInit repeats this with consecutive seeds and keeps the run with the
 * smallest summed squared distance. The same input and seed give the same result.
 */
#include "Dorive/Diarizer/Offline/Clustering/KMeansClustering.hpp"

#include "Dorive/Diarizer/Offline/Utils/DiarizationSignposts.hpp"
#include "Dorive/Shared/AppLogger.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

namespace dorive {

namespace {

using Vectors = std::vector<std::vector<double>>;
// Serves both as the distance of vectors with different lengths and as the starting best distance.
constexpr double largestFinite = std::numeric_limits<double>::max();

const AppLogger& kMeansLogger() {
    static const AppLogger shared("KMeansClustering");
    return shared;
}

const platform::Signposter& signposter() {
    static const platform::Signposter shared = diarizationSignposter();
    return shared;
}

// The full 128-bit product of two 64-bit numbers.
void multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& high, std::uint64_t& low) {
    const std::uint64_t aLow = a & 0xffffffffu, aHigh = a >> 32;
    const std::uint64_t bLow = b & 0xffffffffu, bHigh = b >> 32;
    const std::uint64_t lowLow = aLow * bLow, lowHigh = aLow * bHigh, highLow = aHigh * bLow, highHigh = aHigh * bHigh;
    // middle collects the high half of lowLow and the low halves of both cross products, at most
    // 3*(2^32-1), so it fits in 64 bits; its upper half carries into high.
    const std::uint64_t middle = (lowLow >> 32) + (lowHigh & 0xffffffffu) + (highLow & 0xffffffffu);
    low = (middle << 32) | (lowLow & 0xffffffffu);
    high = highHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32);
}

double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
    // Such a distance never beats the starting best, so a point with a mismatched length keeps
    // label 0.
    if (a.size() != b.size()) return largestFinite;
    double sum = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const double difference = a[k] - b[k];
        sum += difference * difference;
    }
    return sum;
}

Vectors normalizeEmbeddings(const Vectors& embeddings) {
    Vectors result;
    result.reserve(embeddings.size());
    for (const auto& embedding : embeddings) {
        double sum = 0;
        for (double value : embedding) sum += value * value;
        const double norm = std::sqrt(sum);
        std::vector<double> row = embedding;
        // Vectors with a norm near zero are left unscaled rather than divided by almost nothing.
        if (norm > 1e-10) {
            const double scale = 1.0 / norm;
            for (double& value : row) value *= scale;
        }
        result.push_back(std::move(row));
    }
    return result;
}

Vectors initializeCentroids(const Vectors& points, std::size_t k, KMeansClustering::SeededRNG& rng) {
    std::vector<std::size_t> order(points.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Taking the first k shuffled indices picks k distinct points as centroids.
    rng.shuffle(order);
    Vectors centroids;
    for (std::size_t i = 0; i < std::min(k, order.size()); ++i) centroids.push_back(points[order[i]]);
    return centroids;
}

std::vector<std::int64_t> assignToCentroids(const Vectors& points, const Vectors& centroids) {
    std::vector<std::int64_t> labels(points.size(), 0);
    for (std::size_t i = 0; i < points.size(); ++i) {
        double best = largestFinite;
        for (std::size_t c = 0; c < centroids.size(); ++c) {
            const double distance = squaredDistance(points[i], centroids[c]);
            // The comparison is strict, so a tie goes to the lower centroid index.
            if (distance < best) {
                best = distance;
                labels[i] = static_cast<std::int64_t>(c);
            }
        }
    }
    return labels;
}

Vectors updateCentroids(const Vectors& points, const std::vector<std::int64_t>& assignments, std::size_t k,
                        std::size_t dimension, KMeansClustering::SeededRNG& rng) {
    Vectors sums(k, std::vector<double>(dimension, 0.0));
    std::vector<std::int64_t> counts(k, 0);
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Labels must lie in [0, k); assignToCentroids only produces such labels.
        const auto c = static_cast<std::size_t>(assignments[i]);
        ++counts[c];
        // Points shorter than dimension add nothing to the missing coordinates.
        const std::size_t n = std::min(dimension, points[i].size());
        for (std::size_t j = 0; j < n; ++j) sums[c][j] += points[i][j];
    }
    for (std::size_t c = 0; c < k; ++c) {
        if (counts[c] > 0) {
            const double scale = 1.0 / static_cast<double>(counts[c]);
            for (double& value : sums[c]) value *= scale;
        } else if (points.empty()) {
            sums[c].assign(dimension, 0.0);
        } else {
            // An empty cluster restarts from a randomly chosen embedding.
            sums[c] = points[static_cast<std::size_t>(rng.next(points.size()))];
        }
    }
    return sums;
}

}  // namespace

std::uint64_t KMeansClustering::SeededRNG::next() {
    // A 64-bit linear congruential step; the arithmetic wraps modulo 2^64.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_;
}

std::uint64_t KMeansClustering::SeededRNG::next(std::uint64_t upperBound) {
    std::uint64_t high = 0, low = 0;
    // The high word of a random 64-bit value times the bound lies in [0, upperBound).
    multiply(next(), upperBound, high, low);
    if (low < upperBound) {
        // threshold is 2^64 mod upperBound, and draws whose low word falls below it are redrawn to
        // remove bias. Example: bound 3 gives threshold 1, so only a low word of 0 is rejected.
        const std::uint64_t threshold = (0 - upperBound) % upperBound;
        while (low < threshold) multiply(next(), upperBound, high, low);
    }
    return high;
}

KMeansClustering::Result KMeansClustering::clusterWithCentroids(const Vectors& embeddings, std::int64_t numClusters,
                                                               std::int64_t maxIterations,
                                                               std::optional<std::uint64_t> seed) {
    const SignpostInterval interval(signposter(), "KMeans Clustering");
    const std::size_t n = embeddings.size();
    if (n == 0) return {};
    const std::size_t dimension = embeddings.front().size();
    const std::int64_t k = std::min(static_cast<std::int64_t>(n), numClusters);
    if (dimension == 0 || k <= 0) return {std::vector<std::int64_t>(n, 0), {}};
    // When there are at least as many clusters as embeddings, each embedding is its own cluster,
    // and the centroids are the embeddings as given rather than normalized.
    if (numClusters >= static_cast<std::int64_t>(n)) {
        std::vector<std::int64_t> own(n);
        std::iota(own.begin(), own.end(), std::int64_t{0});
        return {std::move(own), embeddings};
    }
    SeededRNG rng(seed.value_or(0));
    const Vectors points = normalizeEmbeddings(embeddings);
    Vectors centroids = initializeCentroids(points, static_cast<std::size_t>(k), rng);
    // Labels start at all zeros, so a first assignment that puts every point in cluster 0 returns
    // at once with the starting centroids.
    std::vector<std::int64_t> previous(n, 0);
    // With no iterations allowed, the result is all-zero labels and the starting centroids.
    if (maxIterations <= 0) return {std::move(previous), std::move(centroids)};
    for (std::int64_t iteration = 1;; ++iteration) {
        auto current = assignToCentroids(points, centroids);
        if (current == previous) return {std::move(current), std::move(centroids)};
        centroids = updateCentroids(points, current, static_cast<std::size_t>(k), dimension, rng);
        // From iteration 82 onward every iteration logs a warning.
        if (iteration >= 82) {
            kMeansLogger().warning("K-Means slow convergence at iteration " + std::to_string(iteration));
        }
        // At the limit the centroids have already been averaged from the returned labels.
        if (iteration == maxIterations) return {std::move(current), std::move(centroids)};
        previous = std::move(current);
    }
}

KMeansClustering::Result KMeansClustering::clusterWithCentroidsNInit(const Vectors& embeddings,
                                                                    std::int64_t numClusters,
                                                                    std::int64_t maxIterations, std::int64_t nInit,
                                                                    std::uint64_t baseSeed) {
    // With too many clusters or fewer than two restarts, a single run with baseSeed is enough.
    if (numClusters >= static_cast<std::int64_t>(embeddings.size()) || nInit < 2) {
        return clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
    }
    // Inertia is measured on unit-length points, which are the points the runs cluster.
    const Vectors points = normalizeEmbeddings(embeddings);
    std::optional<Result> best;
    double bestInertia = largestFinite;
    for (std::int64_t r = 0; r < nInit; ++r) {
        // Seeds baseSeed + r wrap modulo 2^64.
        auto run = clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed + static_cast<std::uint64_t>(r));
        double inertia = 0;
        for (std::size_t j = 0; j < points.size() && j < run.clusters.size(); ++j) {
            const std::int64_t c = run.clusters[j];
            if (c >= 0 && c < static_cast<std::int64_t>(run.centroids.size())) {
                inertia += squaredDistance(points[j], run.centroids[static_cast<std::size_t>(c)]);
            }
        }
        // The comparison is strict, so on equal inertia the earliest run is kept.
        if (inertia < bestInertia) {
            bestInertia = inertia;
            best = std::move(run);
        }
    }
    // Nothing is kept only when no run had an inertia below the largest finite value, for example
    // when it is NaN or infinite; a single run with baseSeed is then returned.
    if (!best) return clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
    return std::move(*best);
}

}  // namespace dorive
