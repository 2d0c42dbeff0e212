/*
 * Tests LuxTtsEnglishNormalizer, which rewrites text before phoneme conversion. It expands
 * abbreviations and writes numbers, ordinals, money, fractions, decimals, percentages and years as
 * words. It also maps wide and typographic punctuation to ASCII marks or an ellipsis. Whole-text
 * results are compared after runs of whitespace are squeezed. The helper steps and word builders
 * are also called directly.
 */
#include "Dorive/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

using namespace dorive;

namespace {

// Runs of spaces as one space and the ends trimmed: the phoneme converter skips whitespace anyway.
std::string squeezed(const std::string& text) {
    // Reading with >> splits on any whitespace, so tabs and newlines collapse as well.
    std::istringstream words(text);
    std::string word;
    std::string out;
    while (words >> word) out += (out.empty() ? "" : " ") + word;
    return out;
}

}  // namespace

TEST(LuxTtsEnglishNormalizer, NormalizesAbbreviationsNumbersMoneyAndPunctuation) {
    // Here '1,2,3' loses its commas and reads as 123, and '$1.5' pads the cents to fifty. '$1.999'
    // has three decimals and reads as a decimal before 'dollars'. Years go in pairs except round
    // hundreds and 2000 to 2009. '007' loses its leading zeros, and the 23-digit run is read digit
    // by digit.
    const std::pair<const char*, const char*> rows[] = {
        {"Dr. Smith", "doctor. Smith"},
        {"DR. NO and dr who", "doctor. NO and doctor who"},
        {"Main St", "Main saint"},
        {"Mrs Jones, btw", "misess Jones, by the way"},
        {"the 21st floor", "the twenty-first floor"},
        {"21ST", "twenty-one ST"},
        {"the 112th and 3rd", "the one hundred twelfth and third"},
        {"1,000,000", "one million"},
        {"1,2,3", "one hundred twenty-three"},
        {"\xC2\xA3" "5", "five pounds"},
        {"$1", "one dollar"},
        {"$3.50", "three dollars, fifty cents"},
        {"$1.5", "one dollar, fifty cents"},
        {"$1.05", "one dollar, five cents"},
        {"$0.01", "one cent"},
        {"$0", "zero dollars"},
        {"$2.", "two dollars ."},
        {"$3,250.75", "three thousand, two hundred fifty dollars, seventy-five cents"},
        {"$1.999", "one point nine nine nine dollars"},
        {"1/2 and 3/4", "one half and three quarters"},
        {"5/2 and 7/4", "five halves and seven quarters"},
        {"2/3 and 3/8", "two thirds and three eighths"},
        {"1/3 and 1/20", "one third and one twentieth"},
        {"5/0", "five zeroths"},
        {"3.14", "three point one four"},
        {"0.05", "zero point zero five"},
        {"50%", "fifty percent"},
        {"3.5%", "three point five percent"},
        {"1984, 1905, 1900", "nineteen eighty-four , nineteen oh five , nineteen hundred"},
        {"2000, 2005, 2010", "two thousand , two thousand five , twenty ten"},
        {"1000 and 3000", "one thousand and three thousand"},
        {"1234567", "one million, two hundred thirty-four thousand, five hundred sixty-seven"},
        {"0 and 007", "zero and seven"},
        {"12345678901234567890123", "one two three four five six seven eight nine zero one two three four five six "
                                    "seven eight nine zero one two three"},
        {"Hi\xEF\xBC\x81 Wait...", "Hi! Wait\xE2\x80\xA6"},
    };
    for (const auto& [input, expected] : rows) {
        EXPECT_EQ(squeezed(LuxTtsEnglishNormalizer::normalize(input)), expected) << input;
    }
}

TEST(LuxTtsEnglishNormalizer, TextWithoutDigitsAbbreviationsOrWidePunctuationComesBackUnchanged) {
    // With nothing to rewrite, leading, trailing and inner runs of spaces and the tab all survive.
    const std::string text = "  plain  words, stay\tas they are  ";
    EXPECT_EQ(LuxTtsEnglishNormalizer::normalize(text), text);
    // No word boundary between a digit and a letter, so "st" in an ordinal is no abbreviation.
    EXPECT_EQ(LuxTtsEnglishNormalizer::expandAbbreviations("21st"), "21st");
    // "mrs" is listed before "mr", so the longer form wins.
    EXPECT_EQ(LuxTtsEnglishNormalizer::expandAbbreviations("Mrs Mr"), "misess mister");
}

