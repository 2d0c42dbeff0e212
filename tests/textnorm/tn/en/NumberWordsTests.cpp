// English number words and the taggers that speak whole numbers: cardinals, ordinals and Roman numerals.
#include "tn/en/cardinal.hpp"
#include "tn/en/number_words.hpp"
#include "tn/en/ordinal.hpp"
#include "tn/en/roman.hpp"

#include <gtest/gtest.h>

#include "TextnormTestSupport.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace tn_en = textnorm::tn::en;
using textnorm::uint128;
using Case = textnorm::testing::ReaderCase;

// Ten to the eighteenth fits in an unsigned long long and is held as uint128, so products such as
// kQuintillion * 2123 are formed in 128 bits and cannot wrap.
constexpr uint128 kQuintillion = 1'000'000'000'000'000'000ULL;

// The signed speller puts no "and" after hundred (115 gives "one hundred fifteen") and skips zero
// groups (1'000'001 gives "one million one"). The minimum's words end in "eight", one past the
// maximum's "seven", so its magnitude 2^63 must be spoken although no positive int64 holds it.
TEST(NumberWords, SignedWordsWithoutAnd) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "zero"},
        {13, "thirteen"},
        {21, "twenty one"},
        {115, "one hundred fifteen"},
        {1'000, "one thousand"},
        {1'900, "one thousand nine hundred"},
        {1'000'000, "one million"},
        {1'000'001, "one million one"},
        {2'030'400, "two million thirty thousand four hundred"},
        {1'000'000'005, "one billion five"},
        {1'000'000'000'000, "one trillion"},
        {1'000'000'000'000'000'000, "one quintillion"},
        {-1, "minus one"},
        {-45, "minus forty five"},
        {std::numeric_limits<std::int64_t>::max(),
         "nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion thirty six billion "
         "eight hundred fifty four million seven hundred seventy five thousand eight hundred seven"},
        {std::numeric_limits<std::int64_t>::min(),
         "minus nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion thirty six "
         "billion eight hundred fifty four million seven hundred seventy five thousand eight hundred eight"},
    };
    for (const auto& [value, words] : cases) {
        // The value is cast only so that a failing case prints as a number.
        EXPECT_EQ(tn_en::number_to_words(value), words) << static_cast<long long>(value);
    }
}

// Here "and" appears only inside the lowest group of three digits, between its hundreds and a
// nonzero rest: 101 and 1'101 take it, 2'005 and 120'500 do not. A count of quintillions from 2000
// on is spoken as a number of its own, with no "and": for ~uint128(0) the count
// 340282366920938463463 ends in "four hundred sixty three quintillion", while the remainder
// 374607431768211455 ends in "four hundred and fifty five".
TEST(NumberWords, WordsWithAndUpToTheFull128Bits) {
    const std::vector<std::pair<uint128, std::string>> cases = {
        {0, "zero"},
        {100, "one hundred"},
        {101, "one hundred and one"},
        {115, "one hundred and fifteen"},
        {999, "nine hundred and ninety nine"},
        {1'000, "one thousand"},
        {1'101, "one thousand one hundred and one"},
        {2'005, "two thousand five"},
        {120'500, "one hundred twenty thousand five hundred"},
        {1'234'567, "one million two hundred thirty four thousand five hundred and sixty seven"},
        {1'000'000'105, "one billion one hundred and five"},
        {kQuintillion, "one quintillion"},
        // Counts of a thousand quintillions and more use the hundreds style up to 1999 ...
        {kQuintillion * 1000, "ten hundred quintillion"},
        {kQuintillion * 1500 + 7, "fifteen hundred quintillion seven"},
        {kQuintillion * 1999, "nineteen hundred ninety nine quintillion"},
        // ... and are read as a number of their own from 2000 on, where the group reader has no words.
        {kQuintillion * 2000, "two thousand quintillion"},
        {kQuintillion * 2123 + 101, "two thousand one hundred twenty three quintillion one hundred and one"},
        {~uint128(0),
         "three hundred forty quintillion two hundred eighty two quadrillion three hundred sixty six trillion nine "
         "hundred twenty billion nine hundred thirty eight million four hundred sixty three thousand four hundred "
         "sixty three quintillion three hundred seventy four quadrillion six hundred seven trillion four hundred "
         "thirty one billion seven hundred sixty eight million two hundred eleven thousand four hundred and fifty "
         "five"},
    };
    for (const auto& [value, words] : cases) EXPECT_EQ(tn_en::number_to_words_and(value), words);
}

// chunk_to_words gives an empty string for zero and takes groups up to 1999 in the hundreds style,
// without "and". spell_digits speaks each ASCII digit and silently drops every other byte, so text
// without digits yields an empty string.
TEST(NumberWords, GroupsAndDigits) {
    EXPECT_EQ(tn_en::chunk_to_words(0), "");
    EXPECT_EQ(tn_en::chunk_to_words(105), "one hundred five");
    EXPECT_EQ(tn_en::chunk_to_words(1000), "ten hundred");
    EXPECT_EQ(tn_en::chunk_to_words(1999), "nineteen hundred ninety nine");
    EXPECT_EQ(tn_en::spell_digits("0123"), "zero one two three");
    EXPECT_EQ(tn_en::spell_digits("+1 (555)"), "one five five five");
    EXPECT_EQ(tn_en::spell_digits("4.5\xD9\xA3"), "four five");  // an Arabic-Indic digit is no ASCII digit
    EXPECT_EQ(tn_en::spell_digits("abc"), "");
}

// Leading zeros make the number spelled digit by digit ("007"), but after a minus they are dropped
// ("-007" gives "minus seven"). Commas are removed wherever they stand, without checking group
// sizes ("1,2,3" reads as 123). Outer spaces are trimmed; an inner space or a plus is refused. An
// ungrouped number too large for 128 bits falls back to digit-by-digit spelling, while a grouped
// or negative one is refused.
TEST(Cardinal, WrittenIntegers) {
    const std::vector<Case> cases = {
        {"0", "zero"},
        {"7", "seven"},
        {"42", "forty two"},
        {"1234", "one thousand two hundred and thirty four"},
        {"12345", "twelve thousand three hundred and forty five"},
        {"12,345", "twelve thousand three hundred and forty five"},
        {"007", "zero zero seven"},
        {"00", "zero zero"},
        {"07", "zero seven"},
        {"-5", "minus five"},
        {"-12345", "minus twelve thousand three hundred and forty five"},
        {"-007", "minus seven"},
        {"1,2,3", "one hundred and twenty three"},
        {"  42 ", "forty two"},
        // Beyond the old limit of the speller, grouped numbers are still read.
        {"2,000,000,000,000,000,000,000", "two thousand quintillion"},
        {"-", std::nullopt},
        {",", std::nullopt},
        {"+5", std::nullopt},
        {"5-", std::nullopt},
        {"3.5", std::nullopt},
        {"12 345", std::nullopt},
        {"", std::nullopt},
        {"1,000,000,000,000,000,000,000,000,000,000,000,000,000", std::nullopt},  // beyond 128 bits
        {"-1000000000000000000000000000000000000000", std::nullopt},
        {"1000000000000000000000000000000000000000", "one zero zero zero zero zero zero zero zero zero zero zero zero "
                                                    "zero zero zero zero zero zero zero zero zero zero zero zero zero "
                                                    "zero zero zero zero zero zero zero zero zero zero zero zero zero "
                                                    "zero"},
    };
    // An empty `written` means the tagger must decline the text; the text is streamed so that a
    // failure names its case.
    for (const auto& c : cases) EXPECT_EQ(tn_en::cardinal::parse(c.text), c.written) << c.text;
}

// A suffix that fits the last digits (11th, 12th and 13th take "th") gives ordinal words without
// "and". A suffix that does not fit is kept as letters after the digits spelled one by one
// ("112nd"). An upper-case suffix, a sign or a number too large for 64 bits is refused.
// cardinal_to_ordinal changes only the last word ("forty five" gives "forty fifth").
TEST(Ordinal, WrittenOrdinals) {
    const std::vector<Case> cases = {
        {"1st", "first"},
        {"2nd", "second"},
        {"11th", "eleventh"},
        {"12th", "twelfth"},
        {"13th", "thirteenth"},
        {"111th", "one hundred eleventh"},
        {"22nd", "twenty second"},
        {"100th", "one hundredth"},
        {"1,000th", "one thousandth"},
        {"0th", "zeroth"},
        {"1th", "one th"},
        {"3st", "three st"},
        {"112nd", "one one two nd"},
        {"101th", "one zero one th"},
        {"1ST", std::nullopt},
        {"st", std::nullopt},
        {"-1st", std::nullopt},
        {"+1st", std::nullopt},
        {"99999999999999999999th", std::nullopt},  // beyond 64 bits
    };
    for (const auto& c : cases) EXPECT_EQ(tn_en::ordinal::parse(c.text), c.written) << c.text;
    EXPECT_EQ(tn_en::ordinal::cardinal_to_ordinal(""), "");
    EXPECT_EQ(tn_en::ordinal::cardinal_to_ordinal("one million"), "one millionth");
    EXPECT_EQ(tn_en::ordinal::cardinal_to_ordinal("forty five"), "forty fifth");
    EXPECT_EQ(tn_en::ordinal::number_to_ordinal_words(0), "zeroth");
    EXPECT_EQ(tn_en::ordinal::number_to_ordinal_words(21), "twenty first");
}

// A section word, in any case, followed by a numeral gives plain cardinal words ("two thousand
// twenty four"). A capitalised name gives "the" plus an ordinal. A lone numeral, a section word
// without one, an all-caps name and numerals that break the writing rules are all refused.
TEST(Roman, SectionWordsAndNames) {
    const std::vector<Case> cases = {
        {"Chapter IV", "Chapter four"},
        {"chapter iv", "chapter four"},
        {"SECTION XII", "SECTION twelve"},
        {"Part I", "Part one"},
        {"Henry VIII", "Henry the eighth"},
        {"Louis XIV", "Louis the fourteenth"},
        {"Chapter MMXXIV", "Chapter two thousand twenty four"},
        {"Henry V", std::nullopt},
        {"HENRY VIII", std::nullopt},
        {"McDonald II", std::nullopt},
        {"World War II", "World War two"},
        {"Chapter IIII", std::nullopt},  // numerals written against the rules are words that look like numerals
        {"Article IC", std::nullopt},
        {"IV", std::nullopt},
        {"Chapter ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tn_en::roman::parse(c.text), c.written) << c.text;
}

}  // namespace
