/*
 * Counts the speakers a VBx result uses, either from the weights or from the argmax columns of
 * gamma.
 */
#include "Dorive/Diarizer/Offline/Core/OfflineDiarizationTypes.hpp"

#include <set>

namespace dorive {

std::int64_t VBxOutput::activeClusterCount() const {
    if (pi.empty()) return numClusters;
    std::int64_t count = 0;
    // Each weight above 1e-7 adds 1: pi {0.6, 0.4, 1e-9} gives 2.
    for (double weight : pi) count += weight > activeClusterEpsilon;
    return count;
}

std::int64_t VBxOutput::assignedClusterCount() const {
    if (gamma.empty()) return activeClusterCount();
    std::set<std::size_t> columns;
    for (const auto& row : gamma) {
        if (row.empty()) continue;
        std::size_t best = 0;
        for (std::size_t k = 1; k < row.size(); ++k) {
            // Strict > keeps the first maximum, so the tie [0.5, 0.5] counts only column 0.
            if (row[k] > row[best]) best = k;
        }
        columns.insert(best);
    }
    return columns.empty() ? activeClusterCount() : static_cast<std::int64_t>(columns.size());
}

}  // namespace dorive
