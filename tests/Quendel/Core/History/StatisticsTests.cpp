/*
 * Checks Statistics: word counting by Unicode letters and numbers, sums over history entries from
 * an optional start date, and minutes saved derived from the word count.
 */
#include "Quendel/Core/History/Statistics.hpp"

#include <gtest/gtest.h>

namespace quendel {

// Lets GoogleTest print a Statistics value in failure messages; argument-dependent lookup finds it
// in namespace quendel.
void PrintTo(const Statistics& s, std::ostream* out) {
    *out << "{dictations " << s.dictations << ", words " << s.words << ", characters " << s.characters
         << ", screenshots " << s.screenshots << "}";
}

namespace {

// A word is a white-space-separated run holding at least one letter or number, so dashes,
// punctuation and emoji alone count nothing.
TEST(StatisticsTest, CountsWordsThatHoldALetterOrANumber) {
    const std::vector<std::pair<std::string, std::int64_t>> cases{
        {"", 0},
        {"     ", 0},
        {"\n\t ", 0},
        {"hello world.", 2},
        {"hello — world", 2},
        {"hello - world !", 2},
        {"a\tb\nc", 3},
        {"— , . ...", 0},
        {"открой файл 42", 3},
        {"git push --force", 3},
        {"a\u00A0b\u2003c", 3},  // no-break and em spaces are white space too
        {"¾ ²", 2},              // number characters
        {"😀 👍", 0},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Statistics::countWords(text), expected) << text;
}

TEST(StatisticsTest, SumsOverTheEntriesSinceADate) {
    const HistoryEntry::Date noon = HistoryEntry::Date(std::chrono::seconds(1714564800));
    const std::vector<HistoryEntry> entries{
        {Uuid::random(), noon - std::chrono::hours(1), "раз два", {"/a.png"}},
        {Uuid::random(), noon, "e\u0301te 👨‍👩‍👧", {"/b.png", "/c.png"}},
        {Uuid::random(), noon + std::chrono::hours(1), "—", {}},
    };
    // "éte" written with a combining accent and the family emoji are one character each; the emoji is no word.
    EXPECT_EQ(Statistics::from(entries), (Statistics{3, 3, 7 + 5 + 1, 3}));
    EXPECT_EQ(Statistics::from(entries, noon), (Statistics{2, 1, 5 + 1, 2}));  // an entry exactly at the date counts
    EXPECT_EQ(Statistics::from(entries, noon + std::chrono::hours(24)), Statistics{});
    EXPECT_EQ(Statistics::from({}), Statistics{});
}

// Rounding is half up: 19 / 40 = 0.475 gives 0, 20 / 40 = 0.5 gives 1, and 100 / 40 = 2.5 gives 3.
TEST(StatisticsTest, MinutesSavedAreTheWordsAtFortyAMinuteRounded) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{
        {0, 0}, {19, 0}, {20, 1}, {59, 1}, {60, 2}, {100, 3}, {4000, 100},
    };
    for (const auto& [words, minutes] : cases) {
        EXPECT_EQ((Statistics{1, words, 0, 0}).minutesSaved(), minutes) << words;
    }
}

}  // namespace
}  // namespace quendel
