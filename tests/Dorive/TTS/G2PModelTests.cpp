/*
 * Exercises both G2P models against tiny generated models written under a scratch home folder.
 * Fixture encoders cast the input ids to floats, and scripted decoders emit chosen logits per
 * step, so each test fixes the argmax sequence. The tests then check how ids become phonemes:
 * special and unmapped ids are skipped, ties are broken, NaN never wins, the end id ends decoding,
 * and steps stop at a cap (64 and 128). Error tests check kinds and messages for missing or
 * malformed files, and check that with CI set a missing model gives an empty result instead of
 * throwing. The multilingual model reads ids as bytes plus 3 and joins them into UTF-8 characters.
 */
#include "Dorive/TTS/G2P/G2PModel.hpp"
#include "Dorive/TTS/G2P/MultilingualG2PModel.hpp"
#include "TtsFixtures.hpp"
#include "support/Mutations.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace dorive;
using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;
using hubtest::writeFile;
namespace fs = std::filesystem;

namespace {

// A home folder of its own, with the G2P folder where the models look.
class G2PTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder home;
    // HOME points at the temporary folder for the fixture's lifetime, so the models look only
    // there.
    testsupport::ScopedEnvironment homeVariable{"HOME", home.path().string()};
    // CI is unset, so missing models throw instead of quietly giving no result.
    testsupport::ScopedEnvironment ci{"CI", std::nullopt};
    // The folder both models load their files from under the test's HOME.
    fs::path kokoro() const { return home / ".cache" / "dorive" / "Models" / "kokoro"; }
};

// A logits row of zeros with one value at hot, so the argmax of that step is hot; hot must be
// below size.
std::vector<double> oneHotRow(int size, int hot, double value = 1) {
    std::vector<double> row(static_cast<std::size_t>(size), 0);
    row[static_cast<std::size_t>(hot)] = value;
    return row;
}

void writePassThroughEncoder(const fs::path& folder, const std::string& name, const std::vector<std::string>& inputs,
                             const std::string& output) {
    // Every listed input is declared Int32 [1, N], but only the first is cast and passed on; the
    // rest are accepted and unused.
    OnnxBuilder encoder;
    for (const auto& input : inputs) encoder.input(input, OnnxType::Int32, {1, "N"});
    // Cast with to = 1 converts to float32.
    encoder.node("Cast", {inputs.front()}, {output}, {OnnxAttribute("to", 1)})
        .output(output, OnnxType::Float32, {1, "N"});
    testsupport::writeCompiledBundle(folder, name, encoder);
}

void writeScriptedG2P(const fs::path& folder, const std::vector<std::vector<double>>& rows, const std::string& vocab) {
    // The G2P file set: a pass-through encoder, a decoder scripted by rows, and the vocabulary
    // JSON.
    writePassThroughEncoder(folder, "G2PEncoder", {"input_ids"}, "encoder_hidden_states");
    testsupport::writeCompiledBundle(
        folder, "G2PDecoder",
        ttsfixtures::scriptedDecoder({"position_ids", "causal_mask", "encoder_hidden_states"}, rows));
    writeFile(folder / "g2p_vocab.json", vocab);
}

std::string vocabJson(const nlohmann::json& extra = nlohmann::json::object()) {
    // Graphemes a and b map to 4 and 5. The phoneme keys include oddly written ones such as "+7",
    // which the signed-key row expects to read as 7.
    nlohmann::json vocab = {{"grapheme_to_id", {{"a", 4}, {"b", 5}}},
                            {"id_to_phoneme", {{"4", "æ"}, {"5", "b"}, {"6", "ɪ"}, {"+7", "k"}, {"1a", "x"}, {" 8", "y"}}}};
    // Rows write {} for "no extra", which makes a null json, so only objects are merged; update
    // replaces matching top-level keys.
    if (extra.is_object()) vocab.update(extra);
    return vocab.dump();
}

std::vector<std::string> phonemes(const std::optional<std::vector<std::string>>& result) {
    return result ? *result : std::vector<std::string>{"<none>"};
}

}  // namespace

