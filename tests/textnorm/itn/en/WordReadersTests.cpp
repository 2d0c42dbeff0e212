// Whitelist, measures, punctuation and letter-number words.
#include "itn/en/measure.hpp"
#include "itn/en/punctuation.hpp"
#include "itn/en/whitelist.hpp"
#include "itn/en/word.hpp"

#include <gtest/gtest.h>

#include "TextnormTestSupport.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace en = textnorm::itn::en;

using Case = textnorm::testing::ReaderCase;

// Each case runs whitelist::parse on a whole text: every phrase found as whole words is rewritten,
// and the full text comes back with the rest as written, outer spaces included. Only the first
// letter's case carries over ("Doctor" gives "Dr."). With no phrase at all, the result is nullopt.
TEST(Whitelist, SpokenPhrases) {
    // In the last three cases, the letters around a match come back byte for byte as given, not in
    // their lower-cased form.
    const std::vector<Case> cases = {
        {"c u d n n", "cuDNN"},
        {"install c u d n n", std::nullopt},
        {" R T X ", "RTX"},
        {"p c i e x eight", "PCIe x8"},
        {"cat five e", "CAT5e"},
        {"doctor smith", "dr. smith"},
        {"Doctor Smith", "Dr. Smith"},
        {"mister and misses jones", "mr. and mrs. jones"},
        {"for example this", "e.g. this"},
        {"For example", "E.g."},
        {"the s and p five hundred index", "the S&P 500 index"},
        {"meet at the seven eleven", "meet at the 7-eleven"},
        {"l g a eleven fifty socket", "LGA 1150 socket"},
        {"doctor doctor", "dr. doctor"},
        {"  doctor who  ", "  dr. who  "},
        {"the doctor's bag", "the dr.'s bag"},
        {"nothing here", std::nullopt},
        // Whole words only: these words merely contain a phrase.
        {"doctoral", std::nullopt},
        {"doctors", std::nullopt},
        {"saints", std::nullopt},
        {"dismisses", std::nullopt},
        {"the doctoral doctor", "the doctoral dr."},
        // Positions are carried back a whole character at a time after longer or shorter lower-case forms.
        {"\xC4\xB0stanbul doctor", "\xC4\xB0stanbul dr."},
        {"\xE1\xBA\x9E Doctor \xE1\xBA\x9E", "\xE1\xBA\x9E Dr. \xE1\xBA\x9E"},
        {"\xE2\x84\xAA saint", "\xE2\x84\xAA st."},
    };
    for (const auto& c : cases) EXPECT_EQ(en::whitelist::parse(c.text), c.written) << c.text;
}

// measure::parse reads a sign, a number (whole, decimal, or starting with "point") and a unit
// phrase, then writes the number, a space and the symbol. A unit with no number declines, and so
// does a number too large to hold.
TEST(Measure, SpokenQuantities) {
    // "per" with no unit before it still writes the slash ("5 /m²"). Square feet and miles take
    // "sq" instead of a superscript.
    const std::vector<Case> cases = {
        {"five kilograms", "5 kg"},
        {"Five Kilograms", "5 kg"},
        {"one kilo watt hours", "1 kWh"},
        // Unit prefixes keep their case: mega is M and milli m, a byte B and a bit b.
        {"three megawatts", "3 MW"},
        {"five milliwatts", "5 mW"},
        {"two gigawatts", "2 GW"},
        {"five megabytes", "5 MB"},
        {"one megabyte", "1 MB"},
        {"five kilobytes", "5 kB"},
        {"ten megahertz", "10 MHz"},
        {"five millivolts", "5 mV"},
        {"ten megabits per second", "10 Mbps"},
        {"five kilowatt hours", "5 kWh"},
        {"two point five square meters", "2.5 m\xC2\xB2"},
        {"ten square feet", "10 sq ft"},
        {"ten square miles", "10 sq mi"},
        {"five square yards", std::nullopt},
        {"five cubic centimeters", "5 cm\xC2\xB3"},
        {"minus ten degrees celsius", "-10 \xC2\xB0" "C"},
        {"minus five miles per hour", "-5 mph"},
        {"sixty miles per hour", "60 mph"},
        {"sixty kilometers per hour", "60 km/h"},
        {"five kilograms force per square centimeter", "5 kgf/cm\xC2\xB2"},
        {"five per square meter", "5 /m\xC2\xB2"},
        {"two per cubic meter", "2 /m\xC2\xB3"},
        {"ten meters per second", "10 m/s"},
        {"ten seconds", std::nullopt},
        {"five percent", "5 %"},
        {"five c c", "5 cc"},
        {"five kilobits", "5 kb"},
        {"three micrometers", "3 \xCE\xBCm"},
        {"kilograms", std::nullopt},
        {"point five liters", ".5 l"},
        {"one sextillion grams", std::nullopt},
    };
    // "ten seconds" declines here, although get_unit_symbol maps "seconds" to "s", so parse
    // accepts less than the symbol lookup does.
    for (const auto& c : cases) EXPECT_EQ(en::measure::parse(c.text), c.written) << c.text;
}

