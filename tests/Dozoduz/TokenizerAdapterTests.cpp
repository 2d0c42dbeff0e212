// The Whisper view of a tokenizer: special and language ids of the three vocabulary layouts, the cut into
// words, and finding or downloading a variant's tokenizer.

#include "DadodizUroz/AutoTokenizerWrapper.hpp"
#include "Dozoduz/Core/Models/WhisperTokenizerWrapper.hpp"
#include "Dozoduz/Core/ModelUtilities.hpp"

#include "DozoduzTestSupport.hpp"
#include "support/HttpTestServer.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/WhisperTokenizerFiles.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace dozoduz {
namespace {

namespace fs = std::filesystem;
using testsupport::WhisperVocabulary;

dadodizuroz::HubApiWrapper offlineHub(const fs::path& cache) {
    return dadodizuroz::HubApiWrapper(cache, std::string(""), std::string("http://127.0.0.1:1"));
}

// One tokenizer per layout, loaded once for the suite.
class WhisperTokenizers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<testsupport::TemporaryFolder>();
        for (auto [name, vocabulary] : {std::pair{"english", WhisperVocabulary::englishOnly},
                                        std::pair{"multilingual", WhisperVocabulary::multilingual},
                                        std::pair{"v3", WhisperVocabulary::largeV3}}) {
            testsupport::writeWhisperTokenizer(folder_->path() / name, vocabulary);
            tokenizers_[name] = std::make_shared<WhisperTokenizerWrapper>(
                dadodizuroz::AutoTokenizerWrapper::fromModelFolder(folder_->path() / name, offlineHub(folder_->path()), true),
                folder_->path() / name);
        }
    }
    static void TearDownTestSuite() {
        tokenizers_.clear();
        folder_.reset();
    }
    static const WhisperTokenizerWrapper& tokenizer(const std::string& name) { return *tokenizers_.at(name); }

    static std::unique_ptr<testsupport::TemporaryFolder> folder_;
    static std::map<std::string, std::shared_ptr<WhisperTokenizerWrapper>> tokenizers_;
};
std::unique_ptr<testsupport::TemporaryFolder> WhisperTokenizers::folder_;
std::map<std::string, std::shared_ptr<WhisperTokenizerWrapper>> WhisperTokenizers::tokenizers_;

TEST_F(WhisperTokenizers, SpecialAndLanguageIdsOfTheThreeLayouts) {
    // As in Whisper's own files, "<|endoftext|>" is the unknown token: a text the vocabulary lacks (a single
    // space; "<|nospeech|>" before large-v3) resolves to it, so its usual id never comes into play.
    EXPECT_EQ(tokenizer("multilingual").specialTokens(),
              (SpecialTokens{50257, 50259, 50257, 50363, 50257, 50361, 50258, 50364, 50359, 50358, 50257}));
    EXPECT_EQ(tokenizer("english").specialTokens(),
              (SpecialTokens{50256, 50258, 50256, 50362, 50256, 50360, 50257, 50363, 50358, 50357, 50256}));
    EXPECT_EQ(tokenizer("v3").specialTokens(),
              (SpecialTokens{50257, 50259, 50363, 50364, 50257, 50362, 50258, 50365, 50360, 50359, 50257}));
    EXPECT_EQ(tokenizer("multilingual").allLanguageTokens().size(), 99u);
    EXPECT_EQ(*tokenizer("multilingual").allLanguageTokens().begin(), 50259);
    EXPECT_EQ(*tokenizer("multilingual").allLanguageTokens().rbegin(), 50357);
    EXPECT_EQ(tokenizer("v3").allLanguageTokens().size(), 100u);
    EXPECT_EQ(tokenizer("v3").convertTokenToId("<|yue|>"), 50358);
    for (auto [name, entries] : {std::pair{"english", 51864}, std::pair{"multilingual", 51865}, std::pair{"v3", 51866}}) {
        EXPECT_EQ(tokenizer(name).convertIdToToken(entries - 1), "<|30.00|>") << name;
        EXPECT_EQ(tokenizer(name).convertIdToToken(entries), std::nullopt) << name;
    }
    EXPECT_EQ(tokenizer("multilingual").decode({50258, 50259, 50359, 50363}), "<|startoftranscript|><|en|><|transcribe|><|notimestamps|>");
    EXPECT_EQ(tokenizer("multilingual").encode(" Hello world"), (std::vector<std::int64_t>{18435, 995}));
}

