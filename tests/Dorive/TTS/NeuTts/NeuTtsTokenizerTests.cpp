/*
 * Exercises the byte-level BPE tokenizer by writing a tokenizer.json into a temporary folder and
 * loading it through the constructor, then checking encoded ids, the parsed vocab, mergeRank and
 * addedTokens tables, and the errors raised for bad input. Most tests start from
 * neuttstest::tokenizerJson, changed through TokenizerOptions or by editing the JSON, so each case
 * differs from a known document in one way. Later tests cover how the split pattern is chosen from
 * the pre-tokenizer, a work limit on that regex, and random damage to the file.
 */
#include "Dorive/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "NeuTtsFixtures.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Text/Regex.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>

using dorive::NeuTtsBpeTokenizer;
using neuttstest::space;
using nlohmann::json;

namespace {

class NeuTtsTokenizerTest : public ::testing::Test {
protected:
    // Serialising through dump sends JSON-built documents down the same path as hand-written text,
    // so both are loaded from a file the same way.
    NeuTtsBpeTokenizer tokenizer(const json& document) { return tokenizerFromText(document.dump()); }
    NeuTtsBpeTokenizer tokenizerFromText(const std::string& text) {
        const auto file = folder / "tokenizer.json";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the constructor reads it; trunc lets several calls in one test reuse the
        // same name.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        return NeuTtsBpeTokenizer(file);
    }

