#pragma once

// Tiny models with the exact contracts of the offline diarization bundles. The band models hear the
// conversation fixture's three speakers through fixed band-pass energies (like the chunked diarizer's test
// models), so the whole pipeline runs for real; the scripted ones make a stage's behaviour visible in its output.

#include "support/OnnxBuilder.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace offlinetest {

// "audio" [n, 1, 160000] -> "segments" [n, 589, 7]: powerset scores from the band energies.
testsupport::OnnxBuilder bandSegmentation();
// "audio" [1, 1, 160000] -> "fbank_features" [1, 589, 80]: the three band energies per frame, then zeros.
testsupport::OnnxBuilder bandFbank();
// "fbank_features" [1, 589, 80] and "weights" [1, 589] -> "embedding" [1, 256]: the centred log of each band's
// weighted mean energy, mapped onto 256 dimensions by orthonormal rows.
testsupport::OnnxBuilder bandEmbedding();
// "embeddings" [n, 256] -> "rho" [n, 128]: the embedding's three band coordinates, scaled, then zeros.
testsupport::OnnxBuilder bandPldaRho();
// The psi vector the band models go with (128 values).
std::vector<float> bandPsi();

// "plda-parameters.json" holding psi as Base64 of little-endian 32-bit floats.
std::string pldaParametersDocument(const std::vector<float>& psi);

// The four bundles and the parameters document, as the hub repository holds them.
void writeBandRepository(const std::filesystem::path& folder);

}  // namespace offlinetest
