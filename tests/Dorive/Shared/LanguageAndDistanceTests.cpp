/*
 * Tests the shared language tables, the per-script token filter used to choose among top-k decoder
 * candidates, Unicode-aware edit distance, and the ASR frame and sample arithmetic. Each test
 * checks a table of inputs against expected results, printing the failing input.
 */
#include "Dorive/Shared/ASRConstants.hpp"
#include "Dorive/Shared/StringUtils.hpp"
#include "Dorive/Shared/TokenLanguageFilter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using dorive::Language;
using dorive::Script;
using dorive::TokenLanguageFilter;

TEST(Language, CodesAndScripts) {
    // The three script counts below add up to this total of 28.
    ASSERT_EQ(dorive::allLanguages().size(), 28u);
    EXPECT_EQ(dorive::allLanguages().front(), Language::english);
    EXPECT_EQ(dorive::allLanguages().back(), Language::greek);
    EXPECT_EQ(dorive::languageFromRawValue("el"), Language::greek);
    EXPECT_EQ(dorive::languageFromRawValue("sr"), Language::serbian);
    // Raw values match only the exact lowercase code. Wrong codes, other case, region suffixes,
    // empty strings and trailing spaces all give nullopt.
    for (const char* code : {"gr", "EN", "en-US", "", "ru "}) EXPECT_EQ(dorive::languageFromRawValue(code), std::nullopt) << code;
    int latin = 0, cyrillic = 0, greek = 0;
    for (Language language : dorive::allLanguages()) {
        // Every language round-trips through rawValue and languageFromRawValue.
        EXPECT_EQ(dorive::languageFromRawValue(dorive::rawValue(language)), language);
        const Script s = dorive::script(language);
        latin += s == Script::latin;
        cyrillic += s == Script::cyrillic;
        greek += s == Script::greek;
    }
    EXPECT_EQ(latin, 22);
    EXPECT_EQ(cyrillic, 5);
    EXPECT_EQ(greek, 1);
    EXPECT_EQ(dorive::script(Language::serbian), Script::cyrillic);
}

TEST(TokenLanguageFilter, ScriptMembership) {
    struct Case {
        const char* text;
        bool latin, cyrillic, greek;
    };
    // A token is accepted only if every character in it fits the script. Empty text, digits and
    // punctuation fit all three scripts. One foreign or control character, such as the U+0085
    // after "a", rejects the whole token. A lone combining acute accent fits Latin and Greek but
    // not Cyrillic. Invalid UTF-8 ("\xff") fits none.
    for (const Case& c : {
             Case{"", true, true, true},
             Case{"12", true, true, true},
             Case{"-", true, true, true},
             Case{"the", true, false, false},
             Case{"при", false, true, false},
             Case{"και", false, false, true},
             Case{"é", true, false, false},
             Case{"ș", true, false, false},
             Case{"ё", false, true, false},
             Case{"ά", false, false, true},
             Case{"\u0301", true, false, true},
             Case{"a\u0085", false, false, false},
             Case{"\u0250", false, false, false},
             Case{"\u0500", false, false, false},
             Case{"日本", false, false, false},
             Case{"\xff", false, false, false},
         }) {
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::latin), c.latin) << c.text;
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::cyrillic), c.cyrillic) << c.text;
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::greek), c.greek) << c.text;
    }
}