TEST_F(WhisperTokenizers, LanguageTokensCountOnlyAboveTheSpecialRange) {
    testsupport::TemporaryFolder folder;
    std::ofstream(folder / "tokenizer.json") << R"({"model": {"type": "BPE", "vocab": {"a": 0, "<|en|>": 1, "<|endoftext|>": 2,
        "<|de|>": 3, "<|fr|>": 4}, "merges": []}, "added_tokens": [
        {"id": 1, "content": "<|en|>", "special": true}, {"id": 2, "content": "<|endoftext|>", "special": true},
        {"id": 3, "content": "<|de|>", "special": true}, {"id": 4, "content": "<|fr|>", "special": true}]})";
    std::ofstream(folder / "tokenizer_config.json") << R"({"tokenizer_class": "GPT2Tokenizer"})";
    const WhisperTokenizerWrapper small(dadodizuroz::AutoTokenizerWrapper::fromModelFolder(folder.path(), offlineHub(folder.path()), true),
                                        std::nullopt);
    EXPECT_EQ(small.specialTokens().specialTokenBegin, 2);
    EXPECT_EQ(small.specialTokens().englishToken, 1);
    // Without an unknown token, texts the vocabulary lacks take Whisper's usual ids.
    EXPECT_EQ(small.specialTokens().noSpeechToken, 50362);
    EXPECT_EQ(small.specialTokens().whitespaceToken, 220);
    EXPECT_EQ(small.specialTokens().timeTokenBegin, 50364);
    EXPECT_EQ(small.allLanguageTokens(), (std::set<std::int64_t>{3, 4}));  // "<|en|>" lies below it
}

TEST_F(WhisperTokenizers, WordsOfSpacedText) {
    const auto& t = tokenizer("multilingual");
    const auto id = [&](const char* token) { return *t.convertTokenToId(token); };
    EXPECT_EQ(t.splitToWordTokens({}), WordTokens{});
    // " Hello", "world", ",", " there": the piece without a space joins the word before; the comma stands alone.
    const std::vector<std::int64_t> hello{id("\u0120Hello"), id("world"), id(","), id("\u0120there")};
    EXPECT_EQ(t.splitToWordTokens(hello),
              (WordTokens{{" Helloworld", ",", " there"}, {{hello[0], hello[1]}, {hello[2]}, {hello[3]}}}));
    // A dollar or plus sign is a symbol, not punctuation.
    const std::vector<std::int64_t> cost{id("\u0120cost"), id("$"), id("+"), id("\u0120now")};
    EXPECT_EQ(t.splitToWordTokens(cost).words, (std::vector<std::string>{" cost$+", " now"}));
    // A special id starts a word, and text without a leading space joins it.
    const std::vector<std::int64_t> timed{50364, id("Hello"), id("\u0120you"), 50414};
    EXPECT_EQ(t.splitToWordTokens(timed),
              (WordTokens{{"<|0.00|>Hello", " you", "<|1.00|>"}, {{50364, timed[1]}, {timed[2]}, {50414}}}));
}

