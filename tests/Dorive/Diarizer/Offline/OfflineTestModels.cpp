/*
 * Builds small ONNX models with the offline diarization bundle contracts, plus the parameters
 * document, all driven by three band energies. The fbank model places the three energies in the
 * first three of 80 feature columns, and the embedding model picks them back out, weights them per
 * frame and projects them with seeded orthonormal rows. The rho model projects back onto the same
 * rows, scaled, so rho's first three values carry the band coordinates. writeBandRepository writes
 * every bundle and the psi document into one folder under the model names.
 */
#include "OfflineTestModels.hpp"

#include "../../OnnxTestTypes.hpp"
#include "Dorive/Diarizer/DiarizationTestModels.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Text/Base64.hpp"

#include <bit>
#include <cstring>

namespace offlinetest {

using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;

namespace {

using dorivetest::f32;
using dorivetest::i64;
using diarizationtest::segmentationFrames;
// Factor on the back-projection in bandPldaRho, so rho holds twice each band coordinate.
constexpr double rhoScale = 2.0;

// The three band coordinates of the embedding space.
constexpr unsigned projectionSeed = 17;
// Three orthonormal rows of 256 from seed 17, the same seed handed to addMaskedMeanEmbedding in
// bandEmbedding.
std::vector<double> projection() { return diarizationtest::orthonormalRows(3, 256, projectionSeed); }

}  // namespace

OnnxBuilder bandSegmentation() {
    return diarizationtest::segmentationModel(diarizationtest::conversationBands(), -15.0, std::string("n"));
}

OnnxBuilder bandFbank() {
    // A 3 × 80 matrix with ones at (b, b): band b lands in feature column b, and the other 77
    // columns stay zero.
    std::vector<double> widen(3 * 80, 0.0);
    for (std::size_t b = 0; b < 3; ++b) widen[b * 80 + b] = 1.0;
    OnnxBuilder model;
    model.input("audio", f32, {1, 1, 160000});
    diarizationtest::addBandEnergies(model, "audio", diarizationtest::conversationBands(), "energy");
    // Swaps the last two axes so that each row is one frame's three energies before the [3, 80]
    // MatMul.
    model.node("Transpose", {"energy"}, {"frames"}, {OnnxAttribute::ints("perm", {0, 2, 1})})
        .constant("widen", f32, {3, 80}, widen)
        .node("MatMul", {"frames", "widen"}, {"fbank_features"})
        .output("fbank_features", f32, {1, segmentationFrames, 80});
    return model;
}

OnnxBuilder bandEmbedding() {
    // The transpose of widen: an 80 × 3 matrix that picks columns 0 to 2 back out.
    std::vector<double> select(80 * 3, 0.0);
    for (std::size_t b = 0; b < 3; ++b) select[b * 3 + b] = 1.0;
    OnnxBuilder model;
    model.input("fbank_features", f32, {1, segmentationFrames, 80})
        .input("weights", f32, {1, segmentationFrames})
        .constant("flat", i64, {2}, {segmentationFrames, 80})
        .node("Reshape", {"fbank_features", "flat"}, {"rows"})
        .constant("select", f32, {80, 3}, select)
        .node("MatMul", {"rows", "select"}, {"bands"})
        .node("MatMul", {"weights", "bands"}, {"sums"});
    diarizationtest::addMaskedMeanEmbedding(model, "sums", "weights", 3, projectionSeed, "embedding");
    model.output("embedding", f32, {1, 256});
    return model;
}

OnnxBuilder bandPldaRho() {
    const auto rows = projection();
    // back[d][b] = 2 × rows[b][d] for b < 3, and columns 3 to 127 stay zero, so rho is the
    // embedding's projection onto the three rows, scaled.
    std::vector<double> back(256 * 128, 0.0);
    for (std::size_t d = 0; d < 256; ++d) {
        for (std::size_t b = 0; b < 3; ++b) back[d * 128 + b] = rhoScale * rows[b * 256 + d];
    }
    OnnxBuilder model;
    model.input("embeddings", f32, {"n", 256})
        .constant("back", f32, {256, 128}, back)
        .node("MatMul", {"embeddings", "back"}, {"rho"})
        .output("rho", f32, {"n", 128});
    return model;
}

std::vector<float> bandPsi() {
    std::vector<float> psi(128, 1.0f);
    // The three band dimensions get 30, the other 125 keep 1.
    psi[0] = psi[1] = psi[2] = 30.0f;
    return psi;
}

std::string pldaParametersDocument(const std::vector<float>& psi) {
    std::vector<std::uint8_t> bytes;
    for (float value : psi) {
        // Bytes are taken from the lowest first, so the document is little-endian whatever the
        // host byte order.
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
    }
    return R"({"format": 1, "tensors": {"psi": {"dtype": "float32", "shape": [)" + std::to_string(psi.size()) +
           R"(], "data_base64": ")" + platform::text::base64Encode(bytes) + R"("}}})";
}

void writeBandRepository(const std::filesystem::path& folder) {
    namespace names = dorive::ModelNames::OfflineDiarizer;
    testsupport::writeCompiledBundle(folder, names::segmentation, bandSegmentation());
    testsupport::writeCompiledBundle(folder, names::fbank, bandFbank());
    testsupport::writeCompiledBundle(folder, names::embedding, bandEmbedding());
    testsupport::writeCompiledBundle(folder, names::pldaRho, bandPldaRho());
    // Makes sure the folder exists before the parameters document is written into it.
    std::filesystem::create_directories(folder);
    platform::files::writeAtomically(folder / names::pldaParameters, pldaParametersDocument(bandPsi()));
}

}  // namespace offlinetest