TEST_F(G2PTest, EchoDecoderSpellsTheWordAndDropsUnknownCharacters) {
    ttsfixtures::writeG2PEchoModels(kokoro());
    G2PModel model;
    EXPECT_EQ(phonemes(model.phonemize("cab")), (std::vector<std::string>{"C", "A", "B"}));
    // "é" is not in the vocabulary: the unknown id reaches the decoder and is left out of the phonemes.
    EXPECT_EQ(phonemes(model.phonemize("caé")), (std::vector<std::string>{"C", "A"}));
    // No case folding: "A" is unknown too.
    EXPECT_EQ(phonemes(model.phonemize("A")), std::vector<std::string>{"<none>"});
    // The empty word still runs the models on [bos, eos].
    EXPECT_EQ(phonemes(model.phonemize("")), std::vector<std::string>{"<none>"});
}

TEST_F(G2PTest, ScriptedDecodingRules) {
    struct Row {
        const char* name;
        std::vector<std::vector<double>> steps;
        nlohmann::json vocabExtra;
        std::vector<std::string> expected;
    };
    // In the tie row, the first step ties 4 and 5 at 5, and the lower index 4 gives æ, with NaN at
    // 0 ignored. The second step's only number sits at 2, which ends decoding. The first row shows
    // ids 3, 0 and 9 skipped between phonemes.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Row> rows = {
        {"special and unmapped ids are skipped", {oneHotRow(10, 4), oneHotRow(10, 3), oneHotRow(10, 0), oneHotRow(10, 9), oneHotRow(10, 6), oneHotRow(10, 2)},
         {}, {"æ", "ɪ"}},
        {"ties keep the lowest index; NaN never wins", {{nan, 0, 0, 0, 5, 5, 0, 0, 0, 0}, {nan, nan, 9, nan, nan, nan, nan, nan, nan, nan}},
         {}, {"æ"}},
        {"a signed id key is read", {oneHotRow(10, 7), oneHotRow(10, 2)}, {}, {"k"}},
        {"an end id of 0 ends on a zero argmax", {oneHotRow(10, 5), oneHotRow(10, 0), oneHotRow(10, 4)}, {{"eos_token_id", 0}}, {"b"}},
    };
    // Every row gets a fresh scratch home that overrides the fixture's HOME, with the same
    // relative model path as kokoro().
    for (const auto& row : rows) {
        testsupport::TemporaryFolder scratch;
        testsupport::ScopedEnvironment home("HOME", scratch.path().string());
        writeScriptedG2P(scratch / ".cache/dorive/Models/kokoro", row.steps, vocabJson(row.vocabExtra));
        // A new model per row loads that row's files.
        G2PModel model;
        EXPECT_EQ(phonemes(model.phonemize("ab")), row.expected) << row.name;
    }
}

TEST_F(G2PTest, DecodingStopsAfterSixtyFourSteps) {
    // A single scripted step of id 4 never reaches an end id, so the output length shows the step
    // cap.
    writeScriptedG2P(kokoro(), {oneHotRow(10, 4)}, vocabJson());
    G2PModel model;
    EXPECT_EQ(model.phonemize("a")->size(), 64u);
}

