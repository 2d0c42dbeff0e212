// Taggers of codes and fixed forms: telephone numbers, serial codes, words with symbols, street addresses and
// the whitelist.
#include "tn/en/address.hpp"
#include "tn/en/serial.hpp"
#include "tn/en/telephone.hpp"
#include "tn/en/whitelist.hpp"
#include "tn/en/word.hpp"

#include <gtest/gtest.h>

#include "TextnormTestSupport.hpp"

#include <optional>
#include <string>
#include <vector>

namespace {

namespace tn_en = textnorm::tn::en;
using Case = textnorm::testing::ReaderCase;

// telephone::parse splits digits into groups at parentheses, hyphens, dots or spaces, with an
// optional leading plus. Each group is read digit by digit, and groups are joined by ", ". Groups
// of capital letters are kept as written, and beside them "800" reads "eight hundred". Lower-case
// letters, an extension, or one unbroken run of digits declines.
TEST(Telephone, GroupedAndLetteredNumbers) {
    // A plus inside a group is dropped and its two sides merge ("12+34" reads "one two three
    // four").
    const std::vector<Case> cases = {
        {"(555) 123-4567", "five five five, one two three, four five six seven"},
        {"555-123-4567", "five five five, one two three, four five six seven"},
        {"555.123.4567", "five five five, one two three, four five six seven"},
        {"(555)123-4567", "five five five, one two three, four five six seven"},
        {"555-1234", "five five five, one two three four"},
        {"+44 20 7946 0958", "plus four four, two zero, seven nine four six, zero nine five eight"},
        {"+1 (555) 123-4567", "plus one, five five five, one two three, four five six seven"},
        {"+1-800-555-0199", "plus one, eight zero zero, five five five, zero one nine nine"},
        {"+ 1 555 123 4567", "plus one, five five five, one two three, four five six seven"},
        {"555-12+34-567", "five five five, one two three four, five six seven"},
        {"1-800-CALL-NOW", "one, eight hundred, CALL NOW"},
        {"CALL-1-800", "CALL one, eight hundred"},
        {"5551234567", std::nullopt},
        {"12-34-56", std::nullopt},
        {"1-800-call-now", std::nullopt},
        {"CALL-800", std::nullopt},
        {"555-123-4567 x12", std::nullopt},
        {"555-123-4567\t", "five five five, one two three, four five six seven"},
        {"555\t123-4567", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tn_en::telephone::parse(c.text), c.written) << c.text;
    // The parentheses and separators are dropped; only the digit runs remain.
    EXPECT_EQ(tn_en::telephone::split_phone_groups("(555) 123-4567"), (std::vector<std::string>{"555", "123", "4567"}));
    // Each accepted form is three digits, a hyphen and four digits, trimmed of outer spaces.
    for (const char* local : {"555-1234", "123-4567", "555-0100", " 555-1000 "}) {
        EXPECT_TRUE(tn_en::telephone::is_local_number(local)) << local;
    }
    // "500-1000" and "550-1000" have the accepted shape yet fail, so the leading digits count as
    // well as the shape. The other cases fail on group length, a space for the hyphen, a letter or
    // a country code.
    for (const char* other : {"500-1000", "550-1000", "555-12345", "5551-234", "555 1234", "55a-1234", "1-555-1234"}) {
        EXPECT_FALSE(tn_en::telephone::is_local_number(other)) << other;
    }
}

// serial::parse splits a code into runs of letters and digits and reads each digit run. A run is
// read either as a whole number ("B12", "A100", "X5000") or digit by digit ("A123", "12345"),
// depending on its digits. A single letter after a slash reads as "per" plus the capital letter,
// while "/hr" stays a slash.
TEST(Serial, Codes) {
    const std::vector<Case> cases = {
        {"ABC123", "ABC one two three"},
        {"R2D2", "R two D two"},
        {"X5000", "X five thousand"},
        {"SN-0042-XY", "SN-zero zero four two-XY"},
        {"10/h", "ten per H"},
        {"5/d", "five per D"},
        {"10/hr", "ten/hr"},
        {"A1B2", "A one B two"},
        {"B12", "B twelve"},
        {"X100Y", "X one hundred Y"},
        {"MP3", "MP three"},
        {"A3", "A three"},
        {"AB-1234", "AB-one thousand two hundred thirty four"},
        {"12345", "one two three four five"},
        {"1234", "one thousand two hundred thirty four"},
        {"#123", "hash one hundred twenty three"},
        {"A&5", "A and five"},
        {"24/7", "twenty four/seven"},
        {"abc12", "abc twelve"},
        {"1-2-3", "one-two-three"},
        {"A-100", "A-one hundred"},
        {"A100", "A one hundred"},
        {"A123", "A one two three"},
        {"\u20AC5", "euro five"},
        {"A1", std::nullopt},
        {"H2", std::nullopt},
        {"CO2", std::nullopt},
        {"AB 12", std::nullopt},
        {"ABC", std::nullopt},
        {"A.1", std::nullopt},
        {"A100000000000000000000", std::nullopt},  // a number beyond 64 bits
    };
    for (const auto& c : cases) EXPECT_EQ(tn_en::serial::parse(c.text), c.written) << c.text;
}

// tn word::parse names each symbol in a word and reads each digit singly ("50%" gives "five zero
// percent"), keeping the letters' case. Capitals with digits are left to serial::parse, which
// reads "ABC123". "and/or", hyphens, apostrophes, plain words, bare digits and spaces decline.
TEST(Word, SymbolsAndDigitsInWords) {
    const std::vector<Case> cases = {
        {"Q&A", "Q and A"},
        {"a/b", "a slash b"},
        {"foo_bar", "foo underscore bar"},
        {"x^2", "x circumflex two"},
        {"abc123", "abc one two three"},
        {"Abc123", "Abc one two three"},
        {"mp3", "mp three"},
        {"R&D", "R and D"},
        {"A+", "A plus"},
        {"#1", "hash one"},
        {"50%", "five zero percent"},
        {"5\u20AC", "five euro"},
        {"ab12cd", "ab one two cd"},
        {"~user", "tilde user"},
        {"+", "plus"},
        {"&", "and"},
        {"and/or/not", "and slash or slash not"},
        {"20\u00B0", "two zero degree"},
        {"20\u00BA", "two zero degree"},
        {"ABC123", std::nullopt},
        {"AND/OR", std::nullopt},
        {"and/or", std::nullopt},
        {"e-mail", std::nullopt},
        {"Tom's", std::nullopt},
        {"hello", std::nullopt},
        {"123", std::nullopt},
        {"a b", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tn_en::word::parse(c.text), c.written) << c.text;
}

// address::parse reads a house number, an optional capitalised direction, a street name and a
// street-type abbreviation. It then reads an optional city, state and zip after a comma. The
// number is read in pairs ("4500" gives "forty five hundred"), leading zeros are dropped ("007"),
// and a capitalised state with a five-digit zip is read out. A zip+4 or a lower-case state is
// copied as written.
TEST(Address, StreetsStatesAndZipCodes) {
    const std::vector<Case> cases = {
        {"123 N Main St", "one twenty three North Main Street"},
        {"305 W 42nd St", "three zero five West forty second Street"},
        {"123 Main St, Springfield, IL 62704",
         "one twenty three Main Street, Springfield, Illinois six two seven zero four"},
        {"123 Main St", "one twenty three Main Street"},
        {"1905 5th Ave", "nineteen zero five fifth Avenue"},
        {"2005 Park Pl", "two thousand five Park Place"},
        {"4500 Oak ST", "forty five hundred Oak Street"},
        {"7 E St", "seven East Street"},
        {"123 St", "one twenty three Street"},
        {"12 Main St, Boston MA 02118-1234", "twelve Main Street, Boston Massachusetts 02118-1234"},
        {"123 n main st", "one twenty three n main Street"},
        {"007 Oak Ln", "seven Oak Lane"},
        {"1 Main St, ny 1234", "one Main Street, ny 1234"},
        {"123 Main St.", std::nullopt},
        {"42 Elm Street", std::nullopt},
        {"1 Way St", std::nullopt},
        {"123 Main St NW", std::nullopt},
        {"123 Main St IL", std::nullopt},
        {"123 Main, St", std::nullopt},
        {"123", std::nullopt},
        {"123 N", std::nullopt},
        {"12a Main St", std::nullopt},
        {"4294967296 Main St", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tn_en::address::parse(c.text), c.written) << c.text;
}

// Abbreviations match only in their exact case ("Dr." but not "dr." or "DR"). Lower-case acronyms
// are written in capitals, and one already in capitals declines. Capital initials lose their dots
// even when spaced or missing the last dot. A lower-case initial, a lone initial, or mixed dotting
// declines.
TEST(Whitelist, AbbreviationsAndInitials) {
    const std::vector<Case> cases = {
        {"Dr.", "doctor"},
        {" Dr. ", "doctor"},
        {"dr.", std::nullopt},
        {"DR", std::nullopt},
        {"e.g.", "for example"},
        {"401(k)", "four oh one k"},
        {"tv", "TV"},
        {"ssn", "SSN"},
        {"TV", std::nullopt},
        {"No.", "number"},
        {"U.S.A.", "USA"},
        {"U.S.", "US"},
        {"U.S", "US"},
        {"J. R. R.", "JRR"},
        {"U. s.", std::nullopt},
        {"A.", std::nullopt},
        {"U.SA", std::nullopt},
        {"USA", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tn_en::whitelist::parse(c.text), c.written) << c.text;
}

}  // namespace
