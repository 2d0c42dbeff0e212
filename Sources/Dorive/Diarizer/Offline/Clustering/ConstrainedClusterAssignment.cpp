/*
 * Groups embeddings by chunk and solves a separate maximum-score assignment for each chunk, so two
 * speakers in the same chunk never share a cluster, while different chunks are solved
 * independently. Every result starts at -2 and is overwritten only for chunks the solver accepts.
 */
#include "Dorive/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.hpp"

#include "Dorive/Diarizer/HungarianAssignment.hpp"

#include <algorithm>
#include <map>

namespace dorive {

std::vector<std::int64_t> ConstrainedClusterAssignment::assign(const std::vector<std::vector<double>>& scores,
                                                               const std::vector<std::int64_t>& chunkIndices) {
    // Entries beyond the shorter of the two lists are never grouped and stay -2.
    const std::size_t count = std::min(scores.size(), chunkIndices.size());
    std::vector<std::int64_t> result(scores.size(), -2);
    std::map<std::int64_t, std::vector<std::size_t>> chunks;
    for (std::size_t i = 0; i < count; ++i) chunks[chunkIndices[i]].push_back(i);
    for (const auto& [chunk, members] : chunks) {
        std::vector<std::vector<double>> matrix;
        matrix.reserve(members.size());
        for (std::size_t position : members) matrix.push_back(scores[position]);
        std::vector<std::int64_t> columns;
        try {
            columns = HungarianAssignment::maxScoreAssignment(matrix);
        } catch (const HungarianAssignment::InvalidInput&) {
            continue;  // rows the solver cannot take (unequal lengths): the chunk's speakers stay unassigned
        }
        for (std::size_t p = 0; p < members.size(); ++p) {
            // A negative column from the solver means the row was left unmatched, which happens
            // when a chunk has more rows than columns; it is reported as -2.
            result[members[p]] = columns[p] < 0 ? -2 : columns[p];
        }
    }
    return result;
}

}  // namespace dorive
