#include "Quendel/Core/Transcription/Transcriber.hpp"

#include <gtest/gtest.h>

namespace quendel {
namespace {

using speechsdk::TokenTiming;

const std::string mark = "\xE2\x96\x81";

TEST(TranscriberWords, TokenTimingsGroupIntoWords) {
    struct Case {
        std::vector<TokenTiming> tokens;
        std::vector<TimedWord> words;
    };
    const std::vector<Case> cases{
        {{{mark + "Hel", 1, 0.0, 0.2, 0.9f}, {"lo", 2, 0.2, 0.4, 0.9f}, {mark + "world", 3, 0.5, 0.9, 0.9f}},
         {{"Hello", 0.0, 0.4}, {"world", 0.5, 0.9}}},
        // A lone space closes the open word, opens nothing and moves no end.
        {{{mark + "one", 1, 0.0, 0.3, 1}, {" ", 2, 0.3, 0.5, 1}, {"two", 3, 0.6, 0.8, 1}},
         {{"one", 0.0, 0.3}, {"two", 0.6, 0.8}}},
        // A first token without a mark opens a word; a space-led token begins one; blanks are trimmed.
        {{{"ab", 1, 0.1, 0.2, 1}, {" cd\t", 2, 0.2, 0.3, 1}, {"e" + mark, 3, 0.3, 0.4, 1}},
         {{"ab", 0.1, 0.2}, {"cde", 0.2, 0.4}}},
        // An empty piece neither opens a word nor moves an end.
        {{{mark, 1, 0.0, 0.1, 1}, {mark + "x", 2, 0.1, 0.2, 1}, {"", 3, 0.2, 0.9, 1}}, {{"x", 0.1, 0.2}}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Transcriber::words(c.tokens), c.words);
    EXPECT_TRUE(Transcriber::words(std::nullopt).empty());
}

TEST(TranscriberWords, StartTimesBecomeWords) {
    const std::vector<std::string> texts{mark + "a", mark + "b", "c"};
    const std::vector<std::int64_t> starts{0, 240, 480};
    EXPECT_EQ(Transcriber::wordsFromStartTimes(texts, starts),
              (std::vector<TimedWord>{{"a", 0.0, 0.24}, {"bc", 0.24, 0.48}}));
    // The longer list is cut to the shorter.
    const std::vector<std::int64_t> more{0, 240, 480, 720};
    EXPECT_EQ(Transcriber::wordsFromStartTimes(texts, more), Transcriber::wordsFromStartTimes(texts, starts));
    const std::vector<std::int64_t> fewer{0, 240};
    EXPECT_EQ(Transcriber::wordsFromStartTimes(texts, fewer), (std::vector<TimedWord>{{"a", 0.0, 0.24}, {"b", 0.24, 0.24}}));
    EXPECT_TRUE(Transcriber::wordsFromStartTimes({}, starts).empty());
}

TEST(TranscriberLanguages, OnlyTheSdksLanguagesPass) {
    EXPECT_EQ(speechsdk::language("ru"), "ru");
    EXPECT_EQ(speechsdk::language("el"), "el");
    EXPECT_EQ(speechsdk::language("zh"), std::nullopt);
    EXPECT_EQ(speechsdk::language("RU"), std::nullopt);
}

}  // namespace
}  // namespace quendel
