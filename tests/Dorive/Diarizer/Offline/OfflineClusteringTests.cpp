/*
 * Checks the offline clustering stages against a reference JSON document that is parsed once. AHC
 * flat clusters are compared with SciPy, the seeded k-means generator, runs and restarts with
 * Python, constrained per-chunk assignment totals with SciPy, and VBx gamma, pi and every ELBO
 * with NumPy. Helpers build an AHC clusterer, and a VBx clusterer from the default offline config
 * with chosen iterations, tolerance, warm-start Fa and Fb, and PLDA psi. Hand-built cases then pin
 * empty and degenerate inputs, threshold clamping, NaN handling, tie rules and speaker-count
 * bounds.
 */
#include "Dorive/Diarizer/Offline/Clustering/AHCClustering.hpp"
#include "Dorive/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.hpp"
#include "Dorive/Diarizer/Offline/Clustering/KMeansClustering.hpp"
#include "Dorive/Diarizer/Offline/Clustering/VBxClustering.hpp"
#include "Dorive/Diarizer/Offline/Utils/DiarizationSignposts.hpp"
#include "Dorive/Shared/Download/HubTestSupport.hpp"
#include "support/OfflineDiarizationReference.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>

using namespace dorive;
using Vectors = std::vector<std::vector<double>>;
using Labels = std::vector<std::int64_t>;

namespace {

// A function-local static, so the file is read and parsed on first use and then shared by every
// test.
const nlohmann::json& clusteringReference() {
    static const nlohmann::json document = [] {
        std::ifstream in(testsupport::offlineDiarizationReference());
        return nlohmann::json::parse(in);
    }();
    return document;
}

AHCClustering ahc() { return {AppLogger("OfflineAHC"), diarizationSignposter()}; }

// Labels as a partition: the same grouping whatever the numbers.
Labels firstAppearance(const std::vector<std::int64_t>& labels) { return AHCClustering::remapClusterIds(labels); }

// The remaining parameters default to 20 iterations, a tolerance of 1e-4, Fa 0.07 and Fb 0.8,
// written into the default config's vbx and warm-start fields.
VBxClustering vbx(std::vector<double> psi, std::int64_t maxIterations = 20, double tolerance = 1e-4, double fa = 0.07,
                  double fb = 0.8) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.vbx = {maxIterations, tolerance};
    config.clustering.warmStartFa = fa;
    config.clustering.warmStartFb = fb;
    return {config, PLDATransform(nullptr, std::move(psi)), AppLogger("OfflineVBx"), diarizationSignposter()};
}

// Seeds, draws and states are stored as decimal strings and parsed as unsigned 64-bit values.
std::uint64_t number(const nlohmann::json& text) { return std::stoull(text.get<std::string>()); }

}  // namespace

// For every reference point set and threshold, the flat labels must match SciPy's once both are
// numbered by first appearance.
TEST(AHCClusteringTest, FlatClustersAgreeWithSciPyAtEveryThreshold) {
    for (const auto& item : clusteringReference().at("linkage")) {
        const auto points = item.at("points").get<Vectors>();
        const auto thresholds = item.at("thresholds").get<std::vector<double>>();
        SCOPED_TRACE(points.size());
        for (std::size_t t = 0; t < thresholds.size(); ++t) {
            SCOPED_TRACE(thresholds[t]);
            const auto ours = ahc().cluster(points, thresholds[t]);
            EXPECT_EQ(ours, firstAppearance(item.at("flat")[t].get<Labels>()));
            // Renumbering by first appearance always gives the first point label 0.
            EXPECT_EQ(ours.front(), 0);
        }
    }
}

