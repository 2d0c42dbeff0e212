// The three vocabulary models on small vocabularies that show each rule.
#include "DadodizUroz/External/Tokenizers/BPETokenizer.hpp"
#include "DadodizUroz/External/Tokenizers/BertTokenizer.hpp"
#include "DadodizUroz/External/Tokenizers/DadodizUrozError.hpp"
#include "DadodizUroz/External/Tokenizers/TokenizerError.hpp"
#include "DadodizUroz/External/Tokenizers/UnigramTokenizer.hpp"

#include "TokenizerTestData.hpp"

#include <gtest/gtest.h>

namespace dadodizuroz {
namespace {

using testdata::config;
using Pieces = std::vector<std::string>;

// Wraps the model JSON as {"model": ...} to form the tokenizer data, and passes the tokenizer
// configuration and added tokens alongside it.
BPETokenizer bpe(const std::string& model, const std::string& tokenizerConfig = "{}", const AddedTokenMap& added = {}) {
    return BPETokenizer(config(tokenizerConfig), config(R"({"model": )" + model + "}"), added);
}

TEST(BPETokenizer, mergesTable) {
    struct Case {
        std::string merges;
        std::string word;
        std::string expected;
    };
    // The result joins the final symbols with spaces. A lower-index merge applies first: ["a b","b
    // c"] on "abc" gives "ab c", while reversing the list gives "a bc". On "aaa" the left pair
    // merges first and gives "aa a". On "aaaaa", "a a" makes "aa aa a", and "aa aa" then makes
    // "aaaa a".
    const std::vector<Case> cases = {
        {R"(["h e", "l l", "he ll", "hell o"])", "hello", "hello"},
        {R"(["a b", "b c"])", "abc", "ab c"},
        {R"(["b c", "a b"])", "abc", "a bc"},
        {R"(["a a"])", "aaa", "aa a"},
        {R"(["a a", "aa aa"])", "aaaaa", "aaaa a"},
        {R"(["a b", "c d", "ab cd"])", "abcdab", "abcd ab"},
        // The same merge twice takes the rank of its last occurrence.
        {R"(["b c", "a b", "b c"])", "abc", "ab c"},
        // "x  y" is the merge ("x", ""); a list merge and a text merge mix; a non-text element takes no rank.
        {R"(["x  y", 7, ["c", "d"], "d e"])", "cde", "cd e"},
        {R"([])", "z", "z"},
        {R"([])", "", ""},
        // User-perceived characters are the symbols: an accent stays with its letter.
        {R"(["a e\u0301"])", "ae\u0301", "ae\u0301"},
        // Merge texts compare as Unicode text: a decomposed merge joins a composed word.
        {R"(["e\u0301 x"])", "\u00e9x", "\u00e9x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.merges + " on " + c.word);
        const auto model = bpe(R"({"vocab": {}, "merges": )" + c.merges + "}");
        EXPECT_EQ(model.bpe(c.word), c.expected);
    }
}

TEST(BPETokenizer, vocabularyByteTokensAndSpecialTokens) {
    // "bad" maps to a string rather than an integer. The composed and decomposed forms of é are
    // separate keys with ids 7 and 8.
    const std::string model = R"({"vocab": {"hello": 5, "h": 1, "<unk>": 0, "\u00e9": 7, "e\u0301": 8, "bad": "x", "</s>": 2},
                                  "merges": ["h e", "l l", "he ll", "hell o"]})";
    // The bos token "<s>" exists only among the added tokens (id 10), and the eos token is given
    // as a plain string.
    const auto withUnknown = bpe(model, R"({"unk_token": {"content": "<unk>"}, "eos_token": "</s>", "bos_token": {"content": "<s>"}, "fuse_unk": true})",
                                 {{"hello", 9}, {"<s>", 10}});
    EXPECT_EQ(withUnknown.tokenize("hello"), Pieces{"hello"});
    EXPECT_EQ(withUnknown.convertTokenToId("hello"), 9);  // the added token's id wins
    EXPECT_EQ(withUnknown.tokenize(""), Pieces{});
    // A piece outside the vocabulary, or the unknown token's own text, is written as byte tokens.
    EXPECT_EQ(withUnknown.tokenize("\u20ac"), (Pieces{"<0xE2>", "<0x82>", "<0xAC>"}));
    EXPECT_EQ(withUnknown.tokenize("<unk>"), (Pieces{"<0x3C>", "<0x75>", "<0x6E>", "<0x6B>", "<0x3E>"}));
    EXPECT_EQ(withUnknown.convertTokenToId("zzz"), 0);
    EXPECT_EQ(withUnknown.convertTokenToId("bad"), 0);  // a non-integer entry is no vocabulary entry
    EXPECT_EQ(withUnknown.unknownToken(), "<unk>");
    EXPECT_EQ(withUnknown.unknownTokenId(), 0);
    // "</s>" comes from the vocabulary, where it has id 2.
    EXPECT_EQ(withUnknown.eosTokenId(), 2);
    EXPECT_EQ(withUnknown.bosToken(), "<s>");
    EXPECT_EQ(withUnknown.bosTokenId(), 10);
    EXPECT_TRUE(withUnknown.fuseUnknownTokens());
    // Keys that differ only in normalisation keep their own ids.
    EXPECT_EQ(withUnknown.convertTokenToId("\u00e9"), 7);
    EXPECT_EQ(withUnknown.convertTokenToId("e\u0301"), 8);
    EXPECT_EQ(withUnknown.convertIdToToken(8), "e\u0301");
    EXPECT_EQ(withUnknown.convertIdToToken(99), std::nullopt);

