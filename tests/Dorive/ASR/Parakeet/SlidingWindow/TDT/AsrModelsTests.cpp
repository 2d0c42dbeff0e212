/*
 * Tests the ASR model set's download, presence check, load and validation against a local hub that
 * serves tiny generated repositories, with the SDK's data home redirected into a temporary folder.
 * Each test writes a repository with writeSet, then either serves it from the hub or places it
 * straight into the models folder. It then drives download, load, modelsExist or isModelValid and
 * checks the files on disk, log lines, hub requests and per-model compute units. Progress reports
 * go to the fixture's handler, which appends them to a list guarded by a mutex. A last test checks
 * how the environment and arguments choose compute units.
 */
#include "../../../TdtFixture.hpp"

#include "../../../../Shared/Download/HubTestSupport.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"

#include <gtest/gtest.h>

using namespace dorive;
using platform::ml::MLComputeUnits;
using testsupport::HttpResponse;
namespace fs = std::filesystem;

namespace {

// Token ids the tiny decoder emits as words. The same list feeds both the decoder script and the
// vocabulary, so a decoded code maps back to a piece such as "▁w7".
const std::vector<int> servedWords{5, 7};
// The repository the v3 test serves its generated files under.
const std::string v3Repo = "Vornhall/parakeet-tdt-0.6b-v3-coreml";

// Takes the real file names for this version and precision, so the tiny repository uses the names
// that download, load and modelsExist look for.
testsupport::TdtRepositoryFiles filesOf(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    const auto files = AsrModelFiles::of(version, precision);
    return {files.preprocessor, files.encoder, files.decoder, files.joint, files.vocabulary};
}

// Sizes the tiny encoder and decoder from the version's own hidden size and layer count, so the
// generated bundles fit what load and AsrManager expect for that version. The script answers
// servedWords and uses the version's blank id.
void writeSet(const fs::path& folder, AsrModelVersion version, ParakeetEncoderPrecision precision) {
    testsupport::TinyTdtOptions options;
    options.encoderHiddenSize = encoderHiddenSize(version);
    options.decoderLayers = decoderLayers(version);
    testsupport::writeTdtRepository(folder, filesOf(version, precision), tdttest::wordScript(servedWords, blankId(version)),
                                    tdttest::wordVocabulary(servedWords), options);
}

using hubtest::fileRequests;

// The SDK's models folder in a temporary Application Support folder, and a local hub.
class AsrModelsTest : public hubtest::HubTest {
protected:
    // While the fixture lives, XDG_DATA_HOME points at folder/data, so the SDK's models folder
    // becomes the path models() returns.
    AsrModelsTest() : dataHome_("XDG_DATA_HOME", (folder / "data").string()) {}
    fs::path models() const { return folder / "data" / "Dorive" / "Models"; }
    // Holds the repository contents that server.serveHubRepository publishes.
    testsupport::TemporaryFolder hub;
    std::mutex reportsMutex;
    std::vector<double> fractions;
    // Progress may be reported from threads other than the test's own, so each fraction is
    // appended under reportsMutex.
    ProgressHandler handler = [this](const DownloadProgress& progress) {
        std::lock_guard lock(reportsMutex);
        fractions.push_back(progress.fractionCompleted);
    };

private:
    testsupport::ScopedEnvironment dataHome_;
};

TEST_F(AsrModelsTest, DownloadsLoadsAndTranscribesTheV3Set) {
    writeSet(hub.path(), AsrModelVersion::v3, ParakeetEncoderPrecision::int8V2);
    server.serveHubRepository(v3Repo, hub.path());
    hubtest::LogCapture log;

    // No target directory and no forcing: download chooses the version's default cache folder,
    // parakeet-tdt-0.6b-v3 under the models folder.
    const fs::path target = AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8V2, handler);
    EXPECT_EQ(target, AsrModels::defaultCacheDirectory(AsrModelVersion::v3));
    EXPECT_EQ(target, models() / "parakeet-tdt-0.6b-v3");
    EXPECT_TRUE(fs::exists(target / "Encoder_v2.mlmodelc/coremldata.bin"));
    EXPECT_TRUE(fs::exists(target / "parakeet_vocab.json"));
    EXPECT_FALSE(fractions.empty());
    EXPECT_TRUE(log.has("Successfully downloaded ASR models"));
    EXPECT_TRUE(AsrModels::modelsExist(target, AsrModelVersion::v3, ParakeetEncoderPrecision::int8V2));
    // Presence depends on precision. The same folder holds Encoder_v2 for int8V2, not the int8
    // encoder, so it does not count as an int8 set.
    EXPECT_FALSE(AsrModels::modelsExist(target, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));

