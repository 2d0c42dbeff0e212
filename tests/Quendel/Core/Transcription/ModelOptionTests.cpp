/*
 * Tests the catalogue of speech models: the ordered list of entries and lookup by id, localized
 * family names, where each entry's cache folder sits, the file-based install checks, size on disk
 * and removal, plus the equality, hashing and text form of `SpeechEngine`. Each fixture test
 * points XDG_DATA_HOME at a fresh temporary folder, so every cache directory resolves inside it
 * and starts empty. Tests build folder contents with `make` and then query the entry. Files made
 * earlier in a test stay, so later checks see them too.
 */
#include "Quendel/Core/Transcription/ModelOption.hpp"

#include "Platform/Files/Files.hpp"
#include "Quendel/Localization/Localization.hpp"

#include "Quendel/Core/Support/TestEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace quendel {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;

class ModelOptionTest : public ::testing::Test {
protected:
    // English is set before each test, so displayName and title can be compared with English text.
    void SetUp() override { Localization::shared().setLanguage(AppLanguage::english); }
    // Leaves the shared localization in Russian after every test, including one that switched to
    // Russian midway.
    void TearDown() override { Localization::shared().setLanguage(AppLanguage::russian); }

    // Creates each relative path under the folder: names ending in a known file suffix become files,
    // the rest folders.
    static void make(const fs::path& folder, std::initializer_list<std::string_view> items) {
        for (std::string_view item : items) {
            const fs::path path = folder / fs::path(item);
            // Suffixes decide the kind of entry. So "anything.mlmodelc" and "model.mlpackage"
            // become directories, as compiled Core ML models and packages are. ".hidden/notes.txt"
            // becomes a file with its parent folder created.
            if (item.ends_with(".json") || item.ends_with(".f32") || item.ends_with(".txt") ||
                item.ends_with(".bin") || item.ends_with(".mlmodel")) {
                fs::create_directories(path.parent_path());
                // One byte of content, so each made file is non-empty and has some allocated size.
                testing::writeFile(path, "x");
            } else {
                fs::create_directories(path);
            }
        }
    }

    // Declared before dataHome, which reads home.path() while it is built. Members are destroyed
    // in reverse order, so the variable is restored before the folder goes.
    testsupport::TemporaryFolder home;
    ScopedEnvironment dataHome{"XDG_DATA_HOME", home.path().string()};
};

TEST_F(ModelOptionTest, CatalogueHoldsTheTwentySevenEntriesInOrder) {
    const auto& all = ModelOption::all();
    ASSERT_EQ(all.size(), 27u);
    std::vector<std::string> ids;
    for (const auto& option : all) ids.push_back(option.id);
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "v3", "gigaAM", "nemotronMultilingual", "unified", "v2", "nemotronEnglish", "eou", "tdtJa",
                       "whisperLargeV3Turbo", "whisperTurboCompact", "whisperTurboANE", "whisperLargeV3",
                       "whisperRussian", "whisperLargeV3Compact", "whisperLargeV2Compact", "whisperLargeV2",
                       "whisperMedium", "whisperSmall", "whisperBase", "whisperTiny", "whisperMediumEn",
                       "whisperSmallEn", "whisperBaseEn", "whisperTinyEn", "canary", "senseVoice", "cohere"}));
    // Needs std::hash<ModelOption>. A count of 27 means no two entries compare equal.
    std::unordered_set<ModelOption> distinct(all.begin(), all.end());
    EXPECT_EQ(distinct.size(), 27u);
    EXPECT_EQ(ModelOption::europeanLanguages().size(), 25u);
    EXPECT_EQ(ModelOption::whisperLanguages().size(), 100u);

    // Rows as the table gives them, spot-checked across the columns.
    const auto& gigaAM = ModelOption::option("gigaAM");
    EXPECT_EQ(gigaAM.engine, SpeechEngine::gigaAM(GigaAMVariant::v3EndToEndCTC));
    EXPECT_EQ(gigaAM.approximateMB, 450);
    EXPECT_EQ(gigaAM.license, "mit");
    EXPECT_EQ(gigaAM.supportedLanguages, std::set<std::string>{"ru"});
    EXPECT_EQ(ModelOption::option("whisperTinyEn").approximateMB, 146);
    EXPECT_EQ(ModelOption::option("whisperTiny").approximateMB, 75);
    // Every entry runs on the processor, the rebuilt-encoder Whisper too.
    for (const auto& option : all) EXPECT_EQ(option.minimumChip, 0) << option.id;
    const auto& senseVoice = ModelOption::option("senseVoice");
    EXPECT_EQ(senseVoice.supportedLanguages, (std::set<std::string>{"zh", "yue", "en", "ja", "ko"}));
    EXPECT_EQ(senseVoice.languagesKey, Phrase::langsAsian);
    EXPECT_FALSE(senseVoice.speaksRussian);
    EXPECT_EQ(ModelOption::option("cohere").supportedLanguages.size(), 14u);
    EXPECT_EQ(ModelOption::option("nemotronMultilingual").supportedLanguages.size(), 9u);
}

