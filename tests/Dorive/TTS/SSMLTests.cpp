/*
 * Tests SSMLTagParser, which finds only phoneme tags with ph, sub tags with alias and say-as tags
 * with interpret-as, each written as an open tag with a matching close tag. It also tests
 * SSMLProcessor, which replaces sub tags with their alias and supported say-as kinds with words.
 * It turns phoneme tags into their content plus phonetic overrides that carry a word index into
 * the returned text. Other markup passes through unchanged.
 */
#include "Dorive/TTS/SSML/SSMLProcessor.hpp"
#include "Dorive/TTS/SSML/SSMLTagParser.hpp"

#include <gtest/gtest.h>

using namespace dorive;

namespace {

// Anything that is neither phoneme nor sub is reported as say-as.
std::string tagKind(const SSMLParsedTag& tag) {
    if (std::holds_alternative<SSMLParsedTag::Phoneme>(tag.type)) return "phoneme";
    if (std::holds_alternative<SSMLParsedTag::Sub>(tag.type)) return "sub";
    return "say-as";
}

}  // namespace

TEST(SSMLTagParser, FindsTheThreeFormsOnly) {
    EXPECT_TRUE(SSMLTagParser::parse("plain text").empty());
    // Tags outside the three forms are ignored.
    EXPECT_TRUE(SSMLTagParser::parse("<speak>Hi <break time='1s'/> <prosody rate='slow'>there</prosody></speak>").empty());
    EXPECT_TRUE(SSMLTagParser::parse("<phoneme ph='x'/>").empty());
    // Tags missing their required attribute are ignored.
    EXPECT_TRUE(SSMLTagParser::parse("<phoneme alphabet='ipa'>a</phoneme> <sub>b</sub> <say-as format='d'>1</say-as>").empty());
    // A phoneme tag without ph is ignored too.
    EXPECT_TRUE(SSMLTagParser::parse("<phoneme>a</phoneme>").empty());

    // Tag and attribute names match regardless of case, and alphabet defaults to "ipa".
    const auto upper = SSMLTagParser::parse("<PHONEME PH=\"t\">x</PHONEME>");
    ASSERT_EQ(upper.size(), 1u);
    const auto& phoneme = std::get<SSMLParsedTag::Phoneme>(upper[0].type);
    EXPECT_EQ(phoneme.ph, "t");
    EXPECT_EQ(phoneme.alphabet, "ipa");
    EXPECT_EQ(phoneme.content, "x");

    // Spaces around "=" are allowed, and empty content gives an empty string.
    const auto sampa = SSMLTagParser::parse("<phoneme alphabet = 'x-sampa' ph=\"@\"></phoneme>");
    ASSERT_EQ(sampa.size(), 1u);
    EXPECT_EQ(std::get<SSMLParsedTag::Phoneme>(sampa[0].type).alphabet, "x-sampa");
    EXPECT_EQ(std::get<SSMLParsedTag::Phoneme>(sampa[0].type).content, "");

    // The value ends at the first quote of either kind.
    const auto alias = SSMLTagParser::parse("<sub alias=\"rock'n'roll\">RnR</sub>");
    ASSERT_EQ(alias.size(), 1u);
    EXPECT_EQ(std::get<SSMLParsedTag::Sub>(alias[0].type).alias, "rock");

    // Nested: only the inner recognised tag matches.
    const std::string nested = "<say-as interpret-as='cardinal'><sub alias='one'>1</sub></say-as>";
    // Only the inner sub matches; the enclosing say-as is not reported.
    const auto inner = SSMLTagParser::parse(nested);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(tagKind(inner[0]), "sub");
    // The range gives byte offsets [lowerBound, upperBound) into the input, covering the whole
    // element.
    EXPECT_EQ(nested.substr(inner[0].range.lowerBound, inner[0].range.upperBound - inner[0].range.lowerBound),
              "<sub alias='one'>1</sub>");

    const auto mixed = SSMLTagParser::parse(
        "<say-as interpret-as='date' format='dmy'>1/2/2000</say-as> <phoneme ph='a'>b</phoneme> <sub alias='c'>d</sub>");
    // Results come grouped by kind (sub, phoneme, say-as), not in text order.
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_EQ(tagKind(mixed[0]), "sub");
    EXPECT_EQ(tagKind(mixed[1]), "phoneme");
    EXPECT_EQ(tagKind(mixed[2]), "say-as");
    EXPECT_EQ(std::get<SSMLParsedTag::SayAs>(mixed[2].type).format, "dmy");
    // The sub appears after the phoneme in the text even though it is listed first.
    EXPECT_GT(mixed[0].range.lowerBound, mixed[1].range.lowerBound);
}