    // A fresh folder per test, so a file written by one test never reaches another.
    testsupport::TemporaryFolder folder;
};

TEST_F(NeuTtsTokenizerTest, EncodesPiecesWithRankedMerges) {
    const auto bpe = tokenizer(neuttstest::tokenizerJson());
    // hell = 258, Ġwor = 261, 's = 262, 'S = 263, ll = 257; bytes are their own identifiers.
    const std::vector<std::pair<std::string, std::vector<int>>> cases = {
        {"", {}},
        {"hello world", {258, 'o', 261, 'l', 'd'}},
        {"it's IT'S", {'i', 't', 262, ' ', 'I', 'T', 263}},
        {"lll", {257, 'l'}},        // equal ranks: the leftmost pair merges first
        {"llll", {257, 257}},       // two occurrences merge in two rounds
        {"a\nb", {'a', '\n', 'b'}},
        {"\xC3\xA9", {0xC3, 0xA9}},  // one symbol per UTF-8 byte
        {"7 42", {'7', ' ', '4', '2'}},  // digits are pieces of one
    };
    // Streaming the input into the failure message names the failing case; the empty string must
    // give no ids at all.
    for (const auto& [text, ids] : cases) EXPECT_EQ(bpe.encode(text), ids) << text;
}

TEST_F(NeuTtsTokenizerTest, SpecialTokenTextIsOrdinaryText) {
    const auto bpe = tokenizer(neuttstest::tokenizerJson());
    const auto ids = bpe.encode("<|SPEECH_GENERATION_END|>");
    EXPECT_FALSE(ids.empty());
    // Every id being below 256 means the marker text was split into byte-level pieces rather than
    // matched as one added token, while the added-token table still maps it to the stop id.
    for (const int id : ids) EXPECT_LT(id, 256) << "a special token was recognised inside the text";
    EXPECT_EQ(bpe.addedTokens.at("<|SPEECH_GENERATION_END|>"), neuttstest::stopId);
}

TEST_F(NeuTtsTokenizerTest, SymbolsOutsideTheVocabularyAreDropped) {
    auto document = neuttstest::tokenizerJson();
    // Removing "d" leaves that symbol without an id, so it disappears from the output while the
    // earlier symbols and merges are unchanged.
    document["model"]["vocab"].erase("d");
    EXPECT_EQ(tokenizer(document).encode("world"), (std::vector<int>{'w', 260, 'l'}));
}

TEST_F(NeuTtsTokenizerTest, MergeListsAsStringsOrPairsGiveTheSameRanks) {
    neuttstest::TokenizerOptions pairs;
    pairs.mergesAsPairs = true;
    const auto asStrings = tokenizer(neuttstest::tokenizerJson());
    const auto asPairs = tokenizer(neuttstest::tokenizerJson(pairs));
    EXPECT_EQ(asStrings.mergeRank, asPairs.mergeRank);
    // Both forms store the pair as its two halves joined by one space, and the rank is the merge's
    // position in the list.
    EXPECT_EQ(asPairs.mergeRank.at(space + "w or"), 5);
    EXPECT_EQ(asPairs.encode("hello world"), asStrings.encode("hello world"));
}

TEST_F(NeuTtsTokenizerTest, ReadsOnlyWellFormedEntries) {
    const json document = {
        {"model",
         {{"vocab", {{"a", 1.5}, {"b", "x"}, {"c", 3}, {"d", -2}, {"e", 4294967296LL}}},
          {"merges", json::array({"x y", 5, {"a", "b"}, {"a"}, "x y", {"c", 1}})}}},
        {"added_tokens", json::array({{{"content", "A"}, {"id", 1}},
                                      {{"content", "A"}, {"id", 2}},
                                      {{"content", "B"}},
                                      {{"id", 7}},
                                      {{"content", "D"}, {"id", "8"}}})}};
    const auto bpe = tokenizer(document);
    // Only integer values that fit an int survive: 1.5, the string and 4294967296 are skipped,
    // while -2 is kept. In the merge list the six entries take ranks 0 to 5, so "x y" appears at 0
    // and 4 and keeps 4, the pair {a, b} gets 2, and 5, {a} and {c, 1} are skipped.
    EXPECT_EQ(bpe.vocab, (std::unordered_map<std::string, int>{{"c", 3}, {"d", -2}}));
    // Skipped entries still use up their rank; a repeated key keeps the later one.
    EXPECT_EQ(bpe.mergeRank, (std::unordered_map<std::string, int>{{"x y", 4}, {"a b", 2}}));
    // A later duplicate overwrites an earlier one, so A ends at 2; entries without content,
    // without an id, or with a string id are skipped one by one.
    EXPECT_EQ(bpe.addedTokens, (std::unordered_map<std::string, int>{{"A", 2}}));

    json noAdded = document;
    noAdded.erase("added_tokens");
    // Without the key the table is empty and loading still succeeds.
    EXPECT_TRUE(tokenizer(noAdded).addedTokens.empty());
    noAdded["added_tokens"] = {{"content", "A"}};
    // An object in place of the array also gives an empty table rather than an error.
    EXPECT_TRUE(tokenizer(noAdded).addedTokens.empty());
    noAdded["added_tokens"] = json::array({json{{"content", "A"}, {"id", 1}}, "C"});
    // Unlike the objects with missing fields above, one element that is not an object empties the
    // whole table, even with a valid entry before it.
    EXPECT_TRUE(tokenizer(noAdded).addedTokens.empty());
}

TEST_F(NeuTtsTokenizerTest, SplitPatternComesFromASplitPreTokenizerOrTheDefault) {
    const json split = {{"type", "Split"}, {"pattern", {{"Regex", "[a-z]"}}}, {"behavior", "Isolated"}};
    const json byteLevel = {{"type", "ByteLevel"}, {"add_prefix_space", false}};
    const std::vector<int> lettersOnly = {'a', 'b', 'c'};
    const std::vector<int> whole = {'a', 'b', ' ', 'c'};
    // A Split with a Regex pattern replaces the default, also inside a Sequence; ByteLevel alone,
    // a Sequence without Split, and a Split with a String pattern keep the default. With [a-z]
    // isolated, the space in "ab c" matches no piece and is dropped.
    const std::vector<std::pair<json, std::vector<int>>> cases = {
        {nullptr, whole},
        {split, lettersOnly},
        {byteLevel, whole},
        {{{"type", "Sequence"}, {"pretokenizers", json::array({byteLevel, split})}}, lettersOnly},
        {{{"type", "Sequence"}, {"pretokenizers", json::array({byteLevel})}}, whole},
        {{{"type", "Split"}, {"pattern", {{"String", " "}}}}, whole},
    };
    for (const auto& [preTokenizer, ids] : cases) {
        neuttstest::TokenizerOptions options;
        options.preTokenizer = preTokenizer;
        const auto bpe = tokenizer(neuttstest::tokenizerJson(options));
        EXPECT_EQ(bpe.encode("ab c"), ids) << preTokenizer.dump();
    }
    // Pins the built-in pattern's length so an accidental edit to it is noticed.
    EXPECT_EQ(NeuTtsBpeTokenizer::defaultSplitPattern.size(), 110u);
}

TEST_F(NeuTtsTokenizerTest, MalformedFilesAreRefusedWithTheirReason) {
    // A vocab or model of the wrong type reports the same reason as a missing one, and merges
    // given as an object likewise.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[1, 2]", "root is not an object"},
        {"{}", "missing model.vocab"},
        {R"({"model": {"vocab": []}})", "missing model.vocab"},
        {R"({"model": 3})", "missing model.vocab"},
        {R"({"model": {"vocab": {}}})", "missing model.merges"},
        {R"({"model": {"vocab": {}, "merges": {}}})", "missing model.merges"},
    };
    for (const auto& [text, reason] : cases) {
        try {
            tokenizerFromText(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const NeuTtsBpeTokenizer::TokenizerError& error) {
            EXPECT_EQ(error.reason(), reason);
            EXPECT_EQ(error.localizedDescription(), "Malformed tokenizer.json: " + reason);
        }
    }
    // Invalid JSON is not wrapped in TokenizerError: the parser's own exception reaches the
    // caller.
    EXPECT_THROW(tokenizerFromText("{\"model\": "), json::exception);
    auto badPattern = neuttstest::tokenizerJson();
    badPattern["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(unclosed"}}}};
    // A split regex that does not compile fails at load time, not at the first encode.
    EXPECT_THROW(tokenizer(badPattern), platform::text::RegexError);
    // A missing file only has to raise some std::exception; its exact type is not pinned.
    EXPECT_THROW(NeuTtsBpeTokenizer(folder / "absent.json"), std::exception);
}