    // Present: nothing is fetched or loaded again.
    server.clearRequests();
    // The second call passes no progress handler. It must find the set complete and send no
    // request at all.
    AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8V2);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(log.has("ASR models already present at: " + target.string()));

    platform::ml::MLModelConfiguration cpu;
    cpu.computeUnits = MLComputeUnits::cpuOnly;
    // The configuration governs the preprocessor and decoder, while the last argument overrides
    // only the encoder's compute units, as the checks below show.
    const auto loaded = AsrModels::load(target, cpu, AsrModelVersion::v3, ParakeetEncoderPrecision::int8V2, MLComputeUnits::all);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(loaded.version, AsrModelVersion::v3);
    EXPECT_TRUE(loaded.usesSplitFrontend());
    EXPECT_FALSE(loaded.ctcHead);
    EXPECT_EQ(loaded.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(loaded.encoder->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_EQ(loaded.decoder->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(loaded.configuration.computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(loaded.vocabulary.at(7), "\u2581w7");
    EXPECT_TRUE(log.has("Loaded Encoder_v2.mlmodelc with compute units: all"));
    EXPECT_TRUE(log.has("Loaded JointDecisionv3.mlmodelc"));

    // A directory of another name in the models folder reads the version's own folder beside it.
    const auto beside = AsrModels::load(models() / "elsewhere", std::nullopt, AsrModelVersion::v3,
                                        ParakeetEncoderPrecision::int8V2);
    // Without a configuration or override, the encoder defaults to cpuAndNeuralEngine while the
    // preprocessor stays on cpuOnly.
    EXPECT_EQ(beside.encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(beside.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);

    // The decoder state is sized by the engine's layer count, so it matches the loaded v3 decoder.
    const auto engine = std::make_shared<AsrManager>(ASRConfig::defaultConfig(), loaded);
    TdtDecoderState state(engine->decoderLayerCount());
    // There are 30 frames of codes, with 0 as silence, word 5 over frames 4 and 5, and word 7 at
    // frame 20. The transcript must read "w5 w7".
    std::vector<int> codes(30, 0);
    codes[4] = codes[5] = 5;
    codes[20] = 7;
    EXPECT_EQ(engine->transcribe(testsupport::audioForCodes(codes), state).text, "w5 w7");
}

TEST_F(AsrModelsTest, ADamagedModelIsFetchedAgainOnce) {
    writeSet(hub.path(), AsrModelVersion::v2, ParakeetEncoderPrecision::int8);
    server.serveHubRepository("Vornhall/parakeet-tdt-0.6b-v2-coreml", hub.path());
    const fs::path folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v2, ParakeetEncoderPrecision::int8);
    fs::remove(folder / "Decoder.mlmodelc/model.onnx");  // the bundle looks complete but does not load
    hubtest::LogCapture log;
    server.clearRequests();
    // The first load fails on the broken decoder. Load then fetches the set again from the hub and
    // retries, which succeeds and restores the removed file.
    const auto loaded = AsrModels::load(folder, std::nullopt, AsrModelVersion::v2, ParakeetEncoderPrecision::int8);
    EXPECT_TRUE(loaded.decoder);
    // Exactly one failed attempt is logged, so the retry happens once and not in a loop.
    EXPECT_EQ(log.count("First load failed: "), 1u);
    EXPECT_TRUE(fs::exists(folder / "Decoder.mlmodelc/model.onnx"));
    EXPECT_GT(fileRequests(server), 0u);
}

TEST_F(AsrModelsTest, ForcedDownloadRenewsTheRepositoryFolderAndLeavesAnOtherTargetAlone) {
    writeSet(hub.path(), AsrModelVersion::v2, ParakeetEncoderPrecision::int8);
    server.serveHubRepository("Vornhall/parakeet-tdt-0.6b-v2-coreml", hub.path());
    const fs::path canonical = models() / "parakeet-tdt-0.6b-v2";
    AsrModels::download(canonical, false, AsrModelVersion::v2, ParakeetEncoderPrecision::int8);
    hubtest::writeFile(canonical / "stale.txt", "from an earlier download");
    const fs::path custom = models() / "my-models";
    hubtest::writeFile(custom / "keep.txt", "the caller's own file");

    server.clearRequests();
    // A forced download to a custom folder returns that folder, leaves the caller's files in it
    // alone, and renews the canonical repository folder. The stale file disappears and the set is
    // fetched anew.
    EXPECT_EQ(AsrModels::download(custom, true, AsrModelVersion::v2, ParakeetEncoderPrecision::int8), custom);
    EXPECT_TRUE(fs::exists(custom / "keep.txt"));
    EXPECT_FALSE(fs::exists(canonical / "stale.txt"));
    EXPECT_TRUE(AsrModels::modelsExist(canonical, AsrModelVersion::v2, ParakeetEncoderPrecision::int8));
    EXPECT_GT(fileRequests(server), 4u);  // fetched afresh
}

TEST_F(AsrModelsTest, AMissingVocabularyIsFetchedDirectly) {
    writeSet(hub.path(), AsrModelVersion::tdtJa, ParakeetEncoderPrecision::int8);
    const std::string vocabulary = hubtest::readFile(hub / "vocab.json");
    fs::remove(hub / "vocab.json");
    server.serveHubRepository("Vornhall/parakeet-0.6b-ja-coreml", hub.path());
    // Pads the vocabulary to exactly 2,047 bytes. It drops the closing brace, then adds the entry
    // "99" filled with enough x's (2047 − size − 8) that the 7-byte prefix and 2-byte suffix bring
    // the total to 2,047. The log then shows 1 KB, not a size rounded up to 2.
    const std::string padded = vocabulary.substr(0, vocabulary.size() - 1) + ",\"99\":\"" + std::string(2047 - vocabulary.size() - 8, 'x') + "\"}";
    ASSERT_EQ(padded.size(), 2047u);
    // Only the direct file URL serves the vocabulary; the repository listing lacks it, which
    // triggers the direct-fetch path.
    server.on("GET", "/Vornhall/parakeet-0.6b-ja-coreml/resolve/main/vocab.json", HttpResponse::bytes(padded));
    hubtest::LogCapture log;
    const fs::path target = AsrModels::download(std::nullopt, false, AsrModelVersion::tdtJa, ParakeetEncoderPrecision::int8);
    EXPECT_EQ(hubtest::readFile(target / "vocab.json"), padded);
    EXPECT_TRUE(log.has("Vocabulary vocab.json missing after model download; fetching directly"));
    EXPECT_TRUE(log.has("Downloaded vocabulary vocab.json (1 KB)"));
    // Three entries: the two served words plus the padding entry "99".
    EXPECT_EQ(AsrModels::load(target, std::nullopt, AsrModelVersion::tdtJa, ParakeetEncoderPrecision::int8).vocabulary.size(), 3u);
}

TEST_F(AsrModelsTest, VocabularyFailuresAreTyped) {
    const fs::path folder = models() / "parakeet-tdt-0.6b-v2";
    writeSet(folder, AsrModelVersion::v2, ParakeetEncoderPrecision::int8);
    ModelHub::setOfflineMode(true);  // everything is local: the hub must not be asked
    struct Case {
        std::optional<std::string> content;
        AsrModelsError::Kind kind;
        std::string detail;
    };
    // A missing file is modelNotFound, with the file name as detail. A JSON number, or an array
    // holding a non-string, is an unexpected format. Text that is not JSON fails parsing.
    const std::vector<Case> cases{
        {std::nullopt, AsrModelsError::Kind::modelNotFound, "parakeet_vocab.json"},
        {"42", AsrModelsError::Kind::loadingFailed, "Vocabulary file has unexpected format"},
        {R"(["a", 2])", AsrModelsError::Kind::loadingFailed, "Vocabulary file has unexpected format"},
        {"{broken", AsrModelsError::Kind::loadingFailed, "Vocabulary parsing failed"},
    };
    for (const auto& c : cases) {
        // Each case starts with no vocabulary file, so an earlier case's content cannot leak into
        // the next.
        fs::remove(folder / "parakeet_vocab.json");
        if (c.content) hubtest::writeFile(folder / "parakeet_vocab.json", *c.content);
        try {
            AsrModels::load(folder, std::nullopt, AsrModelVersion::v2, ParakeetEncoderPrecision::int8);
            // Reached only if load did not throw; the case's detail names which case passed
            // wrongly.
            FAIL() << c.detail;
        } catch (const AsrModelsError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.detail(), c.detail);
        }
    }
    // An empty JSON array is accepted as an empty vocabulary rather than rejected.
    hubtest::writeFile(folder / "parakeet_vocab.json", "[]");
    EXPECT_TRUE(AsrModels::load(folder, std::nullopt, AsrModelVersion::v2, ParakeetEncoderPrecision::int8).vocabulary.empty());
    // Offline mode is process-wide, so it is switched back before the following tests need the
    // hub.
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(AsrModelsError::modelNotFound("a.json", "/x/a.json").localizedDescription(), "ASR model 'a.json' not found at: /x/a.json");
    EXPECT_EQ(AsrModelsError::modelCompilationFailed("m").localizedDescription(),
              "Failed to compile ASR models: m. Try deleting the models and re-downloading.");
}

TEST_F(AsrModelsTest, FusedSetLoadsWithoutEncoderOrHead) {
    const fs::path folder = models() / "parakeet-tdt-ctc-110m";
    writeSet(folder, AsrModelVersion::tdtCtc110m, ParakeetEncoderPrecision::int8);
    hubtest::LogCapture log;
    auto loaded = AsrModels::load(folder, std::nullopt, AsrModelVersion::tdtCtc110m, ParakeetEncoderPrecision::int8);
    EXPECT_FALSE(loaded.encoder);
    EXPECT_FALSE(loaded.usesSplitFrontend());
    EXPECT_FALSE(loaded.ctcHead);  // the head's repository is not on the hub: a warning, not a failure
    EXPECT_EQ(log.count("CTC head model not available: Received an invalid response from Hugging Face."), 1u);
    // In this fused set the preprocessor gets cpuAndNeuralEngine, unlike the split-frontend v3
    // set, whose preprocessor stayed on cpuOnly.
    EXPECT_EQ(loaded.preprocessor->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);

    // Writes a local CtcHead bundle into the set's folder. The next load takes the head from there
    // instead of asking the hub.
    testsupport::writeTdtDecoder(folder, "CtcHead", {1024, false, false, false, 1});
    loaded = AsrModels::load(folder, std::nullopt, AsrModelVersion::tdtCtc110m, ParakeetEncoderPrecision::int8);
    EXPECT_TRUE(loaded.ctcHead);
    EXPECT_TRUE(log.has("[Beta] Loaded CTC head model from local directory"));
}

TEST_F(AsrModelsTest, PresenceChecksAndLoadTest) {
    // Creates empty bundle directories only. The presence checks below pass on them, so
    // modelsExist looks at names, not bundle contents.
    const auto touch = [](const fs::path& folder, std::initializer_list<const char*> names) {
        for (const char* name : names) fs::create_directories(folder / name);
    };
    touch(models() / "parakeet-tdt-ctc-110m", {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"});
    hubtest::writeFile(models() / "parakeet-tdt-ctc-110m/parakeet_vocab.json", "[]");
    // The folder name's letter case does not matter for choosing the set. The 110m set needs no
    // encoder bundle.
    EXPECT_TRUE(AsrModels::modelsExist(models() / "PARAKEET-TDT-CTC-110M"));
    touch(models() / "parakeet-tdt-0.6b-v3", {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc",
                                              "JointDecisionv3.mlmodelc"});
    hubtest::writeFile(models() / "parakeet-tdt-0.6b-v3/parakeet_vocab.json", "[]");
    EXPECT_FALSE(AsrModels::modelsExist(models() / "unnamed"));  // checked as v3 with Encoder.mlmodelc
    // Given the version and int4 precision, the unnamed folder resolves to the v3 folder beside
    // it, which holds EncoderInt4.
    EXPECT_TRUE(AsrModels::modelsExist(models() / "unnamed", AsrModelVersion::v3, ParakeetEncoderPrecision::int4));
    fs::remove(models() / "parakeet-tdt-0.6b-v3/parakeet_vocab.json");
    // The vocabulary file is part of presence too: without it, the same set no longer counts as
    // present.
    EXPECT_FALSE(AsrModels::modelsExist(models() / "unnamed", AsrModelVersion::v3, ParakeetEncoderPrecision::int4));

    hubtest::LogCapture log;
    // isModelValid checks the version's default folder, which is still empty here.
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v2, ParakeetEncoderPrecision::int8));
    EXPECT_TRUE(log.has("Model validation failed: model files not found"));
    writeSet(models() / "parakeet-tdt-0.6b-v2", AsrModelVersion::v2, ParakeetEncoderPrecision::int8);
    EXPECT_TRUE(AsrModels::isModelValid(AsrModelVersion::v2, ParakeetEncoderPrecision::int8));
    fs::remove(models() / "parakeet-tdt-0.6b-v2/Decoder.mlmodelc/model.onnx");
    // Presence alone is not enough: validation loads each model, so the decoder missing its
    // weights fails and is named in the log.
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v2, ParakeetEncoderPrecision::int8));
    EXPECT_EQ(log.count("Model validation failed: Decoder - "), 1u);
}

TEST(AsrModelsConfigurationTest, ComputeUnitsByEnvironment) {
    {
        // CI set, even to an empty value, forces cpuOnly in the optimized configuration.
        testsupport::ScopedEnvironment ci("CI", "");
        EXPECT_EQ(AsrModels::optimizedConfiguration().computeUnits, MLComputeUnits::cpuOnly);
    }
    testsupport::ScopedEnvironment noCi("CI", std::nullopt);
    // With CI unset, the optimized configuration uses cpuAndNeuralEngine and honours the false
    // argument for low-precision GPU accumulation, which the default configuration enables.
    const auto optimized = AsrModels::optimizedConfiguration(false);
    EXPECT_EQ(optimized.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_FALSE(optimized.allowLowPrecisionAccumulationOnGPU);
    EXPECT_TRUE(AsrModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
    // An enum value without a name prints as "unknown(" plus its number.
    EXPECT_EQ(computeUnitsName(static_cast<MLComputeUnits>(7)), "unknown(7)");
    EXPECT_EQ(AsrModels::requiredModelNames().size(), 4u);
}

}  // namespace