TEST(AHCClusteringTest, DegenerateInputsThresholdsAndFailures) {
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // Empty input gives no labels, a single point gets label 0, and vectors with no dimensions all
    // share one cluster.
    EXPECT_TRUE(ahc().cluster({}, 0.5).empty());
    EXPECT_EQ(ahc().cluster({{0.3, 0.4}}, 0.5), Labels{0});
    EXPECT_EQ(ahc().cluster({{}, {}, {}}, 0.5), (Labels{0, 0, 0}));
    // Identical embeddings merge at exactly 0: one cluster even at threshold 0 or NaN.
    const Vectors twins = {{1, 2, 3}, {2, 4, 6}};
    EXPECT_EQ(ahc().cluster(twins, 0.0), (Labels{0, 0}));
    hubtest::LogCapture log;
    EXPECT_EQ(ahc().cluster(twins, nan), (Labels{0, 0}));
    EXPECT_TRUE(log.has("Clustering threshold is NaN; disabling AHC merging"));
    // Two embeddings at distance sqrt(2): merged up to the clamped threshold 2, apart below it.
    const Vectors apart = {{1, 0}, {0, 1}};
    EXPECT_EQ(ahc().cluster(apart, 3.0), (Labels{0, 0}));
    EXPECT_TRUE(log.has("Clustering threshold 3.0 outside [0, 2]; clamping"));
    // -1 clamps to 0, below sqrt(2), so the two stay apart.
    EXPECT_EQ(ahc().cluster(apart, -1.0), (Labels{0, 1}));
    EXPECT_TRUE(log.has("Clustering threshold -1.0 outside [0, 2]; clamping"));
    // A threshold equal to the merge height still merges.
    EXPECT_EQ(ahc().cluster(apart, std::sqrt(2.0)), (Labels{0, 0}));
    // A zero vector lies at distance 1 from every unit vector.
    EXPECT_EQ(ahc().cluster({{0, 0}, {3, 4}}, 0.99), (Labels{0, 1}));
    EXPECT_EQ(ahc().cluster({{0, 0}, {3, 4}}, 1.0), (Labels{0, 0}));
    // A NaN makes the linkage fail: every embedding alone, one error line.
    EXPECT_EQ(ahc().cluster({{1, 0}, {nan, 1}, {1, 0}}, 1.0), (Labels{0, 1, 2}));
    EXPECT_EQ(log.count("fastcluster failed with status 5"), 1u);
}

TEST(AHCClusteringTest, TheCutKeepsAnInversionWholeAndNumbersByFirstAppearance) {
    // 0 and 1 lie 1 apart; their centroid is 0.94 from 2, which lies 1.065 from each: the root merge is lower than
    // the merge inside it.
    const double c = std::cos(M_PI / 6);
    // c is cos 30°, so all three points have unit length.
    const Vectors points = {{c, 0.5, 0}, {c, -0.5, 0}, {0.5, 0, c}};
    // At 0.97 the root at 0.94 merges even though the inner merge at 1 lies above the threshold;
    // at 0.9 nothing merges.
    EXPECT_EQ(ahc().cluster(points, 0.97), (Labels{0, 0, 0}));
    EXPECT_EQ(ahc().cluster(points, 0.9), (Labels{0, 1, 2}));
    // Cut tree rows (first, second, height, size): the root (identifier 4) at 0.5, below it 3 at 0.9.
    const std::vector<double> tree = {0, 1, 0.9, 2, 2, 3, 0.5, 3};
    // At 0.6 the root at 0.5 lies below the cut, so all three stay together despite the child at
    // 0.9.
    EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(tree, 3, 0.6), (Labels{0, 0, 0}));
    // At 0.4 nothing merges; this function does not renumber by first appearance, as {1, 0, 2}
    // shows.
    EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(tree, 3, 0.4), (Labels{1, 0, 2}));
    // 5 is seen first and becomes 0, 3 becomes 1 and 7 becomes 2.
    EXPECT_EQ(AHCClustering::remapClusterIds({5, 3, 5, 7}), (Labels{0, 1, 0, 2}));
}

// Raw draws, bounded draws and Fisher-Yates-style shuffles of 0..n-1 must match the reference
// values for each seed.
TEST(KMeansClusteringTest, GeneratorDrawsAndShufflesMatchPython) {
    const auto& kmeans = clusteringReference().at("kmeans");
    for (const auto& item : kmeans.at("draws")) {
        KMeansClustering::SeededRNG rng(number(item.at("seed")));
        for (const auto& value : item.at("values")) EXPECT_EQ(rng.next(), number(value));
    }
    for (const auto& item : kmeans.at("bounded")) {
        KMeansClustering::SeededRNG rng(number(item.at("seed")));
        const auto upper = number(item.at("upper"));
        SCOPED_TRACE(upper);
        for (const auto& value : item.at("values")) EXPECT_EQ(rng.next(upper), number(value));
        EXPECT_EQ(rng.state(), number(item.at("state")));  // as many raw draws as Python made, rejections included
    }
    for (const auto& item : kmeans.at("shuffles")) {
        KMeansClustering::SeededRNG rng(number(item.at("seed")));
        std::vector<std::int64_t> items(item.at("count").get<std::size_t>());
        for (std::size_t i = 0; i < items.size(); ++i) items[i] = static_cast<std::int64_t>(i);
        rng.shuffle(items);
        EXPECT_EQ(items, item.at("order").get<Labels>());
    }
}

