/*
 * Checks the Hungarian assignment solver and the diarization error rate against worked tables,
 * malformed inputs and JSON fixture cases from the conversation fixture folder. solve takes a flat
 * row-major n x n integer cost matrix and returns each row's column at minimum total cost.
 * maxScoreAssignment maximises a table of double scores and marks rows left without a column as
 * -1. DiarizationDER::compute grids both annotations at a frame step, discounts a collar around
 * reference boundaries, and reports the error parts in seconds with the speaker mapping.
 */
#include "Dorive/Diarizer/DiarizationDER.hpp"
#include "Dorive/Diarizer/HungarianAssignment.hpp"
#include "support/ConversationFixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>

using namespace dorive;

namespace {

// Reads a JSON array of cases; a missing or malformed file makes parse throw, failing the test
// that asked for it.
nlohmann::json fixtureCases(const std::string& name) {
    std::ifstream in(testsupport::conversation().folder / name);
    return nlohmann::json::parse(in);
}

// at() throws on a missing "speaker", "start" or "end" rather than inventing a default.
std::vector<DERSpeakerSegment> segments(const nlohmann::json& list) {
    std::vector<DERSpeakerSegment> out;
    for (const auto& s : list) out.push_back({s.at("speaker"), s.at("start"), s.at("end")});
    return out;
}

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

}  // namespace

TEST(HungarianAssignment, SolveAndMaxScoreTables) {
    EXPECT_TRUE(HungarianAssignment::solve({}, 0).empty());
    // Rows {4,1,3}, {2,0,5}, {3,2,2}: columns 1, 0, 2 cost 1 + 2 + 2 = 5, while the diagonal costs
    // 4 + 0 + 2 = 6.
    EXPECT_EQ(HungarianAssignment::solve(std::vector<std::int64_t>{4, 1, 3, 2, 0, 5, 3, 2, 2}, 3),
              (std::vector<std::int64_t>{1, 0, 2}));
    // With every cost equal the result is the diagonal.
    EXPECT_EQ(HungarianAssignment::solve(std::vector<std::int64_t>(16, 0), 4), (std::vector<std::int64_t>{0, 1, 2, 3}));

    // {{5},{7}} leaves row 0 out because row 1 scores higher on the one column; {{1,2},{3,4}} ties
    // (1 + 4 = 2 + 3 = 5) and resolves to {1, 0}; the finite pairing 0.5 + 0.2 wins over the NaN
    // and infinity cells; in the last row 0.9 + 0.8 = 1.7 beats giving row 1 its own best, 0.85.
    const struct {
        std::vector<std::vector<double>> scores;
        std::vector<std::int64_t> expected;
    } rows[] = {
        {{}, {}},
        {{{0.9, 0.1, 0.3}}, {0}},
        {{{5}, {7}}, {-1, 0}},
        {{{1, 2}, {3, 4}}, {1, 0}},
        {{{notANumber, 0.5}, {0.2, infinity}}, {1, 0}},
        {{{}, {}}, {-1, -1}},
        {{{0.2, 0.9, 0.4}, {0.8, 0.85, 0.1}}, {1, 0}},
    };
    for (const auto& row : rows) EXPECT_EQ(HungarianAssignment::maxScoreAssignment(row.scores), row.expected);
}

TEST(HungarianAssignment, RefusesMalformedInput) {
    // Refused in order: three costs for a 2 x 2 matrix, a negative size, a cost at the int64
    // maximum, ragged score rows, and scores spread from -1e300 to 1e300.
    EXPECT_THROW(HungarianAssignment::solve(std::vector<std::int64_t>{1, 2, 3}, 2), HungarianAssignment::InvalidInput);
    EXPECT_THROW(HungarianAssignment::solve(std::vector<std::int64_t>{1}, -1), HungarianAssignment::InvalidInput);
    EXPECT_THROW(HungarianAssignment::solve(std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::max(), 0, 0, 0}, 2),
                 HungarianAssignment::InvalidInput);
    EXPECT_THROW(HungarianAssignment::maxScoreAssignment({{1, 2}, {3}}), HungarianAssignment::InvalidInput);
    EXPECT_THROW(HungarianAssignment::maxScoreAssignment({{1e300, -1e300}}), HungarianAssignment::InvalidInput);
}

// After checking the answer is a permutation, only the total is compared, so equal-cost
// alternatives to the fixture's columns still pass.
TEST(HungarianAssignment, MatchesSciPyOnRandomCosts) {
    for (const auto& item : fixtureCases("hungarian_cases.json")) {
        const auto n = item.at("n").get<std::int64_t>();
        const auto costs = item.at("costs").get<std::vector<std::int64_t>>();
        const auto assignment = HungarianAssignment::solve(costs, n);
        std::vector<bool> taken(static_cast<std::size_t>(n), false);
        std::int64_t total = 0;
        for (std::int64_t r = 0; r < n; ++r) {
            const auto c = assignment[static_cast<std::size_t>(r)];
            ASSERT_GE(c, 0);
            ASSERT_FALSE(taken[static_cast<std::size_t>(c)]);
            taken[static_cast<std::size_t>(c)] = true;
            total += costs[static_cast<std::size_t>(r * n + c)];
        }
        EXPECT_EQ(total, item.at("total").get<std::int64_t>()) << item.dump();
    }
}

