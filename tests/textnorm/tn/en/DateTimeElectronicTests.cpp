// Taggers of dates, clock times and electronic addresses.
#include "tn/en/date.hpp"
#include "tn/en/electronic.hpp"
#include "tn/en/time.hpp"

#include <gtest/gtest.h>

#include "TextnormTestSupport.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace tn_en = textnorm::tn::en;
using Case = textnorm::testing::ReaderCase;

// Month-first dates read "january fifth" and day-first dates read "the fifth of may"; a comma is
// kept and a trailing period dropped. In slash dates the first field is the month when it is at
// most 12 and the day when larger, as "25/12/2020" shows. Two-digit years read as numbers ("05"
// gives "zero five"). Decades, quarters 1 to 4, and eras in capitals are read too. A bare year of
// round hundreds, or of only three digits, declines.
TEST(Date, WrittenDates) {
    const std::vector<Case> cases = {
        {"January 5, 2020", "january fifth, twenty twenty"},
        {"Jan. 5 2020", "january fifth twenty twenty"},
        {"January 5th", "january fifth"},
        {"Sept 30, 2019.", "september thirtieth, twenty nineteen"},
        {"5 May 2020", "the fifth of may twenty twenty"},
        {"5th May", "the fifth of may"},
        {"the 5th May", "the fifth of may"},
        {"the May 5", std::nullopt},
        {"the 5th of May", std::nullopt},
        {"January 5, 20", std::nullopt},
        {"May 2020", std::nullopt},
        {"12/25/2020", "december twenty fifth twenty twenty"},
        {"25/12/2020", "the twenty fifth of december twenty twenty"},
        {"05/06/2020", "may sixth twenty twenty"},
        {"13/13/2020", std::nullopt},
        {"32/01/2020", std::nullopt},
        {"2020-01-05", "january fifth twenty twenty"},
        {"2020/1/5", "january fifth twenty twenty"},
        {"Jan-05-2020", "january fifth twenty twenty"},
        {"05/06/05", "may sixth zero five"},
        {"05/06/20", "may sixth twenty"},
        {"1.2.2020", "january second twenty twenty"},
        {"1/2/3/4", std::nullopt},
        {"1/2", std::nullopt},
        {"1990s", "nineteen nineties"},
        {"1990 s", "nineteen nineties"},
        {"'90s", "nineties"},
        {"90s", "nineties"},
        {"10s", "tens"},
        {"2000s", "two thousands"},
        {"1900s", "nineteen hundreds"},
        {"2010s", "twenty tens"},
        {"1995s", std::nullopt},
        {"00s", std::nullopt},
        {"'s", std::nullopt},
        {"s", std::nullopt},
        {"3Q2020", "the third quarter of twenty twenty"},
        {"3Q 2020", "the third quarter of twenty twenty"},
        {"1Q20", "the first quarter of twenty"},
        {"5Q2020", std::nullopt},
        {"Q3 2020", std::nullopt},
        {"500 BC", "five hundred BC"},
        {"44 b.c.", "forty four BC"},
        {"0 AD", "zero AD"},
        {"1066 A.D.", "ten sixty six AD"},
        {"2020", "twenty twenty"},
        {"1905", "nineteen oh five"},
        {"2005", "two thousand five"},
        {"2000", std::nullopt},
        {"1900", std::nullopt},
        {"2100", std::nullopt},
        {"999", std::nullopt},
        {"99999999999/1/2020", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tn_en::date::parse(c.text), c.written) << c.text;
}

// verbalize_year reads four digits as two pairs, with "oh" before a single-digit second pair (1001
// gives "ten oh one"). It says "thousand" for 2000 to 2009 and "hundred" for a zero second pair
// (1100). Longer years read all but the last two digits as one number, then the last pair: 12345
// gives "one hundred twenty three" plus "forty five".
TEST(Date, Years) {
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0, "zero"},          {7, "seven"},           {105, "one oh five"},         {110, "one ten"},
        {500, "five hundred"}, {1000, "one thousand"}, {1001, "ten oh one"},         {1066, "ten sixty six"},
        {1100, "eleven hundred"}, {2009, "two thousand nine"}, {2010, "twenty ten"}, {2100, "twenty one hundred"},
        {12345, "one hundred twenty three forty five"},
        {4294967295u, "forty two million nine hundred forty nine thousand six hundred seventy two ninety five"},
    };
    for (const auto& [year, words] : cases) EXPECT_EQ(tn_en::date::verbalize_year(year), words) << year;
    // A lower-case suffix is taken without checking that it fits the number, so "1th" gives 1; an
    // upper-case suffix declines.
    EXPECT_EQ(tn_en::date::parse_day("1th"), 1u);
    EXPECT_EQ(tn_en::date::parse_day("1ST"), std::nullopt);
    EXPECT_EQ(tn_en::date::ordinal_word(0), "zeroth");
}