// Single runs, ten restarts at 100 iterations each, and the empty-cluster refill must reproduce
// the reference labels, with centroids within 1e-12.
TEST(KMeansClusteringTest, RunsRestartsAndRefillMatchPython) {
    const auto& kmeans = clusteringReference().at("kmeans");
    const auto expectCentroids = [](const Vectors& ours, const Vectors& theirs) {
        ASSERT_EQ(ours.size(), theirs.size());
        for (std::size_t k = 0; k < ours.size(); ++k) {
            ASSERT_EQ(ours[k].size(), theirs[k].size());
            for (std::size_t d = 0; d < ours[k].size(); ++d) EXPECT_NEAR(ours[k][d], theirs[k][d], 1e-12);
        }
    };
    for (const auto& item : kmeans.at("runs")) {
        SCOPED_TRACE(item.at("name").get<std::string>());
        const auto result = KMeansClustering::clusterWithCentroids(item.at("embeddings").get<Vectors>(),
                                                                   item.at("clusters").get<std::int64_t>(),
                                                                   item.at("maxIterations").get<std::int64_t>(),
                                                                   item.at("seed").get<std::uint64_t>());
        EXPECT_EQ(result.clusters, item.at("labels").get<Labels>());
        expectCentroids(result.centroids, item.at("centroids").get<Vectors>());
    }
    for (const auto& item : kmeans.at("restarts")) {
        SCOPED_TRACE(item.at("name").get<std::string>());
        const auto result = KMeansClustering::clusterWithCentroidsNInit(item.at("embeddings").get<Vectors>(),
                                                                        item.at("clusters").get<std::int64_t>(), 100, 10,
                                                                        item.at("baseSeed").get<std::uint64_t>());
        EXPECT_EQ(result.clusters, item.at("labels").get<Labels>());
        expectCentroids(result.centroids, item.at("centroids").get<Vectors>());
    }
    // An empty cluster after the first assignment restarts from a drawn embedding.
    const auto& refill = kmeans.at("refill");
    const auto duplicates = kmeans.at("duplicates").get<Vectors>();
    // Duplicate points with three clusters and one iteration make a cluster come out empty after
    // the first assignment.
    const auto result = KMeansClustering::clusterWithCentroids(duplicates, 3, 1, refill.at("seed").get<std::uint64_t>());
    EXPECT_EQ(result.clusters, refill.at("labels").get<Labels>());
    expectCentroids(result.centroids, refill.at("centroids").get<Vectors>());
}

TEST(KMeansClusteringTest, DegenerateInputsAndRestartTies) {
    const Vectors three = {{1, 0}, {0, 2}, {3, 3}};
    // No embeddings gives no labels. Vectors with no dimensions get label 0 and no centroids, and
    // zero clusters puts everything in cluster 0.
    EXPECT_TRUE(KMeansClustering::clusterWithCentroids({}, 2, 10).clusters.empty());
    const auto empty = KMeansClustering::clusterWithCentroids({{}, {}}, 2, 10);
    EXPECT_EQ(empty.clusters, (Labels{0, 0}));
    EXPECT_TRUE(empty.centroids.empty());
    EXPECT_EQ(KMeansClustering::clusterWithCentroids(three, 0, 10).clusters, (Labels{0, 0, 0}));
    // Asking for as many clusters as points gives each point its own cluster.
    const auto own = KMeansClustering::clusterWithCentroids(three, 3, 10);
    EXPECT_EQ(own.clusters, (Labels{0, 1, 2}));
    EXPECT_EQ(own.centroids, three);  // raw, not normalised
    // An absent seed is seed 0; one restart is one run with the base seed.
    const Vectors blobs = {{1, 0.1}, {1, 0.2}, {0.1, 1}, {0.2, 1}, {-1, 0}, {-1, 0.1}};
    const auto seeded = KMeansClustering::clusterWithCentroids(blobs, 2, 100, 0);
    EXPECT_EQ(KMeansClustering::clusterWithCentroids(blobs, 2, 100).clusters, seeded.clusters);
    EXPECT_EQ(KMeansClustering::clusterWithCentroidsNInit(blobs, 2, 100, 1, 0).clusters, seeded.clusters);
    // Identical points: every restart has inertia 0, so the earliest (seed offset 0) wins.
    const Vectors same = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
    const auto first = KMeansClustering::clusterWithCentroids(same, 2, 100, 7);
    EXPECT_EQ(first.clusters, (Labels{0, 0, 0, 0}));
    // With equal inertia the earliest restart is kept, so ten restarts from base seed 7 return the
    // same result as one run at seed 7.
    const auto best = KMeansClustering::clusterWithCentroidsNInit(same, 2, 100, 10, 7);
    EXPECT_EQ(best.clusters, first.clusters);
    EXPECT_EQ(best.centroids, first.centroids);
}

