#include "LuxTtsG2pFixture.hpp"

#include <gtest/gtest.h>

using dorive::LuxTtsG2p;
using luxtts_g2p_fixture::converter;

TEST(LuxTtsG2pLexicon, LooksUpAsWrittenThenLowerCased) {
    const LuxTtsG2p& g2p = converter();
    const std::pair<const char*, const char*> rows[] = {
        {"Dog", "dˈɔɡ"},
        {"Nice", "nˈiːs"},  // the capitalised entry wins
        {"nice", "nˈaɪs"},
        {"NICE", "nˈaɪs"},
        {"won\u2019t", "wˈoʊnt"},
    };
    for (const auto& [word, mid] : rows) {
        const auto* row = g2p.lookup(word);
        ASSERT_NE(row, nullptr) << word;
        EXPECT_EQ(row->mid, mid) << word;
    }
    EXPECT_EQ(g2p.lookup("zebra"), nullptr);
}

TEST(LuxTtsG2pLexicon, PronouncesUnknownWordsFromTheirPartsOrLetters) {
    const LuxTtsG2p& g2p = converter();
    const std::pair<const char*, const char*> rows[] = {
        // Plurals and possessives: s after a voiceless consonant, ɪz after a sibilant, z otherwise.
        {"cats", "kˈæts"},
        {"books", "bˈʊks"},
        {"cuffs", "kˈʌfs"},
        {"myths", "mˈɪθs"},
        {"dogs", "dˈɔɡz"},
        {"bees", "bˈiːz"},
        {"roses", "ɹˈoʊzɪz"},
        {"pages", "pˈeɪdʒɪz"},
        {"Dogs", "dˈɔɡz"},
        {"dog's", "dˈɔɡz"},
        {"dog\u2019s", "dˈɔɡz"},
        {"cats'", "kˈæts"},
        {"rose's", "ɹˈoʊzɪz"},
        // Spelled: the last letter carries the primary stress, the name's stress moves to its first vowel.
        {"Zork's", "zˌiːˌoʊˌɑːɹkˌeɪˈɛs"},
        {"blorf", "bˌiːˌɛlˌoʊˌɑːɹˈɛf"},
        {"BBC", "bˌiːbˌiːsˈiː"},
        {"AB1", "ˌeɪbˈiː"},
        {"WX", "dˌʌbəljuːˈɛks"},
        {"YY", "wˌaɪwˈaɪ"},
        {"QX", "ˌˈɛks"},  // no name for q: the mark alone
        {"\u0663\u0664", ""},
        // Camel case: known parts from the lexicon, the rest spelled, single letters by name.
        {"dogHouse", "dˈɔɡ hˈaʊs"},
        {"blCat", "bˌiːˈɛl kˈæt"},
        {"BBCHouse", "bˌiːbˌiːsˈiː hˈaʊs"},
        {"yDog", "wˈaɪ dˈɔɡ"},
        {"hDog", "ˈhh dˈɔɡ"},  // a name without a vowel takes the mark in front
    };
    for (const auto& [word, pronunciation] : rows) EXPECT_EQ(g2p.oovPron(word), pronunciation) << word;
}
