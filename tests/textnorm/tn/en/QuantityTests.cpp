// Taggers of quantities: measures, ranges, money, decimals, fractions and equations.
#include "tn/en/decimal.hpp"
#include "tn/en/fraction.hpp"
#include "tn/en/math.hpp"
#include "tn/en/measure.hpp"
#include "tn/en/money.hpp"
#include "tn/en/range.hpp"

#include <gtest/gtest.h>

#include "TextnormTestSupport.hpp"

#include <optional>
#include <string>
#include <vector>

namespace {

namespace tn_en = textnorm::tn::en;
using Case = textnorm::testing::ReaderCase;

// A unit may touch the number ("5km"), but a bare "m" needs a space. The singular is used only for
// a written 1 without a point, so "1.0 kg" and "0 kg" are plural. A leading point is read "zero
// point", unlike the decimal tagger. "1995 s" is seconds, but "1990 s" is refused. A dimension
// needs a squared unit, and a scale word follows only an integer. A grouped integer reads past 64
// bits, while a decimal whole part does not.
TEST(Measure, UnitsScalesDimensionsAndRates) {
    const std::vector<Case> cases = {
        {"5 km", "five kilometers"},
        {"5km", "five kilometers"},
        {"5 m", "five meters"},
        {"100 km/h", "one hundred kilometers per hour"},
        {"1,500 m", "one thousand five hundred meters"},
        {"1 kg", "one kilogram"},
        {"1.0 kg", "one point zero kilograms"},
        {".5 kg", "zero point five kilograms"},
        {"-2.5 \u00B0C", "minus two point five degrees Celsius"},
        {"-1 kg", "minus one kilogram"},
        {"0 kg", "zero kilograms"},
        {"20 %", "twenty percent"},
        {"20%", "twenty percent"},
        {"3 psi", "three p s i"},
        {"5 sq ft", "five square feet"},
        {"1995 s", "one thousand nine hundred and ninety five seconds"},
        {"3x4 m\u00B2", "three by four square meters"},
        {"10x20 m2", "ten by twenty square meters"},
        {"5 million km", "five million kilometers"},
        {"5 Million km", "five million kilometers"},
        {"5 km/s", "five kilometers per second"},
        {"60/min", "sixty per minute"},
        {"2.5-inch", "two point five inch"},
        {"1.5x", "one point five x"},
        {"2,000,000,000,000,000,000,000 m", "two thousand quintillion meters"},
        {"5m", std::nullopt},
        {"1990 s", std::nullopt},
        {"3x4 m", std::nullopt},
        {"2.5 million km", std::nullopt},
        {"5/xyz", std::nullopt},
        {"km", std::nullopt},
        {"", std::nullopt},
        // A second minus has no reading; a lone point is no quantity.
        {"--2.5 kg", std::nullopt},
        {"- -2 kg", std::nullopt},
        {". kg", std::nullopt},
        {"99999999999999999999.5 kg", std::nullopt},  // a whole part beyond 64 bits
    };
    for (const auto& c : cases) EXPECT_EQ(tn_en::measure::parse(c.text), c.written) << c.text;
}

// Only a lower-case x joins dimensions, and a chain of three terms is refused. Years across a dash
// are spoken as years, and a two-digit second year keeps its own reading ("2020-21"). Money needs
// a currency on both sides. A unit after the second number covers the whole range, and "mid-"
// needs a readable decade after it.
TEST(Range, SumsDimensionsAndRanges) {
    const std::vector<Case> cases = {
        {"2+3", "two plus three"},
        {"2+x", std::nullopt},
        {"+5", std::nullopt},
        {"3x4", "three x four"},
        {"3X4", std::nullopt},
        {"1x2-3", std::nullopt},
        {"1-2-3", std::nullopt},
        {"1990-1995", "nineteen ninety to nineteen ninety five"},
        {"2020-21", "twenty twenty to twenty one"},
        {"1980s-1990s", "nineteen eighties to nineteen nineties"},
        {"'80s-'90s", "eighties to nineties"},
        {"5-10", "five to ten"},
        {"5-10 kg", "five to ten kilograms"},
        {"$5-$10", "five dollars to ten dollars"},
        {"$5-$x", std::nullopt},
        {"10:00-11:30", "ten o'clock to eleven thirty"},
        {"mid-1990s", "mid nineteen nineties"},
        {"mid-nothing", std::nullopt},
        {"a-10 kg", std::nullopt},
        {"5-", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tn_en::range::parse(c.text), c.written) << c.text;
}

// One or two fraction digits are cents, with ".5" taken as fifty. Three or more are read as a
// decimal, trailing zeros kept. A zero whole part with cents drops the dollars, "$0.00" gives
// "zero dollars", and yen has no plural. Only lower-case scales and "K" are taken, and not after a
// decimal with grouping or a leading point. A rate needs a currency. amount_words, unlike
// number_to_words_and, puts "and" before a last group below 100: 2'050 gives "two thousand and
// fifty", and 1'000'001 gives "one million and one".
TEST(Money, AmountsScalesAndRates) {
    const std::vector<Case> cases = {
        {"$5.25", "five dollars twenty five cents"},
        {"$1", "one dollar"},
        {"$0", "zero dollars"},
        {"$1,005", "one thousand and five dollars"},
        {"\u00A5500", "five hundred yen"},
        {"\u00A51", "one yen"},
        {"\u00A52", "two yen"},
        {"$2.50", "two dollars fifty cents"},
        {"$2.5", "two dollars fifty cents"},
        {"$3.05", "three dollars five cents"},
        {"$1.01", "one dollar one cent"},
        {"$0.99", "ninety nine cents"},
        {"$.99", "ninety nine cents"},
        {"$0.00", "zero dollars"},
        {"$0.01", "one cent"},
        {"$12.", "twelve dollars"},
        {"$1,234.56", "one thousand two hundred and thirty four dollars fifty six cents"},
        {"\u00A33.50", "three pounds fifty pence"},
        {"\u00A30.01", "one penny"},
        {"$1.234", "one point two three four dollars"},
        {"$1.2340", "one point two three four zero dollars"},
        {"$.125", "point one two five dollars"},
        {"\u20AC1.5m", "one point five million euros"},
        {"$1,500k", "one thousand five hundred thousand dollars"},
        {"$1 million", "one million dollars"},
        {"$5m", "five million dollars"},
        {"$5 m", "five million dollars"},
        {"$5million", "five million dollars"},
        {"$5K", "five thousand dollars"},
        {"$5 Million", std::nullopt},
        {"$5bn", std::nullopt},
        {"$1,500.5m", std::nullopt},
        {"$.5m", std::nullopt},
        {"$.5", "fifty cents"},
        {"$1,5", "fifteen dollars"},
        {"US$20", "twenty us dollars"},
        {"$ 7", "seven dollars"},
        {"$15/hr", "fifteen dollars per hour"},
        {"$1/d", "one dollar per day"},
        {"$5/x", std::nullopt},
        {"5/hr", std::nullopt},
        {"5$", "five dollars"},
        {"USD 5", std::nullopt},
        {"-$5", "minus five dollars"},
        {"$", std::nullopt},
        {"$99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tn_en::money::parse(c.text), c.written) << c.text;
    EXPECT_EQ(tn_en::money::amount_words(105), "one hundred and five");
    EXPECT_EQ(tn_en::money::amount_words(1'100), "one thousand one hundred");
    EXPECT_EQ(tn_en::money::amount_words(1'105), "one thousand one hundred and five");
    EXPECT_EQ(tn_en::money::amount_words(2'050), "two thousand and fifty");
    EXPECT_EQ(tn_en::money::amount_words(1'000'001), "one million and one");
    EXPECT_EQ(tn_en::money::amount_words(2'500'000), "two million five hundred thousand");
}

// A point or a scale word is required, so a plain "5" is refused. Leading zeros of the whole part
// are dropped ("007.25"), and fraction digits are spoken singly with trailing zeros kept. A
// capital K, G, B or M is kept as a letter only after a space; a lower-case "k", commas, a plus, a
// trailing point and a second point are refused.
TEST(Decimal, PointsAndScales) {
    const std::vector<Case> cases = {
        {"3.14", "three point one four"},
        {"0.5", "zero point five"},
        {".5", "point five"},
        {"-.5", "minus point five"},
        {"1.50", "one point five zero"},
        {"007.25", "seven point two five"},
        {"-2.5", "minus two point five"},
        {"1.5 million", "one point five million"},
        {"2.75billion", "two point seven five billion"},
        {"5 million", "five million"},
        {"-3 billion", "minus three billion"},
        {"7 K", "seven K"},
        {"12 G", "twelve G"},
        {"2.5 B", "two point five B"},
        {"1.5 M", "one point five M"},
        {"1.5M", std::nullopt},
        {"5 k", std::nullopt},
        {"1.", std::nullopt},
        {"1,234.5", std::nullopt},
        {"+1.5", std::nullopt},
        {"1.2.3", std::nullopt},
        {"5", std::nullopt},
        {"million", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tn_en::decimal::parse(c.text), c.written) << c.text;
}

// A numerator of 1 takes the singular ordinal; any other numerator takes the plural. A denominator
// of 1 is read "over one", and zero gives "zeroth". Only a mixed half becomes "and a half"; a
// quarter keeps "one quarter". A "th" suffix is accepted in either case, but "ths" is refused.
TEST(Fraction, SimpleAndMixed) {
    const std::vector<Case> cases = {
        {"1/2", "one half"},
        {"3/4", "three quarters"},
        {"2/3", "two thirds"},
        {"1/3", "one third"},
        {"1/5", "one fifth"},
        {"5/8", "five eighths"},
        {"21/32", "twenty one thirty seconds"},
        {"2/21", "two twenty firsts"},
        {"3/100", "three one hundredths"},
        {"7/1", "seven over one"},
        {"1 1/2", "one and a half"},
        {"1 1/4", "one and one quarter"},
        {"2 3/4", "two and three quarters"},
        {"1 / 2", "one half"},
        {"1/0", "one zeroth"},
        {"2/0", "two zeroths"},
        {"1/5th", "one fifth"},
        {"1/4TH", "one quarter"},
        {"3/8ths", std::nullopt},
        {"1/2/3", std::nullopt},
        {"x 1/2", std::nullopt},
        {"/2", std::nullopt},
        {"1/", std::nullopt},
        {"12", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tn_en::fraction::parse(c.text), c.written) << c.text;
}

// An equals sign is required, so "2+2" is refused, and a lone "=" gives "equals". Single letters
// are kept as written and operators are spoken. A decimal, a number joined to letters and an
// integer beyond 64 bits are refused.
TEST(Math, Equations) {
    const std::vector<Case> cases = {
        {"2+2=4", "two plus two equals four"},
        {"x = 5", "x equals five"},
        {"10 / 2 = 5", "ten divided by two equals five"},
        {"E = m * c", "E equals m times c"},
        {"a=b", "a equals b"},
        {"-3 = x", "minus three equals x"},
        {"=", "equals"},
        {"3.5 = x", std::nullopt},
        {"E=mc2", std::nullopt},
        {"2x = 4", std::nullopt},
        {"2+2", std::nullopt},
        {"99999999999999999999 = x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tn_en::math::parse(c.text), c.written) << c.text;
}

}  // namespace
