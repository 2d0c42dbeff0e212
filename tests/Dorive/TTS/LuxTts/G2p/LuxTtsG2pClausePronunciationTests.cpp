/*
 * Checks how the fixture converter picks among a word's lexicon columns by its place in the
 * clause. The cases cover final forms at the clause end, weak and linking forms before a word
 * starting with a vowel sound, pause and start forms, and multi-word phrases. They also cover
 * homographs chosen by the word classes before them, spelled capitals and hyphenated compounds.
 * Each case compares the exact output of phonemizeNormalized, so the expected strings depend on
 * the rows and flag sets written in LuxTtsG2pFixture.cpp.
 */
#include "LuxTtsG2pFixture.hpp"

#include <gtest/gtest.h>

using luxtts_g2p_fixture::converter;

namespace {

// One input text and its exact expected phoneme string.
struct Case {
    const char* text;
    const char* expected;
};

void expectAll(std::initializer_list<Case> cases) {
    // The text is streamed on failure so the failing case is named.
    for (const auto& [text, expected] : cases) EXPECT_EQ(converter().phonemizeNormalized(text), expected) << text;
}

}  // namespace

// 'go' has a final column and 'to' has none, so only 'go' changes at the clause end. 'to' takes
// its unstressed column tə only before 'um', whose pronunciation starts with a vowel.
TEST(LuxTtsG2pClausePronunciation, ChoosesWeakLinkingAndPositionForms) {
    expectAll({
        {"go", "ɡˈoʊː"},  // the end of a clause takes the final form
        {"to", "tˈuː"},   // and never the weak one
        {"to um", "tə əm"},
        {"to dog", "tˈuː dˈɔɡ"},
        {"he to um", "hi tə əm"},
        {"for um", "fɔɹ əm"},  // the weak form keeps the linking ɹ of the full one
        {"her um", "hə əm"},   // unless it ends in another sound
        {"at um", "əɾ əm"},
        {"for apple", "fˈɔɹ ˈæpəl"},
        {"the red dog", "ðɚ ɹˈɛd dˈɔɡ"},
        {"the apple", "ði ˈæpəl"},
        {"the", "ðˈiː"},
        {"so but bee", "sˌoʊ bˈʌt bˈiː"},
    });
}

// A quote or bracket ends the clause, so the word before it takes its pause column, as 'go' gives
// ɡˈoʊʊ. A word just before a pause-set word ('but') or a break-set word ('and') does the same, as
// 'so' gives sˈoʊː.
TEST(LuxTtsG2pClausePronunciation, QuotesBracketsAndPauseWordsBreakTheClause) {
    expectAll({
        {"to \"um\"", "tˈuː əm"},
        {"go (dog)", "ɡˈoʊʊ dˈɔɡ"},
        {"for \"apple\"", "fˈɔ ˈæpəl"},
        {"dog so but bee", "dˈɔɡ sˈoʊː bˈʌt bˈiː"},
        {"cat so but", "kˈæt sˈoʊ bˈʌt"},  // not before the clause's last word
        {"dog so but so and cat", "dˈɔɡ sˈoʊː bˈʌt sˈoʊ ˈænd kˈæt"},  // the count starts again
        {"dog bee so and cat", "dˈɔɡ bˈiː sˈoʊː ˈænd kˈæt"},
    });
}

// Phrases from the aux JSON are used only where the entry has a form for that position. 'new york'
// has only capitalised forms, so the lower-case text goes word by word, and 'up to date' beats its
// prefix 'up to'.
TEST(LuxTtsG2pClausePronunciation, MatchesPhrasesLongestFirstWhereAFormApplies) {
    expectAll({
        {"of course dog", "əv kˈɔɹs dˈɔɡ"},
        {"of course", "ˈʌv kˈɔɹs"},  // at the end without a final form: word by word
        {"of \"course\" dog", "ˈʌv kˈɔɹs dˈɔɡ"},
        {"dog New York dog", "dˈɔɡ nuː jˈɔɹk dˈɔɡ"},
        {"New York dog", "nˌuːjˈɔɹk dˈɔɡ"},
        {"dog new york dog", "dˈɔɡ nˈuː jˈɔɹk dˈɔɡ"},
        {"dog as well", "dˈɔɡ æz wˈɛl"},
        {"as well dog", "ˈæz wˈɛl dˈɔɡ"},
        {"thank you dog", "θˈæŋkjuː dˈɔɡ"},
        {"dog thank you dog", "dˈɔɡ θˈæŋk jˈuː dˈɔɡ"},
        {"up to date dog", "ˈʌptədˈeɪt dˈɔɡ"},
        {"up to dog", "ˈʌptʊ dˈɔɡ"},
    });
}

// The word classes come from flag_sets. Words like 'to' pick the verb form and 'the' picks the
// noun form. 'have' picks the past form across one word, and across 'not', but not across two
// words. The exact rows fix the outcome, including that 'I' and 'i' choose differently.
TEST(LuxTtsG2pClausePronunciation, ReadsHomographsByGrammaticalContext) {
    expectAll({
        {"to record", "tˈuː ɹɪkˈɔɹd"},
        {"the record", "ðɚ ɹˈɛkɚd"},
        {"have read", "hˈæv ɹˈɛd"},
        {"have not read", "hˈæv nˈɑːt ɹˈɛd"},
        {"have dog read", "hˈæv dˈɔɡ ɹˈɛd"},
        {"have dog cat read", "hˈæv dˈɔɡ kˈæt ɹˈiːd"},
        {"he uses", "hˈiː jˈuːzɪz"},
        {"he record", "hˈiː ɹˈɛkɚd"},
        {"the uses", "ðə jˈuːsɪz"},
        {"I record", "ˈaɪ ɹɪkˈɔɹd"},
        {"i record", "ˈaɪ ɹˈɛkɚd"},
        {"to i record", "tˈuː ˈaɪ ɹˈɛkɚd"},
        {"won't record", "wˈoʊnt ɹɪkˈɔɹd"},
    });
}

// Words in the allcaps set are read from the lexicon, while other all-caps words are spelled by
// letter name. Hyphen parts are joined with no space, and only the part ending the clause takes
// its final form.
TEST(LuxTtsG2pClausePronunciation, SpellsCapitalsAndJoinsCompounds) {
    expectAll({
        {"NASA", "nˈæsə"},
        {"OK", "ˌoʊkˈeɪ"},
        {"ok", "oʊkˈeɪ"},
        {"DOG", "dˌiːˌoʊdʒˈiː"},
        {"BBC dog", "bˌiːbˌiːsˈiː dˈɔɡ"},
        {"A", "ˈeɪ"},
        {"mother-in-law", "mˈʌðɚɹɪnlˌɔː"},
        {"dog-cat", "dˈɔɡkˈæt"},
        {"dog-go", "dˈɔɡɡˈoʊː"},
        {"dog-go dog", "dˈɔɡɡˈoʊ dˈɔɡ"},
        {"go-dog", "ɡˈoʊdˈɔɡ"},
    });
}