TEST_F(G2PTest, MissingOrMalformedFiles) {
    // No files are written yet, so the first load fails on the vocabulary and names the full path
    // it looked at.
    G2PModel model;
    try {
        model.phonemize("a");
        FAIL() << "no error";
    } catch (const G2PModel::G2PModelError& error) {
        EXPECT_EQ(error.kind(), G2PModel::G2PModelError::Kind::vocabLoadFailed);
        EXPECT_EQ(std::string(error.what()), "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " +
                                                 (kokoro() / "g2p_vocab.json").string());
    }
    {
        // With CI set, the same missing files give an empty optional instead of an exception.
        testsupport::ScopedEnvironment ci("CI", "1");
        EXPECT_FALSE(model.phonemize("a").has_value());
    }
    // Each vocabulary is wrong in one way: not an object, a non-integer id, a missing phoneme
    // table, a non-string phoneme, or an id too large for 32 bits. All of them give the same
    // structure message.
    for (const char* bad : {"[1]", R"({"grapheme_to_id": {"a": "x"}, "id_to_phoneme": {}})",
                            R"({"grapheme_to_id": {"a": 1}})", R"({"grapheme_to_id": {"a": 1}, "id_to_phoneme": {"1": 2}})",
                            R"({"grapheme_to_id": {"a": 9999999999}, "id_to_phoneme": {}})"}) {
        writeFile(kokoro() / "g2p_vocab.json", bad);
        try {
            // ensureModelsAvailable loads the files without running a prediction.
            model.ensureModelsAvailable();
            ADD_FAILURE() << bad;
        } catch (const G2PModel::G2PModelError& error) {
            EXPECT_STREQ(error.what(), "Failed to load G2P g2p_vocab.json: invalid JSON structure") << bad;
        }
    }
    // The vocabulary is now valid but no model bundles exist, so the error kind changes to
    // modelLoadFailed and names the encoder bundle.
    writeFile(kokoro() / "g2p_vocab.json", vocabJson());
    try {
        model.ensureModelsAvailable();
        FAIL() << "no error";
    } catch (const G2PModel::G2PModelError& error) {
        EXPECT_EQ(error.kind(), G2PModel::G2PModelError::Kind::modelLoadFailed);
        EXPECT_NE(std::string(error.what()).find("G2PEncoder.mlmodelc not found at "), std::string::npos);
    }
    // A decoder without "logits" fails its prediction.
    writePassThroughEncoder(kokoro(), "G2PEncoder", {"input_ids"}, "encoder_hidden_states");
    OnnxBuilder wrongOutput;
    // The decoder has the expected inputs but names its output "scores", not "logits".
    wrongOutput.input("decoder_input_ids", OnnxType::Int32, {1, "T"})
        .input("position_ids", OnnxType::Int32, {1, "T"})
        .input("causal_mask", OnnxType::Float32, {1, "T", "T"})
        .input("encoder_hidden_states", OnnxType::Float32, {1, "N"})
        .node("Identity", {"causal_mask"}, {"scores"})
        .output("scores", OnnxType::Float32, {1, "T", "T"});
    testsupport::writeCompiledBundle(kokoro(), "G2PDecoder", wrongOutput);
    G2PModel fresh;
    // Loading succeeds; the error surfaces when phonemize runs the decoder.
    EXPECT_THROW(fresh.phonemize("a"), G2PModel::G2PModelError);
}

TEST_F(G2PTest, DamagedVocabulariesGiveErrorsNeverCrashes) {
    ttsfixtures::writeG2PEchoModels(kokoro());
    // Mutated copies of the fixture vocabulary, each written over the file before a fresh model
    // tries it.
    for (const auto& damaged : testsupport::mutationsOf(ttsfixtures::g2pVocabJson(), 27, 150)) {
        writeFile(kokoro() / "g2p_vocab.json", damaged);
        // Any std::exception is accepted; a run fails only if it hangs past 10 seconds or crashes.
        EXPECT_TRUE(testsupport::finishesWithin(std::chrono::seconds(10), [&] {
            G2PModel model;
            try {
                model.phonemize("word");
            } catch (const std::exception&) {
            }
        }));
    }
}

// ---- the multilingual model ----

namespace {

void writeMultilingual(const fs::path& folder, const std::vector<std::vector<double>>& rows) {
    // The multilingual encoder takes input_ids and attention_mask and outputs last_hidden_state;
    // its decoder is fed those states and the mask.
    writePassThroughEncoder(folder, "MultilingualG2PEncoder", {"input_ids", "attention_mask"}, "last_hidden_state");
    testsupport::writeCompiledBundle(folder, "MultilingualG2PDecoder",
                                     ttsfixtures::scriptedDecoder({"encoder_hidden_states", "encoder_attention_mask"}, rows));
}

// One decoding step per byte, then the end id; ids are bytes + 3.
std::vector<std::vector<double>> bytesThenEnd(const std::string& bytes, int vocabulary = 300) {
    std::vector<std::vector<double>> rows;
    // The byte is offset by 3 so ids 0 to 2 stay free for special tokens; 'a' (97) becomes id 100.
    for (unsigned char byte : bytes) rows.push_back(oneHotRow(vocabulary, byte + 3));
    // Id 1 is the end id the multilingual model stops on.
    rows.push_back(oneHotRow(vocabulary, 1));
    return rows;
}

}  // namespace

