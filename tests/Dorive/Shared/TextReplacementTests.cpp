/*
 * Tests replaceAll. It replaces non-overlapping matches from left to right and never rescans
 * inserted text, so "a" to "aa" ends rather than growing forever. An empty search string leaves
 * the text unchanged.
 */
#include "Dorive/Shared/TextReplacement.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

TEST(TextReplacement, ReplacesEveryOccurrenceLeftToRightWithoutSearchingWhatItInserted) {
    // (text, from, to, result)
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
        {"\u2018quoted\u2019 text", "\u2018", "'", "'quoted\u2019 text"},
        {"aaa", "a", "aa", "aaaaaa"},
        {"aaaa", "aa", "b", "bb"},
        {"abab", "ab", "", ""},
        {"no match", "q", "r", "no match"},
        {"\u00A0both ends\u00A0", "\u00A0", " ", " both ends "},
        {"abc", "", "x", "abc"},
    };
    for (const auto& [text, from, to, result] : cases) {
        std::string replaced = text;
        dorive::replaceAll(replaced, from, to);
        EXPECT_EQ(replaced, result) << text << " | " << from << " -> " << to;
    }
}

}  // namespace
