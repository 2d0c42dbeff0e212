/*
 * Checks the text helpers through table-driven GoogleTest cases: locale-aware case mapping and
 * folding, normalization, grapheme segmentation, UTF-16 lengths and offsets, repair of invalid
 * UTF-8, character categories, trimming and locale digit grouping. Most tables feed one input to
 * several helpers at once, so a row also checks that the helpers agree, for example that every
 * helper treats invalid bytes exactly as their sanitized text. The shared constants give both
 * composed and decomposed forms, so tests can mix them in one string.
 */
#include "Platform/Text/NumberFormat.hpp"
#include "Platform/Text/Unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace platform::text;

// Three emoji joined by two joiners form one grapheme cluster, though they span several code
// points.
const std::string kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // man ZWJ woman ZWJ girl
const std::string kGermanFlag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
const std::string kComposedE = "\xC3\xA9";       // é
const std::string kDecomposedE = "e\xCC\x81";    // e + combining acute

TEST(Unicode, CaseMappingTable) {
    struct Case {
        std::string input;
        const char* locale;
        std::string lower;
        std::string upper;
    };
    const std::vector<Case> cases = {
        // Turkish: dotted capital I lowers to plain i, dotless ı uppers to I, i uppers to İ.
        {"\xC4\xB0stanbul", "tr", "istanbul", "\xC4\xB0STANBUL"},
        {"I\xC4\xB1i", "tr", "\xC4\xB1\xC4\xB1i", "II\xC4\xB0"},
        // Root: İ lowers to i + combining dot above; i uppers to I.
        {"\xC4\xB0stanbul", "", "i\xCC\x87stanbul", "\xC4\xB0STANBUL"},
        {"I\xC4\xB1i", "", "i\xC4\xB1i", "III"},
        // Full mappings that change the length, and Cyrillic and Greek.
        {"stra\xC3\x9F" "e", "", "stra\xC3\x9F" "e", "STRASSE"},
        {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "ru", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
         "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2"},
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "el", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"},
    };
    for (const auto& c : cases) {
        // The failure message names the input and the locale, because several rows share one
        // input.
        EXPECT_EQ(lowercased(c.input, c.locale), c.lower) << c.input << " in '" << c.locale << "'";
        EXPECT_EQ(uppercased(c.input, c.locale), c.upper) << c.input << " in '" << c.locale << "'";
    }
    EXPECT_EQ(capitalized("hello wORLD don't stop-gap"), "Hello World Don't Stop-Gap");
    // Folding uses the full mapping, so one character may become two and the result grows longer
    // than a simple lowercase would.
    EXPECT_EQ(caseFolded("Stra\xC3\x9F" "E"), "strasse");
    EXPECT_TRUE(equalsIgnoringCase("STRASSE", "stra\xC3\x9F" "e"));
    // This passes only if the comparison folds case and also treats composed and decomposed
    // accents as equal.
    EXPECT_TRUE(equalsIgnoringCase("\xC3\x89T\xC3\x89", "e\xCC\x81t" + kComposedE));  // ÉTÉ vs été, mixed forms
    // Accents still count: resume and résumé differ.
    EXPECT_FALSE(equalsIgnoringCase("resume", "r" + kComposedE + "sum" + kComposedE));
}

