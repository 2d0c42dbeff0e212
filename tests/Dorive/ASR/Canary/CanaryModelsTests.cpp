/*
 * Tests the Canary model set: how precisions parse, when a precision counts as installed,
 * downloading through the model hub, per-precision compute units and load errors. The
 * CanaryHubTest fixture supplies a temporary folder, a served repository started by serve(), the
 * target setFolder() and a hubRequests() counter. A check that "the hub is not asked" compares
 * that counter before and after a call. The testsupport writers build repositories that hold only
 * the precisions they are given, so each presence check depends on which bundles were written.
 */
#include "CanaryFixture.hpp"

#include "Dorive/ASR/Canary/CanaryConfig.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "support/Mutations.hpp"

#include <gtest/gtest.h>

using namespace dorive;
using namespace canarytest;

namespace {

// Gives these tests CanaryHubTest's folder, served repository and request counter without adding
// any state.
class CanaryModelsTest : public CanaryHubTest {};

TEST(CanaryPrecisionTest, RawValuesRoundTripInOrder) {
    // The order is part of the contract: a reordered list fails here even if every value still
    // round-trips.
    EXPECT_EQ(allCanaryPrecisions(), (std::vector{CanaryPrecision::int4, CanaryPrecision::fp16, CanaryPrecision::int8}));
    for (const auto precision : allCanaryPrecisions()) EXPECT_EQ(canaryPrecisionFromRawValue(rawValue(precision)), precision);
    // Parsing is exact and case-sensitive, so "INT4" and the empty string give no precision
    // instead of a default.
    for (const std::string bad : {"int16", "INT4", "", "fp32"}) EXPECT_FALSE(canaryPrecisionFromRawValue(bad)) << bad;
    // Pins the English transcribe-with-punctuation prompt ids, so any change to the prompt table
    // fails here.
    EXPECT_EQ(CanaryConfig::promptEnTranscribePnc(), (std::vector<std::int32_t>{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13}));
}

TEST_F(CanaryModelsTest, PresenceIsPerPrecisionAndNeedsCompleteBundles) {
    const fs::path set = folder / "set";
    testsupport::writeCanaryRepository(set, vocabulary(), windowOptions(), {"int4"});
    // An unsuffixed Encoder bundle sits beside the int4 ones, and the checks below show that it
    // does not make fp16 or int8 present.
    testsupport::writeCompiledBundle(set, "Encoder", testsupport::canaryEncoder(windowOptions()));
    EXPECT_TRUE(CanaryModels::modelsExist(set, CanaryPrecision::int4));
    EXPECT_FALSE(CanaryModels::modelsExist(set, CanaryPrecision::fp16));
    EXPECT_FALSE(CanaryModels::modelsExist(set, CanaryPrecision::int8));

    // A bundle an interrupted download left behind does not count as installed.
    hubtest::writeFile(set / "DecoderInt4.mlmodelc" / "model.onnx.partial", "half");
    // A .partial file inside a bundle marks it as unfinished, so int4 is reported absent even
    // though every bundle folder exists.
    EXPECT_FALSE(CanaryModels::modelsExist(set, CanaryPrecision::int4));
    fs::remove(set / "DecoderInt4.mlmodelc" / "model.onnx.partial");
    fs::remove(set / "EncoderInt4.mlmodelc" / "coremldata.bin");
    // Without coremldata.bin the compiled encoder bundle no longer counts as complete.
    EXPECT_FALSE(CanaryModels::modelsExist(set, CanaryPrecision::int4));

    // Packages only: not installed, though they load.
    fs::remove_all(set / "EncoderInt4.mlmodelc");
    // An uncompiled package replaces the compiled bundle. modelsExist counts only compiled
    // bundles, but load still accepts the package.
    testsupport::writePackage(set, "EncoderInt4", testsupport::canaryEncoder(windowOptions()));
    EXPECT_FALSE(CanaryModels::modelsExist(set, CanaryPrecision::int4));
    const auto models = CanaryModels::load(set, CanaryPrecision::int4);
    EXPECT_TRUE(models.encoder && models.decoder && models.preprocessor && models.projection);
    // Loading from a package leaves no compiled bundle in the folder, so a later modelsExist still
    // reports int4 absent.
    EXPECT_FALSE(fs::exists(set / "EncoderInt4.mlmodelc"));  // never written back
}

TEST_F(CanaryModelsTest, DownloadsOnceThenAnswersFromTheFolder) {
    serve();
    hubtest::LogCapture log;
    // The second argument is force; false reuses whatever complete set is already in the folder.
    const fs::path downloaded = CanaryModels::download(CanaryPrecision::int4, false);
    EXPECT_EQ(downloaded, setFolder());
    EXPECT_TRUE(CanaryModels::modelsExist(downloaded, CanaryPrecision::int4));
    // Only the requested precision's bundles are fetched, not the unsuffixed Encoder bundle.
    EXPECT_FALSE(fs::exists(downloaded / "Encoder.mlmodelc"));  // only the precision's bundles
    EXPECT_TRUE(log.has("Downloading Canary models (int4) from HuggingFace..."));
    EXPECT_TRUE(log.has("Successfully downloaded Canary models"));

    // This snapshot lets the repeat download prove it made no request at all.
    const auto requests = hubRequests();
    EXPECT_EQ(CanaryModels::download(CanaryPrecision::int4, false), downloaded);
    EXPECT_EQ(hubRequests(), requests);  // complete: the hub is not asked
    EXPECT_TRUE(log.has("Canary models already present at: " + downloaded.string()));

    // A bundle cut short is fetched again rather than reported present.
    fs::remove(downloaded / "DecoderInt4.mlmodelc" / "coremldata.bin");
    // With coremldata.bin gone, the decoder bundle is incomplete, so download fetches it again.
    // The count rises and the set is complete afterwards.
    CanaryModels::download(CanaryPrecision::int4, false);
    EXPECT_GT(hubRequests(), requests);
    EXPECT_TRUE(CanaryModels::modelsExist(downloaded, CanaryPrecision::int4));

    // force removes the folder first: a stray file goes, the set comes back.
    hubtest::writeFile(downloaded / "stray.bin", "x");
    const auto beforeForce = hubRequests();
    // force=true removes the whole folder before fetching, which is why the stray file disappears.
    CanaryModels::download(CanaryPrecision::int4, true);
    EXPECT_FALSE(fs::exists(downloaded / "stray.bin"));
    EXPECT_GT(hubRequests(), beforeForce);

    // downloadAndLoad makes sure the set is present, then loads it, and the tokenizer reads the
    // served vocabulary.
    const auto loaded = CanaryModels::downloadAndLoad(CanaryPrecision::int4);
    EXPECT_EQ(loaded.tokenizer->vocabulary().at(20), mark + "hello");
    EXPECT_TRUE(log.has("Loaded Canary (encoder/decoder: int4)"));
}

TEST_F(CanaryModelsTest, ForcedDownloadOfAMissingFolderAndOtherPrecisions) {
    serve();
    ASSERT_FALSE(fs::exists(setFolder()));
    // A forced download must also work when the folder does not exist yet.
    EXPECT_EQ(CanaryModels::download(CanaryPrecision::fp16, true), setFolder());
    EXPECT_TRUE(CanaryModels::modelsExist(setFolder(), CanaryPrecision::fp16));
    // Fetching fp16 brings only fp16 bundles; int8 stays absent until it is requested.
    EXPECT_FALSE(CanaryModels::modelsExist(setFolder(), CanaryPrecision::int8));
    CanaryModels::download(CanaryPrecision::int8, false);
    EXPECT_TRUE(CanaryModels::modelsExist(setFolder(), CanaryPrecision::int8));

    // Compute units: int8 keeps encoder and decoder on the CPU.
    using platform::ml::MLComputeUnits;
    // Units per precision: int8 puts preprocessor, encoder and decoder on the CPU only while the
    // projection uses CPU and Neural Engine; fp16 puts encoder and decoder on CPU and Neural
    // Engine.
    const auto int8 = CanaryModels::load(setFolder(), CanaryPrecision::int8);
    EXPECT_EQ(int8.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(int8.encoder->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(int8.decoder->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(int8.projection->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    const auto fp16 = CanaryModels::load(setFolder(), CanaryPrecision::fp16);
    EXPECT_EQ(fp16.encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(fp16.decoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);

    // The hub's failure reaches the caller; offline mode makes no request and deletes nothing.
    fs::remove_all(setFolder() / "EncoderInt4.mlmodelc");
    // In offline mode, a download with EncoderInt4 missing throws without any request and leaves
    // existing bundles such as Encoder.mlmodelc in place.
    ModelHub::setOfflineMode(true);
    const auto requests = hubRequests();
    EXPECT_ANY_THROW(CanaryModels::download(CanaryPrecision::int4, false));
    EXPECT_EQ(hubRequests(), requests);
    EXPECT_TRUE(fs::exists(setFolder() / "Encoder.mlmodelc"));
}

TEST_F(CanaryModelsTest, AMissingModelIsNamed) {
    const fs::path set = folder / "set";
    testsupport::writeCanaryRepository(set, vocabulary(), windowOptions(), {"int4"});
    fs::remove_all(set / "Projection.mlmodelc");
    try {
        CanaryModels::load(set, CanaryPrecision::int4);
        ADD_FAILURE() << "loaded without a projection";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        // errorDescription adds the "ASR processing failed: " prefix to the message that names the
        // missing model.
        EXPECT_EQ(error.errorDescription(), "ASR processing failed: Canary model not found: Projection");
    }
    try {
        // The projection is also missing here, yet the error names the encoder, so the encoder is
        // checked before the projection.
        CanaryModels::load(set, CanaryPrecision::fp16);
        ADD_FAILURE() << "loaded fp16 without its encoder";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.message(), "Canary model not found: Encoder");
    }
}

TEST_F(CanaryModelsTest, DamagedVocabularyIsAnErrorNeverACrash) {
    const fs::path set = folder / "set";
    testsupport::writeCanaryRepository(set, vocabulary(), windowOptions(), {"int4"});
    const std::string original = hubtest::readFile(set / "vocab.json");
    fs::remove(set / "vocab.json");
    // A missing vocab.json makes load throw instead of returning models without a tokenizer.
    EXPECT_ANY_THROW(CanaryModels::load(set, CanaryPrecision::int4));
    // Each mutated vocabulary is written and loaded. A load that returns must carry a tokenizer,
    // and at least one mutation must be rejected, so damage ends in an error and never a crash.
    const auto outcome = testsupport::runMutations({"Canary vocab.json", 7, 60}, original, [&](const std::string& text) {
        hubtest::writeFile(set / "vocab.json", text);
        const auto models = CanaryModels::load(set, CanaryPrecision::int4);
        EXPECT_TRUE(models.tokenizer != nullptr);
    });
    EXPECT_GT(outcome.rejected, 0);
}

}  // namespace
