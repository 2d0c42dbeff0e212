/*
 * Table-driven check of the say-as interpreter. Each row gives the content, the interpret-as
 * value, an optional format and the exact spoken string expected, and one loop runs every row
 * through interpret. The rows set out the contract. The interpret-as value is matched after
 * trimming and without regard to case. An unknown kind, or content the chosen kind cannot read,
 * comes back unchanged with its whitespace kept. A date format such as DMY, ymd or md picks the
 * field order, and an unrecognised format reads like the default month-day-year.
 */
#include "Dorive/TTS/Shared/SayAsInterpreter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using dorive::SayAsInterpreter::interpret;

namespace {

// One case. The C-string fields let rows be written as plain literals in an aggregate initializer,
// and format stays nullopt when the markup has no format attribute.
struct Row {
    const char* content;
    const char* interpretAs;
    std::optional<std::string> format;
    const char* expected;
};

}  // namespace

TEST(SayAsInterpreter, ReadsEachInterpretation) {
    // Edge rows worth keeping in mind. A 25-digit cardinal is returned as written, while the two
    // 19-digit values are spelled out in full. "12/25" stays literal under mdy because the year is
    // missing, but reads under md. "13/01/2020" stays literal under mdy because 13 is no month.
    // "0'0\"" stays literal. For digits, letters are dropped and a non-ASCII numeral yields an
    // empty string. For characters and spell-out, every user-perceived character is joined by
    // single spaces, so the space in "A B" becomes "A   B" and "e" with its combining accent stays
    // one unit.
    const Row rows[] = {
        // interpret-as matching and unknown values
        {"12", " Cardinal ", std::nullopt, "twelve"},
        {" 12 ", "currency", std::nullopt, " 12 "},
        // cardinal: numeric characters and minus signs; a decimal point is read, not dropped
        {"1,234", "cardinal", std::nullopt, "one thousand two hundred thirty-four"},
        {"-12", "number", std::nullopt, "minus twelve"},
        {"3.5", "cardinal", std::nullopt, "three point five"},
        {"-0.25", "cardinal", std::nullopt, "minus zero point two five"},
        {"1.2.3", "cardinal", std::nullopt, "1.2.3"},
        {"abc", "cardinal", std::nullopt, "abc"},
        {"12-34", "cardinal", std::nullopt, "12-34"},
        {"1234567890123456789012345", "cardinal", std::nullopt, "1234567890123456789012345"},
        {"9223372036854775807", "cardinal", std::nullopt,
         "nine quintillion two hundred twenty-three quadrillion three hundred seventy-two trillion thirty-six billion "
         "eight hundred fifty-four million seven hundred seventy-five thousand eight hundred seven"},
        {"-9223372036854775808", "cardinal", std::nullopt,
         "minus nine quintillion two hundred twenty-three quadrillion three hundred seventy-two trillion thirty-six "
         "billion eight hundred fifty-four million seven hundred seventy-five thousand eight hundred eight"},
        {"2000000000000000000", "ordinal", std::nullopt, "two quintillionth"},
        // ordinal
        {"1", "ordinal", std::nullopt, "first"},
        {"11", "ordinal", std::nullopt, "eleventh"},
        {"21", "ordinal", std::nullopt, "twenty-first"},
        {"22", "ordinal", std::nullopt, "twenty-second"},
        {"23", "ordinal", std::nullopt, "twenty-third"},
        {"30", "ordinal", std::nullopt, "thirtieth"},
        {"100", "ordinal", std::nullopt, "one hundredth"},
        {"101", "ordinal", std::nullopt, "one hundred first"},
        {"111", "ordinal", std::nullopt, "one hundred eleventh"},
        {"112", "ordinal", std::nullopt, "one hundred twelfth"},
        {"113", "ordinal", std::nullopt, "one hundred thirteenth"},
        {"0", "ordinal", std::nullopt, "zeroth"},
        {"24", "ordinal", std::nullopt, "twenty-fourth"},
        {"58", "ordinal", std::nullopt, "fifty-eighth"},
        // year
        {"2000", "year", std::nullopt, "two thousand"},
        {"2009", "year", std::nullopt, "two thousand nine"},
        {"2020", "year", std::nullopt, "twenty twenty"},
        {"1999", "year", std::nullopt, "nineteen ninety-nine"},
        {"1905", "year", std::nullopt, "nineteen oh five"},
        {"1900", "year", std::nullopt, "nineteen hundred"},
        {"2100", "year", std::nullopt, "twenty-one hundred"},
        {"999", "year", std::nullopt, "nine hundred ninety-nine"},
        {"'99", "year", std::nullopt, "ninety-nine"},
        {" abc", "year", std::nullopt, " abc"},
        // digits and telephone
        {"a1b2", "digits", std::nullopt, "one two"},
        {"\u00BD", "digits", std::nullopt, ""},
        {"(555) 010-1234", "telephone", std::nullopt, "five five five zero one zero one two three four"},
        // date
        {"12/25/2023", "date", std::nullopt, "December twenty-fifth twenty twenty-three"},
        {"25/12/2023", "date", "DMY", "twenty-fifth December twenty twenty-three"},
        {"2023-12-25", "date", "ymd", "twenty twenty-three December twenty-fifth"},
        {"13/01/2020", "date", "mdy", "13/01/2020"},
        {"12/25", "date", "mdy", "12/25"},
        {"12/25", "date", "md", "December twenty-fifth"},
        {"25.12", "date", "dm", "twenty-fifth December"},
        {"12/25/2023", "date", "xyz", "December twenty-fifth twenty twenty-three"},
        {"soon", "date", std::nullopt, "soon"},
        // time: clock and duration
        {"12:00", "time", std::nullopt, "twelve o'clock"},
        {"3:05", "time", std::nullopt, "three oh five"},
        {"14:45:10", "time", std::nullopt, "fourteen forty-five"},
        {"5'", "time", std::nullopt, "five minutes"},
        {"45\"", "time", std::nullopt, "forty-five seconds"},
        {"1'30\"", "time", std::nullopt, "one minute thirty seconds"},
        {"0'0\"", "time", std::nullopt, "0'0\""},
        {"noon", "time", std::nullopt, "noon"},
        // fraction
        {"1/2", "fraction", std::nullopt, "one half"},
        {"3/4", "fraction", std::nullopt, "three quarters"},
        {"3/8", "fraction", std::nullopt, "three eighths"},
        {"1/3", "fraction", std::nullopt, "one third"},
        {"2/1", "fraction", std::nullopt, "two firsts"},
        {"1 1/2", "fraction", std::nullopt, "one and one half"},
        {"1+1/2", "fraction", std::nullopt, "one and one half"},
        {"1/0", "fraction", std::nullopt, "1/0"},
        {"a/b", "fraction", std::nullopt, "a/b"},
        {"1 1/2 2", "fraction", std::nullopt, "1 1/2 2"},
        // characters: every user-perceived character, the space included
        {"ABC", "characters", std::nullopt, "A B C"},
        {"A B", "spell-out", std::nullopt, "A   B"},
        {"e\u0301!", "characters", std::nullopt, "e\u0301 !"},
    };
    // The streamed suffix names the failing row's content and kind, since a failed EXPECT_EQ alone
    // shows only the two strings.
    for (const auto& row : rows) {
        EXPECT_EQ(interpret(row.content, row.interpretAs, row.format), row.expected)
            << row.content << " as " << row.interpretAs;
    }
}