// Each row holds one speaker's scores against the clusters, and the second argument gives each
// row's chunk; -2 marks a speaker left without a cluster.
TEST(ConstrainedClusterAssignmentTest, ChunkTotalsMatchSciPyAndSurplusSpeakersGoWithout) {
    for (const auto& item : clusteringReference().at("assignment")) {
        const auto scores = item.at("scores").get<Vectors>();
        // All rows are put in one chunk (4), so no cluster may be used twice, and any speakers
        // beyond the cluster count go without.
        const auto assigned = ConstrainedClusterAssignment::assign(scores, Labels(scores.size(), 4));
        double total = 0;
        std::map<std::int64_t, int> used;
        std::int64_t withCluster = 0;
        for (std::size_t r = 0; r < scores.size(); ++r) {
            if (assigned[r] == -2) continue;
            ++withCluster;
            ++used[assigned[r]];
            total += scores[r][static_cast<std::size_t>(assigned[r])];
        }
        EXPECT_NEAR(total, item.at("total").get<double>(), 1e-5);  // the solver compares in steps of one millionth
        EXPECT_EQ(withCluster, item.at("assigned").get<std::int64_t>());
        for (const auto& [cluster, count] : used) EXPECT_EQ(count, 1) << "cluster " << cluster;
    }
    EXPECT_TRUE(ConstrainedClusterAssignment::assign({}, {}).empty());
    // Separate chunks choose alone; one chunk's speakers never share a cluster.
    EXPECT_EQ(ConstrainedClusterAssignment::assign({{0.9, 0.1}, {0.8, 0.7}, {0.6, 0.2}}, {0, 0, 1}), (Labels{0, 1, 0}));
    // Rows with no scores have no cluster to take, so both get -2.
    EXPECT_EQ(ConstrainedClusterAssignment::assign({{}, {}}, {0, 1}), (Labels{-2, -2}));
}

// Gamma and pi must match within 1e-9; each ELBO must match within 1e-9 times its magnitude, at
// least 1. No reference case triggers a speaker-count adjustment.
TEST(VBxClusteringTest, GammaPiAndEveryElboMatchNumPy) {
    hubtest::LogCapture log;
    for (const auto& item : clusteringReference().at("vbx")) {
        const auto name = item.at("name").get<std::string>();
        SCOPED_TRACE(name);
        const auto clustering = vbx(item.at("psi").get<std::vector<double>>(), item.at("maxIterations").get<std::int64_t>(),
                                    item.at("tolerance").get<double>(), item.at("Fa").get<double>(), item.at("Fb").get<double>());
        const auto out = clustering.refine(item.at("features").get<Vectors>(), item.at("labels").get<Labels>());
        const auto gamma = item.at("gamma").get<Vectors>();
        const auto pi = item.at("pi").get<std::vector<double>>();
        const auto elbos = item.at("elbos").get<std::vector<double>>();
        ASSERT_EQ(out.gamma.size(), gamma.size());
        for (std::size_t t = 0; t < gamma.size(); ++t) {
            ASSERT_EQ(out.gamma[t].size(), gamma[t].size());
            for (std::size_t k = 0; k < gamma[t].size(); ++k) EXPECT_NEAR(out.gamma[t][k], gamma[t][k], 1e-9);
        }
        ASSERT_EQ(out.pi.size(), pi.size());
        for (std::size_t k = 0; k < pi.size(); ++k) EXPECT_NEAR(out.pi[k], pi[k], 1e-9);
        ASSERT_EQ(out.elbos.size(), elbos.size());
        for (std::size_t i = 0; i < elbos.size(); ++i) EXPECT_NEAR(out.elbos[i], elbos[i], 1e-9 * std::max(1.0, std::fabs(elbos[i])));
        EXPECT_EQ(out.numClusters, static_cast<std::int64_t>(pi.size()));
        EXPECT_FALSE(out.wasAdjusted);
        if (name == "no iterations") {
            // The smoothed initial gamma: hard labels equal to the initial ones.
            EXPECT_EQ(out.hardClusters.front(), item.at("labels").get<Labels>());
        }
        if (name == "gappy labels") {
            EXPECT_EQ(out.gamma.front().size(), 2u);  // label 5 clamped into column 1
        }
    }
    // One reference case pairs a psi of length 7 with 8-dimensional features; the fallback is
    // logged exactly once over the whole loop.
    EXPECT_EQ(log.count("PLDA psi dimension (7) mismatches rho dimension (8); falling back to identity"), 1u);
}

