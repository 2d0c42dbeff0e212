/*
 * Tests TermDictionary, which rewrites heard Russian spellings of technical terms into their
 * written form, both over timed word lists and over plain text. A rule is matched by an id that is
 * lower-cased, ё-folded and canonically normalised. A match may span several heard words, but it
 * never crosses punctuation or enters a path. Misspellings are tolerated by edit distance, which
 * grows with the rule word's length, and a WordTest callback stops a real word from being taken
 * for a misspelling. JSON decoding falls back to defaults and drops blank or duplicate entries.
 */
#include "Quendel/Core/PostProcessing/TermDictionary.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace quendel {
namespace {

// Word tests standing in for the spell checker: one that knows a few Russian words, and the one used when
// no Russian dictionary is installed.
const TermDictionary::WordTest knowsFewWords = [](const std::string& word) {
    // The set is static, so it is built once on first use; words in it are exempt from fuzzy
    // rewriting.
    static const std::set<std::string> words{"пожалуйста", "как", "то", "готово", "статус", "кубы", "тест"};
    return words.count(word) > 0;
};
const TermDictionary::WordTest everythingIsAWord = [](const std::string&) { return true; };

// Each word lasts 0.4 and the next starts 0.5 later, so merged spans are easy to predict.
std::vector<TimedWord> words(std::initializer_list<const char*> texts) {
    std::vector<TimedWord> list;
    double t = 0;
    for (const char* text : texts) {
        list.push_back(TimedWord{text, t, t + 0.4});
        t += 0.5;
    }
    return list;
}

std::vector<std::string> texts(const std::vector<TimedWord>& list) {
    std::vector<std::string> out;
    for (const auto& word : list) out.push_back(word.text);
    return out;
}

TermDictionary defaults() { return TermDictionary{}; }

TEST(TermDictionaryTest, DefaultsAreTheEightyBuiltInRules) {
    const auto& entries = TermDictionary::defaultEntries();
    ASSERT_EQ(entries.size(), 80u);
    EXPECT_EQ(entries.front(), (TermEntry{"гит", "git", true}));
    EXPECT_EQ(entries[11], (TermEntry{"гит черри пик", "git cherry-pick", true}));
    EXPECT_EQ(entries.back(), (TermEntry{"билд", "build", true}));
    EXPECT_EQ(TermDictionary::defaultIdentifiers().size(), 80u);
    EXPECT_TRUE(TermDictionary::defaultIdentifiers().count("гит мердж"));  // ё folded
    EXPECT_EQ(defaults().enabledCount(), 80u);
    // The defaults are already clean: cleaning them drops nothing and changes nothing.
    EXPECT_EQ(TermDictionary::cleaned(entries), entries);
}

TEST(TermDictionaryTest, EntryIdIsLowerCasedWithYoFolded) {
    // Case is lowered beyond ASCII as well, so É becomes é, and ё becomes е.
    EXPECT_EQ((TermEntry{"Гит МЁРДЖ", "x"}).id(), "гит мердж");
    EXPECT_EQ((TermEntry{"ÉCOLE", "x"}).id(), "école");
}

// "й" and "ё" may arrive as a letter and a combining mark: the same term, found by the same rules.
TEST(TermDictionaryTest, CanonicallyEquivalentSpellingsAreTheSameTerm) {
    const std::string decomposedYo = "\u0435\u0308\u0436";          // ёж: е + combining diaeresis, ж
    const std::string decomposedShort = "\u0434\u0435\u043f\u043b\u043e\u0438\u0306";  // деплой with и + breve
    EXPECT_EQ((TermEntry{decomposedYo, "x"}).id(), "еж");
    EXPECT_EQ((TermEntry{decomposedShort, "x"}).id(), (TermEntry{"деплой", "x"}).id());
    // Two entries whose ids agree after normalising are one term, so only one of them survives.
    EXPECT_EQ(TermDictionary::cleaned({{"ёж", "hedgehog", true}, {decomposedYo, "other", true}}).size(), 1u);

    // Even where every word counts as a word (so only exact matches rewrite), the decomposed spelling matches.
    EXPECT_EQ(texts(TermDictionary::apply(defaults(), words({decomposedShort.c_str()}), everythingIsAWord)),
              std::vector<std::string>{"deploy"});
    // Heard words are normalised too, so the decomposed ё in мёрдж still meets the rule exactly.
    EXPECT_EQ(texts(TermDictionary::apply(defaults(), words({"гит", "ме\u0308рдж"}), everythingIsAWord)),
              std::vector<std::string>{"git merge"});
}

TEST(TermDictionaryTest, DecodingIsLenient) {
    // A field of the wrong type never makes decoding fail: a bad or missing entries list means the
    // defaults, and a bad isEnabled means true.
    auto decode = [](const char* text) { return TermDictionary::decode(nlohmann::json::parse(text)); };
    EXPECT_EQ(decode(R"({"entries": []})").entries.size(), 0u);
    EXPECT_TRUE(decode(R"({"entries": []})").isEnabled);
    EXPECT_EQ(decode(R"({"isEnabled": false})"), (TermDictionary{false, TermDictionary::defaultEntries()}));
    EXPECT_EQ(decode(R"({"entries": null})").entries, TermDictionary::defaultEntries());
    EXPECT_EQ(decode(R"({"entries": [{"heard": "a", "written": "b"}, 3]})").entries, TermDictionary::defaultEntries());
    EXPECT_EQ(decode(R"({"isEnabled": "yes", "entries": "no"})"), defaults());

    // Trace: Гит is kept with its written value untrimmed, and the second гит is a duplicate id.
    // ёж with blank written, empty heard, missing heard and the numeric heard are all dropped. ЕЖ
    // survives because the ёж with the same id was already dropped for its blank written.
    auto cleaned = decode(R"({"entries": [
        {"heard": "Гит", "written": " git "},
        {"heard": "гит", "written": "second"},
        {"heard": "ёж", "written": " \t "},
        {"heard": "", "written": "x"},
        {"written": "y"},
        {"heard": 5, "written": "z", "isEnabled": "no"},
        {"heard": "ЕЖ", "written": "hedgehog", "isEnabled": false}
    ]})");
    ASSERT_EQ(cleaned.entries.size(), 2u);
    EXPECT_EQ(cleaned.entries[0], (TermEntry{"Гит", " git ", true}));
    EXPECT_EQ(cleaned.entries[1], (TermEntry{"ЕЖ", "hedgehog", false}));

    // A root or an entry that is not an object throws type_error, while an empty object entry
    // decodes to empty fields with isEnabled true.
    EXPECT_THROW(decode(R"([1, 2])"), nlohmann::json::type_error);
    EXPECT_THROW(TermEntry::decode(nlohmann::json::parse("\"text\"")), nlohmann::json::type_error);
    EXPECT_EQ(TermEntry::decode(nlohmann::json::parse("{}")), (TermEntry{"", "", true}));
}

