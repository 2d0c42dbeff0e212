#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace dorive {

// Optimal one-to-one assignment (the Hungarian method with potentials).
struct HungarianAssignment {
    // Thrown for input the solver cannot take: a cost list that is not n x n, score rows of unequal length,
    // or costs whose arithmetic would leave the 64-bit range.
    class InvalidInput : public std::invalid_argument {
    public:
        using std::invalid_argument::invalid_argument;
    };

    // Costs whose magnitude stays below this keep every intermediate sum inside the 64-bit range.
    static constexpr std::int64_t maxCostMagnitude = std::int64_t{1} << 60;

    // A minimum-total-cost perfect assignment of the rows of a square cost matrix (row-major, n x n) to its
    // columns: entry r is the column of row r. Ties go to the lowest-numbered column.
    static std::vector<std::int64_t> solve(std::span<const std::int64_t> costSquare, std::int64_t n);

    // A maximum-total-score assignment of a rectangular score matrix: one column per row, or -1 for a row left
    // without one. Scores compare in steps of one millionth; non-finite scores count as slightly worse than the
    // worst finite one.
    static std::vector<std::int64_t> maxScoreAssignment(const std::vector<std::vector<double>>& scores);
};

}  // namespace dorive
