/*
 * Checks fastcluster_compute_centroid_linkage through its status codes, its rule for equal
 * distances, its row order when a later merge is lower than an earlier one, and against a
 * reference tree read from a JSON file. linkageOf flattens the points row by row and calls the
 * function with room for 4 × (n − 1) doubles. It then splits the output into Row records. statusOf
 * passes its arguments straight through, so the status table can hand over null pointers and sizes
 * that linkageOf would never build.
 */
#include "FastClusterWrapper/FastClusterWrapper.hpp"
#include "support/OfflineDiarizationReference.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <vector>

namespace {

// One merge step as the output array holds it: the two cluster identifiers joined, the height of
// the join, and the number of original points in the new cluster, all as doubles.
struct Row {
    double first, second, height, size;
};

// Expects at least one point, because the dimension is read from the first point, and each point
// must have that many coordinates for the flat array to line up; a single point yields no rows.
std::vector<Row> linkageOf(const std::vector<std::vector<double>>& points) {
    std::vector<double> flat;
    for (const auto& point : points) flat.insert(flat.end(), point.begin(), point.end());
    const std::size_t n = points.size();
    // Each of the n − 1 merges takes four values, e.g. 3 points need 8; the −7 fill makes any slot
    // the function leaves unwritten stand out in a comparison.
    std::vector<double> output(4 * (n - 1), -7.0);
    const auto status = fastcluster_compute_centroid_linkage(flat.data(), n, points.front().size(), output.data(),
                                                             output.size());
    // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions
    // returning void; the rows are still returned on failure.
    EXPECT_EQ(status, fastcluster::linkageSuccess);
    std::vector<Row> rows;
    // Row i is read from output[4i] to output[4i + 3]; for 3 points that is offsets 0 and 4.
    for (std::size_t i = 0; i + 1 < n; ++i) rows.push_back({output[4 * i], output[4 * i + 1], output[4 * i + 2], output[4 * i + 3]});
    return rows;
}

std::uint32_t statusOf(const double* features, std::uint64_t n, std::uint64_t d, double* output, std::uint64_t capacity) {
    return fastcluster_compute_centroid_linkage(features, n, d, output, capacity);
}

}  // namespace

