/*
 * Checks where the converter cuts clauses and which marks it writes into the output. It also
 * checks that phonemize normalises text before converting, and that the shared converter gives the
 * same result from eight threads at once.
 */
#include "LuxTtsG2pFixture.hpp"

#include <gtest/gtest.h>

#include <future>
#include <vector>

using luxtts_g2p_fixture::converter;

TEST(LuxTtsG2pClauses, CutsClausesAtPunctuationAndWritesTheMarks) {
    const std::pair<const char*, const char*> rows[] = {
        {"", ""},
        {"  \n ", ""},
        {"dog, cat. bee! um? go; so: apple", "dˈɔɡ, kˈæt.bˈiː!əm?ɡˈoʊː; sˈoʊ: ˈæpəl"},
        {"dog.cat", "dˈɔɡ dˈɑːt kˈæt"},
        {"dog!cat", "dˈɔɡ ˈɛkskləmˌeɪʃən kˈæt"},
        {"go,dog", "ɡˈoʊ dˈɔɡ"},  // a glued comma is no break
        {"go, dog", "ɡˈoʊː, dˈɔɡ"},
        {"go?dog", "ɡˈoʊːdˈɔɡ"},  // a glued question mark closes the clause unwritten
        {"?!", "?!"},
        {".?.", ".?."},
        {"dog - cat", "dˈɔɡ kˈæt"},
        {"dog-1", "dˈɔɡ"},
        {"dog \u2014 cat", "dˈɔɡ; kˈæt"},
        {"dog\u2013cat", "dˈɔɡ; kˈæt"},
        {"go\u2026", "ɡˈoʊː"},
        {"dog & cat # \U0001F600", "dˈɔɡ kˈæt"},
        {"caf\u00E9s", "sˌiːˌeɪˈɛf ˈeɪ ˈɛs"},  // a non-ASCII letter cuts the word
        {"dog \u0663\u0664 cat", "dˈɔɡ kˈæt"},
        {"dog   \t cat\n", "dˈɔɡ kˈæt"},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(converter().phonemizeNormalized(text), expected) << text;
}

TEST(LuxTtsG2pClauses, NormalisesTextBeforeConverting) {
    // The digit becomes a word and the closing '.' is kept. '...' becomes an ellipsis, which is
    // not written.
    EXPECT_EQ(converter().phonemize("2 dogs."), "tˈuː dˈɔɡz.");
    EXPECT_EQ(converter().phonemize("Go..."), "ɡˈoʊː");
}

// Eight threads each convert, twenty times, a sentence that touches phrases, homographs,
// possessives, camel case and hyphens. Each thread's last result must equal the single-thread one.
TEST(LuxTtsG2pClauses, ConvertsOnManyThreadsAtOnce) {
    const std::string text = "The dog, of course, will read \"up to date\" NASA's dogHouse-books. New York!";
    const std::string expected = converter().phonemize(text);
    std::vector<std::future<std::string>> results;
    for (int i = 0; i < 8; ++i) {
        results.push_back(std::async(std::launch::async, [&] {
            std::string last;
            for (int k = 0; k < 20; ++k) last = converter().phonemize(text);
            return last;
        }));
    }
    for (auto& result : results) EXPECT_EQ(result.get(), expected);
}