TEST(TermDictionaryTest, EncodingWritesEveryKeyAndRoundTrips) {
    TermDictionary dictionary{false, {{"гит", "git", true}, {"ярн", "yarn", false}}};
    // Every key is written, false flags included, and reading it back gives an equal dictionary.
    nlohmann::json json = dictionary;
    EXPECT_EQ(json, nlohmann::json::parse(R"({"isEnabled": false, "entries": [
        {"heard": "гит", "written": "git", "isEnabled": true},
        {"heard": "ярн", "written": "yarn", "isEnabled": false}]})"));
    EXPECT_EQ(json.get<TermDictionary>(), dictionary);
}

TEST(TermDictionaryTest, ApplyingToWords) {
    struct Case {
        const char* name;
        std::vector<TimedWord> heard;
        std::vector<std::string> expected;
    };
    // Heard words merge into one word when a multi-word rule matches, and the last word's trailing
    // punctuation is kept, but punctuation inside the run stops the match. Quotes stay around the
    // result, and a hyphen splits a heard word into rule tokens. A word holding a slash or
    // backslash is left alone and ends any match it would join. A heard word is rewritten whole or
    // not at all, so гит-пуш-пул stays.
    const Case cases[] = {
        {"two words merge", words({"гит", "пуш"}), {"git push"}},
        {"one word", words({"гит"}), {"git"}},
        {"longest rule wins, punctuation kept", words({"гит", "статус,", "пожалуйста"}), {"git status,", "пожалуйста"}},
        {"never across punctuation", words({"гит,", "пуш"}), {"git,", "пуш"}},
        {"quotes stay around", words({"«реакт»"}), {"«React»"}},
        {"capitals and ё", words({"Гит", "МЕРДЖ"}), {"git merge"}},
        {"е in the rule, ё heard", words({"бёкенд"}), {"backend"}},
        {"hyphen splits a heard word", words({"черри-пик"}), {"cherry-pick"}},
        {"path is protected", words({"гит/пуш"}), {"гит/пуш"}},
        {"backslash is protected", words({"гит", "C:\\пуш"}), {"git", "C:\\пуш"}},
        {"protected word ends a multi-word match", words({"нод", "джей", "/эс"}), {"нод", "джей", "/эс"}},
        {"punctuation only", words({"—", "гит"}), {"—", "git"}},
        {"heard word has more tokens than the rule", words({"гит-пуш-пул"}), {"гит-пуш-пул"}},
        {"three words", words({"эн", "пи", "эм"}), {"npm"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(texts(TermDictionary::apply(defaults(), c.heard, knowsFewWords)), c.expected) << c.name;
    }
}

TEST(TermDictionaryTest, MergedWordSpansTheCoveredTimes) {
    std::vector<TimedWord> heard{{"сказал", 0.0, 0.4}, {"гит", 0.5, 0.8}, {"пуш", 0.9, 1.3}};
    auto result = TermDictionary::apply(defaults(), heard, knowsFewWords);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0], heard[0]);
    // The merged word spans from the start of the first covered word, 0.5, to the end of the last,
    // 1.3.
    EXPECT_EQ(result[1], (TimedWord{"git push", 0.5, 1.3}));
}