TEST(VBxClusteringTest, SeparatedSpeakersEmptyInputAndSpeakerCountBounds) {
    const Vectors four = {{5, 0}, {5.1, 0}, {-5, 0}, {-5.1, 0}};
    // Two tight pairs at ±5 on one axis, with psi 10 in both dimensions, keep the AHC labels as
    // they are.
    const auto clustering = vbx({10, 10});
    const auto separated = clustering.refine(four, {0, 0, 1, 1});
    EXPECT_EQ(separated.hardClusters.front(), (Labels{0, 0, 1, 1}));
    EXPECT_EQ(separated.numClusters, 2);
    EXPECT_TRUE(clustering.refine({}, {}).gamma.empty());
    const auto uniform = clustering.refine(four, {});  // no labels: one speaker
    EXPECT_EQ(uniform.numClusters, 1);
    EXPECT_EQ(uniform.hardClusters.front(), (Labels{0, 0, 0, 0}));

    // Six well-separated groups in both spaces: VBx keeps what AHC found unless the bounds say otherwise.
    Vectors rho, embeddings;
    Labels labels;
    for (int group = 0; group < 6; ++group) {
        for (int i = 0; i < 4; ++i) {
            std::vector<double> r(6, 0.0), e(6, 0.0);
            r[static_cast<std::size_t>(group)] = 20 + 0.1 * i;
            e[static_cast<std::size_t>(group)] = 1;
            e[static_cast<std::size_t>((group + 1) % 6)] = 0.05 * i;
            rho.push_back(r);
            embeddings.push_back(e);
            labels.push_back(group);
        }
    }
    const auto six = vbx(std::vector<double>(6, 50.0));
    // The log line below reads these bounds as [2, 4].
    const SpeakerCountConstraints bounds{std::nullopt, 2, 4};
    hubtest::LogCapture log;
    const auto above = six.refineWithConstraints(rho, embeddings, labels, bounds);
    EXPECT_TRUE(above.wasAdjusted);
    EXPECT_EQ(above.originalClusterCount, 6);
    EXPECT_EQ(above.numClusters, 4);
    EXPECT_EQ(above.centroids.size(), 4u);
    EXPECT_TRUE(log.has("Speaker count 6 outside bounds [2, 4]; re-clustering to 4"));
    // The six clusters are re-clustered to 4 with k-means on the embeddings, not rho: 100
    // iterations, 10 restarts, base seed 0.
    EXPECT_EQ(above.hardClusters.front(),
              KMeansClustering::clusterWithCentroidsNInit(embeddings, 4, 100, 10, 0).clusters);

    const Labels oneGroup(rho.size(), 0);
    // A single starting cluster is below the minimum of 2, so it is raised to 2.
    const auto below = six.refineWithConstraints(rho, embeddings, oneGroup, bounds);
    EXPECT_TRUE(below.wasAdjusted);
    EXPECT_EQ(below.originalClusterCount, 1);
    EXPECT_EQ(below.numClusters, 2);

    Labels threeGroups;
    // Halving the labels gives 3 groups, which lie inside the bounds; the result is left
    // unadjusted and carries no centroids.
    for (auto label : labels) threeGroups.push_back(label / 2);
    const auto inside = six.refineWithConstraints(rho, embeddings, threeGroups, bounds);
    EXPECT_FALSE(inside.wasAdjusted);
    EXPECT_EQ(inside.assignedClusterCount(), 3);
    EXPECT_TRUE(inside.centroids.empty());
}
