/*
 * Tests the CAM++ speaker embedder and its model loading. Models are downloaded from a local fake
 * hub, loaded from compiled bundles or from packages compiled on load, and damaged on purpose. The
 * embeddings are checked on real conversation audio, with a model that outputs zeros, with a model
 * whose output is renamed, and with missing files.
 */
#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Diarizer/DiarizationTestModels.hpp"
#include "Dorive/Shared/Download/HubTestSupport.hpp"
#include "Dorive/Speaker/CampPlusEmbedder.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "support/ConversationFixture.hpp"
#include "support/Mutations.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace dorive;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;
namespace fs = std::filesystem;

namespace {

// HubTest supplies the temporary folder and the fake hub server.
class CampPlusTest : public hubtest::HubTest {
protected:
    fs::path repository() const { return folder / "data/Dorive/Models/campplus"; }
    // Points XDG_DATA_HOME at the test folder for the fixture's lifetime, which is why downloaded
    // models land under repository().
    testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", (folder / "data").string()};
};

// Converts seconds to sample indices at 16 kHz; 0.6s to 4.6s is samples 9600 to 73600.
std::vector<float> span(const std::vector<float>& track, double from, double to) {
    return {track.begin() + static_cast<std::ptrdiff_t>(from * 16000), track.begin() + static_cast<std::ptrdiff_t>(to * 16000)};
}

}  // namespace

TEST(CampPlusCosine, DotProductOverTheShorterLength) {
    // cosine is a plain dot product over the shorter length (1·4 + 2·5 = 14) with no normalizing.
    // cosine(a1, a1) near 1 below therefore means embeddings come out with unit length.
    EXPECT_FLOAT_EQ(CampPlusEmbedder::cosine(std::vector<float>{1, 2, 3}, std::vector<float>{4, 5}), 14);
    EXPECT_EQ(CampPlusEmbedder::cosine({}, std::vector<float>{1}), 0);
}

TEST_F(CampPlusTest, EmbeddingsTellTheConversationsVoicesApart) {
    const fs::path hub = folder / "hub";
    testsupport::writeCompiledBundle(hub, "CamPlusPreprocessor", diarizationtest::campPreprocessorModel());
    testsupport::writeCompiledBundle(hub, "CamPlusPlus", diarizationtest::campEmbeddingModel());
    server.serveHubRepository("Vornhall/campplus-coreml", hub);
    const auto embedder = CampPlusEmbedder::load();
    EXPECT_TRUE(CampPlusModels::modelsExist(repository()));
    server.clearRequests();
    // The models are already present after load, so download returns the local path without
    // sending any request.
    EXPECT_EQ(CampPlusModels::download(), repository());  // present: no request
    EXPECT_TRUE(server.requests().empty());

    const auto& conversation = testsupport::conversation();
    const auto trackA = testsupport::readWave16(conversation.folder / "track_A.wav");
    const auto trackB = testsupport::readWave16(conversation.folder / "track_B.wav");
    const auto a1 = embedder->embed(span(trackA, 0.6, 4.6));
    const auto a2 = embedder->embed(span(trackA, 17.9, 22.0));
    const auto b1 = embedder->embed(span(trackB, 6.0, 10.8));
    ASSERT_EQ(a1.size(), CampPlusEmbedder::embeddingDim);
    EXPECT_NEAR(CampPlusEmbedder::cosine(a1, a1), 1.0f, 1e-5f);
    // Two segments of speaker A must be more alike than A against B, by a margin of at least 0.2.
    EXPECT_GT(CampPlusEmbedder::cosine(a1, a2), CampPlusEmbedder::cosine(a1, b1) + 0.2f);
    EXPECT_EQ(embedder->embed(conversation.folder / "track_A.wav").size(), CampPlusEmbedder::embeddingDim);
}