TEST(MultilingualG2PLanguage, CodesAndVoices) {
    // The language comes from the voice name's prefix. A bare letter, an unknown prefix and upper
    // case all give no language.
    EXPECT_EQ(MultilingualG2PLanguages::fromKokoroVoice("af_heart"), MultilingualG2PLanguage::americanEnglish);
    EXPECT_EQ(MultilingualG2PLanguages::fromKokoroVoice("zf_001"), MultilingualG2PLanguage::mandarinChinese);
    EXPECT_EQ(MultilingualG2PLanguages::fromKokoroVoice("jf_alpha"), MultilingualG2PLanguage::japanese);
    EXPECT_EQ(MultilingualG2PLanguages::fromKokoroVoice("bm_x"), MultilingualG2PLanguage::britishEnglish);
    EXPECT_FALSE(MultilingualG2PLanguages::fromKokoroVoice("a"));
    EXPECT_FALSE(MultilingualG2PLanguages::fromKokoroVoice("xx_voice"));
    EXPECT_FALSE(MultilingualG2PLanguages::fromKokoroVoice("AF_HEART"));
    // Raw values are short codes, matched case-sensitively.
    EXPECT_EQ(multilingualG2PLanguageFromRawValue("por-bz"), MultilingualG2PLanguage::brazilianPortuguese);
    EXPECT_FALSE(multilingualG2PLanguageFromRawValue("brazilianPortuguese"));
    EXPECT_FALSE(multilingualG2PLanguageFromRawValue("POR-BZ"));
    EXPECT_EQ(prefix(MultilingualG2PLanguage::mandarinChinese), "<cmn>: ");
    // All nine languages must round-trip through their raw values.
    EXPECT_EQ(MultilingualG2PLanguages::allCases().size(), 9u);
    for (auto language : MultilingualG2PLanguages::allCases()) {
        EXPECT_EQ(multilingualG2PLanguageFromRawValue(rawValue(language)), language);
    }
}

TEST_F(G2PTest, MultilingualDecodesBytesAsText) {
    struct Row {
        const char* name;
        std::vector<std::vector<double>> steps;
        std::optional<std::vector<std::string>> expected;
    };
    auto withJunk = bytesThenEnd("ab");
    withJunk.insert(withJunk.begin() + 1, oneHotRow(300, 0));
    withJunk.insert(withJunk.begin() + 1, oneHotRow(300, 2));
    // After three inserts at position 1 the steps read a, 270, 2, 0, b, end. Id 270 would be byte
    // 267, above 255, and is dropped with the specials.
    withJunk.insert(withJunk.begin() + 1, oneHotRow(300, 270));
    const std::vector<Row> rows = {
        {"multi-byte characters and no blanks", bytesThenEnd("ʃé l\tɔ"), std::vector<std::string>{"ʃ", "é", "l", "ɔ"}},
        {"special and out-of-range ids are dropped", withJunk, std::vector<std::string>{"a", "b"}},
        {"a cut character makes no result", bytesThenEnd("a\xC3"), std::nullopt},
        {"nothing decoded makes no result", bytesThenEnd(""), std::nullopt},
    };
    for (const auto& row : rows) {
        testsupport::TemporaryFolder scratch;
        testsupport::ScopedEnvironment home("HOME", scratch.path().string());
        writeMultilingual(scratch / ".cache/dorive/Models/kokoro", row.steps);
        MultilingualG2PModel model;
        EXPECT_EQ(model.phonemize("word", MultilingualG2PLanguage::french), row.expected) << row.name;
    }
}

