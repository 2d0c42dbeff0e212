#include "Dorive/TTS/G2P/G2PModel.hpp"
#include "Dorive/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "Dorive/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Dorive/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "StyleTTS2Fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace dorive;
namespace fs = std::filesystem;
namespace Cleaner = dorive::StyleTTS2TextCleaner;

namespace {

LexiconWordMap member(const std::string& key) {
    LexiconWordMap words;
    const auto lexicon = nlohmann::json::parse(styletts2test::lexiconJson());
    for (const auto& [word, tokens] : lexicon.at(key).items()) {
        words[word] = tokens.get<std::vector<std::string>>();
    }
    return words;
}

// A home of its own whose G2P folder holds the echoing model (each known letter comes back as its capital,
// unknown characters give nothing), and a second model that cannot load at all.
class StyleTTS2PhonemizerTest : public ::testing::Test {
protected:
    StyleTTS2PhonemizerTest() { ttsfixtures::writeG2PEchoModels(home / ".cache" / "dorive" / "Models" / "kokoro"); }

    StyleTTS2Phonemizer withLexicons(LexiconWordMap lower, LexiconWordMap caseSensitive, G2PModel& model) {
        return {std::make_shared<const LexiconWordMap>(std::move(lower)),
                std::make_shared<const LexiconWordMap>(std::move(caseSensitive)), &model};
    }
    StyleTTS2Phonemizer standard() { return withLexicons(member("lower"), member("caseSensitive"), echo); }

    testsupport::TemporaryFolder home;
    testsupport::TemporaryFolder emptyHome;
    testsupport::ScopedEnvironment ci{"CI", std::nullopt};
    std::optional<testsupport::ScopedEnvironment> homeVariable{std::in_place, "HOME", home.path().string()};
    G2PModel echo;
    G2PModel broken;
};

std::string phonemizeFailure(const StyleTTS2Phonemizer& phonemizer, const std::string& text) {
    try {
        phonemizer.phonemize(text);
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::phonemizationFailed);
        return error.what();
    }
    return "no error";
}

}  // namespace

TEST(StyleTTS2TextCleanerTest, SymbolTableAndEncoding) {
    EXPECT_EQ(Cleaner::symbols().size(), 177u);
    EXPECT_EQ(Cleaner::dictionary().size(), 177u);
    EXPECT_EQ(Cleaner::vocabularySize(), 177);
    const std::vector<std::pair<std::string, int>> ids = {
        {"$", 0},   {";", 1},   {".", 4},   {"?", 6},   {"\u2014", 9}, {"\u201D", 15}, {" ", 16},
        {"A", 17},  {"Z", 42},  {"a", 43},  {"z", 68},  {"ɑ", 69},     {"ə", 83},      {"ɪ", 102},
        {"ŋ", 112}, {"ɹ", 123}, {"ʃ", 131}, {"ʊ", 135}, {"ʌ", 138},    {"ˈ", 156},     {"ˌ", 157},
        {"ː", 158}, {"'\u0329", 174}, {"'", 175}, {"ᵻ", 176}};
    for (const auto& [symbol, id] : ids) {
        EXPECT_EQ(Cleaner::dictionary().at(symbol), id) << symbol;
        EXPECT_EQ(Cleaner::symbols()[static_cast<std::size_t>(id)], symbol);
        EXPECT_EQ(Cleaner::encode(symbol, false), std::vector<std::int32_t>{id}) << symbol;
    }

    EXPECT_EQ(Cleaner::encode("", true), std::vector<std::int32_t>{0});
    EXPECT_TRUE(Cleaner::encode("", false).empty());
    // Digits, letters with marks (precomposed or combined) and line breaks have no symbol and vanish; the
    // apostrophe with the line below is one symbol, a plain one another; nothing is lower-cased.
    EXPECT_EQ(Cleaner::encode("a9\u00E4a\u0308\nə'\u0329'Q", true), (std::vector<std::int32_t>{0, 43, 83, 174, 175, 33}));
}

TEST(StyleTTS2ErrorTest, Messages) {
    const std::vector<std::pair<StyleTTS2Error, std::string>> cases = {
        {StyleTTS2Error::modelFileNotFound("bert_fp16.mlmodelc"), "StyleTTS2 model file not found: bert_fp16.mlmodelc"},
        {StyleTTS2Error::corruptedModel("x.mlmodelc", "bad graph"), "StyleTTS2 model appears corrupted: x.mlmodelc (bad graph)"},
        {StyleTTS2Error::downloadFailed("offline"), "StyleTTS2 download failed: offline"},
        {StyleTTS2Error::unsupportedReferenceAudio("no file"), "StyleTTS2 reference audio could not be loaded: no file"},
        {StyleTTS2Error::textTooLong(300, 256), "Text produced 300 tokens; StyleTTS2 max bucket holds 256."},
        {StyleTTS2Error::noBucketAvailable(257), "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256)."},
        {StyleTTS2Error::phonemizationFailed("nothing"), "StyleTTS2 phonemization failed: nothing"},
        {StyleTTS2Error::inferenceFailed("bert", "expected 2 outputs, got 3"), "StyleTTS2 bert inference failed: expected 2 outputs, got 3"},
        {StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", "[1, 7]"),
         "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 7]"},
        {StyleTTS2Error::notInitialized(), "StyleTTS2 manager has not been initialized. Call initialize() first."},
    };
    for (const auto& [error, message] : cases) EXPECT_EQ(error.what(), message);
    EXPECT_EQ(StyleTTS2Error::noBucketAvailable(257).tokenCount(), 257);
    const auto shape = StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, 64]", "[1, 64]");
    EXPECT_EQ(shape.text(), "bert.d_en");
    EXPECT_EQ(shape.expected(), "[1, C, 64]");
    EXPECT_EQ(shape.got(), "[1, 64]");
}

