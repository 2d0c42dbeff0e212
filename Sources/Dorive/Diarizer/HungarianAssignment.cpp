/*
 * Solves the assignment problem with the potentials form of the Hungarian method and wraps it for
 * rectangular maximum-score input. solve uses 1-based arrays in which column 0 is a virtual
 * column. u and v are the row and column potentials, p maps each column to its row, and way
 * records the augmenting path. maxScoreAssignment turns scores into integer costs measured from
 * the best score, pads the matrix to a square with zero costs and drops assignments to padded
 * columns. Potential updates go through add and subtract, which throw InvalidInput on overflow.
 */
#include "Dorive/Diarizer/HungarianAssignment.hpp"

#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace dorive {

namespace {

// A sentinel for "no reduced cost seen yet". It lies above maxCostMagnitude, so any real entry
// replaces it.
constexpr std::int64_t infiniteCost = (std::int64_t{1} << 61) - 1;

std::int64_t add(std::int64_t a, std::int64_t b) {
    if (const auto sum = platform::addExactly(a, b)) return *sum;
    throw HungarianAssignment::InvalidInput("assignment cost overflow");
}

std::int64_t subtract(std::int64_t a, std::int64_t b) {
    if (const auto difference = platform::subtractExactly(a, b)) return *difference;
    throw HungarianAssignment::InvalidInput("assignment cost overflow");
}

}  // namespace

std::vector<std::int64_t> HungarianAssignment::solve(std::span<const std::int64_t> costSquare, std::int64_t n) {
    if (n < 0) throw InvalidInput("negative matrix size");
    // A size of zero accepts only an empty list.
    if (n == 0) {
        if (!costSquare.empty()) throw InvalidInput("cost list does not hold n x n entries");
        return {};
    }
    const auto cells = platform::multiplyExactly(n, n);
    // An overflowing n * n has no value and is reported as a size mismatch.
    if (!cells || static_cast<std::uint64_t>(*cells) != costSquare.size()) {
        throw InvalidInput("cost list does not hold n x n entries");
    }
    for (std::int64_t cost : costSquare) {
        // Both bounds are exclusive, so a cost equal to ±maxCostMagnitude is refused.
        if (cost >= maxCostMagnitude || cost <= -maxCostMagnitude) throw InvalidInput("cost out of range");
    }
    const auto size = static_cast<std::size_t>(n);
    std::vector<std::int64_t> u(size + 1, 0), v(size + 1, 0), minv(size + 1, 0);
    std::vector<std::size_t> p(size + 1, 0), way(size + 1, 0);
    std::vector<char> used(size + 1, 0);
    for (std::size_t i = 1; i <= size; ++i) {
        // Row i starts on the virtual column 0, and the search grows an alternating tree from
        // there until it reaches a free column.
        p[0] = i;
        std::size_t j0 = 0;
        std::fill(minv.begin(), minv.end(), infiniteCost);
        std::fill(used.begin(), used.end(), 0);
        do {
            used[j0] = 1;
            const std::size_t i0 = p[j0];
            std::int64_t delta = infiniteCost;
            std::size_t j1 = 0;
            for (std::size_t j = 1; j <= size; ++j) {
                if (used[j]) continue;
                // The reduced cost is cost minus both potentials. minv[j] keeps the smallest one
                // found so far from the visited rows, and way[j] keeps the column it came through.
                const std::int64_t cur = subtract(subtract(costSquare[(i0 - 1) * size + (j - 1)], u[i0]), v[j]);
                if (cur < minv[j]) {
                    minv[j] = cur;
                    way[j] = j0;
                }
                // The strict comparison keeps the lowest-numbered column on ties.
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            // Shifting by delta keeps the reduced costs inside the tree at zero and brings at
            // least one new column down to zero.
            for (std::size_t j = 0; j <= size; ++j) {
                if (used[j]) {
                    u[p[j]] = add(u[p[j]], delta);
                    v[j] = subtract(v[j], delta);
                } else {
                    minv[j] = subtract(minv[j], delta);
                }
            }
            // The search stops once the chosen column has no row, that is, when it is free.
            j0 = j1;
        } while (p[j0] != 0);
        // Walks way back to column 0, moving every row on the path to its next column, so each
        // column still holds one row.
        do {
            const std::size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    std::vector<std::int64_t> result(size, -1);
    for (std::size_t j = 1; j <= size; ++j) {
        // Converts column-to-row matches into 0-based row-to-column entries.
        if (p[j] != 0) result[p[j] - 1] = static_cast<std::int64_t>(j - 1);
    }
    return result;
}

std::vector<std::int64_t> HungarianAssignment::maxScoreAssignment(const std::vector<std::vector<double>>& scores) {
    if (scores.empty()) return {};
    const std::size_t rows = scores.size();
    const std::size_t columns = scores.front().size();
    if (columns == 0) {
        for (const auto& row : scores) {
            if (!row.empty()) throw InvalidInput("score rows of different lengths");
        }
        // With zero columns no row can be matched.
        return std::vector<std::int64_t>(rows, -1);
    }
    bool anyFinite = false;
    double maximum = 0, minimum = 0;
    for (const auto& row : scores) {
        if (row.size() != columns) throw InvalidInput("score rows of different lengths");
        for (double score : row) {
            if (!std::isfinite(score)) continue;
            if (!anyFinite) {
                maximum = minimum = score;
                anyFinite = true;
            } else {
                maximum = std::max(maximum, score);
                minimum = std::min(minimum, score);
            }
        }
    }
    const double reference = anyFinite ? maximum : 0;
    // For example, with scores {0.9, NaN} the fill is -0.1, and the NaN cell costs (0.9 + 0.1) ×
    // 1e6 = 1,000,000. With no finite score at all, every cell costs 1,000,000.
    const double fill = anyFinite ? minimum - 1 : -1;
    const std::size_t size = std::max(rows, columns);
    const std::size_t cells = platform::checkedMultiply(size, size);
    // Padding cells stay at cost 0, so dummy rows and columns do not favour any real match.
    std::vector<std::int64_t> cost(cells, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            const double score = std::isfinite(scores[r][c]) ? scores[r][c] : fill;
            // For example, with reference 0.9 and score 0.4 the cost is 500,000. The best score
            // costs 0.
            const double scaled = std::round((reference - score) * 1'000'000.0);
            // The negated test also catches an infinite difference between extreme scores.
            if (!(std::fabs(scaled) < static_cast<double>(maxCostMagnitude))) {
                throw InvalidInput("scores too far apart to scale");
            }
            cost[r * size + c] = static_cast<std::int64_t>(scaled);
        }
    }
    const auto assignment = solve(cost, static_cast<std::int64_t>(size));
    std::vector<std::int64_t> result(rows, -1);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::int64_t column = assignment[r];
        // A row matched to a padding column, which happens when there are more rows than columns,
        // stays at -1.
        if (column >= 0 && static_cast<std::size_t>(column) < columns) result[r] = column;
    }
    return result;
}

}  // namespace dorive