    // Without unk_token, unknown text has no id and fusing is off. With no added tokens, "hello"
    // keeps its vocabulary id 5.
    const auto withoutUnknown = bpe(model);
    EXPECT_EQ(withoutUnknown.convertTokenToId("zzz"), std::nullopt);
    EXPECT_EQ(withoutUnknown.unknownTokenId(), std::nullopt);
    EXPECT_FALSE(withoutUnknown.fuseUnknownTokens());
    EXPECT_EQ(withoutUnknown.tokenize("hello"), Pieces{"hello"});
    EXPECT_EQ(withoutUnknown.convertTokenToId("hello"), 5);
}

TEST(BPETokenizer, malformedModelsFail) {
    // A missing merges list and one that is not an array give the same message. A malformed merge
    // gives a message that carries its zero-based index: "ab" is index 1.
    const std::vector<std::pair<std::string, std::string>> messages = {
        {R"({"vocab": {}})", "BPETokenizer requires merges"},
        {R"({})", "BPETokenizer requires merges"},
        {R"({"vocab": {}, "merges": "a b"})", "BPETokenizer requires merges"},
        {R"({"vocab": {}, "merges": ["a b", "ab"]})", "BPETokenizer requires merges: merge 1 has fewer than two texts"},
        {R"({"vocab": {}, "merges": [["a"]]})", "BPETokenizer requires merges: merge 0 has fewer than two texts"},
    };
    for (const auto& [model, message] : messages) {
        SCOPED_TRACE(model);
        try {
            bpe(model);
            ADD_FAILURE() << "no failure";
        } catch (const DadodizUrozError& error) {
            EXPECT_EQ(error.message(), message);
        }
    }
    // Once merges are present, a missing vocabulary or one given as an array raises TokenizerError
    // with kind missingVocab, not DadodizUrozError.
    for (const char* model : {R"({"merges": []})", R"({"merges": [], "vocab": [["a", 1]]})"}) {
        try {
            bpe(model);
            ADD_FAILURE() << model;
        } catch (const TokenizerError& error) {
            EXPECT_EQ(error.kind(), TokenizerError::Kind::missingVocab);
            EXPECT_STREQ(error.what(), "Vocabulary file is missing from the tokenizer configuration.");
        }
    }
}

BertTokenizer wordPiece(const std::string& vocab, const std::string& tokenizerConfig = "{}", const std::string& addedTokens = "[]",
                        const AddedTokenMap& added = {}) {
    // The vocabulary goes under model.vocab, and the added_tokens array sits beside it in the
    // tokenizer data.
    return BertTokenizer(config(tokenizerConfig), config(R"({"model": {"vocab": )" + vocab + R"(}, "added_tokens": )" + addedTokens + "}"), added);
}

TEST(BertTokenizer, wordsAndPiecesTable) {
    const std::string vocab = R"({"[UNK]": 0, "un": 1, "##aff": 2, "##able": 3, "hello": 4, ",": 5, "world": 6, "!": 7, "[CLS]": 8,
                                  "[": 9, "cls": 10, "]": 11, "中": 12, "文": 13, "abc": 14, "a": 15, "##a": 16, "a\nb": 17})";
    const auto model = wordPiece(vocab);
    struct Case {
        std::string text;
        Pieces expected;
    };
    // Shown by these cases: lower-casing and accent stripping turn "Héllo" into "hello", and
    // punctuation is split off. "[CLS]" stays whole while "[Cls]" splits. Pieces are matched
    // greedily by longest match with "##" continuations. A word with any unmatched rest becomes a
    // single [UNK], and Chinese characters split apart.
    const std::vector<Case> cases = {
        {"Héllo, WORLD!", {"hello", ",", "world", "!"}},
        {"[CLS] [Cls]", {"[CLS]", "[", "cls", "]"}},
        {"a\nb", {"a\nb"}},
        {"unaffable", {"un", "##aff", "##able"}},
        {"unaffablex", {"[UNK]"}},
        {"中文abc", {"中", "文", "abc"}},
        {std::string(100, 'a'), Pieces(100, "##a")},
        {std::string(101, 'a'), {"[UNK]"}},
        {"  \t ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto expected = c.expected;
        // The first piece of a word has no "##" prefix, so the expected list starts with "a"
        // followed by 99 "##a".
        if (c.text == std::string(100, 'a')) expected[0] = "a";
        EXPECT_EQ(model.tokenize(c.text), expected);
    }
    const auto withoutAffable = wordPiece(R"({"[UNK]": 0, "un": 1, "##aff": 2})");
    // Without "##able" the rest of the word cannot be matched, so the whole word becomes one
    // [UNK].
    EXPECT_EQ(withoutAffable.tokenize("unaffable"), Pieces{"[UNK]"});
    const auto caseKept = wordPiece(vocab, R"({"do_lower_case": false, "handle_chinese_chars": false})");
    // Case is kept, so "Hello" is not in the vocabulary, and "中文" stays one word that is not in
    // the vocabulary either; each becomes [UNK].
    EXPECT_EQ(caseKept.tokenize("Hello 中文"), (Pieces{"[UNK]", "[UNK]"}));
    // 512 is the value returned when the configuration sets nothing.
    EXPECT_EQ(model.maxLen(), 512);
}

TEST(BertTokenizer, vocabularyLayersAndSpecialTokens) {
    // The added_tokens entry gives "a" id 5, overriding vocabulary id 1. The entry without an id
    // adds nothing, so "no id" falls to [UNK]. The AddedTokenMap gives "[SEP]" id 7, which beats
    // the 6 in the array.
    const auto model = wordPiece(R"({"[UNK]": 0, "a": 1, "</s>": 2, "x": "no", "\u00e9": 3})", R"({"eos_token": {"content": "</s>"}, "bos_token": "a", "fuse_unk": 1})",
                                 R"([{"id": 5, "content": "a"}, {"content": "no id"}, {"id": 6, "content": "[SEP]"}])", {{"[SEP]", 7}});
    EXPECT_EQ(model.convertTokenToId("a"), 5);
    EXPECT_EQ(model.convertTokenToId("[SEP]"), 7);
    EXPECT_EQ(model.convertTokenToId("no id"), 0);
    EXPECT_EQ(model.convertTokenToId("x"), 0);
    // Word-piece keys compare as Unicode text.
    EXPECT_EQ(model.convertTokenToId("e\u0301"), 3);
    // Here an eos_token given as an object yields no eos token, while the string bos_token "a" is
    // read and takes the added id 5.
    EXPECT_EQ(model.eosToken(), std::nullopt);
    EXPECT_EQ(model.eosTokenId(), std::nullopt);
    EXPECT_EQ(model.bosToken(), "a");
    EXPECT_EQ(model.bosTokenId(), 5);
    // A fuse_unk value of 1 counts as true.
    EXPECT_TRUE(model.fuseUnknownTokens());
    EXPECT_EQ(model.unknownToken(), "[UNK]");
    EXPECT_EQ(model.convertIdToToken(7), "[SEP]");

    const auto empty = wordPiece("{}");
    // An empty vocabulary still gives one "[UNK]" piece per word, yet no id for it.
    EXPECT_EQ(empty.tokenize("any words"), (Pieces{"[UNK]", "[UNK]"}));
    EXPECT_EQ(empty.unknownTokenId(), std::nullopt);
    EXPECT_EQ(empty.convertTokenToId("any"), std::nullopt);
    // A vocabulary given as an array is rejected for this model.
    EXPECT_THROW(BertTokenizer(config("{}"), config(R"({"model": {"vocab": []}})"), {}), TokenizerError);
}

UnigramTokenizer unigram(const std::string& vocab, const std::string& extra = R"("unk_id": 0)", const std::string& tokenizerConfig = "{}") {
    // extra is spliced into the model object after the vocabulary; by default it sets unk_id to 0.
    return UnigramTokenizer(config(tokenizerConfig), config(R"({"model": {"vocab": )" + vocab + ", " + extra + "}}"), {});
}

TEST(UnigramTokenizer, segmentationTable) {
    struct Case {
        std::string vocab;
        std::string text;
        Pieces expected;
    };
    // The path with the highest total score wins. With "ab" at -1.5 against a + b = -2, "ab" is
    // chosen; at -2.5 the split wins. In the tie, a + bc and ab + c both total -3, and the longer
    // last piece "bc" decides.
    const std::vector<Case> cases = {
        {R"([["<unk>", 0], ["a", -1], ["b", -1], ["ab", -1.5]])", "ab", {"ab"}},
        {R"([["<unk>", 0], ["a", -1], ["b", -1], ["ab", -2.5]])", "ab", {"a", "b"}},
        {R"([["<unk>", 0], ["a", -1], ["b", -1], ["ab", -2.5]])", "", {}},
        // Equal totals: the longer last piece wins.
        {R"([["<unk>", 0], ["a", -1], ["b", -1], ["c", -1], ["ab", -2], ["bc", -2]])", "abc", {"a", "bc"}},
        // Characters no piece starts with are one unknown node each.
        {R"([["<unk>", 0], ["a", -1]])", "xaé", {"x", "a", "é"}},
        {R"([["<unk>", 0], ["ab", -1]])", "abab", {"ab", "ab"}},
        {R"([["<unk>", 0], ["ab", -1]])", "axb", {"a", "x", "b"}},
        // A character is a user-perceived character: an emoji with a skin tone is one node.
        {R"([["<unk>", 0], ["a", -1]])", "👍🏽a", {"👍🏽", "a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vocab + " on " + c.text);
        EXPECT_EQ(unigram(c.vocab).tokenize(c.text), c.expected);
    }
}

TEST(UnigramTokenizer, scoresIdsAndSpecialTokens) {
    const auto model = unigram(R"([["<unk>", 0], [" ", -2], ["</s>", 0], ["\u00e9", -3], ["e\u0301", -4]])", R"("unk_id": 0)", R"({"eos_token": "</s>"})");
    EXPECT_FLOAT_EQ(model.unknownTokenScore(), -14);
    EXPECT_EQ(model.unknownToken(), "<unk>");
    // The configuration names only eos_token, yet bosToken() is " " with id 1.
    EXPECT_EQ(model.bosToken(), " ");
    EXPECT_EQ(model.bosTokenId(), 1);
    EXPECT_EQ(model.eosTokenId(), 2);
    EXPECT_TRUE(model.fuseUnknownTokens());
    EXPECT_EQ(model.convertTokenToId("\u00e9"), 3);
    EXPECT_EQ(model.convertTokenToId("e\u0301"), 4);
    // Text missing from the vocabulary maps to unk_id 0.
    EXPECT_EQ(model.convertTokenToId("zz"), 0);
    // Ids outside 0 to 4 give no token.
    EXPECT_EQ(model.convertIdToToken(-1), std::nullopt);
    EXPECT_EQ(model.convertIdToToken(5), std::nullopt);
    EXPECT_EQ(model.convertIdToToken(4), "e\u0301");
    // The decomposed text finds its own piece, the composed one its own.
    EXPECT_EQ(model.tokenize("e\u0301\u00e9"), (Pieces{"e\u0301", "\u00e9"}));

    EXPECT_FLOAT_EQ(unigram(R"([["<unk>", 1000], ["a", 1200]])").unknownTokenScore(), 989);
    // minScore is the lowest score in the vocabulary, -3 here.
    EXPECT_FLOAT_EQ(unigram(R"([["<unk>", 0], ["a", -3]])").minScore(), -3);
}

TEST(UnigramTokenizer, malformedVocabulariesAreRejected) {
    struct Case {
        std::string vocab;
        std::string extra;
        TokenizerError::Kind kind;
    };
    // An object instead of a list means missingVocab. An empty entry, a non-text piece, a
    // non-number score, a missing, textual, negative or out-of-range unk_id, or a piece listed
    // twice ("a") means malformedVocab.
    const std::vector<Case> cases = {
        {R"({"a": 1})", R"("unk_id": 0)", TokenizerError::Kind::missingVocab},
        {R"([["a", -1], []])", R"("unk_id": 0)", TokenizerError::Kind::malformedVocab},
        {R"([["a", -1], [1, 2]])", R"("unk_id": 0)", TokenizerError::Kind::malformedVocab},
        {R"([["a", "x"]])", R"("unk_id": 0)", TokenizerError::Kind::malformedVocab},
        {R"([["a", -1]])", R"("x": 0)", TokenizerError::Kind::malformedVocab},
        {R"([["a", -1]])", R"("unk_id": "0")", TokenizerError::Kind::malformedVocab},
        {R"([["a", -1]])", R"("unk_id": -1)", TokenizerError::Kind::malformedVocab},
        {R"([["a", -1]])", R"("unk_id": 1)", TokenizerError::Kind::malformedVocab},
        {R"([["a", -1], ["b", -2], ["a", -3]])", R"("unk_id": 0)", TokenizerError::Kind::malformedVocab},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vocab + " " + c.extra);
        try {
            unigram(c.vocab, c.extra);
            ADD_FAILURE() << "no failure";
        } catch (const TokenizerError& error) {
            EXPECT_EQ(error.kind(), c.kind);
        }
    }
}

TEST(UnigramTokenizer, trieAndLattice) {
    Trie trie;
    // Sequences stored: "a", "a b" and "a b c d".
    trie.insert({"a"});
    trie.insert({"a", "b"});
    trie.insert({"a", "b", "c", "d"});
    const std::vector<std::string_view> text{"a", "b", "c", "x"};
    // Only stored sequences that are prefixes of the text are yielded: "a" and "a b". "a b c d"
    // diverges at "x".
    auto leaves = trie.leavesWithCommonPrefix(text);
    std::vector<std::size_t> lengths;
    while (auto leaf = leaves.next()) lengths.push_back(leaf->size());
    EXPECT_EQ(lengths, (std::vector<std::size_t>{1, 2}));

    TokenLattice lattice({"a", "b"}, 7, 8);
    lattice.insert(0, 1, -1, 1);
    EXPECT_EQ(lattice.viterbi().size(), 0u);  // no node starts at 1: no path
    // The insert arguments are the start offset, length, score and token id, in that order, as the
    // description below shows.
    lattice.insert(1, 1, -1, 2);
    const auto path = lattice.viterbi();
    ASSERT_EQ(path.size(), 2u);
    // backtraceScore -2 is the sum of the two node scores, -1 and -1.
    EXPECT_EQ(path[1].description(), "TokenLatticeNode(tokenId: 2, startOffset: 1, length: 1, score: -1, prev: true, backtraceScore: -2)");
}

}  // namespace
}  // namespace dadodizuroz
