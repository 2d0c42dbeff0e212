/*
 * Tests StyleTTS2ModelStore on the local hub. loadIfNeeded fetches and loads the eight default
 * bundles into models/styletts2, and each stage gets its own compute units. Bucket bundles for
 * padded lengths above 57 are fetched on first request, bert and sampler together, and the loaded
 * models are kept. The tests also cover unload and a later reload from the cache, and a corrupt
 * bundle that stops the load with corruptedModel after the stages loaded before it.
 */
#include "Dorive/TTS/StyleTTS2/Pipeline/StyleTTS2ModelStore.hpp"
#include "Dorive/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "StyleTTS2Fixtures.hpp"

#include <gtest/gtest.h>

using namespace dorive;
using platform::ml::MLComputeUnits;
using styletts2test::StyleTTS2HubTest;
using styletts2test::styleTtsFailure;
namespace fs = std::filesystem;

namespace {

using StyleTTS2ModelStoreTest = StyleTTS2HubTest;
using ttsfixtures::unitsOf;

}  // namespace

TEST_F(StyleTTS2ModelStoreTest, DefaultModelsLoadWithTheirOwnComputeUnits) {
    publish();
    StyleTTS2ModelStore store(models(), MLComputeUnits::cpuAndGPU);
    hubtest::LogCapture log;
    store.loadIfNeeded();
    const fs::path folder = models() / "styletts2";
    EXPECT_EQ(store.repoDir(), folder);
    EXPECT_TRUE(log.has("Loading StyleTTS2 CoreML models from " + folder.string() + "\u2026"));
    EXPECT_TRUE(log.has("Loaded decoder_upsample_fp16.mlmodelc"));
    // One "Loaded " line per default bundle.
    EXPECT_EQ(log.count("Loaded "), 8u);
    EXPECT_EQ(log.count("StyleTTS2 default models loaded in "), 1u);

    // Each stage's compute units are fixed by the store rather than copied from the request. With
    // cpuAndGPU requested, only the reference encoder matches it.
    const std::vector<std::tuple<std::string, std::shared_ptr<platform::ml::MLModel>, MLComputeUnits>> expected = {
        {"text encoder", store.textEncoder(), MLComputeUnits::cpuOnly},
        {"bert", store.bert(), MLComputeUnits::all},
        {"reference encoder", store.refEncoder(), MLComputeUnits::cpuAndGPU},
        {"sampler", store.fusedDiffusionSampler(), MLComputeUnits::all},
        {"duration predictor", store.durationPredictor(), MLComputeUnits::cpuOnly},
        {"source", store.fusedF0nHarSource(), MLComputeUnits::cpuOnly},
        {"decoder pre", store.decoderPre(), MLComputeUnits::cpuAndNeuralEngine},
        {"decoder upsample", store.decoderUpsample(), MLComputeUnits::cpuOnly},
    };
    for (const auto& [name, model, units] : expected) EXPECT_EQ(unitsOf(model), units) << name;
    EXPECT_EQ(unitsOf(store.bertModel(58)), MLComputeUnits::all);

    // A second store finds everything in the cache; on the CPU alone every model stays there.
    server.clearRequests();
    StyleTTS2ModelStore cpu(models(), MLComputeUnits::cpuOnly);
    cpu.loadIfNeeded();
    EXPECT_TRUE(server.requests().empty());
    for (const auto& model : {cpu.bert(), cpu.refEncoder(), cpu.decoderPre(), cpu.samplerModel(60)}) {
        EXPECT_EQ(unitsOf(model), MLComputeUnits::cpuOnly);
    }
}

