/*
 * Builds a small WordNet-style dictionary in a temporary folder and checks how
 * WordNetLexicalTagger classes words from it. Words are classed by index lines, exception lists,
 * suffix rules and built-in function words, and also as the word under a byte position in text.
 * Missing or damaged files must never throw or hang. A final test checks the installed dictionary
 * through the shared instance.
 */
#include "Platform/Text/LexicalTagger.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>

#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

namespace {

using platform::text::LexicalClass;
using platform::text::WordNetLexicalTagger;

// Text mode with truncation, so each call replaces the file's whole contents.
void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// A few index lines in WordNet's layout, with a licence-style header line that starts with blanks.
void writeFixture(const testsupport::TemporaryFolder& folder) {
    // The header line starts with blanks and must be skipped. Each entry's two numbers before the
    // offsets are its sense count and tagged-sense count.
    write(folder / "index.noun",
          "  1 This header line is not an entry.\n"
          "dash n 6 4 @ ~ #p + 6 2 04812871 00294452 07469043 06843148 00294776 06843449\n"
          "period n 7 6 @ ~ #p %p + ; 7 2 15113229 15289779 15258281 15113560 07333887 13941806 15135079\n"
          "mouse n 2 3 @ ~ #p 2 1 02330245 03793489\n"
          "hash n 2 4 @ ~ #p + 2 0 07869391 03497182\n");
    write(folder / "index.verb", "dash v 6 4 @ ~ $ + 6 3 02061513 00335923 01507425 02558703 00295697 01497142\n"
                                 "hash v 1 2 @ + 1 0 01257417\n"
                                 "run v 41 2 @ ~ 41 35 01926311\n");
    write(folder / "index.adj", "quick a 6 3 ! & + 6 4 00979366 00980527 00977301 00978754 00981083 00980908\n");
    write(folder / "index.adv", "quickly r 3 1 \\ 3 2 00085811 00044797 00054541\n");
    // Each line maps an irregular form to its base form.
    write(folder / "noun.exc", "mice mouse\n");
    write(folder / "verb.exc", "ran run\n");
}

TEST(LexicalTagger, ClassesFromIndexFiles) {
    testsupport::TemporaryFolder folder;
    writeFixture(folder);
    WordNetLexicalTagger tagger(folder.path());
    // The distinct index words are dash, period, mouse, hash, run, quick and quickly, which makes
    // 7. A word listed under two parts of speech counts once, and exception forms are not counted.
    EXPECT_EQ(tagger.wordCount(), 7u);
    struct Case {
        const char* word;
        LexicalClass expected;
    };
    // As a noun, dash has 6 senses with 2 tagged; as a verb, 6 with 3. As a noun, hash has 2
    // senses with 0 tagged; as a verb, 1 with 0. Quickly shows that lookup ignores case.
    const Case cases[] = {
        {"period", LexicalClass::noun},
        {"dash", LexicalClass::verb},  // 3 tagged verb senses beat 2 noun ones
        {"hash", LexicalClass::noun},  // no tagged senses either way: more senses win
        {"quick", LexicalClass::adjective},
        {"Quickly", LexicalClass::adverb},
        {"mice", LexicalClass::noun},  // exception lists
        {"ran", LexicalClass::verb},
        {"runs", LexicalClass::verb},  // suffix rules, for the part of speech that has the base form
        {"dashes", LexicalClass::noun},
        {"the", LexicalClass::determiner},
        {"plus", LexicalClass::preposition}, {"42", LexicalClass::number},
        {"zzyzx", LexicalClass::otherWord},
    };
    for (const auto& c : cases) EXPECT_EQ(tagger.classOfWord(c.word), c.expected) << c.word;
}

TEST(LexicalTagger, ClassOfTheWordAtAPosition) {
    testsupport::TemporaryFolder folder;
    writeFixture(folder);
    WordNetLexicalTagger tagger(folder.path());
    const std::string text = "the period, \xC3\xA9t\xC3\xA9 dash";
    // Byte layout: the 0–2, period 4–9, comma 10, été 12–16 with each é taking two bytes, dash
    // 18–21, size 22.
    EXPECT_EQ(tagger.lexicalClass(text, 0), LexicalClass::determiner);
    EXPECT_EQ(tagger.lexicalClass(text, 6), LexicalClass::noun);  // inside "period"
    EXPECT_EQ(tagger.lexicalClass(text, 10), std::nullopt);       // the comma
    EXPECT_EQ(tagger.lexicalClass(text, 3), std::nullopt);        // a space
    EXPECT_EQ(tagger.lexicalClass(text, 13), LexicalClass::otherWord);  // inside the é of "été"
    EXPECT_EQ(tagger.lexicalClass(text, text.size() - 1), LexicalClass::verb);
    // An offset equal to the size lies past the text and finds no word.
    EXPECT_EQ(tagger.lexicalClass(text, text.size()), std::nullopt);
    // The invalid bytes around dash do not stop offset 2 from finding the word.
    EXPECT_EQ(tagger.lexicalClass("\xFF" "dash\xFF", 2), LexicalClass::verb);
}

TEST(LexicalTagger, MissingAndMutatedFilesNeverFail) {
    testsupport::TemporaryFolder empty;
    // With no index files the tagger holds no words, yet it still answers, with otherWord.
    WordNetLexicalTagger none(empty.path());
    EXPECT_EQ(none.wordCount(), 0u);
    EXPECT_EQ(none.classOfWord("period"), LexicalClass::otherWord);

    testsupport::TemporaryFolder folder;
    writeFixture(folder);
    std::ifstream in(folder / "index.noun");
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A fixed seed makes every run apply the same damage, so a failure reproduces.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    testsupport::ReadingDeadline deadline("damaged word lists", std::chrono::seconds(2));
    for (int round = 0; round < 300; ++round) {
        std::string mutated = original;
        std::uniform_int_distribution<std::size_t> at(0, mutated.size() - 1);
        // Round r changes 1 + r % 8 bytes, so from 1 to 8. Every fifth round also truncates the
        // file at a random position.
        for (int i = 0; i < 1 + round % 8; ++i) mutated[at(random)] = static_cast<char>(byte(random));
        if (round % 5 == 0) mutated.resize(at(random));
        write(folder / "index.noun", mutated);
        // begin and end bracket only the load and the lookups, so writing the file is not timed.
        deadline.begin("round " + std::to_string(round));
        WordNetLexicalTagger tagger(folder.path());
        // Results are discarded; only the absence of exceptions and the time taken matter.
        tagger.classOfWord("period");
        tagger.lexicalClass(mutated, mutated.size() / 2);
        deadline.end();
    }
}

TEST(LexicalTagger, DebianWordNetData) {
    auto tagger = WordNetLexicalTagger::shared();
    // The word count guards against running without the installed dictionary.
    ASSERT_GT(tagger->wordCount(), 100000u) << "wordnet-base is installed by scripts/install-deps";
    // Offset 4 is the p of period.
    EXPECT_EQ(tagger->lexicalClass("the period of time", 4), LexicalClass::noun);
    EXPECT_EQ(tagger->classOfWord("quickly"), LexicalClass::adverb);
    // Children is an irregular plural that no suffix rule reduces to its base form.
    EXPECT_EQ(tagger->classOfWord("children"), LexicalClass::noun);
    EXPECT_EQ(tagger->classOfWord("of"), LexicalClass::preposition);
}

}  // namespace
