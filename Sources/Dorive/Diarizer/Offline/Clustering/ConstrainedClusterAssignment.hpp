#pragma once

#include <cstdint>
#include <vector>

namespace dorive {

// Assigns embeddings to clusters so that the local speakers of one chunk get distinct clusters with the largest
// total score.
struct ConstrainedClusterAssignment {
    // One score row per embedding (higher is better, every row as long) and the chunk of each embedding (the
    // lists have one length). Returns each embedding's cluster, or -2 for one left without a cluster (more local
    // speakers in a chunk than clusters). Never fails.
    static std::vector<std::int64_t> assign(const std::vector<std::vector<double>>& scores,
                                            const std::vector<std::int64_t>& chunkIndices);
};

}  // namespace dorive
