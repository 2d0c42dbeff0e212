// Written-to-spoken English through the C functions: the expression and the sentence entries.
#include "textnorm.h"

#include "forward_normalize.hpp"

#include <gtest/gtest.h>

#include "TextnormTestSupport.hpp"

#include <optional>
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
        {"Chapter IV of Henry VIII", "Chapter four of Henry eighth"},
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

TEST(ForwardPipeline, NullAndInvalidText) {
    for (const char* bad : {static_cast<const char*>(nullptr), "\xFF", "5 \xE2\x82", "\xED\xA0\x80"}) {
        EXPECT_EQ(textnorm_tn_normalize(bad), nullptr);
        EXPECT_EQ(textnorm_tn_normalize_sentence(bad), nullptr);
    }
}

}  // namespace