TEST(SSMLProcessor, ReplacesTagsAndPlacesOverrides) {
    // None of these produce overrides. The speak tags stay as they are, telephone digits are
    // spelled out with the dash dropped, and a currency say-as keeps its content "$5".
    const std::pair<const char*, const char*> texts[] = {
        {"no markup", "no markup"},
        {"<speak>kept</speak>", "<speak>kept</speak>"},
        {"I say <sub alias='World Wide Web'>WWW</sub>", "I say World Wide Web"},
        {"Call <say-as interpret-as='telephone'>555-0100</say-as>", "Call five five five zero one zero zero"},
        {"<say-as interpret-as='currency'>$5</say-as>", "$5"},
    };
    for (const auto& [input, expected] : texts) {
        const auto result = SSMLProcessor::process(input);
        EXPECT_EQ(result.text, expected);
        EXPECT_TRUE(result.phoneticOverrides.empty());
    }

    const auto tomato = SSMLProcessor::process("Hello <phoneme ph='t ə m ɑ t o'>tomato</phoneme> soup");
    EXPECT_EQ(tomato.text, "Hello tomato soup");
    ASSERT_EQ(tomato.phoneticOverrides.size(), 1u);
    const auto& entry = tomato.phoneticOverrides[0];
    // "tomato" is the second word of the returned text, so its index is 1.
    EXPECT_EQ(entry.wordIndex, 1);
    EXPECT_EQ(entry.tokens, (std::vector<std::string>{"t", "ə", "m", "ɑ", "t", "o"}));
    // "t ə m ɑ t o" has 6 symbols and 5 spaces, 11 scalars in all; "ə" and "ɑ" take two bytes each
    // but count once.
    EXPECT_EQ(entry.scalarTokens.size(), 11u);
    EXPECT_EQ(entry.scalarTokens[1], " ");
    EXPECT_EQ(entry.raw, "t ə m ɑ t o");
    EXPECT_EQ(entry.word, "tomato");

    // A ph of only blanks yields one empty token, and the word is trimmed of spaces and tabs.
    const auto blank = SSMLProcessor::process("<phoneme ph='  '> \tword\t </phoneme>");
    ASSERT_EQ(blank.phoneticOverrides.size(), 1u);
    EXPECT_EQ(blank.phoneticOverrides[0].tokens, std::vector<std::string>{""});
    EXPECT_EQ(blank.phoneticOverrides[0].word, "word");
}

TEST(SSMLProcessor, WordIndexCountsTheReturnedText) {
    struct Row {
        const char* input;
        std::vector<std::int64_t> indexes;
    };
    // Each row's expected indexes are counted in the returned text. Content glued to the previous
    // word stays in that word, apostrophes of either kind do not split a word, and an emoji counts
    // as a word. A sub alias counts as its words, and the cardinal 21 counts as two words.
    const Row rows[] = {
        {"Hello<phoneme ph='x'>world</phoneme>", {0}},
        {"I don't <phoneme ph='x'>say</phoneme>", {2}},
        {"I don\u02BCt <phoneme ph='x'>say</phoneme>", {2}},
        {"\U0001F600 <phoneme ph='x'>smile</phoneme>", {1}},
        {"a <phoneme ph='x'>b</phoneme> c <phoneme ph='y'>d</phoneme>", {1, 3}},
        // Earlier tags count as the words they become, not as their markup.
        {"<sub alias='one two three'>x</sub> <phoneme ph='p'>four</phoneme>", {3}},
        {"<say-as interpret-as='cardinal'>21</say-as> <phoneme ph='p'>five</phoneme>", {2}},
        {"<phoneme ph='a b'>x</phoneme> <sub alias='long alias words'>y</sub> <phoneme ph='c'>z</phoneme>", {0, 4}},
    };
    for (const auto& row : rows) {
        const auto result = SSMLProcessor::process(row.input);
        std::vector<std::int64_t> indexes;
        for (const auto& entry : result.phoneticOverrides) indexes.push_back(entry.wordIndex);
        EXPECT_EQ(indexes, row.indexes) << row.input;
    }
    // With the index at the end of the text, "three" is not counted and "one," stays one word,
    // giving 2.
    EXPECT_EQ(SSMLProcessor::countWordsBeforeIndex("one, two three", 14), 2);
}

TEST(SSMLProcessor, OverlappingTagsFromARawBracketDoNotBreakIt) {
    // A raw "<" inside the alias makes the matched tags overlap; processing must still finish and
    // replace the later sub.
    const std::string input = "<sub alias='a<phoneme ph=\"x\">'>b</sub>c</phoneme> and <sub alias='z'>y</sub>";
    const auto result = SSMLProcessor::process(input);
    EXPECT_NE(result.text.find("and z"), std::string::npos);
}
