// The assembled tokenizer on small definitions: added-token sections, clean-up, unknown fusion, the Llama
// variant and the choice of the vocabulary model; and one real tokenizer used from several threads.
#include "DadodizUroz/External/Tokenizers/AddedTokenPattern.hpp"
#include "DadodizUroz/External/Tokenizers/BPETokenizer.hpp"
#include "DadodizUroz/External/Tokenizers/BertTokenizer.hpp"
#include "DadodizUroz/External/Tokenizers/DadodizUrozError.hpp"
#include "DadodizUroz/External/Tokenizers/PreTrainedTokenizer.hpp"
#include "DadodizUroz/External/Tokenizers/StringSplitting.hpp"
#include "DadodizUroz/External/Tokenizers/TokenizerError.hpp"
#include "DadodizUroz/External/Tokenizers/UnigramTokenizer.hpp"

#include "TokenizerTestData.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>
#include <thread>

namespace dadodizuroz {
namespace {

using testdata::config;
using Pieces = std::vector<std::string>;

// Single characters and a few words; anything else becomes byte tokens.
const std::string kSmallModel = R"({"type": "BPE", "vocab": {"▁": 0, "x": 1, "y": 2, "▁x": 3, "h": 4, "e": 5, "l": 6, "o": 7,
    "▁hello": 8, "<unk>": 9, "a": 13}, "merges": ["▁ x", "h e", "l l", "he ll", "hell o", "▁ hello"]})";

std::string definition(const std::string& addedTokens, const std::string& more = "") {
    return R"({"added_tokens": )" + addedTokens + R"(, "pre_tokenizer": {"type": "Metaspace", "replacement": "▁",
        "add_prefix_space": true, "prepend_scheme": "first"}, "model": )" + kSmallModel + more + "}";
}

PreTrainedTokenizer tokenizer(const std::string& data, const std::string& tokenizerConfig = R"({"tokenizer_class": "GPT2Tokenizer"})") {
    return PreTrainedTokenizer(config(tokenizerConfig), config(data), true);
}

