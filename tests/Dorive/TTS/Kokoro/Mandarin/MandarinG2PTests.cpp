#include "Dorive/Shared/Download/HubTestSupport.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneError.hpp"
#include "MandarinFixtures.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

using dorive::KokoroAneError;
using dorive::MandarinCustomLexicon;
using dorive::MandarinG2P;
using dorive::MandarinPinyinDict;

namespace {

std::shared_ptr<const MandarinPinyinDict> sampleDict() {
    MandarinPinyinDict::Singles singles;
    for (const auto& [scalar, readings] : mandarintest::sampleSingles()) singles[static_cast<std::uint32_t>(scalar)] = readings;
    MandarinPinyinDict::Phrases phrases;
    for (const auto& [word, readings] : mandarintest::samplePhrases()) phrases[word] = readings;
    return std::make_shared<const MandarinPinyinDict>(std::move(phrases), std::move(singles));
}

std::string g2pFailure(const MandarinG2P& g2p, const std::string& text) {
    try {
        g2p.phonemize(text);
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.kind(), KokoroAneError::Kind::inputProcessingFailed);
        return error.detail();
    }
    return "no error";
}

class MandarinG2PTest : public ::testing::Test {
protected:
    // A g2pW stand-in over the sample catalogue; its logits rows are indexed by token position.
    std::shared_ptr<dorive::MandarinG2pwModel> g2pw(const std::map<int, std::vector<double>>& logits,
                                                    const std::string& outputName = "logits") {
        const auto bundle = mandarintest::writeG2pwModel(folder.path() / outputName, logits,
                                                         mandarintest::sampleLabelCount, 16,
                                                         testsupport::OnnxType::Float32, outputName);
        hubtest::writeFile(folder / "vocab.txt", mandarintest::vocabText({"我", "了", "好", "中", "国"}));
        return std::make_shared<dorive::MandarinG2pwModel>(
            platform::ml::MLModel::load(bundle), dorive::MandarinBertTokenizer::load(folder / "vocab.txt"),
            dorive::MandarinPolyphoneCatalog(mandarintest::sampleCatalogText()));
    }

    testsupport::TemporaryFolder folder;
    MandarinG2P plain{sampleDict(), MandarinCustomLexicon::empty()};
};

}  // namespace

TEST_F(MandarinG2PTest, TextBecomesPhonemes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"你好", "ㄋㄧ2ㄏㄠ3"},                     // one run of syllables: third-tone sandhi
        {"你，好", "ㄋㄧ3,ㄏㄠ3"},                  // the comma ends the run
        {"  A  你 ", "A ㄋㄧ3"},                    // white space collapsed and trimmed, ASCII copied
        {"我很好。", "我2ㄏㄣ2ㄏㄠ3."},
        {"一个", "ㄧ2ㄍㄜ4"},                        // yi before a fourth tone
        {"不是", "ㄅㄨ2ㄕ十4"},
        {"花儿", "ㄏ穵ㄦ1"},                         // erhua
        {"中国人", "ㄓ中1ㄍ我2ㄖㄣ2"},              // phrase hit
        {"我有3个", "我3有ㄙㄢ1ㄍㄜ4"},               // 有 has no reading: copied; 3 becomes 三
        {"龘", "龘"},
        {"OK", "OK"},
        {"「你」", "\u201Cㄋㄧ3\u201D"},
        {"你\r\n好", "ㄋㄧ3 ㄏㄠ3"},                 // the space is allowed punctuation
    };
    for (const auto& [text, phonemes] : cases) EXPECT_EQ(plain.phonemize(text), phonemes) << text;

    EXPECT_EQ(g2pFailure(plain, ""), "(empty input)");
    EXPECT_EQ(g2pFailure(plain, " \n\t "), "(empty input)");
    EXPECT_EQ(MandarinG2P::normalizeText("你，好！（是）／「a」『b』"), "你,好!(是)/\u201Ca\u201D\u201Cb\u201D");
    EXPECT_TRUE(MandarinG2P::looksLikeHanzi("abc〇"));
    EXPECT_TRUE(MandarinG2P::looksLikeHanzi("\U00020000"));
    EXPECT_FALSE(MandarinG2P::looksLikeHanzi("ㄅㄆ"));
    EXPECT_FALSE(MandarinG2P::looksLikeHanzi(""));
}

