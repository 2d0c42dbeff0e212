#pragma once

#include <filesystem>

namespace testsupport {

// reference.json of offline-diarization/make_reference.py (SciPy's centroid linkage and flat clusters, a NumPy
// VBx, the k-means generator in Python integers, SciPy's assignment totals), made on first use into the build
// folder's test data; the CTest fixture "OfflineDiarizationReference" makes it ahead of the suites.
std::filesystem::path offlineDiarizationReference();

}  // namespace testsupport