TEST_F(G2PTest, MultilingualInputIsPrefixAndWordAsBytes) {
    // A decoder whose first step names the encoder input length (as byte length + 32), then ends.
    writePassThroughEncoder(kokoro(), "MultilingualG2PEncoder", {"input_ids", "attention_mask"}, "last_hidden_state");
    std::vector<double> range;
    for (int v = 0; v < 300; ++v) range.push_back(v);
    OnnxBuilder decoder;
    // The first step's logits peak at index mask-sum + 35, which is the byte mask-sum + 32. While
    // the fed-back ids sum to zero, the end id gets no bonus. Once a byte has been emitted the sum
    // is positive, and the 1e6 bonus makes id 1 win. Subtracting ids3 from itself gives zeros
    // shaped by the step count, which broadcast the row to [1, T, 300].
    decoder.input("decoder_input_ids", OnnxType::Int32, {1, "T"})
        .input("encoder_hidden_states", OnnxType::Float32, {1, "N"})
        .input("encoder_attention_mask", OnnxType::Int32, {1, "N"})
        .constant("range", OnnxType::Float32, {1, 1, 300}, range)
        .constant("offset", OnnxType::Float32, {1}, {35})
        .constant("two", OnnxType::Float32, {1}, {2})
        .constant("end_bonus", OnnxType::Float32, {1}, {1e6})
        .constant("one_hot_end", OnnxType::Float32, {1, 1, 300}, oneHotRow(300, 1))
        .node("ReduceSum", {"encoder_attention_mask"}, {"length"}, {OnnxAttribute("keepdims", 1)})
        .node("Cast", {"length"}, {"length_f"}, {OnnxAttribute("to", 1)})
        .node("Add", {"length_f", "offset"}, {"target"})
        .node("Sub", {"range", "target"}, {"distance"})
        .node("Pow", {"distance", "two"}, {"squared"})
        .node("Neg", {"squared"}, {"first_row"})
        .node("Cast", {"decoder_input_ids"}, {"ids_f"}, {OnnxAttribute("to", 1)})
        .node("ReduceSum", {"ids_f"}, {"generated"}, {OnnxAttribute("keepdims", 1)})
        .node("Sign", {"generated"}, {"after_first"})
        .node("Mul", {"after_first", "end_bonus"}, {"bonus"})
        .node("Mul", {"one_hot_end", "bonus"}, {"end_row"})
        .constant("axis2", OnnxType::Int64, {1}, {2})
        .node("Unsqueeze", {"ids_f", "axis2"}, {"ids3"})
        .node("Sub", {"ids3", "ids3"}, {"zeros"})
        .node("Add", {"first_row", "end_row"}, {"row"})
        .node("Add", {"zeros", "row"}, {"logits"})
        .output("logits", OnnxType::Float32, {1, "T", 300});
    testsupport::writeCompiledBundle(kokoro(), "MultilingualG2PDecoder", decoder);
    MultilingualG2PModel model;
    // "<fra>: " is 7 bytes and "é" 2: 9 input ids, echoed as the byte 9 + 32 = ")".
    EXPECT_EQ(model.phonemize("é", MultilingualG2PLanguage::french), std::vector<std::string>{")"});
}

TEST_F(G2PTest, MultilingualStepCapAndMissingModels) {
    // No files exist; the message names the missing encoder bundle's full path.
    MultilingualG2PModel missing;
    try {
        missing.phonemize("a", MultilingualG2PLanguage::spanish);
        FAIL() << "no error";
    } catch (const MultilingualG2PModel::MultilingualG2PError& error) {
        EXPECT_EQ(std::string(error.what()), "Failed to load multilingual G2P CoreML model: MultilingualG2PEncoder.mlmodelc "
                                             "not found at " +
                                                 (kokoro() / "MultilingualG2PEncoder.mlmodelc").string());
    }
    {
        // CI set even to an empty string counts, so the missing model gives no result.
        testsupport::ScopedEnvironment ci("CI", "");
        EXPECT_FALSE(missing.phonemize("a", MultilingualG2PLanguage::spanish).has_value());
    }
    // A single scripted step emitting 'x' never ends, so the result length shows the 128-step cap.
    writeMultilingual(kokoro(), {oneHotRow(300, 'x' + 3)});
    MultilingualG2PModel model;
    const auto result = model.phonemize("a", MultilingualG2PLanguage::hindi);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), 128u);
}
