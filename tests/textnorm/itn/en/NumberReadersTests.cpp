// Ordinals, fractions, decimals and money: the readers built on the number words.
#include "itn/en/decimal.hpp"
#include "itn/en/fraction.hpp"
#include "itn/en/money.hpp"
#include "itn/en/ordinal.hpp"

#include <gtest/gtest.h>

#include "TextnormTestSupport.hpp"

#include <optional>
#include <string>
#include <vector>

namespace {

namespace en = textnorm::itn::en;

using Case = textnorm::testing::ReaderCase;

TEST(Ordinal, SpokenOrdinals) {
    const std::vector<Case> cases = {
        {"first", "1st"},          {"second", "2nd"},         {"third", "3rd"},
        {"fourth", "4th"},         {"eleventh", "11th"},      {"twelfth", "12th"},
        {"thirteenth", "13th"},    {"zeroth", "0th"},         {"twenty first", "21st"},
        {"twenty second", "22nd"}, {"one hundred eleventh", "111th"}, {"one hundred twenty third", "123rd"},
        {"hundredth", "100th"},    {"five hundredth", "500th"}, {"one millionth", "1000000th"},
        {"two thousandth", "2000th"}, {"twentieth", "20th"},  {"ninety first", "91st"},
        {"FIFTH", "5th"},          {"first place", std::nullopt}, {"blah fifth", std::nullopt},
        {"", std::nullopt},
        // The words before the last make one number with it: "and" after the hundreds, a scale ordinal on the last
        // group only. Words that make no number together are no ordinal ("one third" is a fraction, not "4th").
        {"one hundred and first", "101st"},
        {"one thousand two hundredth", "1200th"},
        {"one million two hundred thousandth", "1200000th"},
        {"one third", std::nullopt},
        {"one second", std::nullopt},
        {"twenty twentieth", std::nullopt},
        {"a third", std::nullopt},
        {"a hundredth", std::nullopt},
        {"a hundred and twenty third", "123rd"},
        // A count beyond 64 bits, or a product that overflows them, declines instead of wrapping.
        {"one sextillion first", std::nullopt},
        {"nine quintillion billionth", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(en::ordinal::parse(c.text), c.written) << c.text;
}

TEST(Fraction, CountsOfParts) {
    const std::vector<Case> cases = {
        {"one third", "1/3"},
        {"two thirds", "2/3"},
        {"One Half", "1/2"},
        {"one quarter", "1/4"},
        {"three quarters", "3/4"},
        {"one fourth", "1/4"},
        {"five eighths", "5/8"},
        {"ninety nine hundredths", "99/100"},
        {"one twenty fifth", "1/25"},
        {"two twenty fifths", "2/25"},
        // The count and the parts agree in number; otherwise it is a rank.
        {"twenty third", std::nullopt},
        {"one thirds", std::nullopt},
        {"two third", std::nullopt},
        {"one hundred third", std::nullopt},
        // A whole split into parts only, and neither "first" nor "second" names parts.
        {"three halves", std::nullopt},
        {"two quarters", std::nullopt},
        {"five thirds", std::nullopt},
        {"one second", std::nullopt},
        // "one hundredth" may as well be a rank and is left to the ordinal reader; several hundredths are parts.
        {"one hundredth", std::nullopt},
        {"three hundredths", "3/100"},
        // An article or a word that is no count makes no fraction.
        {"a third", std::nullopt},
        {"the third", std::nullopt},
        {"third", std::nullopt},
        {"one twenty quarter", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(en::fraction::parse(c.text), c.written) << c.text;
}

TEST(Decimal, SpokenDecimals) {
    const std::vector<Case> cases = {
        {"one point five", "1.5"},
        {"minus two point zero five", "-2.05"},
        {"point five", ".5"},
        {"minus point five", "-.5"},
        {"negative one point two", "-1.2"},
        {"one point o five", "1.05"},
        {"one point oh five", "1.05"},
        {"one point twenty five", "1.205"},
        {"three point one four", "3.14"},
        {"one point five million", "1.5 million"},
        {"two point five Billion", "2.5 Billion"},
        {"five thousand", "5 thousand"},
        {"one point five thousand", "1.5 thousand"},
        {"fivemillion", "5 million"},
        {"one point", std::nullopt},
        {"point", std::nullopt},
        {"five", std::nullopt},
        {"one point five point two", std::nullopt},
        // A number that starts with "point" keeps its scale word apart (not ".51000000").
        {"point five million", ".5 million"},
        // A number that holds a larger scale of its own is one whole number, left to the cardinal reader (not
        // "1000200 thousand"); a count of hundreds before the scale is still a count.
        {"one million two hundred thousand", std::nullopt},
        {"two lakh fifty thousand", std::nullopt},
        {"two hundred thousand", "200 thousand"},
        // The scale word is copied as written, whole characters, after a text whose lower-casing is longer.
        {"\xC4\xB0 one point five MILLION", std::nullopt},
        {"one point five M\xC4\xB0LLION", std::nullopt},
        // A whole part beyond 64 bits declines.
        {"one sextillion point five", std::nullopt},
        {"one sextillion million", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(en::decimal::parse(c.text), c.written) << c.text;
}

TEST(Money, SpokenAmounts) {
    const std::vector<Case> cases = {
        {"five dollars", "$5"},
        {"one dollars", std::nullopt},
        {"one dollar", "$1"},
        {"two dollar", "$2"},
        {"one cent", "$0.01"},
        {"five cents", "$0.05"},
        {"five cent", std::nullopt},
        {"twelve hundred dollars", "$1200"},
        {"five fifty dollars", "$550"},
        {"one twenty five dollars", "$125"},
        {"five five dollars", "$55"},
        {"two dollars and five cents", "$2.05"},
        {"two dollars and fifty cents", "$2.50"},
        {"ten united states dollars and one cent", "$10.01"},
        {"one dollar and one cent", "$1.01"},
        {"five dollars fifty", "$5.50"},
        {"five dollars one hundred", std::nullopt},
        {"five dollars twenty cents", "$5.20"},
        {"one point five million dollars", "$1.5 million"},
        {"five Million Dollars", "$5 Million"},
        {"three point two five dollars", "$3.25"},
        {"point five dollars", "$.5"},
        {"two billion won", "\xE2\x82\xA9" "2 billion"},
        {"three million won", "\xE2\x82\xA9" "3 million"},
        {"four million yen", "\xC2\xA5" "4 million"},
        {"one point five billion yuan", "1.5 billion yuan"},
        {"two trillion yuan", "2 trillion yuan"},
        {"five won", std::nullopt},
        {"  Five Dollars  ", "$5"},
        // A whole amount of several scales is not a count of its last scale (not "$1000000200 million").
        {"one billion two hundred million dollars", "$1200000000"},
        {"one million two hundred thousand dollars", "$1200000"},
        {"one billion two hundred million won", std::nullopt},
        // Euros are read as dollars are, with their cents.
        {"fifty euros", "\xE2\x82\xAC" "50"},
        {"one euro", "\xE2\x82\xAC" "1"},
        {"one euros", std::nullopt},
        {"three euros fifty", "\xE2\x82\xAC" "3.50"},
        {"five euros and twenty cents", "\xE2\x82\xAC" "5.20"},
        {"two point five million Euros", "\xE2\x82\xAC" "2.5 million"},
        {"three point two five euros", "\xE2\x82\xAC" "3.25"},
        // Cents of 100 or more are no cents (not "$0.150", not "$2.150").
        {"one hundred fifty cents", std::nullopt},
        {"two dollars and one hundred fifty cents", std::nullopt},
        {"two dollars one hundred cents", std::nullopt},
        // Amounts beyond 64 bits decline instead of keeping their low bits.
        {"one sextillion dollars", std::nullopt},
        {"one sextillion million dollars", std::nullopt},
        {"one sextillion won", std::nullopt},
        // The scale word is copied whole, however lower-casing changed the length in front of it.
        {"\xC4\xB0\xC4\xB0 five Million Dollars", std::nullopt},
        {"five M\xC4\xB0LLION dollars", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(en::money::parse(c.text), c.written) << c.text;
}

TEST(Money, NumberAndDigitHelpers) {
    EXPECT_EQ(en::money::parse_money_number("twelve hundred"), 1200);
    EXPECT_EQ(en::money::parse_money_number("five fifty"), 550);
    EXPECT_EQ(en::money::parse_money_number("five five"), 55);
    EXPECT_EQ(en::money::parse_money_number("zero fifty"), std::nullopt);
    EXPECT_EQ(en::money::parse_decimal_digits("two oh five"), "205");
    EXPECT_EQ(en::money::parse_decimal_digits(""), "");
    EXPECT_EQ(en::money::parse_decimal_digits("two ten"), std::nullopt);
}

}  // namespace
