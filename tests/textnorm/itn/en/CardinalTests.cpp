#include "itn/en/cardinal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace textnorm::itn::en::cardinal;
using textnorm::int128;
using textnorm::to_string;

std::string shown(const std::optional<int128>& value) { return value ? to_string(*value) : "none"; }

std::string repeated(const std::string& word, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (i ? " " : "") + word;
    return out;
}

TEST(Cardinal, PlainAndDigitGroupReadings) {
    struct Case {
        std::string text;
        std::string plain;
        std::string aviation;
    };
    const std::vector<Case> cases = {
        {"twenty one", "21", "21"},
        {"one hundred and five", "105", "105"},
        {"one hundred and one", "101", "101"},
        {"a thousand", "1000", "1000"},
        {"thousand", "1000", "1000"},
        {"nineteen hundred oh five", "1905", "1905"},
        {"nineteen hundred eighty four", "1984", "1984"},
        {"fifteen hundred", "1500", "1500"},
        {"twenty hundred", "2000", "2000"},
        {"ninety nine hundred", "9900", "9900"},
        {"one hundred twenty three thousand four hundred five", "123405", "123405"},
        {"two lakh fifty thousand", "250000", "250000"},
        {"two crore", "20000000", "20000000"},
        {"one sextillion", "1000000000000000000000", "1000000000000000000000"},
        {"oh seven", "7", "7"},
        {"zero zero seven", "7", "7"},
        {"one two three", "123", "123"},
        // Number words that only follow each other make no number in the plain reading (not 43, 54, 22, 40, 11);
        // the digit-group reading writes them side by side.
        {"twenty one twenty two", "none", "2122"},
        {"seven forty seven", "none", "747"},
        {"one twenty one", "none", "121"},
        {"twenty twenty", "none", "2020"},
        {"one ten", "none", "110"},
        {"one hundred twenty", "120", "120"},
        {"TWENTY One", "21", "21"},
        {"zero", "0", "0"},
        {"oh", "none", "none"},
        {"a", "none", "none"},
        {"and", "none", "none"},
        // Scales fall from left to right, each group under the one before.
        {"one million two hundred thousand", "1200000", "1200000"},
        {"three billion five hundred million", "3500000000", "3500000000"},
        {"one hundred and five thousand", "105000", "105000"},
        {"one crore twenty lakh", "12000000", "12000000"},
        {"twenty five hundred", "2500", "2500"},
        {"one thousand thousand", "none", "none"},
        {"two thousand fifteen hundred", "none", "none"},
        {"five hundred hundred", "none", "none"},
        {"a hundred and one hundred", "none", "none"},
        {"two thousand and one hundred", "none", "none"},
        {"one million two hundred thousand and five", "1200005", "1200005"},
        // "and" only after the hundreds or a scale and before more of the number; "a" only before "hundred" or a
        // scale. Neither is taken from the words around a number.
        {"one hundred and", "none", "none"},
        {"and five", "none", "none"},
        {"five and twenty", "none", "none"},
        {"a two", "none", "none"},
        {"a million", "1000000", "1000000"},
        {"one and a half", "none", "none"},
        {"", "none", "none"},
        {"at five", "none", "none"},
        // A year-style form whose remainder has a scale of its own multiplies as a whole.
        {"fifteen hundred thousand", "1500000", "1500000"},
        // Forty ones do not fit 128 bits; forty zeros are 0.
        {repeated("one", 40), "none", "none"},
        {repeated("zero", 40), "0", "0"},
        // Accumulation past the 128-bit range gives no value instead of a wrapped one.
        {repeated("hundred", 40), "none", "none"},
        {repeated("hundred", 10) + " sextillion", "none", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(words_to_number(c.text)), c.plain) << c.text;
        EXPECT_EQ(shown(words_to_number_aviation(c.text)), c.aviation) << c.text;
    }
}

TEST(Cardinal, ParseWithReadingKeepsWordsAndReadsSigns) {
    struct Case {
        std::string text;
        std::optional<std::string> written;
    };
    const std::vector<Case> cases = {
        {"  twenty five  ", "25"},
        {"zero", "zero"},
        {" Zero ", "Zero"},
        {"Twelve", "Twelve"},
        {"twelve", "12"},
        {"Twelve thousand", "12000"},
        {"minus five", "-5"},
        {"negative twenty", "-20"},
        {"minus twenty five thousand", "-25000"},
        {"minus", std::nullopt},
        {"minus zero", "-0"},
        // Digits spoken one by one are written as spoken, their zeros kept.
        {"zero zero seven", "007"},
        {"minus oh five", "-05"},
        {"hello", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_with_reading(c.text, words_to_number), c.written) << c.text;
    EXPECT_EQ(parse_with_reading("minus seven forty seven", words_to_number_aviation), "-747");
}

TEST(Cardinal, SingleDigitWords) {
    EXPECT_EQ(single_digit_char("o"), '0');
    EXPECT_EQ(single_digit_char("oh"), '0');
    EXPECT_EQ(single_digit_char("zero"), '0');
    EXPECT_EQ(single_digit_char("nine"), '9');
    EXPECT_EQ(single_digit_char("ten"), std::nullopt);
    EXPECT_EQ(single_digit_char("One"), std::nullopt);
}

}  // namespace