TEST(TermDictionaryTest, RulesWithHyphensOrSpacesMatchEitherForm) {
    // A hyphen and a space in a rule are interchangeable with either one in the heard words.
    TermDictionary dictionary{true, {{"как то", "somehow", true}}};
    EXPECT_EQ(texts(TermDictionary::apply(dictionary, words({"как-то"}), knowsFewWords)), std::vector<std::string>{"somehow"});
    dictionary.entries[0].heard = "как-то";
    EXPECT_EQ(texts(TermDictionary::apply(dictionary, words({"как", "то"}), knowsFewWords)), std::vector<std::string>{"somehow"});
}

TEST(TermDictionaryTest, ToleranceDependsOnRuleWordLength) {
    struct Case {
        const char* name;
        const char* heard;
        bool rewritten;
    };
    // Rules: кубернетес (10 letters, 2 edits), фронтенд (8, 2 edits), кубер (5, 1 edit), форс пуш and ярн
    // (4 and 3 letters: exact only).
    const Case cases[] = {
        {"one substitution in a long word", "кубернетис", true},
        {"two edits in a long word", "кубирнетис", true},
        {"three edits in a long word", "кабирнетис", false},
        {"length differs beyond the tolerance", "кубернетесовый", false},
        {"one edit in a five-letter word", "кубир", true},
        {"two edits in a five-letter word", "кабир", false},
        {"short rule word matches only exactly", "йарн", false},
        {"a real word is never a misspelling", "кубы", false},
        {"grapheme clusters count as one character", "ку\u0301бернетес", true},
    };
    // Trace: кубернетис is one substitution from кубернетес, within the 2 edits allowed, while
    // кабирнетис needs three. кубир is one edit from кубер and кабир two, over the 1 edit allowed
    // there. кубы is known, so it is not fuzzily rewritten. The combining accent joins its letter
    // into one character, keeping that spelling within tolerance.
    for (const auto& c : cases) {
        auto result = TermDictionary::apply(defaults(), words({c.heard}), knowsFewWords);
        // A word counts as rewritten when its text changed.
        EXPECT_EQ(result[0].text != c.heard, c.rewritten) << c.name << ": " << result[0].text;
    }
    // Tolerance on later words of a rule too.
    EXPECT_EQ(texts(TermDictionary::apply(defaults(), words({"докер", "кампоуз"}), knowsFewWords)),
              std::vector<std::string>{"docker compose"});
}

