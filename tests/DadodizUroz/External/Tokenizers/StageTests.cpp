// The four pipeline stages, the byte-level alphabet and the splitting helpers, one table per stage.
#include "DadodizUroz/External/Tokenizers/ByteEncoder.hpp"
#include "DadodizUroz/External/Tokenizers/DadodizUrozError.hpp"
#include "DadodizUroz/External/Tokenizers/Decoder.hpp"
#include "DadodizUroz/External/Tokenizers/Normalizer.hpp"
#include "DadodizUroz/External/Tokenizers/PostProcessor.hpp"
#include "DadodizUroz/External/Tokenizers/PreTokenizer.hpp"
#include "DadodizUroz/External/Tokenizers/StringSplitting.hpp"

#include "TokenizerTestData.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace dadodizuroz {
namespace {

using testdata::config;
using Pieces = std::vector<std::string>;

TEST(ByteEncoder, mapsEveryByteToOneCharacterAndBack) {
    const auto& encoder = byteEncoder();
    const auto& decoder = byteDecoder();
    // Bytes that are not printable are moved in order to code points from U+0100 upward: 0..32
    // become U+0100..U+0120 (so space is "Ġ"), 127..160 become U+0121..U+0142, and 173 becomes
    // U+0143.
    EXPECT_EQ(encoder[32], "\u0120");
    EXPECT_EQ(encoder[10], "\u010A");
    EXPECT_EQ(encoder[0], "\u0100");
    EXPECT_EQ(encoder[127], "\u0121");
    EXPECT_EQ(encoder[160], "\u0142");
    EXPECT_EQ(encoder[173], "\u0143");
    // Printable bytes such as 65 and 200 map to the character with the same code point.
    EXPECT_EQ(encoder[65], "A");
    EXPECT_EQ(encoder[200], "\u00C8");
    // The decoder has exactly one entry per byte, and the loop checks that every byte comes back
    // unchanged.
    ASSERT_EQ(decoder.size(), 256u);
    for (int byte = 0; byte < 256; ++byte) EXPECT_EQ(decoder.at(encoder[byte]), byte) << byte;
}

TEST(StringSplitting, helpersTable) {
    const auto dash = TextSearch::literal("-");
    // true keeps each delimiter as its own piece, and false drops it.
    EXPECT_EQ(split("a--b", dash, true), (Pieces{"a", "-", "-", "b"}));
    EXPECT_EQ(split("a--b", dash, false), (Pieces{"a", "b"}));
    // Each "-" joins the piece after it; the first "-" is followed by another delimiter, so it
    // stays alone, and "-b" forms.
    EXPECT_EQ(split("a--b", dash, SplitDelimiterBehavior::mergedWithNext), (Pieces{"a", "-", "-b"}));
    EXPECT_EQ(split("a--b", dash, SplitDelimiterBehavior::mergedWithPrevious), (Pieces{"a-", "-", "b"}));
    // A leading delimiter merged with the next piece makes no empty piece in front.
    EXPECT_EQ(split("-a", dash, SplitDelimiterBehavior::mergedWithNext), (Pieces{"-a"}));
    EXPECT_EQ(split("", dash, SplitDelimiterBehavior::mergedWithNext), Pieces{});
    // isolated and removed behave like true and false.
    EXPECT_EQ(split("a--b", dash, SplitDelimiterBehavior::isolated), (Pieces{"a", "-", "-", "b"}));
    EXPECT_EQ(split("a--b", dash, SplitDelimiterBehavior::removed), (Pieces{"a", "b"}));
    // A match with a capture group keeps the captured text as a piece.
    EXPECT_EQ(split("x<ab>y", platform::text::Regex("(<ab>)")), (Pieces{"x", "<ab>", "y"}));
    // The "\s*" outside the group is consumed, so the space before "<ab>" disappears.
    EXPECT_EQ(split("x <ab>", platform::text::Regex(R"(\s*(<ab>))")), (Pieces{"x", "<ab>"}));
    EXPECT_EQ(split("nothing", platform::text::Regex("(<ab>)")), (Pieces{"nothing"}));
    // A pattern that matches the empty text still ends, and gives no empty piece.
    EXPECT_EQ(split("a b", TextSearch::regularExpression(R"(\s*)"), true), (Pieces{"a", " ", "b"}));
    // An empty literal finds nothing, so it cannot loop on empty matches.
    EXPECT_EQ(TextSearch::literal("").ranges("abc").size(), 0u);
    // A literal search compares characters as Unicode text and never cuts one.
    EXPECT_EQ(TextSearch::literal("\u00e9").ranges("cafe\u0301 \u00e9"), (std::vector<TextRange>{{3, 6}, {7, 9}}));
    EXPECT_EQ(TextSearch::literal("e").ranges("e\u0301").size(), 0u);
    EXPECT_EQ(split("a▁b", TextSearch::literal("▁"), true), (Pieces{"a", "▁", "b"}));
    // An expression that matches the empty text gives three empty matches on "ab", as many as the
    // text has boundaries.
    EXPECT_EQ(TextSearch::regularExpression("x*").ranges("ab").size(), 3u);
}

// Each factory turns a malformed stage into one configuration error with its message.
TEST(Stages, malformedConfigurationsTable) {
    struct Case {
        // build only calls the factory; the stage it returns is thrown away, because only the
        // exception matters.
        std::function<void(const Config&)> build;
        std::string json;
        std::string message;
    };
    auto normalizer = [](const Config& c) { NormalizerFactory::fromConfig(c); };
    auto preTokenizer = [](const Config& c) { PreTokenizerFactory::fromConfig(c); };
    auto postProcessor = [](const Config& c) { PostProcessorFactory::fromConfig(c); };
    auto decoder = [](const Config& c) { DecoderFactory::fromConfig(c); };
    // A Sequence whose list is missing, null, an object or a string counts as having no entries,
    // and a "cls" pair in the wrong order, id before text, is reported as missing.
    const std::vector<Case> cases = {
        {normalizer, R"({"type": "bert"})", "Unsupported Normalizer type: bert"},
        {normalizer, R"({"type": ""})", "Unsupported Normalizer type: "},
        {normalizer, R"({"type": "Sequence"})", "No normalizers in Sequence"},
        {normalizer, R"({"type": "Sequence", "normalizers": {"type": "NFC"}})", "No normalizers in Sequence"},
        {normalizer, R"({"type": "Sequence", "normalizers": [{"type": "Nope"}]})", "Unsupported Normalizer type: Nope"},
        {normalizer, R"({"type": "Replace", "pattern": {"Regex": "(a"}, "content": "b"})", "Cannot build regexp from (a"},
        {preTokenizer, R"({"type": "Whitespaces"})", "Unsupported PreTokenizer type: Whitespaces"},
        {preTokenizer, R"({"type": ""})", "Unsupported PreTokenizer type: "},
        {preTokenizer, R"({"type": "Sequence", "pretokenizers": null})", "No pretokenizers in Sequence"},
        {preTokenizer, R"({"type": "Split", "pattern": {"Regex": "[a-"}})", "Cannot build regexp from [a-"},
        {postProcessor, R"({"type": ""})", "Unsupported PostProcessor type: "},
        {postProcessor, R"({"type": "TemplateProcessing", "single": []})", "Missing `pair` processor configuration"},
        {postProcessor, R"({"type": "TemplateProcessing", "pair": []})", "Missing `single` processor configuration"},
        {postProcessor, R"({"type": "RobertaProcessing", "cls": ["<s>", 0]})", "Missing `sep` processor configuration"},
        {postProcessor, R"({"type": "BertProcessing", "sep": ["[SEP]", 1], "cls": [1, "[CLS]"]})", "Missing `cls` processor configuration"},
        {postProcessor, R"({"type": "Sequence"})", "Missing `processors` configuration"},
        {postProcessor, R"({"type": "Sequence", "processors": [{"type": "Bogus"}]})", "Unsupported PostProcessor type: Bogus"},
        {decoder, R"({"type": "Bogus"})", "Unsupported Decoder type: Bogus"},
        {decoder, R"({"type": "Sequence", "decoders": "x"})", "No decoders in Sequence"},
        {decoder, R"({"type": "WordPiece"})", "Missing `prefix` configuration for WordPieceDecoder."},
        {decoder, R"({"type": "Strip", "start": 1, "stop": 0})", "Incorrect StripDecoder configuration: can't parse `content`."},
        {decoder, R"({"type": "Strip", "content": " ", "start": "1", "stop": 0})", "Incorrect StripDecoder configuration: can't parse `start`."},
        {decoder, R"({"type": "Strip", "content": " ", "start": 1})", "Incorrect StripDecoder configuration: can't parse `stop`."},
        {decoder, R"({"type": "Replace", "pattern": {"Regex": "*"}, "content": ""})", "Cannot build regexp from *"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            // Every case must throw a DadodizUrozError, and its message() must equal the expected
            // text exactly.
            c.build(config(c.json));
            ADD_FAILURE() << "no failure";
        } catch (const DadodizUrozError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
    // Without a configuration, or without a text "type", there is no stage and no failure.
    for (const char* json : {"null", R"({})", R"({"type": 3})"}) {
        EXPECT_EQ(NormalizerFactory::fromConfig(config(json)), nullptr) << json;
        EXPECT_EQ(PreTokenizerFactory::fromConfig(config(json)), nullptr) << json;
        EXPECT_EQ(PostProcessorFactory::fromConfig(config(json)), nullptr) << json;
        EXPECT_EQ(DecoderFactory::fromConfig(config(json)), nullptr) << json;
    }
    // A missing optional configuration also gives no normalizer.
    EXPECT_EQ(NormalizerFactory::fromConfig(std::nullopt), nullptr);
}


// Expressions from the configuration that backtrack catastrophically fail with the configuration error instead
// of running for minutes; the built-in expressions keep working on long texts.
TEST(StageErrors, runawayExpressionsFailWithTheConfigurationError) {
    // With forty 'a's and a final "!", "$" can fail only after every way of grouping the 'a's has
    // been tried, which makes the two nested patterns below explode in work.
    const std::string almost = std::string(40, 'a') + "!";
    const auto normalizer = NormalizerFactory::fromConfig(
        config(R"({"type": "Replace", "pattern": {"Regex": "(a+)+$"}, "content": "b"})"));
    const auto split = PreTokenizerFactory::fromConfig(config(R"({"type": "Split", "pattern": {"Regex": "(a|aa)*$"}})"));
    // Returns the error message, or "no failure" when run returns normally.
    const auto messageOf = [](const std::function<void()>& run) -> std::string {
        try {
            run();
        } catch (const DadodizUrozError& error) {
            return error.message();
        }
        return "no failure";
    };
    EXPECT_EQ(messageOf([&] { normalizer->normalize(almost); }), "Regexp needs too much matching work: (a+)+$");
    EXPECT_EQ(messageOf([&] { split->preTokenize(almost, {}); }), "Regexp needs too much matching work: (a|aa)*$");
    // The same normalizer still works on short input: "(a+)+$" matches the trailing "aa" of "xaa".
    EXPECT_EQ(normalizer->normalize("xaa"), "xb");

    // The prose is at least 200,000 bytes, built from one sentence with punctuation, digits, a
    // tab, a newline and runs of spaces.
    std::string prose;
    while (prose.size() < 200'000) prose += "Hello, world! It's 42 times\t\n  ";
    for (const char* json : {R"({"type": "ByteLevel", "add_prefix_space": false})", R"({"type": "BertPreTokenizer"})",
                             R"({"type": "Punctuation"})", R"({"type": "Digits", "individual_digits": true})"}) {
        // Each built-in pre-tokenizer must finish on the long prose and return pieces, not the
        // work-limit error.
        EXPECT_FALSE(PreTokenizerFactory::fromConfig(config(json))->preTokenize(prose, {}).empty()) << json;
    }
}
TEST(Normalizers, table) {
    struct Case {
        std::string json;
        std::string input;
        std::string expected;
    };
    // Among the rows: Lowercase turns the final "Σ" into "ς" and "İ" into "i" with a combining
    // dot; Replace with both String and Regex uses String; Replace without content leaves the text
    // unchanged; Bert puts spaces around "中" but not around "ひ"; Precompiled ignores the given
    // charsmap, turns a zero-width space into a space and drops a bell but keeps a NUL; a Sequence
    // entry without a type is skipped.
    const std::vector<Case> cases = {
        {R"({"type": "Prepend", "prepend": "▁"})", "ab", "▁ab"},
        {R"({"type": "Prepend", "prepend": "▁"})", "", "▁"},
        {R"({"type": "Prepend"})", "ab", "ab"},
        {R"({"type": "Replace", "pattern": {"String": " "}, "content": "▁"})", "a b  c", "a▁b▁▁c"},
        {R"j({"type": "Replace", "pattern": {"Regex": "(a)"}, "content": "$1$1"})j", "cab", "caab"},
        {R"({"type": "Replace", "pattern": {"String": "a", "Regex": "b"}, "content": "x"})", "ab", "xb"},
        {R"({"type": "Replace", "pattern": {"String": " "}})", "a b", "a b"},
        {R"({"type": "Replace", "pattern": {"String": "\u00e9"}, "content": "x"})", "e\u0301\u00e9", "xx"},
        {R"({"type": "Lowercase"})", "ÀB ΣΑΣ İ", "àb σας i̇"},
        {R"({"type": "NFD"})", "é", "e\u0301"},
        {R"({"type": "NFC"})", "e\u0301", "é"},
        {R"({"type": "NFKD"})", "ﬁé", "fie\u0301"},
        {R"({"type": "NFKC"})", "ﬁe\u0301", "fié"},
        {R"({"type": "Bert"})", "Héllo\tWORLD", "hello world"},
        {R"({"type": "BertNormalizer", "lowercase": false})", "Éa", "Éa"},
        {R"({"type": "BertNormalizer", "lowercase": true, "strip_accents": false})", "Éa", "éa"},
        {R"({"type": "Bert", "lowercase": false})", "a\tb\r\nc", "a b c"},
        {R"({"type": "Bert", "lowercase": false})", "ab中c ひ", "ab 中 c ひ"},
        {R"({"type": "Bert", "lowercase": false, "strip_accents": true})", "café \u0483x", "cafe \u0483x"},
        // Invisible characters carry nothing for a word-piece vocabulary: clean text drops them.
        {R"({"type": "Bert", "lowercase": false})", std::string("a\u0007b\u200Bc") + '\0' + "d\uFFFDe\uE000f", "abcdef"},
        {R"({"type": "Bert", "lowercase": false, "clean_text": false, "handle_chinese_chars": false})", "a\t中", "a\t中"},
        {R"({"type": "Precompiled", "precompiled_charsmap": "ignored"})", "a\u200Bb\u0007c", "a bc"},
        {R"({"type": "Precompiled"})", std::string("a\0b", 3), std::string("a\0b", 3)},
        {R"({"type": "Precompiled"})", "～a～～b～", "a～b"},
        {R"({"type": "Precompiled"})", "ﬁ①", "fi1"},
        // StripAccents removes the nonspacing marks of the text as given; configurations put NFD first.
        {R"({"type": "StripAccents"})", "e\u0301a\u0300", "ea"},
        {R"({"type": "StripAccents"})", "é", "é"},
        {R"({"type": "Sequence", "normalizers": [{"type": "NFD"}, {"type": "StripAccents"}, {"type": "NFC"}]})", "Crème brûlée", "Creme brulee"},
        {R"({"type": "Strip"})", "\u3000 a b \n", "a b"},
        {R"({"type": "Strip", "strip_left": false})", "\u3000 a b \n", "\u3000 a b"},
        {R"({"type": "Sequence", "normalizers": [{"no": "type"}, {"type": "Prepend", "prepend": "x"}, {"type": "Lowercase"}]})", "AB", "xab"},
        {R"({"type": "Sequence", "normalizers": []})", "AB", "AB"},
    };
    // Each row builds its normalizer from scratch and applies it through the call operator.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json + " on " + c.input);
        const auto normalizer = NormalizerFactory::fromConfig(config(c.json));
        ASSERT_NE(normalizer, nullptr);
        EXPECT_EQ((*normalizer)(c.input), c.expected);
    }
}

TEST(PreTokenizers, table) {
    struct Case {
        std::string json;
        std::string input;
        bool firstSection;
        Pieces expected;
    };
    const std::string byteLevel = R"({"type": "ByteLevel"})";
    const std::string metaspace = R"({"type": "Metaspace", "replacement": "▁", "add_prefix_space": true, "prepend_scheme": "first"})";
    // ByteLevel gives the last space of a run to the next word ("a  b" becomes "a", "Ġ", "Ġb"),
    // and "é" comes out as its two bytes' characters "Ã©"; without the regex the whole text is one
    // piece, even when empty.
    const std::vector<Case> cases = {
        {byteLevel, "Hello world", true, {"Hello", "Ġworld"}},
        {byteLevel, "I'm", true, {"I", "'m"}},
        {byteLevel, "a  ", true, {"a", "ĠĠ"}},
        {byteLevel, "a  b", true, {"a", "Ġ", "Ġb"}},
        {byteLevel, "é", true, {"Ã©"}},
        {byteLevel, "", true, {}},
        {R"({"type": "ByteLevel", "add_prefix_space": true})", "Hello world", true, {"ĠHello", "Ġworld"}},
        {R"({"type": "ByteLevel", "add_prefix_space": true})", "don't", true, {"Ġdon", "Ġ't"}},
        {R"({"type": "ByteLevel", "use_regex": false})", "a b", true, {"aĠb"}},
        {R"({"type": "ByteLevel", "use_regex": false})", "", true, {""}},
        {metaspace, "Hey friend", true, {"▁Hey", "▁friend"}},
        {metaspace, "Hey friend", false, {"Hey", "▁friend"}},
        {R"({"type": "Metaspace", "replacement": "▁", "add_prefix_space": true})", "Hey", false, {"▁Hey"}},
        {R"({"type": "Metaspace", "replacement": "▁", "add_prefix_space": true, "prepend_scheme": "never"})", "Hey", true, {"Hey"}},
        {R"({"type": "Metaspace", "replacement": "▁"})", " a", true, {"▁a"}},
        {R"({"type": "Metaspace", "replacement": "▁"})", "a  b", true, {"a", "▁", "▁b"}},
        {R"({"type": "Metaspace"})", "a b", true, {"a", " b"}},
        {R"({"type": "Whitespace"})", "Hi, you!", true, {"Hi,", "you!"}},
        {R"({"type": "WhitespaceSplit"})", " Hi,\tyou! ", true, {"Hi,", "you!"}},
        {R"({"type": "BertPreTokenizer"})", "Hi, you!!", true, {"Hi", ",", "you", "!", "!"}},
        {R"({"type": "Punctuation"})", "Hi, you!!", true, {"Hi", ",", " you", "!!"}},
        {R"({"type": "Digits"})", "abc123", true, {"abc", "123"}},
        {R"({"type": "Digits", "individual_digits": true})", "abc123", true, {"abc", "1", "2", "3"}},
        {R"({"type": "Split", "pattern": {"String": "-"}, "behavior": "Removed"})", "a-b", true, {"a", "-", "b"}},
        {R"({"type": "Split", "pattern": {"String": "-"}, "invert": true})", "a-b", true, {"a", "b"}},
        {R"({"type": "Split", "pattern": {"String": "-"}})", "-a", true, {"-", "a"}},
        // An expression keeps its separators, whatever "behavior" and "invert" say.
        {R"({"type": "Split", "pattern": {"Regex": "\\d+"}, "behavior": "Removed", "invert": true})", "a12b", true, {"a", "12", "b"}},
        {R"({"type": "Split"})", "a-b", true, {"a-b"}},
        {R"({"type": "Sequence", "pretokenizers": [{"type": "Whitespace"}, {"type": "Digits"}]})", "ab12 c", true, {"ab", "12", "c"}},
        {R"({"type": "Sequence", "pretokenizers": [{}, {"type": "Split", "pattern": {"Regex": "(?i:'s|'t)|\\p{N}{1,3}"}}]})", "It'S 12345", true, {"It", "'S", " ", "123", "45"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json + " on " + c.input);
        const auto preTokenizer = PreTokenizerFactory::fromConfig(config(c.json));
        ASSERT_NE(preTokenizer, nullptr);
        // The flag in PreTokenizerOptions says whether the input is the first section of the text.
        EXPECT_EQ(preTokenizer->preTokenize(c.input, PreTokenizerOptions{c.firstSection}), c.expected);
    }
    // The list form runs each text with the same options.
    const auto whitespace = PreTokenizerFactory::fromConfig(config(R"({"type": "Whitespace"})"));
    // The list form pre-tokenizes each element with the same options and concatenates the results.
    EXPECT_EQ((*whitespace)(Pieces{"a b", "c"}), (Pieces{"a", "b", "c"}));
}

TEST(PostProcessors, table) {
    struct Case {
        std::string json;
        Pieces tokens;
        std::optional<Pieces> pair;
        bool addSpecialTokens;
        Pieces expected;
    };
    const std::string bertTemplate = R"({"type": "TemplateProcessing",
        "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}}, {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
        "pair": [{"Sequence": {"id": "A"}}, {"SpecialToken": {"id": "[SEP]"}}, {"Sequence": {"id": "B"}}, {"Other": 1}]})";
    const std::string roberta = R"({"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0]})";
    const std::string bert = R"({"type": "BertProcessing", "sep": ["[SEP]", 102], "cls": ["[CLS]", 101]})";
    // Some rows show specific behaviour: the bertTemplate pair adds no [CLS] and ignores the
    // "Other" item; RobertaProcessing adds <s> and </s> even when addSpecialTokens is false, and
    // treats an empty pair like none; trim_offset false leaves tokens untouched; ByteLevel drops
    // the pair; an empty Sequence returns the first sequence alone.
    const std::vector<Case> cases = {
        {bertTemplate, {"a", "b"}, std::nullopt, true, {"[CLS]", "a", "b", "[SEP]"}},
        {bertTemplate, {"a", "b"}, std::nullopt, false, {"a", "b"}},
        {bertTemplate, {"a"}, Pieces{"c"}, true, {"a", "[SEP]", "c"}},
        {roberta, {"a"}, Pieces{"c"}, true, {"<s>", "a", "</s>", "</s>", "c", "</s>"}},
        {roberta, {"a"}, Pieces{}, true, {"<s>", "a", "</s>"}},
        {roberta, {"a"}, std::nullopt, false, {"<s>", "a", "</s>"}},
        {roberta, {"  x  ", "x", " ", "  "}, std::nullopt, true, {"<s>", " x ", "x", " ", "", "</s>"}},
        {R"({"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0], "add_prefix_space": false})", {"  x\t", " \n"}, std::nullopt, true, {"<s>", "x", "\n", "</s>"}},
        {R"({"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0], "trim_offset": false})", {"  x  "}, std::nullopt, true, {"<s>", "  x  ", "</s>"}},
        {bert, {"a"}, Pieces{"c"}, true, {"[CLS]", "a", "[SEP]", "c", "[SEP]"}},
        {bert, {"a"}, Pieces{"c"}, false, {"a", "c"}},
        {R"({"type": "ByteLevel"})", {"a"}, Pieces{"c"}, true, {"a"}},
        {R"({"type": "Sequence", "processors": [{"type": "ByteLevel"}, )" + bertTemplate + "]}", {"a"}, std::nullopt, true, {"[CLS]", "a", "[SEP]"}},
        {R"({"type": "Sequence", "processors": []})", {"a"}, Pieces{"c"}, true, {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto processor = PostProcessorFactory::fromConfig(config(c.json));
        ASSERT_NE(processor, nullptr);
        // The processor receives the first tokens, the optional pair and the flag, and returns one
        // flat list.
        EXPECT_EQ((*processor)(c.tokens, c.pair, c.addSpecialTokens), c.expected);
    }
}