// The Metaspace pre-tokenizer in definition uses prepend_scheme "first", so only the first section
// of the text gets a leading "▁", and pieces after an added token start bare.
TEST(PreTrainedTokenizer, sectionsAtAddedTokens) {
    // Only "<noid>" lacks an id, and "<textid>" carries its id as the text "13", so these two
    // entries test what counts as an added token.
    const auto withTokens = tokenizer(definition(R"([{"id": 10, "content": "<a>", "special": true}, {"id": 11, "content": "<ab>"},
        {"id": 12, "content": "<tok>", "lstrip": true, "special": true}, {"content": "<noid>"}, {"id": "13", "content": "<textid>"}])"));
    struct Case {
        std::string text;
        Pieces expected;
    };
    // Characters missing from kSmallModel, such as '<', 'n', 'i', 'd' and '>', come out as <0xNN>
    // byte tokens, while 'o' has its own entry; "x" starts the first section and so becomes "▁x".
    const std::vector<Case> cases = {
        {"x<ab>y", {"▁x", "<ab>", "y"}},           // the section after a token is not the first
        {"<a>x", {"<a>", "x"}},
        {"hello <tok>", {"▁hello", "<tok>"}},      // the stripped space is gone
        {"x<a>y<ab>", {"▁x", "<a>", "y", "<ab>"}},
        // An entry without an integer id still cuts the text, but its section is ordinary text.
        {"x<noid>", {"▁x", "<0x3C>", "<0x6E>", "o", "<0x69>", "<0x64>", "<0x3E>"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // The trace puts the input text into any failure message from the loop.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(withTokens.tokenize(c.text), c.expected);
    }
    // Only entries with an integer id are returned: "<noid>" has no id and "<textid>" has a text
    // id, which leaves three of the five.
    EXPECT_EQ(withTokens.addedTokens(), (std::unordered_set<std::string>{"<a>", "<ab>", "<tok>"}));
    // Only "<a>" and "<tok>" are marked special.
    EXPECT_EQ(withTokens.specialTokens().size(), 2u);

    // Without added tokens the whole text is the first section.
    const auto plain = tokenizer(definition("[]"));
    // With an empty added-token list no pattern is built at all.
    EXPECT_EQ(plain.addedTokensPattern(), nullptr);
    EXPECT_EQ(plain.tokenize("x x"), (Pieces{"▁x", "▁x"}));
    // Here "<a>" is ordinary text, so "<" and ">" become bytes and 'a' keeps id 13; the prepended
    // "▁" stands alone because the model has no merge that starts "▁ <".
    EXPECT_EQ(plain.tokenize("<a>x"), (Pieces{"▁", "<0x3C>", "a", "<0x3E>", "x"}));
}

// The byte trie must find exactly what the alternation finds, on texts full of near misses.
TEST(PreTrainedTokenizer, addedTokenTrieAgreesWithTheAlternation) {
    // The contents overlap: "<|" is a prefix of "<|end|>" and "<|endoftext|>", "ab" is a prefix of
    // "abc", and "é" appears both precomposed and as "e" with a combining accent.
    const std::vector<std::string> contents = {"<|endoftext|>", "<|end|>", "<|", "ab", "abc", "b", "\n\n", " ", "é", "e\u0301x"};
    std::vector<AddedTokenPattern::Entry> entries;
    for (const auto& content : contents) entries.push_back({content});
    // Regex alternation takes the first alternative that matches, so the entries are sorted
    // longest first by byte size; the stable sort keeps the input order among entries of equal
    // length.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.content.size() > b.content.size(); });
    const auto trie = AddedTokenPattern::make(entries);
    ASSERT_NE(trie, nullptr);
    // The trie's own pattern, run as an ordinary expression through split, is the reference the
    // trie's split must reproduce.
    const platform::text::Regex alternation(trie->pattern());
    // The fixed seed makes the 400 random texts the same on every run, so a failure can be
    // reproduced.
    std::mt19937 random(25);
    const std::vector<std::string> alphabet = {"<", "|", "end", "of", "text", ">", "a", "b", "c", "\n", " ", "é", "e", "\u0301", "x"};
    for (int round = 0; round < 400; ++round) {
        std::string text;
        // Twelve draws from pieces such as "<", "|", "end" and "of" make many partial token
        // prefixes, for example "<|endof" without the rest.
        for (int i = 0; i < 12; ++i) text += alphabet[random() % alphabet.size()];
        EXPECT_EQ(trie->split(text), split(text, alternation)) << nlohmann::json(text).dump();
    }
    // A stripping token is searched by the expression itself.
    const auto stripping = AddedTokenPattern::make({{"<t>", true, true}});
    // Both flags are set, so the spaces on both sides of "<t>" are taken from the neighbouring
    // pieces: "a  " and "  b" come back as "a" and "b".
    EXPECT_EQ(stripping->split("a  <t>  b"), (Pieces{"a", "<t>", "b"}));
    EXPECT_EQ(AddedTokenPattern::make({}), nullptr);
}

TEST(PreTrainedTokenizer, decodingSkipsSpecialTokensDropsUnknownIdsAndCleansUp) {
    const auto withTokens = tokenizer(definition(R"([{"id": 10, "content": "<a>", "special": true}, {"id": 11, "content": "<ab>"}])"));
    // Id 999 is not in the vocabulary and is dropped without error; "▁x" stays raw because the
    // definition has no decoder.
    EXPECT_EQ(withTokens.decode({10, 11, 3, 999}), "<a><ab>▁x");
    // Skipping special tokens removes "<a>" but keeps "<ab>", which is not marked special.
    EXPECT_EQ(withTokens.decode({10, 11, 3}, true), "<ab>▁x");

    // The vocabulary stores its pieces with their leading spaces, so a plain join of ids 0 to 3
    // gives "Hello , world ." before clean-up.
    const std::string words = R"({"model": {"vocab": {"Hello": 0, " ,": 1, " world": 2, " .": 3, "I": 4, " do": 5, " n't": 6}, "merges": []}})";
    // Clean-up is on by default and removes the space before "," and ".".
    EXPECT_EQ(tokenizer(words).decode({0, 1, 2, 3}), "Hello, world.");
    EXPECT_EQ(tokenizer(words).decode({4, 5, 6}), "I don't");
    // With clean_up_tokenization_spaces false, decode returns the raw join and cleanUp returns its
    // input unchanged.
    const auto raw = tokenizer(words, R"({"tokenizer_class": "GPT2Tokenizer", "clean_up_tokenization_spaces": false})");
    EXPECT_EQ(raw.decode({0, 1, 2, 3}), "Hello , world .");
    EXPECT_EQ(raw.cleanUp(" ' s 'm 're 've ? !"), " ' s 'm 're 've ? !");
    // Each of " ' s", " 'm", " 're", " 've", " ?" and " !" loses the space in front of it.
    EXPECT_EQ(tokenizer(words).cleanUp("a ' s b 'm c 're d 've e ? f !"), "a's b'm c're d've e? f!");
}

TEST(PreTrainedTokenizer, unknownTokensFuseAndTokensWithoutIdFail) {
    const std::string data = R"({"model": {"vocab": {"<unk>": 0, "a": 1}, "merges": []}})";
    const auto fusing = tokenizer(data, R"({"tokenizer_class": "GPT2Tokenizer", "unk_token": "<unk>", "fuse_unk": true})");
    // "€" is three UTF-8 bytes with no vocabulary entry, so each byte maps to <unk>; with
    // fuse_unk, the six unknown bytes of "€€" collapse into one id 0.
    EXPECT_EQ(fusing.encode("a€€a"), (std::vector<TokenId>{1, 0, 1}));
    const auto keeping = tokenizer(data, R"({"tokenizer_class": "GPT2Tokenizer", "unk_token": "<unk>"})");
    // Without fusing, each of the three bytes of "€" keeps its own <unk>, giving three zeros.
    EXPECT_EQ(keeping.encode("a€a"), (std::vector<TokenId>{1, 0, 0, 0, 1}));
    // Without an unknown token a byte token has no id: the encoding fails instead of losing it.
    const auto strict = tokenizer(data);
    try {
        strict.encode("a€");
        ADD_FAILURE() << "no failure";
    } catch (const TokenizerError& error) {
        EXPECT_EQ(error.kind(), TokenizerError::Kind::mismatchedConfig);
        EXPECT_STREQ(error.what(), "Tokenizer configuration mismatch: the token '<0xE2>' has no id in the vocabulary");
    }
}

TEST(PreTrainedTokenizer, llamaVariant) {
    const std::string data = R"({"added_tokens": [{"id": 20, "content": "<s>", "special": true}],
        "normalizer": {"type": "Lowercase"}, "post_processor": {"type": "ByteLevel"},
        "model": {"vocab": {"▁": 0, "H": 1, "e": 2, "l": 3, "o": 4, "x": 5, "<s>": 20, "</s>": 21}, "merges": []}})";
    // The modern variant has legacy false, and add_bos_token comes with a bos_token given as an
    // object holding its content.
    const auto modern = LlamaPreTrainedTokenizer(
        config(R"({"tokenizer_class": "LlamaTokenizer", "legacy": false, "add_bos_token": true, "bos_token": {"content": "<s>"}})"), config(data), true);
    EXPECT_FALSE(modern.isLegacy());
    // The normalizer is gone and a "▁" goes in front; a lone "▁" before a special token is dropped.
    EXPECT_EQ(modern.tokenize("Hello"), (Pieces{"▁", "H", "e", "l", "l", "o"}));
    EXPECT_EQ(modern.tokenize("<s>x"), (Pieces{"<s>", "x"}));
    // The template puts <s> (id 20) first, then "▁" (0) and "x" (5).
    EXPECT_EQ(modern.encode("x"), (std::vector<TokenId>{20, 0, 5}));  // the template adds <s>
    EXPECT_EQ(modern.encode("x", false), (std::vector<TokenId>{0, 5}));

    // With no "legacy" key the tokenizer is legacy: the Lowercase normalizer stays and no "▁" is
    // prepended.
    const auto legacy = LlamaPreTrainedTokenizer(config(R"({"tokenizer_class": "LlamaTokenizer"})"), config(data), true);
    EXPECT_TRUE(legacy.isLegacy());
    // "H" is lower-cased to "h", which has no entry and becomes a byte token.
    EXPECT_EQ(legacy.tokenize("Hello"), (Pieces{"<0x68>", "e", "l", "l", "o"}));  // lower-cased, no "▁"
    // Legacy without add_bos_token adds no <s>, and without a prefix "x" alone gives id 5.
    EXPECT_EQ(legacy.encode("x"), (std::vector<TokenId>{5}));

    try {
        // add_bos_token without a bos_token fails at construction.
        LlamaPreTrainedTokenizer(config(R"({"tokenizer_class": "LlamaTokenizer", "add_bos_token": true})"), config(data), true);
        ADD_FAILURE() << "no failure";
    } catch (const TokenizerError& error) {
        EXPECT_STREQ(error.what(), "Tokenizer configuration mismatch: add_bos_token is True but bos_token is nil");
    }
    // A text "true" for add_eos_token is rejected, while the integer 1 further down is accepted as
    // set.
    EXPECT_THROW(LlamaPreTrainedTokenizer(config(R"({"tokenizer_class": "LlamaTokenizer", "add_eos_token": "true"})"), config(data), true),
                 TokenizerError);

    // With both tokens and no existing post-processor a template is built: single is bos,
    // sequence, eos (3 items), and pair is bos A eos bos B eos (6 items), whose item 3, the second
    // bos, has type_id 1.
    const auto both = maybeUpdatePostProcessor(config(R"({"add_bos_token": true, "bos_token": "<s>", "add_eos_token": 1, "eos_token": {"content": "</s>"}})"),
                                               std::nullopt);
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->member("single").array()->size(), 3u);
    EXPECT_EQ(both->member("pair").array()->size(), 6u);
    EXPECT_EQ(both->member("pair").array()->at(3).member("SpecialToken").member("type_id").integer(), 1);
    // With neither token, single holds only the sequence and pair holds only the two sequences.
    const auto neither = maybeUpdatePostProcessor(config("{}"), std::nullopt);
    EXPECT_EQ(neither->member("single").array()->size(), 1u);
    EXPECT_EQ(neither->member("pair").array()->size(), 2u);
    // With a post-processor already given, nothing is returned.
    EXPECT_FALSE(maybeUpdatePostProcessor(config("{}"), config(R"({"type": "TemplateProcessing", "single": [], "pair": []})")).has_value());
}