TEST_F(NeuTtsTokenizerTest, ARunawaySplitPatternFailsInsteadOfBacktrackingForMinutes) {
    neuttstest::TokenizerOptions options;
    // A nested quantifier anchored at the end backtracks exponentially when the match fails.
    options.preTokenizer = {{"type", "Split"}, {"pattern", {{"Regex", "(a+)+$"}}}};
    const auto bpe = tokenizer(neuttstest::tokenizerJson(options));
    // Short inputs stay within the work limit, and at least one of them still yields ids.
    EXPECT_FALSE(bpe.encode("aab").empty() && bpe.encode("baa").empty());
    try {
        // Forty a's followed by a character the pattern cannot end on exhaust the matcher's work
        // budget, which surfaces as TokenizerError from encode.
        bpe.encode(std::string(40, 'a') + "!");
        FAIL() << "the pattern ran to the end";
    } catch (const NeuTtsBpeTokenizer::TokenizerError& error) {
        EXPECT_EQ(error.reason(), "split pattern needs too much matching work");
    }
}

TEST_F(NeuTtsTokenizerTest, DamagedFilesAreRefusedOrRead) {
    neuttstest::TokenizerOptions options;
    options.preTokenizer = {{"type", "Split"}, {"pattern", {{"Regex", "\\p{L}+| ?\\p{N}"}}}};
    const std::string original = neuttstest::tokenizerJson(options).dump();
    testsupport::MutationRun run;
    run.name = "tokenizer.json";
    run.seed = 122;
    run.count = 200;
    // Each damaged copy must either load and encode or throw; the run requires that at least one
    // copy was refused.
    const auto outcome = testsupport::runMutations(run, original, [&](const std::string& text) {
        const auto bpe = tokenizerFromText(text);
        bpe.encode("hello world, it's 42");
    });
    EXPECT_GT(outcome.rejected, 0);
}

}  // namespace