TEST(Decoders, table) {
    struct Case {
        std::string json;
        Pieces tokens;
        Pieces expected;
        std::optional<std::unordered_set<std::string>> addedTokens = std::nullopt;
    };
    const std::string byteLevel = R"({"type": "ByteLevel"})";
    const std::string wordPiece = R"({"type": "WordPiece", "prefix": "##"})";
    const std::string llamaChain = R"({"type": "Sequence", "decoders": [{"type": "Replace", "pattern": {"String": "▁"}, "content": " "},
        {"type": "ByteFallback"}, {"type": "Fuse"}, {"type": "Strip", "content": " ", "start": 1, "stop": 0}]})";
    // A byte-level decoder given a set of added tokens keeps each added token as its own piece and
    // decodes the neighbours apart, while without the set everything is joined; an incomplete byte
    // sequence such as "Ã" becomes U+FFFD.
    const std::vector<Case> cases = {
        {byteLevel, {"Hello", "Ġworld"}, {"Hello world"}},
        {byteLevel, {"Hi", "<|endoftext|>", "Ġthere"}, {"Hi", "<|endoftext|>", " there"}, std::unordered_set<std::string>{"<|endoftext|>"}},
        {byteLevel, {"Hi", "<|endoftext|>", "Ġthere"}, {"Hi<|endoftext|> there"}},
        {byteLevel, {"Ã", "©"}, {"é"}},
        {byteLevel, {"Ã"}, {"\uFFFD"}},
        {byteLevel, {"Ã", "<x>", "©"}, {"\uFFFD", "<x>", "\uFFFD"}, std::unordered_set<std::string>{"<x>"}},
        {byteLevel, {"中"}, {"中"}},
        {wordPiece, {"un", "##aff", "able"}, {"un", "aff", " able"}},
        {R"({"type": "WordPiece", "prefix": "##", "cleanup": true})", {"hello", ".", "do not", "n't"}, {"hello", ".", " don't", "n't"}},
        {R"({"type": "ByteFallback"})", {"a", "<0xE2>", "<0x82>", "<0xAC>", "b"}, {"a", "€", "b"}},
        {R"({"type": "ByteFallback"})", {"<0xF0>", "<0x9F>", "<0x98>", "<0x80>"}, {"😀"}},
        {R"({"type": "ByteFallback"})", {"<0xZZ>", "<0x41", "<0x+F>", "<0xe9>"}, {"<0xZZ>", "<0x41", "<0x+F>", "\uFFFD"}},
        {R"({"type": "Fuse"})", {"a", "b"}, {"ab"}},
        {R"({"type": "Fuse"})", {}, {""}},
        {R"({"type": "Strip", "content": " ", "start": 1, "stop": 0})", {"  a", "a  "}, {" a", "a  "}},
        {R"({"type": "Strip", "content": " ", "start": 0, "stop": 5})", {"a  ", " "}, {"a", ""}},
        {R"({"type": "Metaspace"})", {"a_b", "▁c"}, {"a b", "▁c"}},
        {R"({"type": "Metaspace", "replacement": "▁", "add_prefix_space": true})", {"▁Hello", "▁world"}, {"Hello", " world"}},
        {llamaChain, {"▁Hi", "<0x21>"}, {"Hi!"}},
        {R"j({"type": "Replace", "pattern": {"Regex": "(\\d)"}, "content": "<$1>"})j", {"a1", "22"}, {"a<1>", "<2><2>"}},
        {wordPiece, {}, {}},
        {byteLevel, {}, {}},
        {llamaChain, {}, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // The optional second argument hands the decoder the set of added tokens.
        const auto decoder = DecoderFactory::fromConfig(config(c.json), c.addedTokens);
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ((*decoder)(c.tokens), c.expected);
    }
    // Inside a sequence a byte-level decoder knows no added tokens.
    const auto sequence = DecoderFactory::fromConfig(config(R"({"type": "Sequence", "decoders": [{"type": "ByteLevel"}]})"),
                                                     std::unordered_set<std::string>{"Ġx"});
    EXPECT_EQ((*sequence)({"a", "Ġx"}), Pieces{"a x"});
}

}  // namespace
}  // namespace dadodizuroz
