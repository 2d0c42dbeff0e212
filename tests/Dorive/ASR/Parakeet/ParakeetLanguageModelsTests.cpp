/*
 * Tests downloading, detecting and loading a Parakeet language-model family against a local hub
 * server. The fixture writes a TDT repository (five files plus a separate fp32 encoder) into the
 * `hub` folder and serves it under one repository id. Downloads land in
 * `folder/models/parakeet-ja`. The tests cover the encoder choice made by the `load` flag, the log
 * lines, skipping a download when files are present, forcing a fresh one, the rules for when
 * models count as present, and vocabulary parsing errors.
 */
#include "../TdtFixture.hpp"

#include "../../Shared/Download/HubTestSupport.hpp"
#include "Dorive/ASR/Parakeet/ParakeetLanguageModels.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"

#include <gtest/gtest.h>

using namespace dorive;
namespace fs = std::filesystem;

namespace {

// A family in the Japanese repository's layout, with an int8 and a full-precision encoder.
ParakeetLanguageModelConfig family() {
    // `blankId` 3072 matches the blank passed to `wordScript` in the fixture, and the loaded
    // models are expected to report it. With `hasEncoderVariants` set, the fp32 file name is an
    // alternative to the int8 encoder.
    ParakeetLanguageModelConfig config;
    config.blankId = 3072;
    config.repo = Repo::parakeetJa;
    config.displayName = "Tiny";
    config.logCategory = "TinyModels";
    config.preprocessorFileName = "Preprocessor.mlmodelc";
    config.encoderFileName = "Encoder.mlmodelc";
    config.decoderFileName = "Decoderv2.mlmodelc";
    config.vocabularyFileName = "vocab.json";
    config.jointFileName = "Jointerv2.mlmodelc";
    config.hasEncoderVariants = true;
    config.fp32EncoderFileName = "EncoderFp32.mlmodelc";
    return config;
}

class ParakeetLanguageModelsTest : public hubtest::HubTest {
protected:
    ParakeetLanguageModelsTest() {
        testsupport::writeTdtRepository(hub.path(), {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc",
                                                     "Jointerv2.mlmodelc", "vocab.json"},
                                        tdttest::wordScript({5}, 3072), tdttest::wordVocabulary({5, 6, 7}));
        // The fp32 encoder is written apart from the five main files and is only fetched when a
        // download asks for it.
        testsupport::writeTdtEncoder(hub.path(), "EncoderFp32", {});
        server.serveHubRepository("Vornhall/parakeet-0.6b-ja-coreml", hub.path());
    }
    fs::path repository() const { return folder / "models" / "parakeet-ja"; }
    testsupport::TemporaryFolder hub;
};

TEST_F(ParakeetLanguageModelsTest, DownloadLoadAndEncoderChoice) {
    hubtest::LogCapture log;
    const auto config = family();
    // With the fourth argument true, the fp32 encoder is fetched too; with it false (see the next
    // test), it is not. The call returns the destination folder.
    EXPECT_EQ(ParakeetLanguageModels::download(config, repository(), true, true, false), repository());
    EXPECT_TRUE(fs::exists(repository() / "EncoderFp32.mlmodelc"));
    EXPECT_TRUE(log.has("Successfully downloaded Tiny models"));

    // A `true` third argument selects the int8 `Encoder.mlmodelc`, and `false` selects
    // `EncoderFp32.mlmodelc`.
    const auto int8 = ParakeetLanguageModels::load(config, repository(), true);
    EXPECT_EQ(int8.encoder->url().filename(), "Encoder.mlmodelc");
    EXPECT_EQ(int8.blankId, 3072);
    EXPECT_EQ(int8.vocabulary.size(), 3u);
    EXPECT_TRUE(int8.joint);
    EXPECT_TRUE(log.has("Loaded preprocessor, encoder (int8), decoder, and joint"));
    EXPECT_TRUE(log.has("Successfully loaded Tiny models with 3 tokens"));
    EXPECT_EQ(ParakeetLanguageModels::load(config, repository(), false).encoder->url().filename(), "EncoderFp32.mlmodelc");

    // Without an fp32 file name, `load` falls back to the int8 file, yet the log still says
    // "fp32".
    auto noFp32 = config;
    noFp32.fp32EncoderFileName.reset();
    EXPECT_EQ(ParakeetLanguageModels::load(noFp32, repository(), false).encoder->url().filename(), "Encoder.mlmodelc");
    EXPECT_TRUE(log.has("Loaded preprocessor, encoder (fp32), decoder, and joint"));
    // With no variants and no joint name, the joint is empty and the encoder is logged as
    // "default".
    auto plain = config;
    plain.hasEncoderVariants = false;
    plain.jointFileName.reset();
    const auto withoutJoint = ParakeetLanguageModels::load(plain, repository(), false);
    EXPECT_FALSE(withoutJoint.joint);
    EXPECT_TRUE(log.has("Loaded preprocessor, encoder (default), decoder"));

    // Complete: the next download asks nothing; a forced one starts over.
    server.clearRequests();
    hubtest::writeFile(repository() / "stale.txt", "x");
    // The repository is complete, so a download that is not forced sends nothing and leaves the
    // extra file alone. A forced download (last argument true) removes it and fetches again.
    ParakeetLanguageModels::download(config, repository(), true, false, false);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(log.has("Tiny models already present at: " + repository().string()));
    ParakeetLanguageModels::download(config, repository(), true, false, true);
    EXPECT_FALSE(fs::exists(repository() / "stale.txt"));
    EXPECT_TRUE(ParakeetLanguageModels::modelsExist(config, repository()));
    EXPECT_FALSE(server.requests().empty());
}

// The fp32 encoder is absent after a download that did not ask for it. Presence accepts either
// encoder file, but with neither encoder, or without `vocab.json`, the models count as missing.
TEST_F(ParakeetLanguageModelsTest, PresenceAndVocabularyRules) {
    const auto config = family();
    ParakeetLanguageModels::download(config, repository(), true, false, false);
    EXPECT_TRUE(ParakeetLanguageModels::modelsExist(config, repository()));
    EXPECT_FALSE(fs::exists(repository() / "EncoderFp32.mlmodelc"));
    fs::rename(repository() / "Encoder.mlmodelc", repository() / "EncoderFp32.mlmodelc");
    EXPECT_TRUE(ParakeetLanguageModels::modelsExist(config, repository()));  // either encoder will do
    fs::remove_all(repository() / "EncoderFp32.mlmodelc");
    EXPECT_FALSE(ParakeetLanguageModels::modelsExist(config, repository()));
    ParakeetLanguageModels::download(config, repository(), true, false, true);
    fs::remove(repository() / "vocab.json");
    EXPECT_FALSE(ParakeetLanguageModels::modelsExist(config, repository()));

    // Offline mode is turned on for the vocabulary cases and turned off again at the end.
    ModelHub::setOfflineMode(true);
    struct Case {
        std::optional<std::string> content;
        std::optional<std::size_t> size;
    };
    // An array of strings keeps all three entries. An object keeps the integer keys "5", "+6" and
    // "-1" and drops "x". A non-string element and text that is not JSON both give the same
    // `AsrModelsError` parse message.
    for (const auto& c : std::vector<Case>{{R"(["a","b","c"])", 3}, {R"({"5":"a","+6":"b","-1":"c","x":"d"})", 3},
                                           {R"(["a", 1])", std::nullopt}, {"not json", std::nullopt}}) {
        hubtest::writeFile(repository() / "vocab.json", *c.content);
        if (c.size) {
            EXPECT_EQ(ParakeetLanguageModels::load(config, repository(), true).vocabulary.size(), *c.size);
            continue;
        }
        try {
            ParakeetLanguageModels::load(config, repository(), true);
            FAIL() << *c.content;
        } catch (const AsrModelsError& error) {
            EXPECT_EQ(error.localizedDescription(),
                      "Failed to load ASR models: Failed to parse vocab.json - expected array or dictionary format");
        }
    }
    // A vocabulary configured under another name is still reported as vocab.json, with its real path.
    auto renamed = config;
    renamed.vocabularyFileName = "tokens.json";
    try {
        ParakeetLanguageModels::load(renamed, repository(), true);
        FAIL();
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(error.kind(), AsrModelsError::Kind::modelNotFound);
        EXPECT_EQ(error.detail(), "vocab.json");
        EXPECT_EQ(error.location(), repository() / "tokens.json");
    }
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(ParakeetLanguageModels::defaultConfiguration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
}

}  // namespace