TEST(LuxTtsEnglishNormalizer, MapsEveryWideAndTypographicMark) {
    // Each wide mark maps to the ASCII mark at the same position in the expected string.
    const std::string wide = "\xEF\xBC\x8C\xE3\x80\x82\xEF\xBC\x81\xEF\xBC\x9F\xEF\xBC\x9B\xEF\xBC\x9A\xE3\x80\x81"
                             "\xE2\x80\x98\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x99";
    EXPECT_EQ(LuxTtsEnglishNormalizer::mapPunctuations(wide), ",.!?;:,'\"\"'");
    // Each three-mark run and the first three of the four dots become one ellipsis; the fourth dot
    // stays.
    const std::string ellipses = "a\xE2\x8B\xAF" "b\xC2\xB7\xC2\xB7\xC2\xB7" "c\xE3\x83\xBB\xE3\x83\xBB\xE3\x83\xBB" "d....";
    EXPECT_EQ(LuxTtsEnglishNormalizer::mapPunctuations(ellipses),
              "a\xE2\x80\xA6" "b\xE2\x80\xA6" "c\xE2\x80\xA6" "d\xE2\x80\xA6.");
    // Two middle dots are no ellipsis.
    EXPECT_EQ(LuxTtsEnglishNormalizer::mapPunctuations("\xC2\xB7\xC2\xB7"), "\xC2\xB7\xC2\xB7");
}

TEST(LuxTtsEnglishNormalizer, WordBuildersCoverScalesOrdinalsAndTheIntegerLimits) {
    EXPECT_EQ(LuxTtsEnglishNormalizer::cardinalWords(0), "zero");
    EXPECT_EQ(LuxTtsEnglishNormalizer::cardinalWords(40), "forty");
    EXPECT_EQ(LuxTtsEnglishNormalizer::cardinalWords(101), "one hundred one");
    // Zero groups are skipped, so no thousand or million appears between trillion and one.
    EXPECT_EQ(LuxTtsEnglishNormalizer::cardinalWords(1'000'000'000'001), "one trillion, one");
    // Trillion is the largest scale word, so 10^15 reads as a thousand trillion.
    EXPECT_EQ(LuxTtsEnglishNormalizer::cardinalWords(1'000'000'000'000'000), "one thousand trillion");
    EXPECT_EQ(LuxTtsEnglishNormalizer::cardinalWords(-15), "minus fifteen");
    // The lowest int64 has no positive counterpart in int64, yet it is written out in full; the
    // check looks at its start and one later group.
    const std::string lowest = LuxTtsEnglishNormalizer::cardinalWords(std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(lowest.rfind("minus nine million, two hundred twenty-three thousand", 0), 0u) << lowest;
    EXPECT_NE(lowest.find("eight hundred eight"), std::string::npos) << lowest;

    // Only the last word or hyphen part changes: twelve, twenty and forty-two become twelfth,
    // twentieth and forty-second.
    const std::pair<const char*, const char*> ordinals[] = {
        {"one", "first"},         {"twelve", "twelfth"},           {"twenty", "twentieth"},
        {"forty-two", "forty-second"}, {"one hundred", "one hundredth"}, {"eleven", "eleventh"},
        {"zero", "zeroth"},
    };
    for (const auto& [cardinal, ordinal] : ordinals) {
        EXPECT_EQ(LuxTtsEnglishNormalizer::ordinalize(cardinal), ordinal) << cardinal;
    }
    // Twenty digits exceed the int64 range, and the digit run comes back unchanged, as does a
    // suffix with no digits.
    EXPECT_EQ(LuxTtsEnglishNormalizer::ordinalWords("99999999999999999999th"), "99999999999999999999th");
    EXPECT_EQ(LuxTtsEnglishNormalizer::ordinalWords("st"), "st");
}