TEST(TermDictionaryTest, WithoutRussianDictionaryOnlyExactMatchesRewrite) {
    // When every word counts as a real word, fuzzy matching never fires, yet the exact гит still
    // rewrites.
    EXPECT_EQ(texts(TermDictionary::apply(defaults(), words({"кубернетис", "гит"}), everythingIsAWord)),
              (std::vector<std::string>{"кубернетис", "git"}));
}

TEST(TermDictionaryTest, DisabledDictionaryOrRulesChangeNothing) {
    auto heard = words({"гит", "пуш"});
    // A disabled dictionary, or one with every rule off, returns its input unchanged, the text's
    // whitespace included.
    EXPECT_EQ(TermDictionary::apply(TermDictionary{false, TermDictionary::defaultEntries()}, heard, knowsFewWords), heard);
    TermDictionary allOff;
    for (auto& entry : allOff.entries) entry.isEnabled = false;
    EXPECT_EQ(TermDictionary::apply(allOff, heard, knowsFewWords), heard);
    EXPECT_EQ(TermDictionary::apply(allOff, std::string_view("гит   пуш\n"), knowsFewWords), "гит   пуш\n");
    EXPECT_TRUE(TermDictionary::apply(defaults(), std::vector<TimedWord>{}, knowsFewWords).empty());
}

TEST(TermDictionaryTest, ApplyingToText) {
    // When something is rewritten, the text is rejoined with single spaces, so the run of spaces
    // and the line feed collapse.
    EXPECT_EQ(TermDictionary::apply(defaults(), std::string_view("гит   пуш\nготово"), knowsFewWords), "git push готово");
    const std::string_view untouched = "  ничего\tне\n\nменяется  ";
    // When nothing is rewritten, the original text comes back as is, odd spacing and all.
    EXPECT_EQ(TermDictionary::apply(defaults(), untouched, knowsFewWords), untouched);
    EXPECT_EQ(TermDictionary::apply(defaults(), std::string_view(""), knowsFewWords), "");
}

TEST(TermDictionaryTest, EditDistanceCountsGraphemeClusters) {
    struct Case {
        const char* a;
        const char* b;
        int bound;
        int expected;  // -1: anything above the bound
    };
    // Counting is by grapheme cluster after canonical normalisation, and distance may stop early
    // once the result must exceed bound, returning some value above it. The thumbs-up with its
    // modifier is one cluster, so replacing it with the plain thumbs-up is one substitution.
    const Case cases[] = {
        {"", "abc", 0, 3},
        {"abc", "", 1, 3},
        {"kitten", "sitting", 3, 3},
        {"kitten", "sitting", 1, -1},
        {"e\u0301", "\u00e9", 0, 0},  // canonical equivalents are the same character
        {"a\u0301b", "ab", 2, 1},     // a combining mark belongs to its letter: one substitution
        {"👍🏽x", "👍x", 2, 1},
        {"кубернетис", "кубернетес", 2, 1},
    };
    for (const auto& c : cases) {
        int distance = TermDictionary::distance(c.a, c.b, c.bound);
        if (c.expected < 0) {
            EXPECT_GT(distance, c.bound) << c.a << " / " << c.b;
        } else {
            EXPECT_EQ(distance, c.expected) << c.a << " / " << c.b;
        }
    }
}

}  // namespace
}  // namespace quendel