// time::parse reads H:MM, a single-digit minute as "oh" and a space after the colon. A zero minute
// reads "o'clock", or is dropped before AM or PM. The meridiem and zone come in capitals, with or
// without dots, except that "e.s.t." declines. H:MM:SS gets unit words, singular for one. Hours
// above 23 decline, yet "13pm" is read. A dot separator works only before a meridiem ("7.45pm"
// reads, "7.45" declines).
TEST(Time, ClockTimes) {
    const std::vector<Case> cases = {
        {"10:30", "ten thirty"},
        {"10:05", "ten oh five"},
        {"10:5", "ten oh five"},
        {"10: 30", "ten thirty"},
        {"10:00", "ten o'clock"},
        {"14:00", "fourteen o'clock"},
        {"00:00", "zero o'clock"},
        {"10:00 am", "ten AM"},
        {"10:30 PM", "ten thirty PM"},
        {"10:30pm", "ten thirty PM"},
        {"10:30 p.m.", "ten thirty PM"},
        {"10 a.m.", "ten AM"},
        {"10am", "ten AM"},
        {"10:30 pm est", "ten thirty PM EST"},
        {"10:30 e.s.t", "ten thirty EST"},
        {"10:30est", "ten thirty EST"},
        {"10:00 est", "ten o'clock EST"},
        {"9 am UTC", "nine AM UTC"},
        {"7.45pm EST", "seven forty five PM EST"},
        {"10.00pm", "ten PM"},
        {"1:02:03", "one hour two minutes and three seconds"},
        {"0:00:01", "zero hours zero minutes and one second"},
        {"1:01:01 pm", "one hour one minute and one second PM"},
        {"13pm", "thirteen PM"},
        {"0:30 am", "zero thirty AM"},
        {"10:30 e.s.t.", std::nullopt},
        {"24:00", std::nullopt},
        {"12:60", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"10:", std::nullopt},
        {":30", std::nullopt},
        {"10:3a", std::nullopt},
        {"1:02:60", std::nullopt},
        {"7.45", std::nullopt},
        {"10", std::nullopt},
        {"am", std::nullopt},
        {"I am", std::nullopt},
        {"spam", std::nullopt},
        {"24pm", std::nullopt},
        {"99999999999:00", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tn_en::time::parse(c.text), c.written) << c.text;
}

// electronic::parse reads e-mail addresses, URLs, bare domains, file names, dotted quads and slash
// pairs. It names "@", ".", "/", "_" and "-", reads digits singly and capitalises known parts. In
// a URL, "?" and "=" are dropped. An extension after a domain path is capitalised but stays
// lower-case in a bare file name, and "jpg" reads "jpeg".
TEST(Electronic, Addresses) {
    const std::vector<Case> cases = {
        {"john.smith@nvidia.example.com", "john dot smith at NVIDIA dot example dot com"},
        {"john.smith@example.com", "john dot smith at example dot com"},
        {"user@nvidiadeveloper.example.com", "user at NVIDIA developer dot example dot com"},
        {"info@example.test", "info at example dot TEST"},
        {"info@example.org", "info at example dot org"},
        {"https://user@example.com", "HTTPS user at example dot com"},
        {"@example.com", std::nullopt},
        {"user@", std::nullopt},
        {"a@b@c.com", std::nullopt},
        {"https://www.example.com/", "HTTPS colon slash slash WWW dot example dot com slash"},
        {"WWW.EXAMPLE.COM", "WWW dot example dot com"},
        {"www.a.b.uk", "WWW dot a dot b dot UK"},
        {"https://example.com/us/en", "HTTPS colon slash slash example dot com slash US slash en"},
        {"ftp://ftp.example.com", "FTP colon slash slash FTP dot example dot com"},
        {"file:///tmp/a.txt", "file colon slash slash slash tmp slash a dot txt"},
        {"http://example.com/?q=1", "HTTP colon slash slash example dot com slash q one"},
        {"example.com/index.html", "example dot com slash index dot HTML"},
        {"example.com/", "example dot com slash "},
        {"example.com.", std::nullopt},
        {"-example.com", std::nullopt},
        {"my_file-2.html", "my underscore file dash two dot html"},
        {"example.com/my_file-2.html", "example dot com slash my underscore file dash two dot HTML"},
        {"nvidia.test", "nvidia dot test"},
        {"a.b.uk", "a dot b dot UK"},
        {"photo.jpg", "photo dot jpeg"},
        {"index.html", "index dot html"},
        {"example.test", "example dot test"},
        {"192.168.0.1", "one nine two dot one six eight dot zero dot one"},
        {"999.1.1.1", "nine nine nine dot one dot one dot one"},
        {"1.2.3", std::nullopt},
        {"1234.1.1.1", std::nullopt},
        {"TCP/IP", "tcp slash ip"},
        {"km / h", "km slash h"},
        {"Yes/No", "yes slash no"},
        {"a/b/c", "a slash b slash c"},
        {"and/or", std::nullopt},
        {"AND/OR", std::nullopt},
        {"red green/blue", std::nullopt},
        {"hello", std::nullopt},
        {"3.14", std::nullopt},
        {"e.g.", std::nullopt},
        {"localhost", std::nullopt},
        {"iPhone15.com", "iphone one five dot com"},
    };
    for (const auto& c : cases) EXPECT_EQ(tn_en::electronic::parse(c.text), c.written) << c.text;
    // A domain whose first label is numeric, or one with an empty label, is not a bare domain.
    EXPECT_TRUE(tn_en::electronic::is_bare_domain("example.com"));
    EXPECT_FALSE(tn_en::electronic::is_bare_domain("1.2.com"));
    EXPECT_FALSE(tn_en::electronic::is_bare_domain("a..b"));
    // case_word splits a run-together word into known words and capitalises a part it knows as an
    // acronym, as the second call shows.
    EXPECT_EQ(tn_en::electronic::case_word("earlyaccessprogram", true, false), "early access program");
    EXPECT_EQ(tn_en::electronic::case_word("cudapro", true, false), "CUDA pro");
}

}  // namespace