TEST(Unicode, NormalizationAndGraphemeClusters) {
    EXPECT_EQ(normalized(kDecomposedE, NormalizationForm::NFC), kComposedE);
    EXPECT_EQ(normalized(kComposedE, NormalizationForm::NFD), kDecomposedE);
    EXPECT_EQ(normalized("\xEF\xAC\x81", NormalizationForm::NFKC), "fi");  // the ligature ﬁ
    // NFC keeps the compatibility ligature; only the NFK forms split it.
    EXPECT_EQ(normalized("\xEF\xAC\x81", NormalizationForm::NFC), "\xEF\xAC\x81");
    EXPECT_EQ(normalized("\xE2\x91\xA0" + kComposedE, NormalizationForm::NFKD), "1" + kDecomposedE);  // ① é

    struct Case {
        std::string text;
        std::vector<std::string> clusters;
        std::size_t utf16;
    };
    // The empty row checks that every helper accepts empty input, giving no clusters and zero
    // units.
    const std::vector<Case> cases = {
        {"", {}, 0},
        {"ab", {"a", "b"}, 2},
        {kDecomposedE + "x", {kDecomposedE, "x"}, 3},
        {kFamily + kGermanFlag + "!", {kFamily, kGermanFlag, "!"}, 8 + 4 + 1},
        {"\xF0\x9F\x98\x80", {"\xF0\x9F\x98\x80"}, 2},  // one emoji, a surrogate pair
        {"a\r\nb", {"a", "\r\n", "b"}, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphemeClusters(c.text), c.clusters) << c.text;
        EXPECT_EQ(graphemeCount(c.text), c.clusters.size()) << c.text;
        EXPECT_EQ(utf16Length(c.text), c.utf16) << c.text;
        // The round trip through UTF-16 must give back the exact bytes of valid input.
        EXPECT_EQ(fromUtf16(toUtf16(c.text)), c.text);
    }
}

TEST(Unicode, Utf16OffsetsMapBothWays) {
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z: bytes 0,1,3,7 / units 0,1,2,4
    // Each pair is units then bytes; {5, 8} is the end of the text in both encodings.
    const std::vector<std::pair<std::size_t, std::size_t>> pairs = {{0, 0}, {1, 1}, {2, 3}, {4, 7}, {5, 8}};
    for (auto [units, bytes] : pairs) {
        EXPECT_EQ(utf8OffsetFromUtf16(text, units), bytes);
        EXPECT_EQ(utf16OffsetFromUtf8(text, bytes), units);
    }
    EXPECT_EQ(utf8OffsetFromUtf16(text, 3), 3u);    // inside the surrogate pair: its start
    EXPECT_EQ(utf16OffsetFromUtf8(text, 5), 2u);    // inside a UTF-8 sequence: its start
    EXPECT_EQ(utf8OffsetFromUtf16(text, 99), text.size());
    // Past the end, the offset clamps to the full UTF-16 length: a 1, é 1, the emoji 2, z 1, which
    // is 5.
    EXPECT_EQ(utf16OffsetFromUtf8(text, 99), 5u);
}

TEST(Unicode, InvalidUtf8IsReplacedNeverTrusted) {
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string sanitized;
    };
    const std::vector<Case> cases = {
        {"ok", "ok"},
        {std::string("a\xFF" "b"), "a" + replacement + "b"},
        {std::string("\xC3"), replacement},                           // truncated sequence
        {std::string("\xED\xA0\x80"), replacement + replacement + replacement},  // encoded surrogate
        {std::string("\xC0\xAF"), replacement + replacement},          // overlong slash
        {std::string("x\xF0\x9F\x98"), "x" + replacement},             // emoji cut short
        {std::string("\0z", 2), std::string("\0z", 2)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizeUtf8(c.bytes), c.sanitized);
        EXPECT_EQ(isValidUtf8(c.bytes), c.bytes == c.sanitized);
        // Every helper accepts the raw bytes and treats them as the sanitised text.
        EXPECT_EQ(lowercased(c.bytes), lowercased(c.sanitized));
        EXPECT_EQ(graphemeClusters(c.bytes), graphemeClusters(c.sanitized));
        EXPECT_EQ(fromUtf16(toUtf16(c.bytes)), c.sanitized);
        // The length must match what toUtf16 produces even for invalid bytes, so each replacement
        // character counts as one unit.
        EXPECT_EQ(utf16Length(c.bytes), toUtf16(c.bytes).size());
        EXPECT_EQ(normalized(c.bytes, NormalizationForm::NFC), normalized(c.sanitized, NormalizationForm::NFC));
    }
    // A high surrogate with no low surrogate after it cannot be decoded, so it becomes one
    // replacement character.
    EXPECT_EQ(fromUtf16(std::u16string(1, char16_t(0xD83D))), replacement);  // lone surrogate
    // 0x110000 is one past the last Unicode code point.
    EXPECT_EQ(fromCodePoint(0x110000), replacement);
    // The decoding stops nowhere: the valid é comes through and the stray byte after it becomes
    // U+FFFD.
    EXPECT_EQ(codePoints("\xC3\xA9\xFF"), (std::vector<char32_t>{0xE9, 0xFFFD}));
}