TEST(PreTrainedTokenizer, vocabularyModelChosenByClassName) {
    const Config bpeData = config(R"({"model": {"vocab": {"a": 0}, "merges": []}})");
    const Config unigramData = config(R"({"model": {"vocab": [["<unk>", 0], ["a", -1]], "unk_id": 0}})");
    // The lambda wraps TokenizerModel::from with a config that names only the class and an empty
    // third argument.
    auto model = [](const std::string& className, const Config& data, bool strict) {
        return TokenizerModel::from(config(R"({"tokenizer_class": ")" + className + R"("})"), data, {}, strict);
    };
    EXPECT_NE(dynamic_cast<const BPETokenizer*>(model("WhisperTokenizerFast", bpeData, true).get()), nullptr);
    EXPECT_NE(dynamic_cast<const BPETokenizer*>(model("FastGPT2TokenizerFast", bpeData, true).get()), nullptr);
    // The class name decides the model: "BertTokenizerFast" gives a BertTokenizer even with BPE
    // data.
    EXPECT_NE(dynamic_cast<const BertTokenizer*>(model("BertTokenizerFast", bpeData, true).get()), nullptr);
    EXPECT_NE(dynamic_cast<const T5Tokenizer*>(model("T5Tokenizer", unigramData, true).get()), nullptr);
    const auto xlmr = model("XLMRobertaTokenizerFast", unigramData, true);
    EXPECT_NE(dynamic_cast<const UnigramTokenizer*>(xlmr.get()), nullptr);
    // XLMRoberta gets a UnigramTokenizer that is not the T5 kind.
    EXPECT_EQ(dynamic_cast<const T5Tokenizer*>(xlmr.get()), nullptr);
    try {
        model("FooTokenizerFast", bpeData, true);
        ADD_FAILURE() << "no failure";
    } catch (const TokenizerError& error) {
        EXPECT_EQ(error.kind(), TokenizerError::Kind::unsupportedTokenizer);
        // The message names 'FooTokenizer', without the "Fast" suffix, so the suffix is removed
        // before the lookup.
        EXPECT_STREQ(error.what(), "The tokenizer type 'FooTokenizer' is not supported.");
    }
    testing::internal::CaptureStdout();
    // When the last argument is false, an unknown class prints a warning to standard output and
    // falls back to BPE instead of throwing.
    const auto fallback = model("FooTokenizer", bpeData, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: Tokenizer model class FooTokenizer is not registered, falling back to a standard BPE implementation.\n");
    EXPECT_NE(dynamic_cast<const BPETokenizer*>(fallback.get()), nullptr);
    try {
        // A class name that is not text counts as missing.
        TokenizerModel::from(config(R"({"tokenizer_class": 3})"), bpeData, {}, true);
        ADD_FAILURE() << "no failure";
    } catch (const TokenizerError& error) {
        EXPECT_STREQ(error.what(), "The tokenizer class is not specified in the configuration.");
    }
}

std::shared_ptr<const PreTrainedTokenizer> loadNpm(const std::string& name) {
    const auto folder = testdata::npmTokenizerFolder(name);
    return std::make_shared<const PreTrainedTokenizer>(testdata::configFile(folder / "tokenizer_config.json"),
                                                       testdata::configFile(folder / "tokenizer.json"), true);
}

TEST(PreTrainedTokenizer, oneTokenizerServesEightThreads) {
    const auto gpt2 = loadNpm("gpt2");
    std::vector<std::string> lines;
    std::ifstream in(testdata::committed("corpus.jsonl"));
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line).get<std::string>());
    // The reference ids and texts are computed on one thread before any worker starts.
    std::vector<std::vector<TokenId>> expected;
    std::vector<std::string> decoded;
    for (const auto& line : lines) {
        expected.push_back(gpt2->encode(line));
        decoded.push_back(gpt2->decode(expected.back()));
    }
    // Each thread has its own counter, so no two threads ever write the same element.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                // Thread t starts at line t*37 modulo the corpus size and wraps around once
                // through all lines, so the threads work on different lines at the same moment;
                // each thread makes three such passes.
                for (std::size_t i = (static_cast<std::size_t>(t) * 37) % lines.size(), n = 0; n < lines.size(); ++n, i = (i + 1) % lines.size()) {
                    const auto ids = gpt2->encode(lines[i]);
                    if (ids != expected[i] || gpt2->decode(ids) != decoded[i]) ++mismatches[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    // All threads are joined before the counters are read.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace dadodizuroz
