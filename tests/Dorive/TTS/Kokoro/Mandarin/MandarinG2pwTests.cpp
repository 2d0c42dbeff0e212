#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "MandarinFixtures.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using dorive::MandarinBertTokenizer;
using dorive::MandarinG2pwModel;
using dorive::MandarinPolyphoneCatalog;
namespace fs = std::filesystem;

namespace {

MandarinBertTokenizer loadVocab(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
    return MandarinBertTokenizer::load(file);
}

class G2pwTest : public ::testing::Test {
protected:
    MandarinG2pwModel model(const std::map<int, std::vector<double>>& logits,
                            testsupport::OnnxType type = testsupport::OnnxType::Float32,
                            const std::string& outputName = "logits", int labelCount = mandarintest::sampleLabelCount) {
        const auto bundle = mandarintest::writeG2pwModel(folder.path() / outputName, logits, labelCount, 16, type, outputName);
        return MandarinG2pwModel(platform::ml::MLModel::load(bundle), tokenizer(),
                                 MandarinPolyphoneCatalog(mandarintest::sampleCatalogText()));
    }
    MandarinBertTokenizer tokenizer() {
        return loadVocab(folder / "vocab.txt", mandarintest::vocabText({"我", "了", "好", "行", "长"}));
    }

    testsupport::TemporaryFolder folder;
};

}  // namespace

TEST_F(G2pwTest, TokenizerEncodesPadsAndTruncates) {
    const auto vocab = tokenizer();
    EXPECT_EQ(vocab.clsId(), 2);
    const auto encoded = vocab.encode({"我", "你"}, 8);
    EXPECT_EQ(encoded.inputIds, (std::vector<std::int32_t>{2, 4, 1, 3, 0, 0, 0, 0}));  // 你 is unknown
    EXPECT_EQ(encoded.attentionMask, (std::vector<std::int32_t>{1, 1, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(encoded.tokenTypeIds, std::vector<std::int32_t>(8, 0));
    EXPECT_EQ(encoded.tokenPositionForChar, (std::vector<std::int64_t>{1, 2}));

    const std::vector<std::string> long600(600, "我");
    const auto truncated = vocab.encode(long600, 512);
    EXPECT_EQ(truncated.inputIds.size(), 512u);
    EXPECT_EQ(truncated.tokenPositionForChar.size(), 510u);
    EXPECT_EQ(truncated.inputIds[511], 3);  // [SEP] last, no padding left

    // CR LF line ends, an empty line in the middle (the empty token), the last of repeated tokens winning.
    const auto crlf = loadVocab(folder / "crlf.txt", "[PAD]\r\n[UNK]\r\n\r\n[CLS]\r\n[SEP]\r\n我\r\n我\r\n");
    EXPECT_EQ(crlf.vocab().at(""), 2);
    EXPECT_EQ(crlf.vocab().at("我"), 6);
    EXPECT_EQ(crlf.vocab().size(), 6u);
    const auto lf = loadVocab(folder / "lf.txt", "[PAD]\n[UNK]\n\n[CLS]\n[SEP]\n我\n我");
    EXPECT_EQ(lf.vocab(), crlf.vocab());

    const std::vector<std::pair<std::string, std::string>> missing = {
        {"[CLS]\n[SEP]\n[UNK]\n", "BERT vocab is missing required special token '[PAD]'"},
        {"", "BERT vocab is missing required special token '[CLS]'"},
    };
    for (const auto& [text, message] : missing) {
        try {
            loadVocab(folder / "bad.txt", text);
            ADD_FAILURE() << "no error";
        } catch (const MandarinBertTokenizer::LoadError& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
    for (const auto& damaged : testsupport::mutationsOf(mandarintest::vocabText({"我", "了"}), 36, 100)) {
        EXPECT_TRUE(testsupport::finishesWithin(std::chrono::seconds(5), [&] {
            try {
                loadVocab(folder / "damaged.txt", damaged).encode({"我", "了"}, 8);
            } catch (const std::exception&) {
            }
        }));
    }
}

TEST_F(G2pwTest, PicksTheBestCandidateOfEachTarget) {
    // Text 我了好行长: tokens at positions 1-5. 了 (candidates 0, 1) favours label 1; 好 (2, 3) ties at 3 and 2 and
    // keeps the earlier candidate; 行 (5, 4) sees NaN for 5 and picks 4; 长 (9, 6) has no logits row of its own.
    auto g2pw = model({{2, mandarintest::logitsFavouring({{0, -1}, {1, 5}, {7, 99}})},
                       {3, mandarintest::logitsFavouring({{2, 4}, {3, 4}})},
                       {4, mandarintest::logitsFavouring({{5, NAN}, {4, -3}})}});
    const auto chars = dorive::MandarinText::characters("我了好行长");
    const auto picks = g2pw.disambiguate(chars, {1, 2, 3, 4, 0, -1, 9, 2});
    EXPECT_EQ(picks, (std::map<std::int64_t, std::string>{{1, "ㄌㄧㄠˇ"}, {2, "ㄏㄠˇ"}, {3, "ㄏㄤˊ"}, {4, "ㄔㄤˊ"}}));
    EXPECT_TRUE(g2pw.disambiguate(chars, {}).empty());

    // Logits of another element type are read element by element.
    auto half = model({{2, mandarintest::logitsFavouring({{0, 2}, {1, 1}})}}, testsupport::OnnxType::Float16, "logits");
    EXPECT_EQ(half.disambiguate(chars, {1}).at(1), "ㄌㄜ˙");
}

TEST_F(G2pwTest, CandidatesBeyondTheLogitsAndModelFailures) {
    // Only three logits: every candidate of 行 (5, 4) lies beyond them, so its first candidate stays.
    auto narrow = model({{4, {0, 0, 0}}}, testsupport::OnnxType::Float32, "logits", 3);
    EXPECT_EQ(narrow.disambiguate(dorive::MandarinText::characters("我了好行"), {3}).at(3), "ㄒㄧㄥˊ");

    // Truncated away: 600 characters keep 510; the model is not asked about position 550.
    std::vector<std::string> chars(600, "我");
    chars[550] = "了";
    EXPECT_TRUE(narrow.disambiguate(chars, {550}).empty());

    auto renamed = model({}, testsupport::OnnxType::Float32, "scores");
    try {
        renamed.disambiguate(dorive::MandarinText::characters("了"), {0});
        FAIL() << "no error";
    } catch (const MandarinG2pwModel::InferenceError& error) {
        EXPECT_EQ(error.kind(), MandarinG2pwModel::InferenceError::Kind::missingOutput);
        EXPECT_EQ(std::string(error.what()), "g2pW model output 'logits' is missing");
    }
    // A target position the scripted table has no row for fails the prediction, and the whole call.
    std::vector<std::string> twenty(20, "我");
    twenty[18] = "了";
    EXPECT_THROW(narrow.disambiguate(twenty, {0, 18}), std::exception);
}