TEST_F(StyleTTS2PhonemizerTest, WordsResolveThroughLexiconsInitialismsAndTheModel) {
    const auto phonemizer = standard();
    const std::vector<std::pair<std::string, std::string>> cases = {
        // words and punctuation marks separated by single spaces; shorthand written out
        {"Hello, world!", "həloʊ , wɜɹld !"},
        {"boy out", "bɔɪ aʊt"},
        // contractions and hyphenated compounds stay one word; the hyphen is dropped from the key
        {"don't well-known", "doʊnt wɛlnoʊn"},
        // the exact spelling in the case-sensitive lexicon wins over the general entry
        {"Polish polish", "poʊlɪʃ pɑlɪʃ"},
        // forced letter names even though the general lexicon knows "ai" and "us"
        {"AI and US", "eɪ aɪ eɪND ju ɛs"},
        // two to five capitals spelled; six go to the model (which knows no capitals); one is never an initialism
        {"ABCD ABCDEF B Z", "eɪ bi si di ABCDEF bi Z"},
        // numbers are written out first
        {"2", "tu"},
        // punctuation tokens alone succeed
        {"?!", "? !"},
        {"  \n", ""},
        {"", ""},
    };
    for (const auto& [text, phonemes] : cases) EXPECT_EQ(phonemizer.phonemize(text), phonemes) << text;

    hubtest::LogCapture log;
    EXPECT_EQ(phonemizer.phonemize("hello cat ABCDEF"), "həloʊ CeɪT ABCDEF");
    EXPECT_TRUE(log.has("Phonemized 3 tokens \u2014 lexicon hits: 1, G2P fallback: 1"));
    EXPECT_TRUE(log.has("G2P returned nil for 'ABCDEF'; passing graphemes"));
}

TEST_F(StyleTTS2PhonemizerTest, LetterNameOverridesWithoutLetterEntriesTakeTheLexicon) {
    hubtest::LogCapture log;
    const auto phonemizer = withLexicons(member("lower"), {}, echo);
    EXPECT_EQ(phonemizer.phonemize("AI US"), "ai ʌs");
    EXPECT_TRUE(log.has("Letter-name override 'AI' unspellable (missing per-letter lexicon entries); falling back to "
                        "the bundled pronunciation"));
    // Without any lexicon every word goes to the model, and no summary is logged.
    const auto modelOnly = withLexicons({}, {}, echo);
    hubtest::LogCapture modelLog;
    EXPECT_EQ(modelOnly.phonemize("hello"), "HELLoʊ");
    EXPECT_EQ(modelLog.count("Phonemized"), 0u);
}

TEST_F(StyleTTS2PhonemizerTest, UnresolvedInputFailsAndQuotesFortyCharacters) {
    const auto phonemizer = standard();
    EXPECT_EQ(phonemizeFailure(phonemizer, "ßø"), "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='ßø')");
    EXPECT_EQ(phonemizer.phonemize("ßø."), "ßø .");
    // Brackets are ordinary tokens, not punctuation.
    EXPECT_EQ(phonemizeFailure(phonemizer, "("), "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='(')");
    std::string text = "  ";
    for (int i = 0; i < 45; ++i) text += "ø";
    std::string quoted = "  ";
    for (int i = 0; i < 38; ++i) quoted += "ø";
    EXPECT_EQ(phonemizeFailure(phonemizer, text),
              "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='" + quoted + "')");
}

TEST_F(StyleTTS2PhonemizerTest, ModelFailuresPassTheLettersOn) {
    homeVariable.reset();
    testsupport::ScopedEnvironment elsewhere("HOME", emptyHome.path().string());
    const auto phonemizer = withLexicons(member("lower"), member("caseSensitive"), broken);
    hubtest::LogCapture log;
    EXPECT_EQ(phonemizer.phonemize("hello cat."), "həloʊ cat .");
    ASSERT_EQ(log.count("G2P failed for 'cat': Failed to load G2P g2p_vocab.json: "), 1u);
    for (const auto& line : log.lines()) {
        if (line.starts_with("G2P failed for ")) {
            EXPECT_TRUE(line.ends_with("; passing graphemes")) << line;
        }
    }
    EXPECT_NE(phonemizeFailure(phonemizer, "cat"), "no error");
    // White space alone never reaches the normaliser or the model.
    const auto before = log.lines().size();
    EXPECT_EQ(phonemizer.phonemize(" \t\n"), "");
    EXPECT_EQ(log.lines().size(), before);
}

TEST_F(StyleTTS2PhonemizerTest, EncodingStartsWithThePad) {
    const auto phonemizer = standard();
    EXPECT_EQ(phonemizer.encode(""), std::vector<std::int32_t>{0});
    const auto& ids = Cleaner::dictionary();
    EXPECT_EQ(phonemizer.encode("hello!"),
              (std::vector<std::int32_t>{0, ids.at("h"), ids.at("ə"), ids.at("l"), ids.at("o"), ids.at("ʊ"), 16, 5}));
    EXPECT_EQ(StyleTTS2Phonemizer::expandMisakiShorthand("AIOWYX"), "eɪaɪoʊaʊɔɪX");
}
