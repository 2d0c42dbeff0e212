/*
 * Tests the Paraformer and SenseVoice model sets, using tiny repositories written to disk and the
 * hub test server. The fixture points XDG_DATA_HOME into the test folder, so downloads land under
 * data/Dorive/Models there. listings() counts tree-listing requests to show how often a repository
 * was downloaded. The tests cover per-precision presence checks, loading from uncompiled packages,
 * the accepted vocab.json shapes, per-precision and forced downloads, and purging and downloading
 * once more after a failed load.
 */
#include "../../Shared/Download/HubTestSupport.hpp"
#include "Dorive/ASR/Paraformer/ParaformerModels.hpp"
#include "Dorive/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "support/Mutations.hpp"
#include "support/TinyOfflineModels.hpp"

#include <gtest/gtest.h>

using namespace dorive;
namespace fs = std::filesystem;

namespace {

// Two vocabulary pieces shared by every generated repository; U+2581 is the word-start mark.
const std::map<int, std::string> pieces{{3, "\u2581ni"}, {4, "hao"}};

class OfflineModelSetsTest : public hubtest::HubTest {
protected:
    // The environment override is set in the constructor, so it is in place before any test body
    // runs.
    OfflineModelSetsTest() : dataHome_("XDG_DATA_HOME", (folder / "data").string()) {}
    fs::path models() const { return folder / "data" / "Dorive" / "Models"; }
    // Each download of a repository begins with one listing of its main tree, so this count equals
    // the number of downloads.
    std::size_t listings(const std::string& repo) const {
        return server.requests("GET", "/api/models/" + repo + "/tree/main").size();
    }

