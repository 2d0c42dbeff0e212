#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace dorive {

// Lloyd's k-means on unit-length embeddings, seeded reproducibly from a 64-bit seed, with seeded restarts that
// keep the tightest result. Equal inputs and seeds always give equal results.
struct KMeansClustering {
    struct Result {
        std::vector<std::int64_t> clusters;            // one cluster index per embedding, in input order
        std::vector<std::vector<double>> centroids;  // one per cluster, by index
    };

    // The generator: state = state x 6364136223846793005 + 1442695040888963407 (mod 2^64) per draw.
    class SeededRNG {
    public:
        explicit SeededRNG(std::uint64_t seed) : state_(seed) {}
        std::uint64_t next();
        // A draw in [0, upperBound) by multiply-shift with rejection (upperBound > 0).
        std::uint64_t next(std::uint64_t upperBound);
        // Exchanges entry i with entry i + a draw in [0, n - i), for i = 0 ... n - 2.
        template <typename T>
        void shuffle(std::vector<T>& items) {
            const std::size_t n = items.size();
            if (n < 2) return;
            for (std::size_t i = 0; i + 1 < n; ++i) {
                const auto r = static_cast<std::size_t>(next(static_cast<std::uint64_t>(n - i)));
                std::swap(items[i], items[i + r]);
            }
        }
        std::uint64_t state() const { return state_; }

    private:
        std::uint64_t state_;
    };

    // One run: the embeddings are scaled to unit length, k of them (picked by a shuffle) start as centroids,
    // and assignment and update alternate until the assignment repeats or maxIterations updates were made.
    // No embeddings give nothing; embeddings of length 0 or numClusters <= 0 give every embedding cluster 0 and
    // no centroid; numClusters >= N gives each embedding its own cluster and the raw embeddings as centroids.
    // An absent seed is seed 0. A negative iteration limit counts as 0. Never fails.
    static Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, std::int64_t numClusters,
                                       std::int64_t maxIterations, std::optional<std::uint64_t> seed = std::nullopt);

    // nInit runs with the seeds baseSeed, baseSeed + 1, ...; the run with the smallest sum of squared distances
    // between the unit-length embeddings and their centroids wins, the earliest on ties. With numClusters >= N
    // or nInit < 2 it is the single run with baseSeed.
    static Result clusterWithCentroidsNInit(const std::vector<std::vector<double>>& embeddings,
                                            std::int64_t numClusters, std::int64_t maxIterations, std::int64_t nInit,
                                            std::uint64_t baseSeed);
};

}  // namespace dorive