TEST_F(ModelOptionTest, LookupNamesAndFamilies) {
    EXPECT_EQ(ModelOption::option("v3").catalogueName, "Parakeet TDT v3");
    // An unknown id does not fail; it falls back to the "v3" entry.
    EXPECT_EQ(ModelOption::option("no-such-model").catalogueName, "Parakeet TDT v3");

    EXPECT_EQ(ModelOption::option("whisperTurboCompact").displayName(), "Whisper turbo, compressed");
    EXPECT_EQ(ModelOption::option("gigaAM").displayName(), "GigaAM v3");

    const std::vector<std::pair<std::string, ModelFamily>> families{
        {"v3", ModelFamily::parakeet},        {"unified", ModelFamily::parakeet},  {"eou", ModelFamily::parakeet},
        {"gigaAM", ModelFamily::gigaAM},      {"nemotronEnglish", ModelFamily::nemotron},
        {"whisperBase", ModelFamily::whisper}, {"canary", ModelFamily::other},     {"cohere", ModelFamily::other}};
    for (const auto& [id, family] : families) EXPECT_EQ(ModelOption::option(id).family(), family) << id;

    // Raw values are matched exactly, so the capitalized name is rejected.
    EXPECT_EQ(fromRawValue<ModelFamily>("Parakeet"), std::nullopt);
    EXPECT_EQ(fromRawValue<ModelFamily>("parakeet"), ModelFamily::parakeet);
    EXPECT_EQ(title(ModelFamily::other), "The rest");
    // Switching language changes the family title returned, so titles are looked up at call time.
    Localization::shared().setLanguage(AppLanguage::russian);
    EXPECT_EQ(title(ModelFamily::other), "Остальные");
    EXPECT_EQ(maker(ModelFamily::other), "Canary, SenseVoice, Paraformer, Cohere");
    EXPECT_EQ(title(ModelFamily::gigaAM), "GigaAM");
}

TEST_F(ModelOptionTest, FoldersFollowTheEngines) {
    // Parakeet, Nemotron, EOU and Cohere folders lie under "Dorive/Models" in the data home.
    // GigaAM and Whisper lie under the app's own support folder.
    const fs::path models = home.path() / "Dorive" / "Models";
    const fs::path support = home.path() / "com.quendel.app";
    const std::vector<std::pair<std::string, fs::path>> expected{
        {"v3", models / "parakeet-tdt-0.6b-v3"},
        {"tdtJa", models / "parakeet-ja"},
        {"nemotronMultilingual", models / "nemotron-multilingual" / "multilingual" / "2240ms"},
        {"nemotronEnglish", models / "nemotron-streaming" / "2240ms"},
        {"eou", models / "parakeet-eou-streaming" / "320ms"},
        {"cohere", models / "cohere-transcribe" / "q8"},
        {"gigaAM", support / "gigaam" / "tolvane" / "gigaam-v3-coreml" / "gigaam-v3-e2e-ctc"},
        {"whisperRussian",
         support / "dozoduz" / "models" / "drevmo" / "whisper-podlodka-turbo-coreml" / "whisper-podlodka-turbo"},
        {"whisperTiny", support / "dozoduz" / "models" / "vaderudizu" / "dozoduz-coreml" / "openai_whisper-tiny"},
    };
    // Each path is compared whole, so a change to any folder component shows up here.
    for (const auto& [id, folder] : expected) EXPECT_EQ(ModelOption::option(id).cacheDirectory(), folder) << id;
}