TEST(Unicode, CategoriesAndWhitespace) {
    EXPECT_EQ(generalCategory(U'A'), GeneralCategory::uppercaseLetter);
    EXPECT_EQ(generalCategory(0x0434), GeneralCategory::lowercaseLetter);     // д
    EXPECT_EQ(generalCategory(0x0301), GeneralCategory::nonspacingMark);
    EXPECT_EQ(generalCategory(0x0663), GeneralCategory::decimalNumber);       // Arabic-Indic three
    EXPECT_EQ(generalCategory(0x00AB), GeneralCategory::initialPunctuation);  // «
    EXPECT_EQ(generalCategory(0x20AC), GeneralCategory::currencySymbol);      // €
    EXPECT_EQ(generalCategory(0x200D), GeneralCategory::format);              // ZWJ
    EXPECT_EQ(generalCategory(0x2029), GeneralCategory::paragraphSeparator);
    EXPECT_TRUE(isLetter(0x4E2D));
    EXPECT_TRUE(isMark(0x0301));
    EXPECT_TRUE(isNumber(0x00BD));  // ½
    EXPECT_TRUE(isPunctuation(U'\u2014'));
    EXPECT_TRUE(isSymbol(0x1F600));
    // A combining mark counts as alphanumeric, so a word that contains a decomposed accent is not
    // split at the mark.
    EXPECT_TRUE(isAlphanumeric(0x0301));
    EXPECT_FALSE(isAlphanumeric(U'-'));
    // No-break, narrow no-break and ideographic spaces and the line separator all count as white
    // space, not only ASCII.
    for (char32_t space : {U' ', U'\t', U'\n', char32_t(0x00A0), char32_t(0x202F), char32_t(0x3000), char32_t(0x2028)})
        EXPECT_TRUE(isWhitespace(space)) << std::hex << unsigned(space);
    EXPECT_FALSE(isWhitespace(0x200B));  // zero width space is no white space
    EXPECT_TRUE(isNewline(0x85));
    EXPECT_FALSE(isNewline(U' '));
    // Trimming uses the same set of white space as isWhitespace, so non-ASCII spaces at both ends
    // are stripped as well.
    EXPECT_EQ(trimmed("\xC2\xA0\t hello world \n\xE3\x80\x80"), "hello world");
    // Input made only of white space trims to the empty string.
    EXPECT_EQ(trimmed(" \n "), "");
}

TEST(NumberFormat, GroupingFollowsTheLocale) {
    const std::string nbsp = "\xC2\xA0";
    const std::string narrowNbsp = "\xE2\x80\xAF";
    struct Case {
        const char* locale;
        std::int64_t value;
        std::string expected;
    };
    // The separator depends on the locale: Russian and Polish use a no-break space, French a
    // narrow one, German a dot.
    const std::vector<Case> cases = {
        {"ru", 20000, "20" + nbsp + "000"},
        {"ru-RU", 1234, "1" + nbsp + "234"},
        {"en", 20000, "20,000"},
        {"en", -1234567, "-1,234,567"},
        {"de", 20000, "20.000"},
        {"fr", 20000, "20" + narrowNbsp + "000"},
        {"pl", 20000, "20" + nbsp + "000"},
        {"pl", 1234, "1234"},  // Polish groups only from five digits on
    };
    for (const auto& c : cases) EXPECT_EQ(formatInteger(c.value, c.locale), c.expected) << c.locale;
    // German uses a decimal comma, the reverse of English.
    EXPECT_EQ(formatDecimal(1.5, 1, "de"), "1,5");
    // Grouping applies to the integer part, and the fraction is padded to the requested two
    // digits, giving .50.
    EXPECT_EQ(formatDecimal(1234.5, 2, "en"), "1,234.50");
    // With zero decimals 0.125 prints as "0" and no decimal separator.
    EXPECT_EQ(formatDecimal(0.125, 0, "ru"), "0");
}

}  // namespace
