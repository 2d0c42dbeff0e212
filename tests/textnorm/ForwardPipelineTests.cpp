// Written-to-spoken English through the C functions: the expression and the sentence entries.
#include "textnorm.h"

#include "forward_normalize.hpp"

#include <gtest/gtest.h>

#include "TextnormTestSupport.hpp"

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using textnorm::testing::taken;

std::optional<std::string> spokenExpression(const char* text) { return taken(textnorm_tn_normalize(text)); }
std::optional<std::string> spokenSentence(const char* text) { return taken(textnorm_tn_normalize_sentence(text)); }

TEST(ForwardPipeline, Sentences) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {" \t\n ", ""},
        {"I have 3 cats.", "I have three cats."},
        {"Dr. Smith paid $5.25 on 12/25/2020.",
         "doctor Smith paid five dollars twenty five cents on december twenty fifth twenty twenty."},
        {"Call (555) 123-4567 now", "Call five five five, one two three, four five six seven now"},
        {"It is 5-10 kg at 10:30 pm", "It is five to ten kilograms at ten thirty PM"},
        {"Mail john@example.com today", "Mail john at example dot com today"},
        {"I live at 123 Main St, Springfield, IL 62704",
         "I live at one twenty three Main Street, Springfield, Illinois six two seven zero four"},
        {"Chapter IV of Henry VIII", "Chapter four of Henry the eighth"},
        {"The ABC123 model", "The ABC one two three model"},
        {"Save my 401(k) now", "Save my four oh one k now"},
        {"I said No.", "I said number"},
        // Untouched text still has its blanks reduced and each pair of grave accents turned into a quote.
        {"  hello   there  ", "hello there"},
        {"``hello'' she said", "\"hello'' she said"},
        {"a ```` b", "a \"\" b"},
    };
    for (const auto& [text, spoken] : cases) EXPECT_EQ(spokenSentence(text.c_str()), spoken) << text;
}

TEST(ForwardPipeline, Expressions) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"  3  ", "three"},
        {"Dr.", "doctor"},
        {"2+2=4", "two plus two equals four"},
        {"5-10 kg", "five to ten kilograms"},
        {"hello   world", "hello   world"},
        // The address, serial and word taggers belong to the sentence entry only.
        {"ABC123", "ABC123"},
        {"Q&A", "Q&A"},
        {"123 Main St", "123 Main St"},
        // The first answer counts even when it equals the text: no later tagger is asked.
        {"2020", "twenty twenty"},
    };
    for (const auto& [text, spoken] : cases) EXPECT_EQ(spokenExpression(text.c_str()), spoken) << text;
    EXPECT_EQ(spokenSentence("Q&A"), "Q and A");
}

TEST(ForwardPipeline, SpanLimit) {
    // "Prof." is two tokens; a span of one token never sees it whole. 0 and 1 both mean one token.
    EXPECT_EQ(textnorm::tn_normalize_sentence_with_max_span("Prof. Smith", 16), "professor Smith");
    EXPECT_EQ(textnorm::tn_normalize_sentence_with_max_span("Prof. Smith", 1), "Prof. Smith");
    EXPECT_EQ(textnorm::tn_normalize_sentence_with_max_span("Prof. Smith", 0), "Prof. Smith");
    // "401(k)" is four tokens.
    EXPECT_EQ(textnorm::tn_normalize_sentence_with_max_span("my 401(k)", 4), "my four oh one k");
    EXPECT_EQ(textnorm::tn_normalize_sentence_with_max_span("my 401(k)", 3), "my four hundred and one(k)");
}

// Seeded random sentences of ordinary words (some with punctuation of their own) and written numbers, never two
// numbers side by side, joined by random white space: each word comes out exactly as it went in and in its place,
// each number as it reads alone, and every gap is one space.
TEST(ForwardPipeline, WordsAroundNumbersComeOutUnchanged) {
    const std::vector<std::string> words = {
        "apple", "river", "quiet", "went",  "home",   "blue",   "after", "window", "green",  "slowly", "They",
        "found", "Apple,", "river.", "(quiet)", "don't", "hello!", "yes?", "well;", "note:", "\"so\"", "rain-proof",
        "Maria", "Friday", "Main", "War", "part", "did", "mix", "Class"};
    const std::vector<std::string> numbers = {
        "42",        "12345",          "$5.25",   "\u20B9500",   "50\u00A2",     "5\u20AC",      "-$5",
        "555-1234",  "(555) 123-4567", "5-10",    "5\u201310",   "3-4pm",        "$5-10",        "500-1000",
        "World War II", "Henry VIII",  "Louis XIV", "Chapter IV", "Friday, March 3", "March 3, 2020", "10:30 pm",
        "5 kg",      "3rd",            "1990s",   "100000",       "12/25/2020",   "2.5",          "Dr."};
    const std::vector<std::string> gaps = {" ", "  ", "\t", " \n "};
    std::vector<std::string> alone;
    for (const auto& number : numbers) {
        alone.push_back(*spokenSentence(number.c_str()));
        ASSERT_NE(alone.back(), number) << "no reading for " << number;
    }
    std::mt19937 random(20240613);
    const auto pick = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };
    for (int round = 0; round < 400; ++round) {
        std::string text;
        std::string expected;
        bool lastWasNumber = true;  // a sentence opens with a word
        for (std::size_t item = 0, length = 1 + pick(12); item < length; ++item) {
            const bool number = !lastWasNumber && pick(2) == 0;
            if (!text.empty()) {
                text += gaps[pick(gaps.size())];
                expected += ' ';
            }
            if (number) {
                const std::size_t n = pick(numbers.size());
                text += numbers[n];
                expected += alone[n];
            } else {
                const std::string& word = words[pick(words.size())];
                text += word;
                expected += word;
            }
            lastWasNumber = number;
        }
        EXPECT_EQ(spokenSentence(text.c_str()), expected) << text;
    }
}

TEST(ForwardPipeline, NullAndInvalidText) {
    for (const char* bad : {static_cast<const char*>(nullptr), "\xFF", "5 \xE2\x82", "\xED\xA0\x80"}) {
        EXPECT_EQ(textnorm_tn_normalize(bad), nullptr);
        EXPECT_EQ(textnorm_tn_normalize_sentence(bad), nullptr);
    }
}

}  // namespace