    // The folder the server serves repositories from, kept apart from the local models folder.
    testsupport::TemporaryFolder hub;

private:
    testsupport::ScopedEnvironment dataHome_;
};

TEST_F(OfflineModelSetsTest, PresenceIsPerPrecisionAndNeedsCompleteBundles) {
    const fs::path set = folder / "paraformer";
    testsupport::writeParaformerRepository(set, pieces, {}, {"int8"});
    EXPECT_TRUE(ParaformerModels::modelsExist(set, ParaformerPrecision::int8));
    EXPECT_FALSE(ParaformerModels::modelsExist(set, ParaformerPrecision::fp16));
    // A partial file left inside a compiled bundle is enough to make the int8 set incomplete.
    hubtest::writeFile(set / "ParaformerCifAlphas.mlmodelc" / "weights.partial", "x");
    EXPECT_FALSE(ParaformerModels::modelsExist(set, ParaformerPrecision::int8));

    const fs::path voice = folder / "voice";
    testsupport::writeSenseVoiceRepository(voice, pieces, {"fp32"});
    EXPECT_TRUE(SenseVoiceModels::modelsExist(voice, SenseVoiceEncoderPrecision::fp32));
    EXPECT_FALSE(SenseVoiceModels::modelsExist(voice, SenseVoiceEncoderPrecision::int8));
    // Removing a file from the preprocessor bundle makes the fp32 set incomplete too.
    fs::remove(voice / "SenseVoicePreprocessor.mlmodelc" / "coremldata.bin");
    EXPECT_FALSE(SenseVoiceModels::modelsExist(voice, SenseVoiceEncoderPrecision::fp32));

    EXPECT_EQ(paraformerPrecisionFromRawValue("int8"), ParaformerPrecision::int8);
    // Only the listed precisions parse: fp32 is not a Paraformer precision, and "INT8" fails
    // because case matters.
    EXPECT_FALSE(paraformerPrecisionFromRawValue("fp32"));
    EXPECT_EQ(senseVoiceEncoderPrecisionFromRawValue("fp32"), SenseVoiceEncoderPrecision::fp32);
    EXPECT_FALSE(senseVoiceEncoderPrecisionFromRawValue("INT8"));
}

TEST_F(OfflineModelSetsTest, LoadsPackagesAndNamesMissingModels) {
    const fs::path set = folder / "paraformer";
    testsupport::writeParaformerRepository(set, pieces, {}, {"int8"});
    fs::remove_all(set / "ParaformerEncoder_int8.mlmodelc");
    // The compiled encoder is replaced by an uncompiled package, so presence reports false, yet
    // load still succeeds from the package and leaves no compiled encoder bundle in the set.
    testsupport::writePackage(set, "ParaformerEncoder_int8", testsupport::paraformerEncoder({}));
    EXPECT_FALSE(ParaformerModels::modelsExist(set, ParaformerPrecision::int8));
    const auto loaded = ParaformerModels::load(set, ParaformerPrecision::int8);
    EXPECT_EQ(loaded.vocabulary, (std::map<std::int64_t, std::string>{{3, "\u2581ni"}, {4, "hao"}}));
    // Compute units differ per model: cpuOnly for the preprocessor, cpuAndNeuralEngine for the
    // decoder, and all for the SenseVoice encoder.
    EXPECT_EQ(loaded.preprocessor->configuration().computeUnits, platform::ml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(loaded.decoder->configuration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_FALSE(fs::exists(set / "ParaformerEncoder_int8.mlmodelc"));
    try {
        ParaformerModels::load(set, ParaformerPrecision::fp16);
        ADD_FAILURE() << "loaded without the fp16 encoder";
    } catch (const ASRError& error) {
        // The Paraformer error names the model without its precision suffix, while the SenseVoice
        // one names the full file.
        EXPECT_EQ(error.message(), "Paraformer model not found: ParaformerEncoder");
    }
    const fs::path voice = folder / "voice";
    testsupport::writeSenseVoiceRepository(voice, pieces, {"fp32"});
    EXPECT_EQ(SenseVoiceModels::load(voice, SenseVoiceEncoderPrecision::fp32).encoder->configuration().computeUnits,
              platform::ml::MLComputeUnits::all);
    try {
        SenseVoiceModels::load(voice, SenseVoiceEncoderPrecision::int8);
        ADD_FAILURE() << "loaded without the int8 encoder";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.message(), "SenseVoice model not found: SenseVoiceSmall_int8");
    }
}

TEST_F(OfflineModelSetsTest, VocabularyForms) {
    const fs::path voice = folder / "voice";
    testsupport::writeSenseVoiceRepository(voice, pieces, {"int8"});
    struct Case {
        std::string json;
        std::map<std::int64_t, std::string> expected;
    };
    // An array maps position to piece. An object keeps only keys that parse as integers, so "+3"
    // becomes 3 and "y" is dropped. An empty array gives an empty vocabulary.
    for (const auto& c : std::vector<Case>{{R"(["a", "b"])", {{0, "a"}, {1, "b"}}},
                                           {R"({"7": "x", "y": "z", "+3": "p"})", {{7, "x"}, {3, "p"}}},
                                           {R"([])", {}}}) {
        hubtest::writeFile(voice / "vocab.json", c.json);
        EXPECT_EQ(SenseVoiceModels::load(voice, SenseVoiceEncoderPrecision::int8).vocabulary, c.expected) << c.json;
    }
    // Non-string values, text that is not JSON, and a bare JSON string all fail with the same
    // message.
    for (const std::string bad : {R"(["a", 1])", R"({"1": 2})", "not json", R"("text")"}) {
        hubtest::writeFile(voice / "vocab.json", bad);
        try {
            SenseVoiceModels::load(voice, SenseVoiceEncoderPrecision::int8);
            ADD_FAILURE() << bad;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.message(), "Failed to parse vocab.json (expected array or dict)") << bad;
        }
    }
    // Sixty mutations with seed 3; only refusals are required, since damaged JSON may still parse.
    const auto outcome = testsupport::runMutations({"SenseVoice vocab.json", 3, 60}, std::string(R"({"0": "<blank>", "5": "\u2581ni", "6": "hao"})"),
                                                   [&](const std::string& text) {
                                                       hubtest::writeFile(voice / "vocab.json", text);
                                                       SenseVoiceModels::load(voice, SenseVoiceEncoderPrecision::int8);
                                                   });
    EXPECT_GT(outcome.rejected, 0);
}

TEST_F(OfflineModelSetsTest, DownloadsPerPrecisionAndForce) {
    testsupport::writeSenseVoiceRepository(hub.path(), pieces);
    server.serveHubRepository("Vornhall/sensevoice-small-coreml", hub.path());
    hubtest::LogCapture log;
    // Without force, only the requested precision's encoder is fetched.
    const fs::path folder = SenseVoiceModels::download(SenseVoiceEncoderPrecision::int8, false);
    EXPECT_EQ(folder, models() / "sensevoice-small");
    EXPECT_TRUE(fs::exists(folder / "SenseVoiceSmall_int8.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder / "SenseVoiceSmall_fp32.mlmodelc"));  // only the precision's encoder
    EXPECT_TRUE(log.has("Successfully downloaded SenseVoice models"));
    // The request count is recorded to show that a second unforced download sends nothing.
    const auto requests = server.requests().size();
    SenseVoiceModels::download(SenseVoiceEncoderPrecision::int8, false);
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_TRUE(log.has("SenseVoice models already present at: " + folder.string()));
    hubtest::writeFile(folder / "stray", "x");
    // Forcing clears the folder (the stray file goes) and fetches again.
    SenseVoiceModels::download(SenseVoiceEncoderPrecision::int8, true);
    EXPECT_FALSE(fs::exists(folder / "stray"));
    EXPECT_GT(server.requests().size(), requests);
}

TEST_F(OfflineModelSetsTest, AFailedLoadPurgesOnceAndDownloadsAgain) {
    const std::string repo = "Vornhall/paraformer-large-zh-coreml";
    testsupport::writeParaformerRepository(hub.path(), pieces, {}, {"fp16", "int8"});
    server.serveHubRepository(repo, hub.path());
    // A complete-looking local set whose decoder graph is damaged.
    const fs::path local = models() / "paraformer-large-zh";
    testsupport::writeParaformerRepository(local, pieces, {}, {"int8"});
    // The damaged decoder graph makes the set look complete while its load fails.
    hubtest::writeFile(local / "ParaformerDecoder_int8.mlmodelc" / "model.onnx", "damaged");
    hubtest::writeFile(local / "marker", "old");

    // In offline mode the failed load deletes nothing and sends no request.
    ModelHub::setOfflineMode(true);
    EXPECT_ANY_THROW(ParaformerModels::downloadAndLoad(ParaformerPrecision::int8));
    EXPECT_TRUE(fs::exists(local / "marker"));  // offline: nothing deleted
    EXPECT_TRUE(server.requests().empty());
    ModelHub::setOfflineMode(false);

    hubtest::LogCapture log;
    // Online, the first load fails, the folder is purged once, the repository is downloaded once,
    // and the second load succeeds.
    const auto loaded = ParaformerModels::downloadAndLoad(ParaformerPrecision::int8);
    EXPECT_TRUE(loaded.decoder != nullptr);
    EXPECT_FALSE(fs::exists(local / "marker"));  // purged once
    EXPECT_EQ(listings(repo), 1u);               // downloaded once
    EXPECT_EQ(log.count("First load failed: "), 1u);
    // The fp16 models arrive as well, although only int8 was requested.
    EXPECT_TRUE(ParaformerModels::modelsExist(local, ParaformerPrecision::fp16));  // both precisions arrive

    // Complete and good: no request at all.
    const auto requests = server.requests().size();
    ParaformerModels::downloadAndLoad(ParaformerPrecision::int8);
    EXPECT_EQ(server.requests().size(), requests);
}

}  // namespace
