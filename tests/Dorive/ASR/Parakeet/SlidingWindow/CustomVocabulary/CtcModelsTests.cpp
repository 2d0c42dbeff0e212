#include "CtcFixture.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "support/Mutations.hpp"

#include <gtest/gtest.h>

using namespace dorive;
namespace fs = std::filesystem;

namespace {

class CtcModelsTest : public ctctest::CtcHubTest {
protected:
    fs::path defaultFolder() const { return models() / "parakeet-ctc-110m-coreml"; }
};

TEST_F(CtcModelsTest, DownloadsOnceLoadsAndLoadsDirect) {
    serve();
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m), defaultFolder());
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b).filename(), "parakeet-ctc-0.6b-coreml");
    EXPECT_FALSE(ctcModelVariantFromRawValue("ctc110M"));
    EXPECT_EQ(ctcModelVariantFromRawValue("ctc06b"), CtcModelVariant::ctc06b);

    hubtest::LogCapture log;
    const fs::path folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false);
    EXPECT_EQ(folder, defaultFolder());
    EXPECT_TRUE(CtcModels::modelsExist(folder));
    const auto requests = server.requests().size();
    EXPECT_EQ(CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false), folder);
    EXPECT_EQ(server.requests().size(), requests);  // complete already: the hub is not asked
    EXPECT_TRUE(log.has("CTC models already present at: " + folder.string()));

    const CtcModels loaded = CtcModels::load(folder, CtcModelVariant::ctc110m);
    EXPECT_TRUE(loaded.melSpectrogram && loaded.encoder);
    EXPECT_EQ(loaded.vocabulary.size(), 28u);
    EXPECT_EQ(loaded.vocabulary.at(1), ctctest::mark);
    EXPECT_EQ(loaded.configuration.computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(log.has("Successfully loaded CTC models (Parakeet CTC 110M (hybrid)) and vocabulary"));

    const CtcModels direct = CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
    EXPECT_EQ(direct.vocabulary, loaded.vocabulary);
    EXPECT_TRUE(log.has("Successfully loaded CTC models directly (28 vocab tokens)"));
    EXPECT_EQ(server.requests().size(), requests);

    // vocab.json alone missing: the set is incomplete and a direct load names the file.
    fs::remove(folder / "vocab.json");
    EXPECT_FALSE(CtcModels::modelsExist(folder));
    try {
        CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
        ADD_FAILURE() << "loaded without a vocabulary";
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(error.kind(), AsrModelsError::Kind::modelNotFound);
        EXPECT_EQ(error.detail(), "vocab.json");
    }
    fs::remove_all(folder / "AudioEncoder.mlmodelc");
    try {
        CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
        ADD_FAILURE() << "loaded without an encoder";
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(error.detail(), "AudioEncoder");
    }
}

TEST_F(CtcModelsTest, TheVocabularyTableIsAnObjectOfStringsUnderDecimalIds) {
    testsupport::TemporaryFolder local;
    testsupport::writeCtcRepository(local.path(), testsupport::letterVocabulary(), testsupport::oneHotCodeRows(29, 28));
    hubtest::writeFile(local / "vocab.json", R"({"0": "a", "x": "b", "": "c", "-3": "d", "+7": "e", " 8": "f", "99999999999999999999": "g"})");
    const auto loaded = CtcModels::loadDirect(local.path(), CtcModelVariant::ctc06b);
    EXPECT_EQ(loaded.vocabulary, (CtcVocabulary{{0, "a"}, {-3, "d"}, {7, "e"}}));
    EXPECT_EQ(loaded.variant, CtcModelVariant::ctc06b);

    // Anything but an object of strings fails instead of leaving an empty table (token 0 would be the blank).
    for (const std::string bad : {R"(["a", "b"])", R"({"0": "a", "1": 2})", R"("text")"}) {
        hubtest::writeFile(local / "vocab.json", bad);
        try {
            CtcModels::loadDirect(local.path(), CtcModelVariant::ctc110m);
            ADD_FAILURE() << bad;
        } catch (const AsrModelsError& error) {
            EXPECT_EQ(error.kind(), AsrModelsError::Kind::loadingFailed) << bad;
        }
    }
    // Damaged tables: an error or a table, never a crash.
    const std::string valid = hubtest::readFile(local / "vocab.json");
    for (const auto& mutated : testsupport::mutationsOf(R"({"0": "<unk>", "1": "▁", "2": "a", "27": "z"})", 19, 200)) {
        hubtest::writeFile(local / "vocab.json", mutated);
        try {
            const auto result = CtcModels::loadDirect(local.path(), CtcModelVariant::ctc110m);
            EXPECT_FALSE(result.vocabulary.empty() && mutated.find('{') == std::string::npos);
        } catch (const std::exception&) {
        }
    }
}

TEST_F(CtcModelsTest, OddlyNamedAndForcedFoldersNeverLoseTheCallersFiles) {
    serve();
    // A folder of another name: the hub fills the variant's folder beside it, which is what comes back.
    const fs::path mine = models() / "my-ctc";
    hubtest::writeFile(mine / "keep.txt", "mine");
    const fs::path filled = CtcModels::download(mine, CtcModelVariant::ctc110m, false);
    EXPECT_EQ(filled, defaultFolder());
    EXPECT_TRUE(CtcModels::modelsExist(filled));
    EXPECT_EQ(CtcModels::load(mine, CtcModelVariant::ctc110m).vocabulary.size(), 28u);  // vocab.json beside the models

    // Forced: the hub's folder is renewed (a stray file goes), the caller's folder stays.
    hubtest::writeFile(filled / "stray.bin", "x");
    const auto before = server.requests().size();
    EXPECT_EQ(CtcModels::download(mine, CtcModelVariant::ctc110m, true), filled);
    EXPECT_GT(server.requests().size(), before);
    EXPECT_FALSE(fs::exists(filled / "stray.bin"));
    EXPECT_TRUE(CtcModels::modelsExist(filled));
    EXPECT_EQ(hubtest::readFile(mine / "keep.txt"), "mine");

    // A broken encoder on disk is repaired once by the hub when loading.
    hubtest::writeFile(filled / "AudioEncoder.mlmodelc" / "model.onnx", "broken");
    const CtcModels repaired = CtcModels::load(filled, CtcModelVariant::ctc110m);
    EXPECT_TRUE(repaired.encoder);
}

TEST_F(CtcModelsTest, AMissingRepositoryIsTheHubsError) {
    // Nothing served: the download fails with the hub's own error, not a JSON parse error.
    try {
        CtcModels::download(std::nullopt, CtcModelVariant::ctc06b, false);
        ADD_FAILURE() << "downloaded from an empty hub";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::invalidResponse);
    }
}

}  // namespace
