/*
 * Tests RussianWords, which finds Hunspell .aff/.dic pairs in the folders it is given, lists the
 * languages found and checks Russian words. Without a Russian dictionary its check accepts every
 * word, so TermDictionary then rewrites only exact matches. The last test needs the system's
 * Russian dictionary.
 */
#include "Quendel/Core/PostProcessing/RussianWords.hpp"

#include "Quendel/Core/Support/TestEnvironment.hpp"

#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

namespace quendel {
namespace {

using testing::writeFile;

TEST(RussianWordsTest, AnswersFromAHunspellDictionary) {
    testsupport::TemporaryFolder folder;
    writeFile(folder / "ru_RU.aff", "SET UTF-8\n");
    writeFile(folder / "ru_RU.dic", "2\nкот\nпес\n");
    // The .dic lists its entry count and then one word per line; the .aff only sets UTF-8.
    RussianWords words({folder.path()});
    EXPECT_EQ(words.availableLanguages(), std::vector<std::string>{"ru_RU"});
    EXPECT_TRUE(words.knowsRussian());
    EXPECT_TRUE(words.isWord("кот"));
    EXPECT_FALSE(words.isWord("кит"));
    // The empty string is not a word, even with a dictionary loaded.
    EXPECT_FALSE(words.isWord(""));
    auto check = words.check();
    EXPECT_TRUE(check("пес"));
    EXPECT_FALSE(check("гит"));
}

TEST(RussianWordsTest, WithoutARussianDictionaryEveryWordCounts) {
    testsupport::TemporaryFolder folder;
    writeFile(folder / "en_US.aff", "SET UTF-8\n");
    writeFile(folder / "en_US.dic", "1\ncat\n");
    writeFile(folder / "ru_RU.dic", "1\nкот\n");  // no affix file: not a usable dictionary
    // A ru_RU.dic without its .aff is not listed, and a folder that does not exist is skipped
    // rather than raising an error.
    RussianWords words({folder.path(), folder / "missing"});
    EXPECT_EQ(words.availableLanguages(), std::vector<std::string>{"en_US"});
    EXPECT_FALSE(words.knowsRussian());
    auto check = words.check();
    EXPECT_TRUE(check("кубернетис"));
    EXPECT_TRUE(check("zzzz"));
    // Only exact matches rewrite then.
    auto corrected = TermDictionary::apply(TermDictionary{}, std::vector<TimedWord>{{"кубернетис", 0, 1}}, check);
    EXPECT_EQ(corrected[0].text, "кубернетис");
}

// The system's Russian dictionary (hunspell-ru) protects real words from being taken for misspelt terms.
TEST(RussianWordsTest, SystemDictionaryProtectsRealWords) {
    // With no folders given, the words come from the system's dictionary; the assert stops the
    // test early when it is absent.
    RussianWords words;
    ASSERT_TRUE(words.knowsRussian()) << "the Russian Hunspell dictionary (hunspell-ru) is not installed";
    EXPECT_TRUE(words.isWord("пожалуйста"));
    EXPECT_TRUE(words.isWord("конфет"));
    EXPECT_FALSE(words.isWord("кубернетис"));

    auto apply = [&](const char* heard, const TermDictionary::WordTest& test) {
        return TermDictionary::apply(TermDictionary{}, std::vector<TimedWord>{{heard, 0, 1}}, test)[0].text;
    };
    const auto check = words.check();
    const TermDictionary::WordTest knowsNothing = [](const std::string&) { return false; };
    // кубернетис is not a Russian word, so it is open to fuzzy correction; конфет is one, so the
    // real check keeps it even though it lies within two edits of a rule.
    EXPECT_EQ(apply("кубернетис", check), "Kubernetes");
    EXPECT_EQ(apply("конфет", knowsNothing), "config");  // within two edits of конфиг
    EXPECT_EQ(apply("конфет", check), "конфет");
}

}  // namespace
}  // namespace quendel