// The expected statuses also fix the order of the checks: a null output with zero points still
// gives 1, so pointers are checked before an empty input is accepted. Zero points with zero
// dimensions succeeds, while three points with zero dimensions does not.
TEST(CentroidLinkage, StatusesForArgumentsSizesAndNaN) {
    std::vector<double> points = {0, 0, 1, 0, 0, 1};
    std::vector<double> output(8, -7.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> withNaN = {0, 0, nan, 0, 0, 1};
    std::vector<double> twoInfinities = {inf, 0, inf, 1, 0, 1};  // inf - inf makes one distance NaN
    // 2^31 points or dimensions is refused as a size (2), while big − 1 for both passes that check
    // and fails only on the working state it would need (4), so the size limit sits at 2^31.
    constexpr std::uint64_t big = std::uint64_t{1} << 31;
    struct Case {
        const char* name;
        const double* features;
        std::uint64_t n, d;
        double* output;
        std::uint64_t capacity;
        std::uint32_t status;
    };
    const std::vector<Case> cases = {
        {"null features", nullptr, 3, 2, output.data(), 8, 1},
        {"null output", points.data(), 3, 2, nullptr, 8, 1},
        {"null output before an empty input", points.data(), 0, 2, nullptr, 8, 1},
        {"no points", points.data(), 0, 0, output.data(), 0, 0},
        {"no dimensions", points.data(), 3, 0, output.data(), 8, 1},
        {"2^31 points", points.data(), big, 2, output.data(), 8, 2},
        {"2^31 dimensions", points.data(), 3, big, output.data(), 8, 2},
        {"output of 7 for 3 points", points.data(), 3, 2, output.data(), 7, 3},
        {"one point needs no output", points.data(), 1, 2, output.data(), 0, 0},
        {"working state beyond memory", points.data(), big - 1, big - 1, output.data(), ~std::uint64_t{0}, 4},
        {"a NaN value", withNaN.data(), 3, 2, output.data(), 8, 5},
        {"infinities at one place", twoInfinities.data(), 3, 2, output.data(), 8, 5},
        {"capacity to spare", points.data(), 3, 2, output.data(), 8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusOf(c.features, c.n, c.d, c.output, c.capacity), c.status);
    }
    // Nothing was written for a single point.
    std::vector<double> untouched(4, -7.0);
    // A single point succeeds even with room for a full row, and all four slots keep their −7.
    EXPECT_EQ(statusOf(points.data(), 1, 2, untouched.data(), 4), 0u);
    EXPECT_EQ(untouched, std::vector<double>(4, -7.0));
}

TEST(CentroidLinkage, EqualDistancesGoToTheLowestIdentifier) {
    // The corners of a regular simplex: every pair lies sqrt(2) apart, so each search meets ties.
    const auto rows = linkageOf({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
    ASSERT_EQ(rows.size(), 3u);
    // Traced: 0 and 1 tie lowest at sqrt(2) and become cluster 4 of size 2 at (0.5, 0.5, 0, 0);
    // points 2 and 3 both lie sqrt(0.25 + 0.25 + 1) = sqrt(1.5) from it, so 2 joins as cluster 5
    // at (1/3, 1/3, 1/3, 0); point 3 lies sqrt(3/9 + 1) = sqrt(4/3) from that.
    const std::vector<std::vector<double>> expected = {
        {0, 1, std::sqrt(2.0), 2}, {2, 4, std::sqrt(1.5), 3}, {3, 5, std::sqrt(4.0 / 3.0), 4}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].first, expected[i][0]);
        EXPECT_EQ(rows[i].second, expected[i][1]);
        // Identifiers and sizes must match exactly; heights only to 1e-15, since the square roots
        // may differ in the last bit.
        EXPECT_NEAR(rows[i].height, expected[i][2], 1e-15);
        EXPECT_EQ(rows[i].size, expected[i][3]);
    }
    // Two identical points merge at height exactly 0.
    const auto twins = linkageOf({{0.6, 0.8}, {0.6, 0.8}});
    ASSERT_EQ(twins.size(), 1u);
    EXPECT_EQ(twins[0].height, 0.0);
    EXPECT_EQ(twins[0].size, 2.0);
}

TEST(CentroidLinkage, MergesStayInMergeOrderThroughAnInversion) {
    // Points 0 and 1 lie 1 apart; point 2 is farther from each of them but nearer to their centroid.
    const double c = std::cos(60.0 * M_PI / 180.0), s = std::sin(60.0 * M_PI / 180.0);
    // With x = cos 30° for both and y = ±0.5, points 0 and 1 are exactly 1 apart.
    const double half = std::cos(M_PI / 6), side = 0.5;
    // Point 2 lies sqrt((0.866 − 0.5)² + 0.25 + 0.75) ≈ 1.065 from either of the first two points,
    // but only sqrt(0.134 + 0.75) ≈ 0.940 from their centroid (0.866, 0, 0).
    const auto rows = linkageOf({{half, side, 0}, {half, -side, 0}, {c, 0, s}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].first, 0);
    EXPECT_EQ(rows[0].second, 1);
    EXPECT_NEAR(rows[0].height, 1.0, 1e-12);
    EXPECT_EQ(rows[1].first, 2);
    EXPECT_EQ(rows[1].second, 3);
    // The second height is below the first, so rows follow the order of merging and are not sorted
    // by height.
    EXPECT_LT(rows[1].height, rows[0].height);
    EXPECT_EQ(rows[1].size, 3);
}

TEST(CentroidLinkage, AgreesWithSciPy) {
    std::ifstream in(testsupport::offlineDiarizationReference());
    const auto reference = nlohmann::json::parse(in);
    // Guards against an empty reference list, which would let the loop pass without comparing
    // anything.
    ASSERT_FALSE(reference.at("linkage").empty());
    for (const auto& item : reference.at("linkage")) {
        const auto points = item.at("points").get<std::vector<std::vector<double>>>();
        SCOPED_TRACE(points.size());
        const auto rows = linkageOf(points);
        const auto tree = item.at("tree");
        ASSERT_EQ(rows.size(), tree.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(rows[i].first, tree[i][0].get<double>());
            EXPECT_EQ(rows[i].second, tree[i][1].get<double>());
            // Each reference row holds identifiers, height and size; only the height is allowed a
            // tolerance.
            EXPECT_NEAR(rows[i].height, tree[i][2].get<double>(), 1e-12);
            EXPECT_EQ(rows[i].size, tree[i][3].get<double>());
        }
    }
}
