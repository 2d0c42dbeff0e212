#pragma once

#include <stdint.h>

// Agglomerative clustering with centroid linkage over N points of D doubles, in memory linear in N (no N x N
// distance matrix): nearest-neighbour candidates kept in a heap of lower bounds, distances recomputed from
// the stored rows when needed.

namespace fastcluster {

// What fastcluster_compute_centroid_linkage returns.
enum LinkageStatus : uint32_t {
    linkageSuccess = 0,          // also when N is 0 or 1 (nothing written)
    linkageInvalidArgument = 1,  // a null pointer, or D is 0
    linkageTooLarge = 2,         // N or D is 2^31 or more
    linkageOutputTooSmall = 3,   // capacity below 4 x (N - 1) doubles
    linkageOutOfMemory = 4,
    linkageFailed = 5,           // a squared distance was NaN (NaN or infinite input), or a standard exception
    linkageUnknownFailure = 255,
};

}  // namespace fastcluster

extern "C" {

// Builds the merge tree of N points (`features`, N x D row-major, read only) and writes it into `output` as
// N - 1 rows of four doubles in merge order: the smaller and the larger identifier of the two merged
// clusters (points are 0 ... N - 1, the cluster of row i is N + i), the Euclidean distance between their
// centroids, and the number of points in the new cluster. Candidate ties go to the lowest identifier.
// Keeps no state between calls and may run on several threads at once. Returns a fastcluster::LinkageStatus;
// after a failure the output's content is unspecified.
uint32_t fastcluster_compute_centroid_linkage(const double* features, uint64_t count, uint64_t dimension,
                                              double* output, uint64_t capacity);
}
