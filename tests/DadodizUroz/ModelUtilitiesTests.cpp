/*
 * Tests the model lookups in ModelUtilities, the path patterns of ModelInfo and the search order
 * of ModelDownloader. whisperGraph builds small ONNX graphs with Whisper feature names, and the
 * support helpers write them into temporary folders as compiled bundles or packages.
 * ModelDownloaderTest serves a repository through a local HTTP hub and builds a fresh downloader
 * for each call over the same cache folder, so a later call sees what an earlier call downloaded.
 */
#include "DadodizUroz/ModelDownloader.hpp"
#include "DadodizUroz/ModelUtilities.hpp"

#include "Platform/Files/Files.hpp"
#include "support/HttpTestServer.hpp"
#include "support/OnnxBuilder.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

namespace dadodizuroz {
namespace {

namespace fs = std::filesystem;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;

// A graph with the Whisper feature names at small sizes; each output is a constant, which is all the
// lookups here read.
OnnxBuilder whisperGraph(const std::string& kind, bool alignmentHeads = true) {
    OnnxBuilder graph;
    // Makes a Float16 constant of zeros and routes it through an Identity node into an output of
    // the same name and shape; the shape {1, 1, 11} gives 11 zeros.
    const auto constantOutput = [&](const std::string& name, std::vector<std::int64_t> shape) {
        std::int64_t count = 1;
        // The element count is the product of the dimensions, e.g. 1 * 80 * 1 * 3000 = 240000 for
        // the mel features.
        for (auto d : shape) count *= d;
        graph.constant(name + "_value", OnnxType::Float16, shape, std::vector<double>(static_cast<std::size_t>(count), 0.0));
        std::vector<testsupport::OnnxDim> dims(shape.begin(), shape.end());
        graph.output(name, OnnxType::Float16, dims).node("Identity", {name + "_value"}, {name});
    };
    if (kind == "TextDecoder") {
        graph.input("key_cache", OnnxType::Float16, {1, 8, 1, 6}).input("encoder_output_embeds", OnnxType::Float16, {1, 4, 1, 5});
        constantOutput("logits", {1, 1, 11});
        // Leaving this output out gives the decoder a lookup case in which the output is absent.
        if (alignmentHeads) constantOutput("alignment_heads_weights", {1, 5});
    } else if (kind == "MelSpectrogram") {
        graph.input("audio", OnnxType::Float16, {16});
        constantOutput("melspectrogram_features", {1, 80, 1, 3000});
    } else {
        graph.input("melspectrogram_features", OnnxType::Float16, {1, 80, 1, 3000});
        constantOutput("encoder_output_embeds", {1, 4, 1, 1500});
    }
    return graph;
}

TEST(ModelUtilities, findsCompiledModelsBeforePackages) {
    testsupport::TemporaryFolder folder;
    const fs::path both = folder / "both", onlyPackage = folder / "package", nested = folder / "nested";
    // The same model exists in both forms here, and the compiled bundle is expected to win.
    testsupport::writeCompiledBundle(both, "TextDecoder", whisperGraph("TextDecoder"));
    testsupport::writePackage(both, "TextDecoder", whisperGraph("TextDecoder"));
    testsupport::writePackage(onlyPackage, "AudioEncoder", whisperGraph("AudioEncoder"));
    testsupport::writeCompiledBundle(nested / "a" / "b", "MelSpectrogram", whisperGraph("MelSpectrogram"));
    testsupport::writePackage(nested, "MelSpectrogram", whisperGraph("MelSpectrogram"));

    EXPECT_EQ(ModelUtilities::detectModelURL(both, "TextDecoder"), both / "TextDecoder.mlmodelc");
    EXPECT_EQ(ModelUtilities::detectModelURL(onlyPackage, "AudioEncoder"),
              onlyPackage / "AudioEncoder.mlpackage" / "Data" / "com.apple.CoreML" / "model.mlmodel");
    // An empty folder still yields the compiled bundle's name for the requested model.
    EXPECT_EQ(ModelUtilities::detectModelURL(folder / "empty", "X"), folder / "empty" / "X.mlmodelc");
    // With the third argument true, a compiled bundle two folders down wins over a package at the
    // top.
    EXPECT_EQ(ModelUtilities::detectModelURL(nested, "MelSpectrogram", true), nested / "a" / "b" / "MelSpectrogram.mlmodelc");
    // With the third argument true, a folder holding only a package yields the compiled name
    // rather than the package.
    EXPECT_EQ(ModelUtilities::detectModelURL(onlyPackage, "AudioEncoder", true), onlyPackage / "AudioEncoder.mlmodelc");
    // Without a model name, the bundle found in the folder is returned.
    EXPECT_EQ(ModelUtilities::detectModelURL(both), both / "TextDecoder.mlmodelc");
    EXPECT_FALSE(ModelUtilities::detectModelURL(folder / "missing"));
}

TEST(ModelUtilities, featureShapesFromLoadedBundles) {
    testsupport::TemporaryFolder folder;
    const auto decoder = platform::ml::MLModel::load(testsupport::writeCompiledBundle(folder / "with", "TextDecoder", whisperGraph("TextDecoder")));
    const auto without = platform::ml::MLModel::load(
        testsupport::writePackage(folder / "without", "TextDecoder", whisperGraph("TextDecoder", false)));
    // Dimensions index the declared input shape {1, 8, 1, 6}: index 1 gives 8 and index 3 gives 6.
    EXPECT_EQ(ModelUtilities::getModelInputDimension(decoder.get(), "key_cache", 1), 8);
    EXPECT_EQ(ModelUtilities::getModelInputDimension(decoder.get(), "key_cache", 3), 6);
    EXPECT_EQ(ModelUtilities::getModelInputDimension(decoder.get(), "encoder_output_embeds", 3), 5);
    EXPECT_EQ(ModelUtilities::getModelOutputShape(decoder.get(), "logits"), (std::vector<std::int64_t>{1, 1, 11}));
    EXPECT_EQ(ModelUtilities::getModelOutputDimension(decoder.get(), "alignment_heads_weights", 0), 1);
    // The model built without alignment heads has no such output, so the lookup yields nothing.
    EXPECT_FALSE(ModelUtilities::getModelOutputDimension(without.get(), "alignment_heads_weights", 0));
    // Indexes outside the rank-4 shape, here -1 and 4, yield nothing instead of a dimension.
    EXPECT_FALSE(ModelUtilities::getModelInputDimension(decoder.get(), "key_cache", -1));
    EXPECT_FALSE(ModelUtilities::getModelInputDimension(decoder.get(), "key_cache", 4));
    EXPECT_FALSE(ModelUtilities::getModelInputShape(nullptr, "key_cache"));

    // Each raw compute-unit value with its expected description and display name; 9 lies outside
    // the listed values and maps to unknown.
    const std::vector<std::tuple<std::int64_t, std::string, std::string>> units = {
        {0, "cpuOnly", "CPU"}, {1, "cpuAndGPU", "GPU"}, {2, "all", "All"}, {3, "cpuAndNeuralEngine", "Neural Engine"}, {9, "unknown", "Unknown"}};
    for (const auto& [raw, text, display] : units) {
        EXPECT_EQ(description(static_cast<MLComputeUnits>(raw)), text);
        EXPECT_EQ(displayName(static_cast<MLComputeUnits>(raw)), display);
    }
}

TEST(ModelInfo, patternsDescriptionsAndFolders) {
    const ModelInfo base{std::nullopt, std::nullopt, "base", platform::ml::MLComputeUnits::cpuAndNeuralEngine};
    EXPECT_EQ(base.downloadPattern(), "base/*/*/*");
    EXPECT_EQ(base.description(), "base");
    EXPECT_EQ(base.debugDescription(), "ModelInfo(name: base, version: nil, variant: nil, computeUnit: cpuAndNeuralEngine)");
    const ModelInfo full{"v3", "q8", "base", platform::ml::MLComputeUnits::all};
    EXPECT_EQ(full.downloadPattern(), "base/v3/q8/*");
    EXPECT_EQ(full.description(), "base/v3/q8");
    EXPECT_EQ(full.modelURL("/root"), fs::path("/root/base/v3/q8"));
    // The base folder is the one above the model name: "/a/base/v1/f.mlmodelc" gives "/a", and a
    // path without "base" gives nothing.
    EXPECT_EQ(base.findBaseFolder("/a/base/v1/f.mlmodelc"), fs::path("/a"));
    EXPECT_FALSE(base.findBaseFolder("/a/other/f.mlmodelc"));
}

// A repository with one model "tiny/v1/q" holding a compiled TextDecoder, served by the test hub.
class ModelDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The model lives under remote/tiny/v1/q, which the hub serves as repository org/whisper.
        testsupport::writeCompiledBundle(remote / "tiny" / "v1" / "q", "TextDecoder", whisperGraph("TextDecoder"));
        server.serveHubRepository("org/whisper", remote.path());
    }
    ModelDownloader downloader(std::optional<std::string> modelFolder = std::nullopt) {
        // Each call builds a new downloader over the same cache, so what one downloads the next
        // finds.
        return ModelDownloader(ModelDownloadConfig{cache.path().string(), "org/whisper", std::string(""), modelFolder, false,
                                                   server.baseURL(), "main"});
    }
    testsupport::ScopedEnvironment monitor{"CI_DISABLE_NETWORK_MONITOR", "1"};  // the machine's network never decides
    testsupport::ScopedEnvironment endpoint{"HF_ENDPOINT", "http://127.0.0.1:1"};  // never used: the configuration's wins
    testsupport::TemporaryFolder remote, cache, local;
    testsupport::HttpTestServer server;
    const ModelInfo tiny{"v1", "q", "tiny", platform::ml::MLComputeUnits::cpuOnly};
};