// Unit phrases are matched against the end of the text, and the table is tried in order. Were a
// phrase listed before a longer phrase that ends with it, text ending in the longer phrase would
// stop at the shorter one and lose its prefix.
TEST(Measure, UnitTableAndLookup) {
    const auto& table = en::measure::get_unit_mappings();
    // Where one phrase ends another, the longer one comes first, so the first match is the longest.
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Because j starts past i, each pair is checked once, with j always the later entry.
        for (std::size_t j = i + 1; j < table.size(); ++j) {
            // The size test is strict, because a phrase of equal length that ends with another is
            // that same phrase.
            EXPECT_FALSE(table[j].phrase.size() > table[i].phrase.size() &&
                         std::string_view(table[j].phrase).ends_with(table[i].phrase))
                << table[j].phrase << " comes after " << table[i].phrase;
        }
    }
    EXPECT_EQ(en::measure::get_unit_symbol("kilowatt"), "kW");
    // The spaces around the unit are trimmed before lookup.
    EXPECT_EQ(en::measure::get_unit_symbol(" byte "), "B");
    EXPECT_EQ(en::measure::get_unit_symbol("seconds"), "s");
    // Plural and British spellings lead to the same symbol.
    EXPECT_EQ(en::measure::get_unit_symbol("litres"), "l");
    // With no symbol for yards, "five square yards" declines in parse.
    EXPECT_EQ(en::measure::get_unit_symbol("yards"), std::nullopt);
    auto pair = en::measure::parse_number_and_unit("minus two point five kilometers");
    // ASSERT stops the test here, so the lines below never dereference an empty result.
    ASSERT_TRUE(pair);
    // The number comes back in written form, with its sign and decimal point.
    EXPECT_EQ(pair->first, "-2.5");
    EXPECT_EQ(pair->second, "km");
}

// parse_phrase, unlike parse, needs the whole text to be one phrase. "doctor smith" declines here
// but gives "dr. smith" through parse.
TEST(Whitelist, WholePhrasesForSentences) {
    const std::vector<Case> cases = {
        {"doctor", "dr."},
        {"Doctor", "Dr."},
        {"for example", "e.g."},
        {"c u d n n", "cuDNN"},
        // A phrase among other words is found as a span of its own; the words around it are not this reader's.
        {"the doctor has twenty patients", std::nullopt},
        {"doctor smith", std::nullopt},
        {"doctoral", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(en::whitelist::parse_phrase(c.text), c.written) << c.text;
}

// A mark's name is matched case-insensitively after trimming; any other word in the text makes it
// decline.
TEST(Punctuation, SpokenMarks) {
    const std::vector<Case> cases = {
        {"Question Mark", "?"}, {"  question mark  ", "?"}, {"ellipsis", "..."},  {"period", "."},
        {"the period", std::nullopt}, {"at sign", "@"},    {"back slash", "\\"}, {"pipe", "|"},
        {"double quote", "\""}, {"single quote", "'"},     {"open brace", "{"},  {"slash", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(en::punctuation::parse(c.text), c.written) << c.text;
}

// Letters followed by a one-word number are joined with no spaces. A number followed by a mark is
// written as digits, a space and the mark. A number of two words after a letter, a mark alone, or
// a word that is no number declines.
TEST(Word, LettersWithNumbersAndTrailingMarks) {
    const std::vector<Case> cases = {
        {"b two", "b2"},
        {"a five", "a5"},
        {"A B C five", "ABC5"},
        {"x zero", "x0"},
        {"b twenty five", std::nullopt},
        {"twenty five,", "25 ,"},
        {"seven.", "7 ."},
        {"five!", "5 !"},
        {",", std::nullopt},
        {"hello.", std::nullopt},
        {"b sextillion", std::nullopt},
        // A number with its article is not a letter with a number.
        {"a hundred", std::nullopt},
        {"a thousand", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(en::word::parse(c.text), c.written) << c.text;
}

}  // namespace