TEST(TokenLanguageFilter, ChoosesTheBestCandidateInTheScript) {
    const std::unordered_map<int, std::string> vocabulary{
        {1, "▁the"}, {2, "▁при"}, {3, "▁και"}, {4, "▁"}, {5, "▁12"}, {6, "ing"}, {7, "▁-"}};

    // Probability is the softmax over every considered candidate, not only those in the script.
    // Token 2 has logit 1 among 2, 1 and 0, so p = e^1/(e^2+e^1+e^0) = e^-1/(1+e^-1+e^-2).
    auto choice = TokenLanguageFilter::filterTopK({1, 2, 3}, {2.0f, 1.0f, 0.0f}, vocabulary, Script::cyrillic);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->tokenId, 2);
    EXPECT_NEAR(choice->probability, std::exp(-1.0) / (1 + std::exp(-1.0) + std::exp(-2.0)), 1e-6);

    // The word mark alone and digits are accepted in every script.
    EXPECT_EQ(TokenLanguageFilter::filterTopK({1, 4}, {3.0f, 1.0f}, vocabulary, Script::greek)->tokenId, 4);
    EXPECT_EQ(TokenLanguageFilter::filterTopK({2, 5}, {3.0f, 1.0f}, vocabulary, Script::latin)->tokenId, 5);
    // Equal logits: the earlier candidate stays.
    EXPECT_EQ(TokenLanguageFilter::filterTopK({6, 1}, {1.0f, 1.0f}, vocabulary, Script::latin)->tokenId, 6);
    // Only the first min(ids, logits) candidates count.
    EXPECT_EQ(TokenLanguageFilter::filterTopK({2, 3, 6, 1, 7}, {5.0f, 4.0f, 0.0f}, vocabulary, Script::latin)->tokenId, 6);
    // Unknown ids, an empty vocabulary, nothing in the script: no choice.
    EXPECT_FALSE(TokenLanguageFilter::filterTopK({99, 1}, {3.0f, 1.0f}, vocabulary, Script::cyrillic));
    EXPECT_FALSE(TokenLanguageFilter::filterTopK({1}, {1.0f}, {}, Script::latin));
    EXPECT_FALSE(TokenLanguageFilter::filterTopK({}, {}, vocabulary, Script::latin));

    // When every logit is negative infinity, the first in-script candidate is still chosen. Its
    // probability comes out as 0 rather than NaN, as it also does for a NaN logit.
    const float minusInfinity = -std::numeric_limits<float>::infinity();
    choice = TokenLanguageFilter::filterTopK({1, 2}, {minusInfinity, minusInfinity}, vocabulary, Script::latin);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->tokenId, 1);
    EXPECT_EQ(choice->probability, 0.0f);
    EXPECT_EQ(TokenLanguageFilter::filterTopK({1}, {std::nanf("")}, vocabulary, Script::latin)->probability, 0.0f);
}

TEST(StringUtils, EditDistances) {
    struct Case {
        const char* a;
        const char* b;
        int distance;
    };
    // Distance counts user-perceived characters, not bytes or code points. A precomposed é equals
    // e plus a combining accent (0). A flag is one unit, so one flag against another costs 1 and
    // deleting one costs 1. "ab" to "ba" costs 2, so a swap counts as two edits, not one
    // transposition.
    for (const Case& c : {Case{"Saturday", "Sunday", 3}, Case{"flaw", "lawn", 2}, Case{"", "abc", 3}, Case{"abc", "", 3},
                          Case{"same", "same", 0}, Case{"ab", "ba", 2}, Case{"\u00e9", "e\u0301", 0},
                          Case{"🇩🇪", "🇫🇷", 1}, Case{"a🇩🇪b", "ab", 1}, Case{"кот", "кит", 1}}) {
        EXPECT_EQ(dorive::StringUtils::levenshteinDistance(std::string_view(c.a), std::string_view(c.b)), c.distance)
            << c.a << " / " << c.b;
    }
    // The same distance works over any element sequence, here vectors of int and char.
    EXPECT_EQ(dorive::StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{1, 3}), 1);
    EXPECT_EQ(dorive::StringUtils::levenshteinDistance(std::vector<char>{'f', 'l', 'a', 'w'}, std::vector<char>{'l', 'a', 'w', 'n'}), 2);
}

TEST(ASRConstants, FramesAndMinimumSamples) {
    struct Case {
        std::int64_t samples;
        int frames;
    };
    // Matches ceil(samples / 1280): 1280 gives 1, 1281 gives 2, 16000 (12.5) gives 13, and 240000
    // (187.5) gives 188.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{1280, 1}, Case{1281, 2}, Case{16000, 13}, Case{240000, 188}, Case{480000, 375}})
        EXPECT_EQ(dorive::ASRConstants::calculateEncoderFrames(c.samples), c.frames) << c.samples;
    // Every case equals 0.3 times the sample rate, for example 22050 × 0.3 = 6615.
    EXPECT_EQ(dorive::ASRConstants::minimumRequiredSamples(16000), 4800);
    EXPECT_EQ(dorive::ASRConstants::minimumRequiredSamples(8000), 2400);
    EXPECT_EQ(dorive::ASRConstants::minimumRequiredSamples(48000), 14400);
    EXPECT_EQ(dorive::ASRConstants::minimumRequiredSamples(22050), 6615);
    EXPECT_EQ(dorive::ASRConstants::sentencePieceWordBoundary, "\u2581");
}

}  // namespace