TEST_F(ModelDownloaderTest, searchOrderModelFolderThenCacheThenDownload) {
    std::vector<ModelState> states;
    const auto record = [&](ModelState state) { states.push_back(state); };

    // Download disabled and nothing local: unavailable, no state reported.
    try {
        // The false argument disables downloading and the cache is still empty, so resolution must
        // fail.
        downloader().resolveModel("TextDecoder", tiny, std::nullopt, std::nullopt, false, record);
        FAIL();
    } catch (const ModelDownloaderError& error) {
        EXPECT_STREQ(error.what(), "No model found for TextDecoder (download disabled)");
    }
    EXPECT_TRUE(states.empty());

    // Downloading reports downloading, then downloaded.
    const fs::path found = downloader().resolveModel("TextDecoder", tiny, std::nullopt, std::nullopt, true, record);
    // Downloads land in the cache as models/<owner>/<repo>/<name>/<version>/<variant>/<bundle>.
    EXPECT_EQ(found, cache / "models" / "org" / "whisper" / "tiny" / "v1" / "q" / "TextDecoder.mlmodelc");
    EXPECT_EQ(states, (std::vector<ModelState>{ModelState::downloading, ModelState::downloaded}));
    EXPECT_TRUE(fs::exists(found / "model.onnx"));

    // Now in the cache: validated offline (a listing, no transfer), reported as downloaded.
    states.clear();
    server.clearRequests();
    EXPECT_EQ(downloader().resolveModelPath("TextDecoder", tiny, std::nullopt, std::nullopt, false, record), found.string());
    EXPECT_EQ(states, (std::vector<ModelState>{ModelState::downloaded}));
    // Only the revision listing may be requested; no file transfer happens for a cached model.
    for (const auto& request : server.requests()) EXPECT_EQ(request.method + request.path, "GET/api/models/org/whisper/revision/main");

    // A caller's model folder comes first: no hub contact, no state.
    testsupport::writeCompiledBundle(local / "tiny" / "v1" / "q", "TextDecoder", whisperGraph("TextDecoder"));
    states.clear();
    server.clearRequests();
    // The model folder is searched as name/version/variant, the same layout as the repository.
    EXPECT_EQ(downloader(local.path().string()).resolveModel("TextDecoder", tiny, std::nullopt, std::nullopt, false, record),
              local / "tiny" / "v1" / "q" / "TextDecoder.mlmodelc");
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ModelDownloaderTest, repositoryResolutionValidatesTheCacheBeforeDownloading) {
    std::vector<double> fractions;
    try {
        // Nothing is cached yet and downloading is disabled, so no repository folder can be
        // resolved.
        downloader().resolveRepo({"tiny/*"}, std::nullopt, false);
        FAIL();
    } catch (const ModelDownloaderError& error) {
        EXPECT_STREQ(error.what(), "No valid local models found for repo 'org/whisper' and download is disabled.");
    }
    const fs::path folder = downloader().resolveRepo({"tiny/*"}, std::nullopt, true, [&](const platform::Progress& progress) {
        fractions.push_back(progress.fractionCompleted());
    });
    EXPECT_EQ(folder, downloader().localRepoLocation(std::nullopt));
    ASSERT_FALSE(fractions.empty());
    // The last progress report must reach completion, 1.0.
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);

    server.clearRequests();
    EXPECT_EQ(downloader().resolveRepo({"tiny/*"}, std::nullopt, false), folder);
    EXPECT_TRUE(server.requests().empty());  // validated offline

    // A pattern without a fixed folder never counts as present: it goes to the hub.
    server.clearRequests();
    downloader().resolveRepo({"*.json"}, std::nullopt, true);
    EXPECT_FALSE(server.requests().empty());

    // A single exact file name is expected to match only itself.
    EXPECT_EQ(downloader().fetchFilenames({"tiny/v1/q/TextDecoder.mlmodelc/model.onnx"}, std::nullopt),
              (std::vector<std::string>{"tiny/v1/q/TextDecoder.mlmodelc/model.onnx"}));
    try {
        downloader().downloadModel({std::nullopt, std::nullopt, "absent", platform::ml::MLComputeUnits::all}, std::nullopt, true);
        FAIL();
    } catch (const ModelDownloaderError& error) {
        EXPECT_STREQ(error.what(), "No models found matching \"absent/*/*/*\" in org/whisper");
    }
}

}  // namespace
}  // namespace dadodizuroz