TEST_F(WhisperTokenizers, CharactersSpreadOverTokensAndTextWithoutSpaces) {
    const auto& t = tokenizer("multilingual");
    // One character over two tokens: the first alone decodes to a replacement character the full text lacks.
    const WordTokens spaced = t.splitToWordTokens(t.encode(" smile 😀"));
    EXPECT_EQ(spaced.words, (std::vector<std::string>{" smile", " 😀"}));
    EXPECT_EQ(spaced.wordTokens.back().size(), 2u);
    // A real replacement character in the text is a piece of its own as soon as it lines up.
    const std::vector<std::int64_t> real = t.encode(" a\uFFFDb");
    std::string joined;
    for (const auto& word : t.splitToWordTokens(real).words) joined += word;
    EXPECT_EQ(joined, " a\uFFFDb");

    // Japanese and Chinese are cut at characters: every complete character is a word of its own.
    for (const std::string text : {"日本語のテキストです", "我们今天去公园散步"}) {
        const WordTokens words = t.splitToWordTokens(t.encode(text));
        std::string rebuilt;
        std::size_t tokens = 0;
        for (std::size_t i = 0; i < words.words.size(); ++i) {
            EXPECT_EQ(words.words[i].find("\uFFFD"), std::string::npos) << text;
            rebuilt += words.words[i];
            tokens += words.wordTokens[i].size();
        }
        EXPECT_EQ(rebuilt, text);
        EXPECT_EQ(tokens, t.encode(text).size());
        EXPECT_GE(words.words.size(), 5u) << text;
    }
}

TEST(WhisperTokenizerLoading, SearchOrderAndADownloadAfterACorruptLocalFile) {
    testsupport::ScopedEnvironment monitor("CI_DISABLE_NETWORK_MONITOR", "1");
    testsupport::TemporaryFolder base, extra, served;
    testsupport::HttpTestServer server;
    testsupport::ScopedEnvironment endpoint("HF_ENDPOINT", server.baseURL());
    const fs::path hubFolder = base / "models" / "openai" / "whisper-tiny";
    dozoduztest::CapturedLog log;

    // Only a further search path holds one.
    testsupport::writeWhisperTokenizer(extra.path(), WhisperVocabulary::englishOnly);
    auto loaded = std::dynamic_pointer_cast<WhisperTokenizerWrapper>(
        ModelUtilities::loadTokenizer(ModelVariant::tiny, base.path(), {base / "nothing", extra.path()}));
    EXPECT_EQ(loaded->tokenizerFolder, extra.path());
    EXPECT_EQ(loaded->specialTokens().specialTokenBegin, 50256);
    const auto lines = log.messages();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Checking for local tokenizer at " + (hubFolder / "tokenizer.json").string() + " - not found");
    EXPECT_EQ(lines[3], "Checking for local tokenizer at " + (extra / "tokenizer.json").string() + " - found");
    EXPECT_EQ(lines[4], "Found local tokenizer at " + extra.path().string());

    // A corrupt file in the given folder: logged, and the tokenizer comes from the hub into the hub folder.
    std::ofstream(base / "tokenizer.json") << "{ not json";
    testsupport::writeWhisperTokenizer(served.path(), WhisperVocabulary::multilingual);
    server.serveHubRepository("openai/whisper-tiny", served.path());
    log.clear();
    loaded = std::dynamic_pointer_cast<WhisperTokenizerWrapper>(ModelUtilities::loadTokenizer(ModelVariant::tiny, base.path()));
    EXPECT_EQ(loaded->tokenizerFolder, hubFolder);
    EXPECT_EQ(loaded->specialTokens().specialTokenBegin, 50257);
    EXPECT_TRUE(log.containsPrefix("Error loading local tokenizer: "));
    EXPECT_EQ(log.count("Downloading tokenizer from Hub at file://" + hubFolder.string()), 1u);
    EXPECT_TRUE(fs::exists(hubFolder / "tokenizer.json"));

    // Now both the hub folder and the given folder hold one: the hub folder wins.
    testsupport::writeWhisperTokenizer(base.path(), WhisperVocabulary::englishOnly);
    loaded = std::dynamic_pointer_cast<WhisperTokenizerWrapper>(ModelUtilities::loadTokenizer(ModelVariant::tiny, base.path()));
    EXPECT_EQ(loaded->tokenizerFolder, hubFolder);

    // Nothing local and nothing on the hub: the hub's error reaches the caller.
    testsupport::TemporaryFolder empty;
    EXPECT_ANY_THROW(ModelUtilities::loadTokenizer(ModelVariant::largev3, empty.path()));
}

}  // namespace
}  // namespace dozoduz