TEST_F(ModelOptionTest, InstallTestsLookForTheNamedFiles) {
    // Files accumulate across calls for the same id. For example, the second "v3" call adds
    // Encoder_v2.mlmodelc to the five files of the first and only then passes.
    const auto installedAfter = [&](const std::string& id, std::initializer_list<std::string_view> items) {
        const auto& option = ModelOption::option(id);
        make(option.cacheDirectory(), items);
        return option.isInstalled();
    };
    // An empty or absent cache folder is never installed.
    EXPECT_FALSE(ModelOption::option("v3").isInstalled());

    // Unified: any compiled model directly in the folder; a package alone does not count.
    EXPECT_FALSE(installedAfter("unified", {"model.mlpackage"}));
    EXPECT_TRUE(installedAfter("unified", {"anything.mlmodelc"}));

    // English Nemotron needs its tokenizer, the end-of-utterance model its vocabulary.
    EXPECT_TRUE(installedAfter("nemotronEnglish", {"encoder/encoder_int8.mlmodelc", "decoder.mlmodelc",
                                                   "joint.mlmodelc", "tokenizer.json"}));
    // Deleting one required file turns an installed entry back to not installed; the check runs
    // anew on each call.
    fs::remove(ModelOption::option("nemotronEnglish").cacheDirectory() / "tokenizer.json");
    EXPECT_FALSE(ModelOption::option("nemotronEnglish").isInstalled());
    EXPECT_TRUE(installedAfter("eou", {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc",
                                       "vocab.json"}));
    fs::remove(ModelOption::option("eou").cacheDirectory() / "vocab.json");
    EXPECT_FALSE(ModelOption::option("eou").isInstalled());

    // TDT v3 asks for the int8-v2 encoder; v2 for the plain set; both need the vocabulary.
    EXPECT_FALSE(installedAfter("v3", {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                       "JointDecisionv3.mlmodelc", "parakeet_vocab.json"}));
    // Plain Encoder.mlmodelc was not enough for v3; only the Encoder_v2 bundle completes the set.
    EXPECT_TRUE(installedAfter("v3", {"Encoder_v2.mlmodelc"}));
    EXPECT_FALSE(installedAfter("v2", {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                       "JointDecision.mlmodelc"}));
    EXPECT_TRUE(installedAfter("v2", {"parakeet_vocab.json"}));
    // The Japanese set reads its vocabulary from "vocab.json".
    EXPECT_FALSE(installedAfter("tdtJa", {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc",
                                          "Jointerv2.mlmodelc", "parakeet_vocab.json"}));
    // parakeet_vocab.json was already there and did not count; the Japanese set needs vocab.json.
    EXPECT_TRUE(installedAfter("tdtJa", {"vocab.json"}));

    // Canary and SenseVoice: the model cache's test. A bundle counts once its "coremldata.bin" is
    // there and no ".partial" file is left inside it (an interrupted download is fetched again).
    const std::vector<std::pair<std::string, std::vector<std::string>>> cached{
        {"canary", {"Preprocessor", "Projection", "EncoderInt4", "DecoderInt4"}},
        {"senseVoice", {"SenseVoicePreprocessor", "SenseVoiceSmall_int8"}},
    };
    for (const auto& [id, bundles] : cached) {
        const fs::path folder = ModelOption::option(id).cacheDirectory();
        make(folder, {"vocab.json"});
        // Bare bundle directories without coremldata.bin are not enough, even with vocab.json
        // present.
        for (const auto& bundle : bundles) fs::create_directories(folder / (bundle + ".mlmodelc"));
        EXPECT_FALSE(ModelOption::option(id).isInstalled()) << id;
        for (const auto& bundle : bundles) make(folder / (bundle + ".mlmodelc"), {"coremldata.bin"});
        EXPECT_TRUE(ModelOption::option(id).isInstalled()) << id;
        // One leftover ".partial" file in the last bundle is enough to make the whole entry count
        // as not installed.
        testing::writeFile(folder / (bundles.back() + ".mlmodelc") / "weight.bin.partial", "x");
        EXPECT_FALSE(ModelOption::option(id).isInstalled()) << id;
    }
    EXPECT_FALSE(installedAfter("cohere", {"cohere_encoder.mlmodelc", "vocab.json"}));
    // The encoder and vocabulary alone fail; this decoder bundle name completes the Cohere set.
    EXPECT_TRUE(installedAfter("cohere", {"cohere_decoder_cache_external_v2.mlmodelc"}));

    // GigaAM: the three tables plus the compiled model or a complete package.
    EXPECT_FALSE(installedAfter("gigaAM", {"gigaam-melfb.f32", "gigaam-window.f32", "gigaam-vocab.txt",
                                           "gigaam_v3_e2e.mlpackage/Data/com.apple.CoreML/model.mlmodel"}));
    // The package counts only once it has weights/weight.bin next to model.mlmodel; the three
    // tables alone were not enough.
    EXPECT_TRUE(installedAfter("gigaAM", {"gigaam_v3_e2e.mlpackage/Data/com.apple.CoreML/weights/weight.bin"}));

    // Whisper: three compiled models and config.json.
    EXPECT_FALSE(installedAfter("whisperTiny", {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc",
                                                "TextDecoder.mlmodelc"}));
    // All three compiled models without config.json fail; adding config.json completes the Whisper
    // set.
    EXPECT_TRUE(installedAfter("whisperTiny", {"config.json"}));
}