TEST_F(MandarinG2PTest, SegmentsAndPolyphoneTargets) {
    const auto result = plain.segment(dorive::MandarinText::characters("了中国,好x"));
    using S = MandarinG2P;
    const std::vector<S::Segment> expected = {
        S::Pinyin{{"le"}, 1}, S::Pinyin{{"zhōng", "guó"}, 2}, S::Punctuation{","}, S::Pinyin{{"hǎo"}, 1}, S::Literal{"x"},
    };
    EXPECT_EQ(result.segments, expected);
    // 中 inside the phrase is no target; 了 and 好 are.
    EXPECT_EQ(result.targets, (std::vector<S::PolyphoneTarget>{{0, 0}, {3, 4}}));
}

TEST_F(MandarinG2PTest, CustomLexiconComesFirstAndKeepsTextOrder) {
    MandarinG2P g2p(sampleDict(), MandarinCustomLexicon::parse("好 hao3\n中国 zhong1 @ㄍ我2 ren2\n银行 @ㄧ阴2 @ㄏ王2\n"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"你好", "ㄋㄧ2ㄏㄠ3"},                  // the lexicon syllable follows the pending 你 and joins its run
        {"中国", "ㄓ中1ㄍ我2ㄖㄣ2"},            // syllable, bopomofo, syllable
        {"我银行", "我3ㄧ阴2ㄏ王2"},             // consecutive bopomofo tokens join
        {"a好", "aㄏㄠ3"},
    };
    for (const auto& [text, phonemes] : cases) EXPECT_EQ(g2p.phonemize(text), phonemes) << text;

    const auto result = g2p.segment(dorive::MandarinText::characters("中国"));
    using S = MandarinG2P;
    const std::vector<S::Segment> expected = {S::Syllables{{{"zhong", 1, false}}}, S::Literal{"ㄍ我2"},
                                              S::Syllables{{{"ren", 2, false}}}};
    EXPECT_EQ(result.segments, expected);
}

TEST_F(MandarinG2PTest, G2pwPicksAreReadLikeDictionaryReadings) {
    // 我了: 了 (token position 2) is picked as ㄌㄧㄠˇ. It is encoded with the model's symbols (ㄌ要3, not
    // the catalogue's letters) and takes part in third-tone sandhi with 我.
    MandarinG2P g2p(sampleDict(), std::nullopt, g2pw({{2, mandarintest::logitsFavouring({{1, 3}})}}));
    EXPECT_EQ(g2p.phonemize("我了"), "我2ㄌ要3");
    // 中国 is a phrase: its 中 is never asked about (the model would pick ㄓㄨㄥˋ at position 1).
    MandarinG2P phraseOnly(sampleDict(), std::nullopt, g2pw({{1, mandarintest::logitsFavouring({{8, 3}})}}));
    EXPECT_EQ(phraseOnly.phonemize("中国"), "ㄓ中1ㄍ我2");
    EXPECT_EQ(phraseOnly.phonemize("中"), "ㄓ中4");

    // A failing model: logged, and every polyphone keeps its first reading.
    MandarinG2P failing(sampleDict(), std::nullopt, g2pw({}, "scores"));
    hubtest::LogCapture log;
    EXPECT_EQ(failing.phonemize("我了好"), "我3ㄌㄜ5ㄏㄠ3");
    EXPECT_TRUE(log.has("g2pW disambiguation failed (g2pW model output 'logits' is missing) \u2014 falling back to dict pick"));
}

TEST_F(MandarinG2PTest, UntranslatableSyllablesAreDroppedWithAWarning) {
    MandarinG2P g2p(sampleDict(), MandarinCustomLexicon(MandarinCustomLexicon::Entries{
                                      {"嗯", {dorive::MandarinPinyinNormalizer::Syllable{"ng", 2, false}}}}));
    hubtest::LogCapture log;
    EXPECT_EQ(g2p.phonemize("你嗯"), "ㄋㄧ3");
    EXPECT_TRUE(log.has("Mandarin G2P dropped untranslatable syllable 'ng2'"));
    EXPECT_EQ(g2pFailure(g2p, "嗯"), "Mandarin G2P produced no phonemes for input '嗯'");
}
