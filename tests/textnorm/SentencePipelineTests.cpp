// The sentence and expression pipelines, through the C functions where callers meet them.
#include "textnorm.h"

#include "custom_rules.hpp"
#include "inverse_normalize.hpp"
#include "pretokenize.hpp"

#include <gtest/gtest.h>

#include "TextnormTestSupport.hpp"
#include "support/Mutations.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using textnorm::testing::taken;
using textnorm::testing::writtenExpression;
using textnorm::testing::writtenSentence;

std::optional<std::string> withOptions(const std::string& text, int32_t aviation, uint32_t span, int32_t second) {
    return taken(textnorm_normalize_sentence_with_options(text.c_str(), aviation, span, second));
}

class SentencePipeline : public ::testing::Test {
protected:
    void SetUp() override { textnorm_clear_rules(); }
    void TearDown() override { textnorm_clear_rules(); }
};

TEST(Pretokenize, SplitsPunctuationAndKeepsSeparators) {
    struct Case {
        std::string text;
        std::vector<std::string> tokens;  // separator shown as a leading "_"
    };
    const std::vector<Case> cases = {
        {"(hello),", {"(", "hello", ")", ","}},
        {"don't", {"don", "'", "t"}},
        {"5\xE2\x80\x93" "6", {"5", "\xE2\x80\x93", "6"}},
        {"U.S.", {"U.S", "."}},
        {"...", {".", ".", "."}},
        {"a\t\tb  c", {"a", "_b", "_c"}},
        {"3.5 1,000.", {"3.5", "_1,000", "."}},
        {"x\xC2\xA7y", {"x", "\xC2\xA7", "y"}},
        {"hi! (yes)", {"hi", "!", "_(", "yes", ")"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> shown;
        for (const auto& t : textnorm::pretokenize(c.text)) shown.push_back((t.separator.empty() ? "" : "_") + t.text);
        EXPECT_EQ(shown, c.tokens) << c.text;
    }
}

TEST(Pretokenize, JoinerPutsSpacesBackOnlyWhereNeeded) {
    std::string out;
    textnorm::push_detokenized(out, "", "hello");
    textnorm::push_detokenized(out, "", "!");
    textnorm::push_detokenized(out, "", "world");
    textnorm::push_detokenized(out, " ", "x");
    textnorm::push_detokenized(out, "", "\xE2\x80\x93");
    textnorm::push_detokenized(out, "", "6");
    textnorm::push_detokenized(out, "", "(");
    textnorm::push_detokenized(out, "", "a");
    textnorm::push_detokenized(out, "", ")");
    textnorm::push_detokenized(out, "", "\xC3\xA9");
    EXPECT_EQ(out, "hello! world x\xE2\x80\x93 6(a)\xC3\xA9");
}

TEST_F(SentencePipeline, SentenceCases) {
    struct Case {
        std::string text;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\n ", ""},
        {"a\t\tb", "a b"},
        {"I have twenty one apples.", "I have 21 apples."},
        {"zero", "zero"},
        {"wait a second", "wait a second"},
        {"don't", "don't"},
        {"(hello)", "(hello)"},
        {"hello!world", "hello! world"},
        {"5\xE2\x80\x93" "6", "5\xE2\x80\x93 6"},
        {"it costs five dollars and fifty cents", "it costs $5.50"},
        {"half past two", "02:30"},
        {"the fifth of may nineteen ninety", "5 may 1990"},
        {"question mark", "?"},
        {"five kilograms of flour", "5 kg of flour"},
        {"one two three four five", "12345"},
        {"twenty one twenty two", "21 22"},
        {"Twelve apostles", "Twelve apostles"},
        {"minus five degrees", "-5 degrees"},
    };
    for (const auto& c : cases) EXPECT_EQ(writtenSentence(c.text), c.written) << c.text;
}

TEST_F(SentencePipeline, FlagsAndSpans) {
    EXPECT_EQ(withOptions("seven forty seven", 1, 0, 0), "747");
    EXPECT_EQ(withOptions("seven forty seven", 0, 0, 0), "07:47");
    EXPECT_EQ(withOptions("seven forty seven", -1, 0, 0), "747");
    // With aviation on, the digit-group reader comes before dates and times.
    EXPECT_EQ(withOptions("one two three four five six", 1, 0, 0), "123456");
    EXPECT_EQ(withOptions("the second", 0, 0, 0), "the 2nd");
    EXPECT_EQ(withOptions("the second", 0, 0, 1), "the second");
    EXPECT_EQ(withOptions("the second", 0, 0, 2), "the second");
    EXPECT_EQ(withOptions("the SECOND", 0, 0, 1), "the SECOND");
    EXPECT_EQ(withOptions("the twenty second", 0, 0, 1), "the 22nd");
    EXPECT_EQ(withOptions("twenty one", 0, 1, 0), "20 1");
    EXPECT_EQ(withOptions("twenty one", 0, 2, 0), "21");
    for (const std::string text : {"I have twenty one apples.", "", "it is half past two", "doctor who"}) {
        EXPECT_EQ(withOptions(text, 0, 0, 0), writtenSentence(text)) << text;
    }
    EXPECT_EQ(textnorm::normalize_sentence_inner("twenty one", 0, false, false), "20 1");
}

TEST_F(SentencePipeline, FirstAnsweringReaderWinsAndRulesComeFirst) {
    // A rule that answers with the span itself stops that span: the cardinal reader is not asked for it.
    textnorm_add_rule("twenty one", "twenty one");
    EXPECT_EQ(writtenSentence("twenty one"), "20 1");
    textnorm_clear_rules();
    // Rules beat every reader, and the longest span wins over shorter ones inside it.
    textnorm_add_rule("half past two", "half-past-two");
    textnorm_add_rule("past", "PAST");
    EXPECT_EQ(writtenSentence("it is half past two"), "it is half-past-two");
    EXPECT_EQ(writtenSentence("past noon"), "PAST noon");
    textnorm_add_rule("five dollars", "a fiver");
    EXPECT_EQ(writtenSentence("five dollars"), "a fiver");
    // A rule whose written form is empty, or blank, does not count as a reading.
    textnorm_add_rule("noon", "  ");
    EXPECT_EQ(writtenSentence("past noon"), "PAST noon");
}

TEST_F(SentencePipeline, ExpressionEntryAnswersForTheWholeText) {
    struct Case {
        std::string text;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"  twenty one  ", "21"},
        {"zero", "zero"},
        {"b two", "b2"},
        {"twenty five,", "25 ,"},
        {"five five five one two three four", "555-1234"},
        {"second", "2nd"},
        {"hello world", "hello world"},
        {"  hello  ", "hello"},
        {"", ""},
        {"doctor who", "dr. who"},
        {"one point five", "1.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(writtenExpression(c.text), c.written) << c.text;
    EXPECT_EQ(textnorm::normalize_inner("second", true), "second");
    textnorm_add_rule("", "EMPTY");
    EXPECT_EQ(writtenExpression(""), "EMPTY");
    EXPECT_EQ(writtenExpression("   "), "EMPTY");
    EXPECT_EQ(writtenSentence(""), "");
}

TEST_F(SentencePipeline, WordsAroundNumbersComeOutUnchangedAndInOrder) {
    // Random sentences of ordinary words and number phrases, a phrase never next to another: every ordinary word
    // comes out as it went in, in its place, and every phrase as its written form, whatever the white space
    // between them was.
    const std::vector<std::string> words = {"we",    "saw",  "and",  "the",        "a",    "apples", "people",
                                            "garden,", "quickly", "blue", "no", "with", "well-known", "it's"};
    const std::vector<std::pair<std::string, std::string>> phrases = {
        {"twenty one", "21"},
        {"three", "3"},
        {"one hundred and five", "105"},
        {"forty-two", "42"},
        {"seven hundred eighty", "780"},
        {"five dollars", "$5"},
        {"ten kilograms", "10 kg"},
        {"one point five", "1.5"},
        {"half past two", "02:30"},
        {"two thirds", "2/3"},
        {"twenty third", "23rd"},
        {"five five five one two three four", "555-1234"},
        {"john at example dot com", "john@example.com"},
    };
    const std::vector<std::string> gaps = {" ", " ", " ", "  ", "\t"};
    std::mt19937 random(20250314);
    std::uniform_int_distribution<std::size_t> length(1, 12);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int round = 0; round < 400; ++round) {
        std::string spoken;
        std::string written;
        bool lastWasPhrase = false;
        for (std::size_t i = 0, n = length(random); i < n; ++i) {
            const bool phrase = !lastWasPhrase && percent(random) < 40;
            const auto& [in, out] = phrase ? phrases[random() % phrases.size()]
                                           : std::pair<std::string, std::string>{words[random() % words.size()], ""};
            if (i > 0) {
                spoken += gaps[random() % gaps.size()];
                written += ' ';
            }
            spoken += in;
            written += phrase ? out : in;
            lastWasPhrase = phrase;
        }
        EXPECT_EQ(writtenSentence(spoken), written) << spoken;
    }
}

TEST(SpanSearch, ReadsEachSpanOnceUpToTheLongestWhateverSpanIsAsked) {
    std::vector<textnorm::Pretoken> tokens;
    for (int i = 0; i < 150; ++i) tokens.push_back({"w" + std::to_string(i), i == 0 ? "" : " "});
    for (std::size_t asked : {std::size_t{16}, textnorm::kLongestSpan, std::size_t{1000}, std::size_t{UINT32_MAX}}) {
        std::size_t reads = 0;
        std::string longestFromStart;
        const std::string out = textnorm::rewrite_spans_at(tokens, asked, [&](std::string_view span, std::size_t first, std::size_t end) {
            ++reads;
            if (first == 0 && end - first == std::min(asked, textnorm::kLongestSpan)) longestFromStart = span;
            // Each span's text is its own tokens, whatever was read before it.
            EXPECT_TRUE(span.starts_with(tokens[first].text) && span.ends_with(tokens[end - 1].text)) << span;
            return std::nullopt;
        });
        const std::size_t span = std::min(asked, textnorm::kLongestSpan);
        std::size_t expected = 0;
        for (std::size_t h = 0; h < tokens.size(); ++h) expected += std::min(span, tokens.size() - h);
        EXPECT_EQ(reads, expected) << asked;
        std::string joined = "w0";
        for (std::size_t i = 1; i < span; ++i) joined += " w" + std::to_string(i);
        EXPECT_EQ(longestFromStart, joined) << asked;
        EXPECT_EQ(out.substr(0, 6), "w0 w1 ");
    }
    // A caller's span past the longest reads as the longest does.
    const std::string sentence = "I have twenty one apples and five five five one two three four, half past two";
    EXPECT_EQ(withOptions(sentence, 0, 4000000000u, 0), withOptions(sentence, 0, textnorm::kLongestSpan, 0));
    EXPECT_EQ(withOptions(sentence, 0, 4000000000u, 0), writtenSentence(sentence));
}

// Every bracket is a token with no word of its own: finding the words around each must not scan the text. (Spans
// of one token: the lookups are the same, and the readers' own work per token is least.)
TEST(SpanSearch, PunctuationRunsTakeTimeLinearInTheirLength) {
    std::string brackets;
    for (int i = 0; i < 20000; ++i) brackets += "([";
    // Seconds while each lookup scanned back to the start of the text; in linear time, a fraction of one.
    testsupport::ReadingDeadline deadline("a sentence of brackets", std::chrono::seconds(3));
    deadline.begin("40 KB of \"([\"");
    const auto out = withOptions(brackets, 0, 1, 0);
    deadline.end();
    EXPECT_EQ(out, brackets);
}

}  // namespace