TEST_F(StyleTTS2ModelStoreTest, BucketModelsAreFetchedOnceOnFirstNeed) {
    publish();
    StyleTTS2ModelStore store(models(), MLComputeUnits::all);
    // Before loadIfNeeded, bucket lookups and repoDir throw notInitialized.
    EXPECT_EQ(styleTtsFailure([&] { store.bertModel(58); }).kind(), StyleTTS2Error::Kind::notInitialized);
    EXPECT_EQ(styleTtsFailure([&] { store.repoDir(); }).kind(), StyleTTS2Error::Kind::notInitialized);
    store.loadIfNeeded();
    server.clearRequests();

    // Any length up to 57 uses the default models and needs no request.
    EXPECT_EQ(store.bertModel(1), store.bert());
    EXPECT_EQ(store.bertModel(57), store.bert());
    EXPECT_EQ(store.samplerModel(57), store.fusedDiffusionSampler());
    EXPECT_TRUE(server.requests().empty());

    // Length 58 maps to the t64 bucket; the first fetch brings both the bert and the sampler
    // bundle for it.
    const auto bert64 = store.bertModel(58);
    EXPECT_EQ(bert64->url().filename(), "bert_fp16_t64.mlmodelc");
    EXPECT_EQ(fetchedBundles(), (std::vector<std::string>{"bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"}));
    server.clearRequests();
    // The first bucket fetch brought both bundles: the sampler needs no request.
    EXPECT_EQ(store.samplerModel(64)->url().filename(), "fused_diffusion_sampler_fp16_t64.mlmodelc");
    EXPECT_TRUE(server.requests().empty());
    // A kept model is handed out without looking at the files.
    fs::remove_all(models() / "styletts2" / "bert_fp16_t64.mlmodelc");
    EXPECT_EQ(store.bertModel(60), bert64);

    // Length 129 maps to the t256 bucket.
    EXPECT_EQ(store.bertModel(129)->url().filename(), "bert_fp16_t256.mlmodelc");
    server.clearRequests();
    // 257 is beyond the largest bucket, so the store throws noBucketAvailable with the count,
    // without sending any request.
    const auto tooMany = styleTtsFailure([&] { store.samplerModel(257); });
    EXPECT_EQ(tooMany.kind(), StyleTTS2Error::Kind::noBucketAvailable);
    EXPECT_EQ(tooMany.tokenCount(), 257);
    EXPECT_TRUE(server.requests().empty());

    // unload drops the models but keeps the folder, so repoDir still answers and the reload needs
    // no request.
    store.unload();
    EXPECT_EQ(styleTtsFailure([&] { store.bert(); }).kind(), StyleTTS2Error::Kind::notInitialized);
    EXPECT_EQ(styleTtsFailure([&] { store.decoderUpsample(); }).kind(), StyleTTS2Error::Kind::notInitialized);
    EXPECT_EQ(store.repoDir(), models() / "styletts2");
    store.loadIfNeeded();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_NE(store.bert(), nullptr);
}

TEST_F(StyleTTS2ModelStoreTest, ABundleThatDoesNotLoadStopsTheLoadWhereItIs) {
    const fs::path folder = models() / "styletts2";
    // The stages are written straight into the folder and nothing is published, so the load never
    // reaches the hub.
    styletts2test::writeStages(folder, false);
    ttsfixtures::writeFile(folder / "duration_predictor_fp16.mlmodelc" / "model.onnx", "not a graph");
    StyleTTS2ModelStore store(models(), MLComputeUnits::all);
    hubtest::LogCapture log;
    const auto failure = styleTtsFailure([&] { store.loadIfNeeded(); });
    EXPECT_EQ(failure.kind(), StyleTTS2Error::Kind::corruptedModel);
    EXPECT_EQ(failure.text(), "duration_predictor_fp16.mlmodelc");
    EXPECT_FALSE(failure.underlying().empty());
    EXPECT_TRUE(std::string(failure.what()).starts_with("StyleTTS2 model appears corrupted: duration_predictor_fp16.mlmodelc ("));
    // Bundles load in stage order, so the four before the duration predictor are loaded and kept,
    // and the duration predictor and every stage after it stay unset.
    EXPECT_EQ(log.count("Loaded "), 4u);
    EXPECT_NE(store.fusedDiffusionSampler(), nullptr);
    EXPECT_EQ(styleTtsFailure([&] { store.durationPredictor(); }).kind(), StyleTTS2Error::Kind::notInitialized);
    EXPECT_TRUE(server.requests().empty());
}
