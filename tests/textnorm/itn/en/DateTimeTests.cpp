// Dates and clock times.
#include "itn/en/date.hpp"
#include "itn/en/time.hpp"

#include <gtest/gtest.h>

#include "TextnormTestSupport.hpp"

#include <optional>
#include <string>
#include <vector>

namespace {

namespace en = textnorm::itn::en;

using Case = textnorm::testing::ReaderCase;

// Each spoken text goes through en::date::parse and must give exactly the written form, or
// std::nullopt when it is no date. Word order decides the reading: "twenty twenty one" is 2021,
// but "twenty one twenty two" declines. Month names keep the case they were spoken in ("May fifth"
// gives "May 5"). Outer spaces and repeated spaces are dropped ("  JUNE   first  " gives "JUNE
// 1"). A leading article or a trailing stray word ("the nineties", "blah") makes the whole text
// decline.
TEST(Date, SpokenDates) {
    const std::vector<Case> cases = {
        {"nineteen ninety nine", "1999"},
        {"twenty nineteen", "2019"},
        {"twenty twenty", "2020"},
        {"twenty thirty", "2030"},
        {"twenty one twenty two", std::nullopt},
        {"twenty twenty one", "2021"},
        {"nineteen oh five", "1905"},
        {"two thousand and five", "2005"},
        {"two thousand", "2000"},
        {"one thousand", "1000"},
        {"first quarter of twenty twenty", "Q1 2020"},
        {"fourth quarter of two thousand and nine", "Q4 2009"},
        {"third quarter of twenty twenty one", "Q3 2021"},
        {"five hundred b c", "500BC"},
        {"nineteen ninety a d", "1990AD"},
        {"twelve bc", "12BC"},
        {"two b c", "2BC"},
        {"nineties", "90s"},
        {"nineteen eighties", "1980s"},
        {"eleven forties", "1140s"},
        {"twenty one twenties", "2120s"},
        {"the nineties", std::nullopt},
        {"the fifth of may", "5 may"},
        {"the twenty first of May nineteen ninety", "21 May 1990"},
        {"the fifth of may blah", std::nullopt},
        {"may twenty twenty", "may 2020"},
        {"may fifth", "may 5"},
        {"May fifth", "May 5"},
        {"may twenty first twenty twenty", "may 21 2020"},
        {"may five", "may 5"},
        {"may forty", std::nullopt},
        {"may thirty two", std::nullopt},
        {"may", std::nullopt},
        {"  JUNE   first  ", "JUNE 1"},
        // A year beyond 64 bits declines instead of being cut.
        {"one sextillion b c", std::nullopt},
        {"two thousand sextillion", std::nullopt},
    };
    // Each failure is reported with its input text, so one run shows every failing row, not just
    // the first.
    for (const auto& c : cases) EXPECT_EQ(en::date::parse(c.text), c.written) << c.text;
}

// parse_year_number gives the year as a number. A lone "fifteen" is no year, "nineteen o five" is
// 1905, and a repeated "and" is still read as 2005.
TEST(Date, YearNumbersAndMonths) {
    EXPECT_EQ(en::date::parse_year_number("nineteen o five"), 1905);
    EXPECT_EQ(en::date::parse_year_number("two thousand and and five"), 2005);
    EXPECT_EQ(en::date::parse_year_number("fifteen"), std::nullopt);
    EXPECT_EQ(en::date::parse_year_number("nineteen oh blah"), std::nullopt);
    EXPECT_EQ(en::date::parse_year_number("one thousand two hundred"), 1200);
    // find_month only matches a full month name in lower case. "May" and the short form "jan" give
    // std::nullopt, although parse still reads "May fifth" above.
    EXPECT_EQ(en::date::find_month("may"), "may");
    EXPECT_EQ(en::date::find_month("May"), std::nullopt);
    EXPECT_EQ(en::date::find_month("jan"), std::nullopt);
}

// Each case goes through en::time::parse. "To" counts back from the hour and wraps at twelve:
// "quarter to one" gives 12:45. A bare hour such as "five" declines unless o'clock, a period, a
// zone or "in the morning" follows. Some two-word readings only count with a period after them:
// "nine thirty" is accepted, but "eleven forty five" needs "p m". Spelled periods and zones follow
// the case they were spoken in: "P M" gives "P.M.", "five Am" gives "a.m.", and "E S T" gives
// "EST".
TEST(Time, SpokenTimes) {
    const std::vector<Case> cases = {
        {"half past two", "02:30"},
        {"quarter past ten", "10:15"},
        {"quarter to one", "12:45"},
        {"quarter to three", "02:45"},
        {"ten to six p m", "05:50 p.m."},
        {"twenty minutes to four", "03:40"},
        {"five to twelve", "11:55"},
        {"at five to three p m", "at 02:55 p.m."},
        {"At five to three P M", "At 02:55 P.M."},
        {"at five to three", std::nullopt},
        {"seven o'clock", "07:00"},
        {"seven oclock", "07:00"},
        {"seven o'clock p m", "07:00 p.m."},
        {"five", std::nullopt},
        {"five pm", "05:00 p.m."},
        {"five g m t", "05:00 gmt"},
        {"seven GMT", "07:00 GMT"},
        {"thirteen pm", "13:00 p.m."},
        {"twenty five pm", std::nullopt},
        {"nine oh five", "09:05"},
        {"one thirty", "01:30"},
        {"nine thirty", "09:30"},
        {"ten thirty", std::nullopt},
        {"ten oh five", "10:05"},
        {"eleven forty five", std::nullopt},
        {"eleven forty five p m", "11:45 p.m."},
        {"FIVE PM", "05:00 P.M."},
        {"Five A M", "05:00 A.M."},
        {"five Am", "05:00 a.m."},
        {"FIVE A M EST", "05:00 A.M. EST"},
        {"five pm e s t", "05:00 p.m. est"},
        {"five pm E S T", "05:00 p.m. EST"},
        {"nine oh five a m e s t", "09:05 a.m. est"},
        {"seven in the morning", "07:00 a.m."},
        {"two in the afternoon", "02:00 p.m."},
        {"eight in the evening", "08:00 p.m."},
        {"IN THE EVENING", std::nullopt},
        // Written periods, as recognisers give them.
        {"eight a.m.", "08:00 a.m."},
        {"eight A.M.", "08:00 A.M."},
        {"nine thirty p.m", "09:30 p.m."},
        // Minutes past the hour, and a quarter with its article.
        {"twenty past four", "04:20"},
        {"ten past ten", "10:10"},
        {"twenty five minutes past three", "03:25"},
        {"ten past six p m", "06:10 p.m."},
        {"a quarter past four", "04:15"},
        {"a quarter to nine", "08:45"},
        {"the past four", std::nullopt},
        {"sixty past four", std::nullopt},
        {"twenty past", std::nullopt},
        // One word may stand before the minutes of "to"; the minutes may be several words.
        {"at twenty five to three p m", "at 02:35 p.m."},
        {"cats at five to three p m", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        // Hours outside 1-24 and minutes outside 0-59 are no clock times, in every shape.
        {"twenty five o'clock", std::nullopt},
        {"quarter past thirty", std::nullopt},
        {"half past zero", std::nullopt},
        {"quarter to zero", std::nullopt},
        {"zero to three", std::nullopt},
        {"seventy to three", std::nullopt},
        {"five to twenty five", std::nullopt},
        {"twenty five pm", std::nullopt},
        {"one sextillion o'clock", std::nullopt},
        // Period and zone are taken from the text as written, whole characters, after longer lower-case forms.
        {"\xE1\xBA\x9E five to three P M", "\xE1\xBA\x9E 02:55 P.M."},
        {"\xC4\xB0 five to three P M E S T", "\xC4\xB0 02:55 P.M. EST"},
    };
    // Each failure is reported with its input text, as in the date table.
    for (const auto& c : cases) EXPECT_EQ(en::time::parse(c.text), c.written) << c.text;
}

// format_time writes the hour and the minute, each padded to two characters, with a colon between
// them. The period and the zone are each added after a space only when they are not empty.
TEST(Time, FormatPadsToTwoCharacters) {
    EXPECT_EQ(en::time::format_time(2, 30, "", ""), "02:30");
    EXPECT_EQ(en::time::format_time(10, 5, "p.m.", "est"), "10:05 p.m. est");
    EXPECT_EQ(en::time::format_time(7, 0, "", "GMT"), "07:00 GMT");
    // Padding only fills up to two characters, so -1 is written as it is and no hour range is
    // checked here. The range limits seen in the parse cases are kept before format_time is
    // called.
    EXPECT_EQ(en::time::format_time(-1, 5, "", ""), "-1:05");
}

}  // namespace