TEST_F(CampPlusTest, PackagesZeroEmbeddingsAndMissingOutputs) {
    const fs::path packages = folder / "packages";
    testsupport::writePackage(packages, "CamPlusPreprocessor", diarizationtest::campPreprocessorModel());
    OnnxBuilder zero;
    zero.input("feats", OnnxType::Float32, {1, "frames", 80})
        .node("ReduceMean", {"feats"}, {"mean"}, {testsupport::OnnxAttribute::ints("axes", {1}), testsupport::OnnxAttribute("keepdims", 0)})
        .constant("weights", OnnxType::Float32, {80, 192}, std::vector<double>(80 * 192, 0.0))
        .node("MatMul", {"mean", "weights"}, {"embedding"})
        .output("embedding", OnnxType::Float32, {1, 192});
    testsupport::writePackage(packages, "CamPlusPlus", zero);
    const auto models = CampPlusModels::load(packages);
    EXPECT_EQ(models.model->configuration().computeUnits, platform::ml::MLComputeUnits::cpuAndGPU);
    // An all-zero embedding is returned as it is, with no failure from scaling a zero-length
    // vector.
    EXPECT_EQ(CampPlusEmbedder(models).embed(std::vector<float>(16000, 0.1f)), std::vector<float>(192, 0.0f));

    OnnxBuilder renamed;
    renamed.input("feats", OnnxType::Float32, {1, "frames", 80}).node("Identity", {"feats"}, {"other"})
        .output("other", OnnxType::Float32, {1, "frames", 80});
    // The same model name now exists as both a bundle and a package. The bundle is loaded, so its
    // renamed output produces the missing-embedding error.
    testsupport::writeCompiledBundle(packages, "CamPlusPlus", renamed);  // the compiled bundle wins over the package
    try {
        CampPlusEmbedder(CampPlusModels::load(packages)).embed(std::vector<float>(16000, 0.1f));
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.localizedDescription(), "ASR processing failed: CAM++ produced no `embedding`");
    }
    try {
        CampPlusModels::load(folder / "nothing");
        FAIL();
    } catch (const ASRError& error) {
        // With nothing in the folder, the preprocessor is the model reported missing.
        EXPECT_EQ(error.localizedDescription(), "ASR processing failed: CAM++ model not found: CamPlusPreprocessor");
    }
}

TEST_F(CampPlusTest, DamagedModelsGiveAnEmbeddingOrTheirErrors) {
    const fs::path compiled = folder / "compiled";
    testsupport::writeCompiledBundle(compiled, "CamPlusPreprocessor", diarizationtest::campPreprocessorModel());
    testsupport::writeCompiledBundle(compiled, "CamPlusPlus", diarizationtest::campEmbeddingModel());
    // A package is compiled on load, starting from its manifest.
    const fs::path packages = folder / "packages";
    testsupport::writePackage(packages, "CamPlusPreprocessor", diarizationtest::campPreprocessorModel());
    testsupport::writeCompiledBundle(packages, "CamPlusPlus", diarizationtest::campEmbeddingModel());
    const std::vector<float> second(16000, 0.1f);
    const std::vector<std::pair<fs::path, fs::path>> cases = {
        {compiled, compiled / "CamPlusPreprocessor.mlmodelc" / "model.onnx"},
        {compiled, compiled / "CamPlusPlus.mlmodelc" / "model.onnx"},
        {compiled, compiled / "CamPlusPlus.mlmodelc" / "metadata.json"},
        {packages, packages / "CamPlusPreprocessor.mlpackage" / "Manifest.json"},
    };
    // Each file gets its own seed (80 to 83), so every case's sequence of mutations can be
    // reproduced.
    unsigned seed = 80;
    for (const auto& [models, file] : cases) {
        const std::string name = file.parent_path().filename().string() + "/" + file.filename().string();
        // Runs 60 damaged copies of the file. Each either loads and embeds, or fails with ASRError
        // or MLModelError, the only failures the predicate accepts. At least one of the copies
        // must be rejected.
        const auto outcome = testsupport::runFileMutations({.name = name, .seed = seed++, .count = 60}, file,
                                                           [&] { CampPlusEmbedder(CampPlusModels::load(models)).embed(second); },
                                                           testsupport::isOneOf<ASRError, platform::ml::MLModelError>);
        EXPECT_GT(outcome.rejected, 0) << name;
    }
}