TEST_F(ModelOptionTest, SizeOnDiskCountsOnlyInstalledEntries) {
    const auto& eou = ModelOption::option("eou");
    // These names end in ".mlmodelc", so `make` creates them as directories.
    make(eou.cacheDirectory(), {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc"});
    testing::writeFile(eou.cacheDirectory() / "decoder.mlmodelc" / "weights.bin", std::string(100000, 'w'));
    // Size is reported only for an installed entry; missing vocab.json gives nullopt, not a
    // partial sum.
    EXPECT_EQ(eou.installedBytes(), std::nullopt);  // files there, but not complete

    // vocab.json completes the set. The hidden file shows that dot-entries are included in the
    // total.
    make(eou.cacheDirectory(), {"vocab.json", ".hidden/notes.txt"});
    const auto bytes = eou.installedBytes();
    ASSERT_TRUE(bytes.has_value());
    // The 100,000-byte file takes at least that much; three small files at least a byte each.
    EXPECT_GE(*bytes, 100000 + 3);
    // Equal to the sum of allocatedSize over these three files. So directories add nothing of
    // their own, and the size counts allocated blocks, not content length.
    EXPECT_EQ(*bytes, static_cast<std::int64_t>(
                          platform::files::allocatedSize(eou.cacheDirectory() / "decoder.mlmodelc" / "weights.bin") +
                          platform::files::allocatedSize(eou.cacheDirectory() / "vocab.json") +
                          platform::files::allocatedSize(eou.cacheDirectory() / ".hidden" / "notes.txt")));
}

TEST_F(ModelOptionTest, RemovalDeletesTheFolderAndTheLastWhisperTokenizers) {
    const auto& multilingual = ModelOption::option("nemotronMultilingual");
    make(multilingual.cacheDirectory(), {"encoder.mlmodelc", "tokenizer.json", "metadata.json"});
    // cacheDirectory ends in multilingual/2240ms. Two parents up is the nemotron-multilingual
    // folder, so "latin/2240ms" is a sibling language folder.
    const fs::path latin = multilingual.cacheDirectory().parent_path().parent_path() / "latin" / "2240ms";
    make(latin, {"encoder.mlmodelc"});
    multilingual.removeFromDisk();
    EXPECT_FALSE(fs::exists(multilingual.cacheDirectory()));
    EXPECT_TRUE(fs::exists(latin));  // other language folders stay
    // Removing an entry whose folder is already gone throws FileError rather than succeeding
    // silently.
    EXPECT_THROW(multilingual.removeFromDisk(), platform::files::FileError);

    const std::initializer_list<std::string_view> whisperFiles{"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc",
                                                               "TextDecoder.mlmodelc", "config.json"};
    const auto& tiny = ModelOption::option("whisperTiny");
    const auto& base = ModelOption::option("whisperBase");
    make(tiny.cacheDirectory(), whisperFiles);
    make(base.cacheDirectory(), whisperFiles);
    // The OpenAI tokenizer folder is shared by Whisper entries and lives outside any one entry's
    // cache directory.
    const fs::path tokenizers = WhisperModels::downloadBase() / "models" / "openai";
    make(tokenizers, {"whisper-tiny/tokenizer.json"});

    tiny.removeFromDisk();
    // Removal keeps the shared tokenizers while another Whisper entry (base) is still installed.
    EXPECT_TRUE(fs::exists(tokenizers));  // base still needs them
    base.removeFromDisk();
    // Once the last installed Whisper entry is removed, the shared tokenizers are deleted too.
    EXPECT_FALSE(fs::exists(tokenizers));
}

// Not a fixture test: it needs no temporary folder or language setting.
TEST(SpeechEngine, EqualityHashingAndRendering) {
    EXPECT_EQ(SpeechEngine::tdt(speechsdk::AsrModelVersion::v3), SpeechEngine::tdt(speechsdk::AsrModelVersion::v3));
    EXPECT_NE(SpeechEngine::tdt(speechsdk::AsrModelVersion::v3), SpeechEngine::tdt(speechsdk::AsrModelVersion::v2));
    EXPECT_NE(SpeechEngine::whisper(WhisperVariant::tiny), SpeechEngine::whisper(WhisperVariant::base));
    EXPECT_NE(SpeechEngine::canary(), SpeechEngine::cohere());
    std::unordered_set<SpeechEngine> engines;
    for (const auto& option : ModelOption::all()) engines.insert(option.engine);
    // The 27 catalogue entries give 27 distinct engines under hashing and equality, one per entry.
    EXPECT_EQ(engines.size(), 27u);
    // The text form is the case name followed by its variant's raw value in parentheses; cases
    // without a variant give the bare name.
    EXPECT_EQ(description(SpeechEngine::tdt(speechsdk::AsrModelVersion::tdtJa)), "tdt(tdtJa)");
    EXPECT_EQ(description(SpeechEngine::gigaAM(GigaAMVariant::v3EndToEndCTC)), "gigaAM(v3EndToEndCTC)");
    EXPECT_EQ(description(SpeechEngine::senseVoice()), "senseVoice");
    // A Whisper variant's raw value is its model folder name.
    EXPECT_EQ(fromRawValue<WhisperVariant>("openai_whisper-large-v3-v20240930_turbo_632MB"),
              WhisperVariant::largeV3TurboANE);
    // Raw values are matched case-sensitively, so the upper-case name is rejected.
    EXPECT_EQ(fromRawValue<WhisperVariant>("openai_whisper-TINY"), std::nullopt);
}

}  // namespace
}  // namespace quendel
