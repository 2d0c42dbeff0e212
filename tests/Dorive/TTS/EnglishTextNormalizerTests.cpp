/*
 * Checks English number spelling, the frontend pass, pluralizing the last word, the grammar
 * normalizer's language codes, its fallback for text its engine rejects, and the initialism
 * override set. Each normalizer row pairs an input with its exact output. Rows whose output equals
 * the input pin down forms the passes must leave alone.
 */
#include "Dorive/TTS/Shared/EnglishInitialisms.hpp"
#include "Dorive/TTS/Shared/EnglishTextNormalizer.hpp"
#include "Dorive/TTS/Shared/GrammarTextNormalizer.hpp"
#include "Dorive/TTS/Shared/TextCharacters.hpp"

#include <gtest/gtest.h>

using namespace dorive;

TEST(EnglishTextNormalizer, RegexPassesSpellNumbersOutsideWords) {
    // Unchanged rows mark what must not be spelled: the hour 13 with pm, a four-digit year ending
    // in 5 with s, a dotted triple, comma grouping, a wrong ordinal suffix, digits touching
    // letters, and a 30-digit run. A minus sign stays as written.
    const std::pair<const char*, const char*> rows[] = {
        {"no digits here.", "no digits here."},
        // clock times with a.m. and p.m.
        {"at 3:30 p.m. sharp", "at three thirty p m sharp"},
        {"12:05am", "twelve oh five a m"},
        {"3:00 PM", "three o'clock p m"},
        {"13:30 pm", "13:30 pm"},
        // decades
        {"the 1990s", "the nineteen nineties"},
        {"'80s music", "eighties music"},
        {"1995s", "1995s"},
        {"00s", "00s"},
        {"2000s", "two thousands"},
        // decimals
        {"pi is 3.14", "pi is three point one four"},
        {"0.5", "zero point five"},
        {"1.2.3", "1.2.3"},
        {"1,000", "1,000"},
        // ordinals
        {"21st", "twenty first"},
        {"22th", "22th"},
        {"11th", "eleventh"},
        {"112th", "one hundred twelfth"},
        // leading zeros, then years, then cardinals
        {"0123", "zero one two three"},
        {"agent 007", "agent zero zero seven"},
        {"1999", "nineteen ninety nine"},
        {"2005", "two thousand five"},
        {"2000", "two thousand"},
        {"1900", "nineteen hundred"},
        {"2100", "two thousand one hundred"},
        {"999", "nine hundred ninety nine"},
        {"I have 2 cats and 31 dogs", "I have two cats and thirty one dogs"},
        // digits touching letters never match; signs are not part of a number
        {"mp3 x86 B2B", "mp3 x86 B2B"},
        {"-5", "-five"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
    };
    // The input is streamed so a failing row is named.
    for (const auto& [input, expected] : rows) EXPECT_EQ(EnglishTextNormalizer::normalize(input), expected) << input;
}

TEST(EnglishTextNormalizer, FrontendLeavesNoDigitsBehindAndPluralizesLastWord) {
    const std::string spoken = EnglishTextNormalizer::normalizeForFrontend("Meet me at 3:30 p.m. on the 21st, 2024.");
    // Only the absence of digits is checked here, not the exact spoken text.
    EXPECT_FALSE(TextCharacters::containsNumber(spoken)) << spoken;
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend("plain words"), "plain words");

    // Runs of spaces are collapsed, and the last word takes its plural form ("ninety" becomes
    // "nineties").
    EXPECT_EQ(EnglishTextNormalizer::pluralizeLastWord("nineteen  ninety"), "nineteen nineties");
    // "thousand" takes a plain s.
    EXPECT_EQ(EnglishTextNormalizer::pluralizeLastWord("two thousand"), "two thousands");
    // Whitespace-only input comes back as it is.
    EXPECT_EQ(EnglishTextNormalizer::pluralizeLastWord("   "), "   ");
}

TEST(GrammarTextNormalizer, LanguagesAndTheEngineFallback) {
    // Each code must parse and map back to the same raw value.
    for (const char* code : {"en", "zh", "ja", "fr", "es", "de", "hi"}) {
        const auto language = GrammarTextNormalizer::languageFromRawValue(code);
        ASSERT_TRUE(language.has_value()) << code;
        EXPECT_EQ(GrammarTextNormalizer::rawValue(*language), code);
    }
    // Parsing is case-sensitive, and full language names are not accepted.
    EXPECT_FALSE(GrammarTextNormalizer::languageFromRawValue("EN"));
    EXPECT_FALSE(GrammarTextNormalizer::languageFromRawValue("english"));
    EXPECT_EQ(GrammarTextNormalizer::languageFromRawValue("en"), GrammarTextNormalizer::Language::english);

    // A text the engine cannot take whole (a NUL inside) comes back unchanged rather than cut short.
    const std::string withNul("a\0b", 3);
    // The length-3 constructor keeps the embedded NUL, which a plain C string would end at.
    EXPECT_EQ(GrammarTextNormalizer::normalize(withNul, GrammarTextNormalizer::Language::german), withNul);
    // engineResult gives an empty optional for such text; normalize then returns the input
    // unchanged.
    EXPECT_FALSE(GrammarTextNormalizer::engineResult(withNul, "en"));

    // Matching is case-sensitive, and the set holds exactly two entries.
    EXPECT_TRUE(EnglishInitialisms::letterNameOverrides.contains("AI"));
    EXPECT_TRUE(EnglishInitialisms::letterNameOverrides.contains("US"));
    EXPECT_FALSE(EnglishInitialisms::letterNameOverrides.contains("us"));
    EXPECT_EQ(EnglishInitialisms::letterNameOverrides.size(), 2u);
}
