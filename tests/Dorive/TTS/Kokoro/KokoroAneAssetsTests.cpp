/*
 * Tests the KokoroAne asset layer: variant and stage raw values, bundle names, voice folder layout
 * per variant, and error messages. It also covers vocab.json loading and encoding, and fixed-size
 * voice pack loading with row slicing. kokoroErrorKind runs a call and returns the kind of the
 * KokoroAneError it throws, so each failure case is a single comparison. The last test feeds
 * mutated vocab and voice pack bytes and requires each load to finish within five seconds, by
 * throwing or by returning.
 */
#include "Dorive/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneError.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "Dorive/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "Platform/Files/JsonFile.hpp"
#include "../TtsFixtures.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace dorive;
using hubtest::writeFile;

namespace {

// Only KokoroAneError is caught. Any other exception type leaves this helper and fails the test on
// its own, and a call that throws nothing is marked failed.
KokoroAneError::Kind kokoroErrorKind(const std::function<void()>& call) {
    try {
        call();
    } catch (const KokoroAneError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no KokoroAneError";
    return KokoroAneError::Kind::downloadFailed;
}

}  // namespace

TEST(KokoroAneVariant, NamesRepositoriesAndStages) {
    EXPECT_FALSE(kokoroAneVariantFromRawValue("English"));
    EXPECT_EQ(kokoroAneVariantFromRawValue("japanese"), KokoroAneVariant::japanese);
    EXPECT_EQ(repo(KokoroAneVariant::mandarin), Repo::kokoroAneZh);
    EXPECT_EQ(defaultVoice(KokoroAneVariant::mandarin), "zf_001");
    EXPECT_FALSE(useVoicesSubdir(KokoroAneVariant::english));
    EXPECT_TRUE(useVoicesSubdir(KokoroAneVariant::japanese));
    std::vector<std::string> bundles;
    // Stages are visited in allCases order, so the expected bundle list also fixes that order.
    // Each stage's raw value must parse back to the same stage.
    for (auto stage : KokoroAneStages::allCases()) {
        bundles.push_back(bundleName(stage));
        EXPECT_EQ(kokoroAneStageFromRawValue(rawValue(stage)), stage);
    }
    EXPECT_EQ(bundles, (std::vector<std::string>{"KokoroAlbert.mlmodelc", "KokoroPostAlbert.mlmodelc",
                                                 "KokoroAlignment.mlmodelc", "KokoroProsody.mlmodelc",
                                                 "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc",
                                                 "KokoroTail_v2.mlmodelc"}));
    // The name used inside a bundle name is not accepted as a stage raw value.
    EXPECT_FALSE(kokoroAneStageFromRawValue("Albert"));
}

TEST(KokoroAneError, Messages) {
    EXPECT_STREQ(KokoroAneError::modelNotLoaded("vocab.json").what(),
                 "KokoroAne model 'vocab.json' not loaded. Call initialize() first.");
    EXPECT_STREQ(KokoroAneError::phonemeSequenceTooLong(511).what(), "KokoroAne phoneme sequence has 511 characters (max 510).");
    EXPECT_STREQ(KokoroAneError::acousticFramesExceedCap(2001, 2000).what(),
                 "KokoroAne PostAlbert produced T_a=2001 frames > MAX_FRAMES=2000. Chunk the input.");
    EXPECT_STREQ(KokoroAneError::vocabParseFailed("/m/vocab.json", "why").what(), "KokoroAne vocab.json at /m/vocab.json is malformed: why");
    EXPECT_STREQ(KokoroAneError::unexpectedOutputShape("tail", "MLMultiArray for 'audio'", "nil").what(),
                 "KokoroAne stage 'tail' returned unexpected shape (expected MLMultiArray for 'audio', got nil).");
    EXPECT_STREQ(KokoroAneError::predictionFailed("albert", std::make_exception_ptr(std::runtime_error("boom"))).what(),
                 "KokoroAne stage 'albert' failed: boom");
}

TEST(KokoroAneVocab, LoadsOneCharacterKeysAndEncodes) {
    testsupport::TemporaryFolder folder;
    const auto file = folder / "vocab.json";
    // Each failure gives a distinct outcome. A missing file is vocabMissing. A JSON array, or an
    // ID too large for 32 bits, is vocabParseFailed. Text that is not JSON escapes as the JSON
    // reader's own error.
    EXPECT_EQ(kokoroErrorKind([&] { KokoroAneVocab::load(file); }), KokoroAneError::Kind::vocabMissing);
    writeFile(file, "[1, 2]");
    EXPECT_EQ(kokoroErrorKind([&] { KokoroAneVocab::load(file); }), KokoroAneError::Kind::vocabParseFailed);
    writeFile(file, R"({"a": 5, "b": 4294967301})");
    EXPECT_EQ(kokoroErrorKind([&] { KokoroAneVocab::load(file); }), KokoroAneError::Kind::vocabParseFailed);
    writeFile(file, "{oops");
    EXPECT_THROW(KokoroAneVocab::load(file), platform::JsonError);

    writeFile(file, R"({"a": 5, "ˈ": 6, "e\u0301": 7, "ab": 8, "": 9, "c": 1.5, "d": 2.0, " ": 16, "x": "1"})");
    const auto vocab = KokoroAneVocab::load(file);
    // A key is kept only when it forms one character, with a base letter and its combining accent
    // counting as one. Values must be integral: 2.0 is kept as 2, while 1.5 and the string "1" are
    // dropped, as are the empty key and the two-letter key.
    EXPECT_EQ(vocab.map, (std::map<std::string, std::int32_t>{{"a", 5}, {"ˈ", 6}, {"e\u0301", 7}, {"d", 2}, {" ", 16}}));

    // encode puts a 0 at each end and skips characters missing from the map, so empty or fully
    // unknown input gives {0, 0}. In the third case the question mark is skipped.
    EXPECT_EQ(vocab.encode(""), (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(vocab.encode("zq"), (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(vocab.encode("ˈa e\u0301?"), (std::vector<std::int32_t>{0, 6, 5, 16, 7, 0}));
    // 510 characters plus the two boundary zeros gives 512 IDs, the most accepted. 511 characters
    // fail even when every one is unknown, so the limit counts characters before any lookup.
    EXPECT_EQ(vocab.encode(std::string(510, 'a')).size(), 512u);
    try {
        vocab.encode(std::string(511, 'z'));
        FAIL() << "no error";
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.kind(), KokoroAneError::Kind::phonemeSequenceTooLong);
        EXPECT_EQ(error.count(), 511);
    }
}

TEST(KokoroAneVoicePack, SizesAndRows) {
    testsupport::TemporaryFolder folder;
    const auto file = folder / "af_heart.bin";
    EXPECT_EQ(kokoroErrorKind([&] { KokoroAneVoicePack::load(file); }), KokoroAneError::Kind::voicePackMissing);
    // One extra byte breaks four-byte alignment. The fixture's own 522240 bytes are exactly the
    // 130560 floats expected.
    writeFile(file, ttsfixtures::voicePackBytes() + "x");
    try {
        KokoroAneVoicePack::load(file);
        FAIL() << "no error";
    } catch (const KokoroAneError& error) {
        EXPECT_STREQ(error.what(), "KokoroAne voice pack is invalid: file size 522241 is not a multiple of sizeof(Float)=4");
    }
    writeFile(file, std::string(4, '\0'));
    try {
        KokoroAneVoicePack::load(file);
        FAIL() << "no error";
    } catch (const KokoroAneError& error) {
        EXPECT_STREQ(error.what(), "KokoroAne voice pack is invalid: expected 130560 fp32 elements, got 1");
    }
    writeFile(file, ttsfixtures::voicePackBytes());
    const auto pack = KokoroAneVoicePack::load(file);
    // Each pair is a phoneme count and the row it should select, with row = count - 1 kept within
    // 0...509. So counts 0 and 1 both give row 0, and 600 gives row 509. The 130560 floats make
    // 510 rows of 256, which is why larger counts stay on row 509.
    const std::pair<long long, int> rows[] = {{0, 0}, {1, 0}, {2, 1}, {100, 99}, {510, 509}, {600, 509}};
    for (const auto& [count, row] : rows) {
        const auto style = pack.slice(count);
        ASSERT_EQ(style.styleS.size(), 128u);
        ASSERT_EQ(style.styleTimbre.size(), 128u);
        // The expected values tie each slice to one row: timbre starts with (row + 1) / 1000, and
        // the style half ends with its negative.
        EXPECT_FLOAT_EQ(style.styleTimbre.front(), static_cast<float>(row + 1) / 1000) << count;
        EXPECT_FLOAT_EQ(style.styleS.back(), -static_cast<float>(row + 1) / 1000) << count;
    }
}

TEST(KokoroAneAssets, DamagedFilesGiveErrorsNeverCrashes) {
    testsupport::TemporaryFolder folder;
    nlohmann::json vocab = nlohmann::json::object();
    for (const auto& [key, id] : ttsfixtures::sampleVocab()) vocab[key] = id;
    for (const auto& damaged : testsupport::mutationsOf(vocab.dump(), 28, 200)) {
        writeFile(folder / "vocab.json", damaged);
        EXPECT_TRUE(testsupport::finishesWithin(std::chrono::seconds(5), [&] {
            // Any std::exception is allowed for vocab because malformed JSON throws the reader's
            // error. The voice pack loop accepts only KokoroAneError.
            try {
                KokoroAneVocab::load(folder / "vocab.json").encode("hə");
            } catch (const std::exception&) {
            }
        }));
    }
    for (const auto& damaged : testsupport::mutationsOf(ttsfixtures::voicePackBytes(), 29, 30)) {
        writeFile(folder / "v.bin", damaged);
        EXPECT_TRUE(testsupport::finishesWithin(std::chrono::seconds(5), [&] {
            try {
                KokoroAneVoicePack::load(folder / "v.bin").slice(3);
            } catch (const KokoroAneError&) {
            }
        }));
    }
}