// In "overrun in collar" a 0.5 s collar discounts 0.25 s each side of every reference boundary,
// leaving 0.25..9.75 = 9.5 s, and the overrun to 10.2 s falls inside it. In "one speaker for two",
// 5..10 s misses B (5 s) and 10..15 s labels B's speech with x, mapped to A (5 s confusion): 10 /
// 20 = 0.5. With no reference speech the rate is 0 despite 10 s of false alarm.
TEST(DiarizationDER, ExamplesTable) {
    const struct {
        const char* name;
        std::vector<DERSpeakerSegment> ref, hyp;
        double collar;
        double der, miss, falseAlarm, confusion, total;
        std::map<std::string, std::string> mapping;
    } rows[] = {
        {"perfect", {{"A", 0, 10}, {"B", 10, 20}}, {{"x", 0, 10}, {"y", 10, 20}}, 0, 0, 0, 0, 0, 20, {{"x", "A"}, {"y", "B"}}},
        {"empty hypothesis", {{"A", 0, 10}}, {}, 0, 1, 10, 0, 0, 10, {}},
        {"empty reference", {}, {{"x", 0, 10}}, 0, 0, 0, 10, 0, 0, {}},
        {"overrun", {{"A", 0, 10}}, {{"x", 0, 10.2}}, 0, 0.02, 0, 0.2, 0, 10, {{"x", "A"}}},
        {"overrun in collar", {{"A", 0, 10}}, {{"x", 0, 10.2}}, 0.5, 0, 0, 0, 0, 9.5, {{"x", "A"}}},
        {"one speaker for two", {{"A", 0, 10}, {"B", 5, 15}}, {{"x", 0, 15}}, 0, 0.5, 5, 0, 5, 20, {{"x", "A"}}},
        {"two speakers for one", {{"A", 0, 10}}, {{"x", 0, 5}, {"y", 5, 10}}, 0, 0.5, 0, 0, 5, 10, {{"x", "A"}}},
        {"nothing at all", {}, {}, 0, 0, 0, 0, 0, 0, {}},
    };
    for (const auto& row : rows) {
        const auto result = DiarizationDER::compute(row.ref, row.hyp, 0.01, row.collar);
        EXPECT_NEAR(result.der, row.der, 1e-9) << row.name;
        EXPECT_NEAR(result.miss, row.miss, 1e-9) << row.name;
        EXPECT_NEAR(result.falseAlarm, row.falseAlarm, 1e-9) << row.name;
        EXPECT_NEAR(result.confusion, row.confusion, 1e-9) << row.name;
        EXPECT_NEAR(result.totalRefSpeech, row.total, 1e-9) << row.name;
        EXPECT_EQ(result.mapping, row.mapping) << row.name;
    }
    // A segment that is not a stretch counts its label and its end, and marks nothing.
    const auto degenerate = DiarizationDER::compute({{"A", 5, 5}}, {{"x", 0, 1}}, 0.5, 0);
    // The zero-length reference marks no frames, so all of x's 1 s is false alarm and no mapping
    // forms.
    EXPECT_NEAR(degenerate.falseAlarm, 1, 1e-9);
    EXPECT_TRUE(degenerate.mapping.empty());
    // 0.0 and -0.0 compare equal, so they must hash equal too.
    EXPECT_EQ(std::hash<DERSpeakerSegment>{}({"A", 0.0, 1}), std::hash<DERSpeakerSegment>{}({"A", -0.0, 1}));
}

// A 1e-300 step is refused because 10 s would need about 1e301 frames.
TEST(DiarizationDER, RefusesStepsCollarsAndTimesItCannotGrid) {
    const std::vector<DERSpeakerSegment> ref = {{"A", 0, 10}};
    for (double step : {0.0, -0.01, notANumber}) {
        EXPECT_THROW(DiarizationDER::compute(ref, ref, step, 0), DiarizationDER::InvalidInput) << step;
    }
    for (double collar : {-0.25, notANumber}) {
        EXPECT_THROW(DiarizationDER::compute(ref, ref, 0.01, collar), DiarizationDER::InvalidInput) << collar;
    }
    EXPECT_THROW(DiarizationDER::compute({{"A", 0, infinity}}, ref, 0.01, 0), DiarizationDER::InvalidInput);
    EXPECT_THROW(DiarizationDER::compute({{"A", -infinity, 1}}, ref, 0.01, 0), DiarizationDER::InvalidInput);
    EXPECT_THROW(DiarizationDER::compute(ref, ref, 1e-300, 0), DiarizationDER::InvalidInput);
}

// The mapping is not compared for fixture cases; only the error parts and reference total are.
TEST(DiarizationDER, MatchesNumPyOnRandomAnnotations) {
    for (const auto& item : fixtureCases("der_cases.json")) {
        const auto result = DiarizationDER::compute(segments(item.at("ref")), segments(item.at("hyp")),
                                                    item.at("frameStep").get<double>(), item.at("collar").get<double>());
        const auto& expected = item.at("expected");
        EXPECT_NEAR(result.der, expected.at("der").get<double>(), 1e-9);
        EXPECT_NEAR(result.miss, expected.at("miss").get<double>(), 1e-9);
        EXPECT_NEAR(result.falseAlarm, expected.at("falseAlarm").get<double>(), 1e-9);
        EXPECT_NEAR(result.confusion, expected.at("confusion").get<double>(), 1e-9);
        EXPECT_NEAR(result.totalRefSpeech, expected.at("totalRefSpeech").get<double>(), 1e-9);
    }
}
