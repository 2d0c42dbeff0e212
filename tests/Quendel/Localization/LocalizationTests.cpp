/*
 * Tests the localization layer: every phrase key has a non-empty text in every application
 * language, with the same format directives as the English text. The tests also cover texts that
 * must match across languages, a scan for another desktop's vocabulary, the plural rules,
 * formatting through `L`, strict language-code parsing, digit grouping and concurrent language
 * switching. Each test runs against the one process-wide `Localization::shared()` language. The
 * fixture captures that language when it is built and puts it back afterwards, so a test's `use`
 * calls cannot change which language the next test starts in.
 */
#include "Quendel/Localization/Localization.hpp"
#include "Quendel/Localization/ProductName.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quendel {
namespace {

// Every test leaves the process-wide language as it found it.
class LocalizationTest : public ::testing::Test {
protected:
    // Restores the language captured in `before_`, which was read when the fixture was constructed
    // and so before any `use` call in the test body.
    void TearDown() override { Localization::shared().setLanguage(before_); }
    // Changes the language for the whole process, including other threads, not just for this test.
    static void use(AppLanguage language) { Localization::shared().setLanguage(language); }

private:
    // A member initializer, so it runs at fixture construction, before SetUp and the test body.
    AppLanguage before_ = Localization::shared().language();
};

// The format directives of a text, in order ("%@", "%d", "%%").
std::vector<std::string> directives(std::string_view text) {
    // Each '%' takes the following character with it and skips it, so "%d%%" yields "%d" then "%%"
    // and the second '%' of a pair is never read as a new directive.
    std::vector<std::string> found;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        found.emplace_back(text.substr(i, 2));
        ++i;
    }
    // The loop stops before the last character, so a final '%' is looked at here; "50%" yields a
    // lone "%", while a text ending in "%%" does not.
    if (!text.empty() && text.back() == '%' && (text.size() < 2 || text[text.size() - 2] != '%')) {
        found.emplace_back("%");  // a lone trailing percent sign: always a fault
    }
    return found;
}

// Counts non-overlapping matches, because each search resumes after the previous match: "aaa"
// holds "aa" once.
std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The first word or name in a text that belongs to another desktop (its file browser, dock, settings app, key
// glyphs, chip names, its accelerator, the vendor's notarisation of updates), or "" when there is none. Words
// are compared whole, so "Dockerfile" or "machine" pass.
std::string foreignDesktopWord(std::string_view text) {
    // Matched as plain substrings anywhere, in list order, so stems such as "notari" or
    // "Dostępnoś" also catch their inflected forms; "not notarised, Notarisierung" reports
    // "notari" because it comes first in the list.
    for (std::string_view part : {"macOS", "Finder", "Launchpad", "System Settings", "Systemeinstellungen",
                                  "Réglages Système", "Ajustes del Sistema", "Impostazioni di Sistema",
                                  "Definições do Sistema", "Ustawienia systemowe", "Системные настройки",
                                  "Apple", "Neural Engine", "Accessibility", "Bedienungshilfen", "Accessibilité",
                                  "Accesibilidad", "Accessibilità", "accessibilità", "Acessibilidade", "Dostępnoś",
                                  "Универсальный доступ", "notari", "Notari", "notary", "Notary", "нотари",
                                  "Нотари", "⌘", "⌥", "⌃", "⇧", "M%d"}) {
        if (text.find(part) != std::string_view::npos) return std::string(part);
    }
    // These short words are matched only as whole words and case-sensitively, so "Dockerfile",
    // "Macro" and "PLANE" do not match.
    static const std::set<std::string, std::less<>> words = {
        "Mac", "Macs", "Macu", "Maca", "Maciem", "мак", "маке", "мака", "маку", "маком",
        "Dock", "Docku", "Docks", "док", "доке", "доку", "ANE"};
    // Bytes from 0x80 up count as letters, so multi-byte UTF-8 words such as "маке" stay in one
    // piece; typographic quotes and the ellipsis are also non-ASCII and end up inside the word.
    const auto isLetter = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
    };
    for (std::size_t at = 0; at < text.size();) {
        if (!isLetter(text[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && isLetter(text[end])) ++end;
        std::string word(text.substr(at, end - at));
        // Strips those quote and ellipsis marks from the word: "«маке»" is read as "маке" and so
        // matches.
        for (std::string_view mark : {"“", "”", "«", "»", "„", "…"}) {
            for (auto found = word.find(mark); found != std::string::npos; found = word.find(mark))
                word.erase(found, mark.size());
        }
        // 'M' followed only by digits, e.g. "M2"; a lone "M" is too short, and "M%d" is caught by
        // the substring list because '%' ends a word.
        const bool chipGeneration = word.size() >= 2 && word[0] == 'M' &&
                                    word.find_first_not_of("0123456789", 1) == std::string::npos;
        if (words.count(word) || chipGeneration) return word;
        at = end;
    }
    return {};
}

TEST_F(LocalizationTest, EveryKeyHasATextInEveryLanguageWithTheSameDirectives) {
    // The phrase count is pinned, so adding or removing a phrase means updating this number.
    EXPECT_EQ(phraseCount, 484u);
    for (Phrase key : allPhrases) {
        // The English text sets the reference, and it may use only "%@", "%d" and "%%".
        const auto expected = directives(englishText(key));
        for (const std::string& directive : expected) {
            EXPECT_TRUE(directive == "%@" || directive == "%d" || directive == "%%") << phraseKey(key);
        }
        for (AppLanguage language : allAppLanguages) {
            const std::string_view text = phraseText(key, language);
            EXPECT_FALSE(text.empty()) << phraseKey(key) << " in " << rawValue(language);
            // The comparison is ordered, so a translation may not reorder its arguments or drop a
            // literal "%%".
            EXPECT_EQ(directives(text), expected) << phraseKey(key) << " in " << rawValue(language) << ": " << text;
        }
    }
}

TEST_F(LocalizationTest, TextsThatMustReadTheSameEverywhere) {
    for (AppLanguage language : allAppLanguages) {
        SCOPED_TRACE(std::string(rawValue(language)));
        // Texts that are code tokens or names must come out byte-for-byte identical in every
        // language.
        EXPECT_EQ(phraseText(Phrase::panelPercent, language), "%d%%");
        EXPECT_EQ(phraseText(Phrase::langsAsian, language), "zh, yue, en, ja, ko");
        EXPECT_EQ(phraseText(Phrase::familyOtherMaker, language), "Canary, SenseVoice, Paraformer, Cohere");
        // Each translation must mention the product name exactly this many times.
        EXPECT_EQ(occurrences(phraseText(Phrase::hotkeyShadowsTyping, language), productName), 1u);
        EXPECT_EQ(occurrences(phraseText(Phrase::aboutMicNote, language), productName), 2u);
    }
    // `phraseKey` returns the key's identifier spelled as in the enum.
    EXPECT_EQ(phraseKey(Phrase::navHistory), "navHistory");
    EXPECT_EQ(phraseKey(Phrase::errorGigaLogitType), "errorGigaLogitType");
}

TEST_F(LocalizationTest, NoTextNamesAnotherDesktop) {
    // These cases check the detector itself before every real text is run through it; an empty
    // `found` means no hit is expected.
    const struct {
        std::string_view text;
        std::string_view found;
    } samples[] = {
        {"Show in Finder", "Finder"},       {"auf diesem Mac.", "Mac"},      {"na tym Macu", "Macu"},
        {"на этом маке", "маке"},           {"«маке»", "маке"},              {"Ikona w Docku", "Docku"},
        {"Left ⌘", "⌘"},                    {"needs an M%d", "M%d"},         {"compiled for an M2", "M2"},
        {"Abrir Ajustes del Sistema", "Ajustes del Sistema"},               {"Runs on any Apple Silicon", "Apple"},
        {"Dockerfile, machine, Macro", ""}, {"Ctrl+Alt+Super+D", ""},        {"Show in folder: %@", ""},        {"This needs Accessibility", "Accessibility"},
        {"not notarised, Notarisierung", "notari"}, {"nie jest notaryzowana", "notary"}, {"не нотариз", "нотари"},
        {"turbo for the ANE", "ANE"},       {"PLANE, ANEW, lane", ""},
    };
    for (const auto& sample : samples) EXPECT_EQ(foreignDesktopWord(sample.text), sample.found) << sample.text;

    for (Phrase key : allPhrases) {
        for (AppLanguage language : allAppLanguages) {
            const std::string_view text = phraseText(key, language);
            EXPECT_EQ(foreignDesktopWord(text), "") << phraseKey(key) << " in " << rawValue(language) << ": " << text;
        }
    }
}

TEST_F(LocalizationTest, PluralRuleOfEveryLanguage) {
    using enum PluralForm;
    struct Case {
        std::int64_t count;
        PluralForm slavic;   // Russian and Polish
        PluralForm romance;  // French and Portuguese
        PluralForm other;    // English, German, Spanish, Italian
    };
    // By these cases, the Slavic rule is "one" for counts ending in 1 except 11 and 111, "few" for
    // counts ending in 2 to 4 except 12 to 14, and "many" otherwise, negatives included. The
    // Romance rule gives "one" to every count up to 1, so 0, -1 and -22 too. The other four
    // languages give "one" only to 1.
    const std::vector<Case> cases{
        {1, one, one, one},      {2, few, many, many},     {3, few, many, many},   {4, few, many, many},
        {5, many, many, many},   {11, many, many, many},   {12, many, many, many}, {13, many, many, many},
        {14, many, many, many},  {21, one, many, many},    {22, few, many, many},  {25, many, many, many},
        {101, one, many, many},  {111, many, many, many},  {112, many, many, many}, {0, many, one, many},
        {-1, many, one, many},   {-3, many, one, many},    {-22, many, one, many}, {1000001, one, many, many},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(pluralForm(AppLanguage::russian, c.count), c.slavic);
        EXPECT_EQ(pluralForm(AppLanguage::polish, c.count), c.slavic);
        EXPECT_EQ(pluralForm(AppLanguage::french, c.count), c.romance);
        EXPECT_EQ(pluralForm(AppLanguage::portuguese, c.count), c.romance);
        for (AppLanguage language : {AppLanguage::english, AppLanguage::german, AppLanguage::spanish,
                                     AppLanguage::italian}) {
            EXPECT_EQ(pluralForm(language, c.count), c.other) << rawValue(language);
        }
    }
}

TEST_F(LocalizationTest, PluralReturnsTheRawTextOfThePickedKey) {
    // `plural` chooses one of the three keys by the current language's plural form and returns
    // that key's text unformatted, so no number is inserted.
    const auto dictations = [](std::int64_t n) {
        return plural(n, Phrase::countDictationOne, Phrase::countDictationFew, Phrase::countDictationMany);
    };
    use(AppLanguage::russian);
    EXPECT_EQ(dictations(21), "диктовка");
    EXPECT_EQ(dictations(23), "диктовки");
    EXPECT_EQ(dictations(12), "диктовок");
    use(AppLanguage::polish);
    EXPECT_EQ(dictations(21), "dyktowanie");
    EXPECT_EQ(dictations(12), "dyktowań");
    use(AppLanguage::english);
    EXPECT_EQ(dictations(21), "dictations");
    EXPECT_EQ(dictations(1), "dictation");
    use(AppLanguage::french);
    // French treats 0 as "one", so the singular text comes back.
    EXPECT_EQ(dictations(0), "dictée");
}

TEST_F(LocalizationTest, LFormatsInTheCurrentLanguage) {
    use(AppLanguage::english);
    // Arguments fill the directives in order, and "%%" turns into a single '%': 42 gives "Loading
    // model 42%".
    EXPECT_EQ(L(Phrase::statusLoadingModel, 42), "Loading model 42%");
    EXPECT_EQ(L(Phrase::navModels), "Models");
    EXPECT_EQ(L(Phrase::toastModelNeedsNewerChip, "Whisper turbo", "M1", "Parakeet v3"),
              "“Whisper turbo” does not run on M1, so “Parakeet v3” is now selected");
    // An inner `L` result can be passed as the "%@" argument of an outer one.
    EXPECT_EQ(L(Phrase::errorGigaContract, L(Phrase::errorGigaClasses, 5)),
              "GigaAM: the model returns something other than expected (5 classes)");
    EXPECT_EQ(L(Phrase::errorGigaTable, "vocab.bin", 10, 1024), "GigaAM: vocab.bin holds 10 bytes instead of 1024");
    for (AppLanguage language : allAppLanguages) {
        use(language);
        EXPECT_EQ(L(Phrase::panelPercent, 70), "70%") << rawValue(language);
        // A text without directives comes back unchanged.
        EXPECT_EQ(L(Phrase::navAbout), phraseText(Phrase::navAbout, language));
        // Without a language argument, `phraseText` reads the current language.
        EXPECT_EQ(phraseText(Phrase::navAbout), phraseText(Phrase::navAbout, language));
    }
    use(AppLanguage::russian);
    EXPECT_EQ(L(Phrase::statusLoadingModel, 7), "Загрузка модели 7%");
    use(AppLanguage::french);
    EXPECT_EQ(L(Phrase::agentCheck, "claude"), "Vérifier « claude »");
}

TEST_F(LocalizationTest, LanguageCodesAreReadExactly) {
    EXPECT_EQ(fromRawValue<AppLanguage>("de"), AppLanguage::german);
    // Parsing is exact: wrong case, surrounding spaces, region suffixes and the empty string are
    // all rejected.
    for (const char* code : {"xx", "EN", "", " ru", "ru ", "pt-BR", "ru_RU"}) {
        EXPECT_FALSE(fromRawValue<AppLanguage>(code)) << code;
    }
    std::vector<std::string> codes, names;
    for (AppLanguage language : allAppLanguages) {
        codes.emplace_back(rawValue(language));
        names.emplace_back(nativeName(language));
        EXPECT_EQ(fromRawValue<AppLanguage>(rawValue(language)), language);
    }
    // The order of `allAppLanguages` is pinned along with each code and native name.
    EXPECT_EQ(codes, (std::vector<std::string>{"ru", "en", "de", "fr", "es", "it", "pt", "pl"}));
    EXPECT_EQ(names, (std::vector<std::string>{"Русский", "English", "Deutsch", "Français", "Español", "Italiano",
                                               "Português", "Polski"}));
    use(AppLanguage::german);
    EXPECT_EQ(L(Phrase::navHistory), "Verlauf");
}

TEST_F(LocalizationTest, FormattedGroupsDigitsForTheCurrentLanguage) {
    use(AppLanguage::english);
    // Digits are grouped in threes from the right, and a minus sign stays in front of the groups.
    EXPECT_EQ(formatted(1234567), "1,234,567");
    EXPECT_EQ(formatted(-20000), "-20,000");
    EXPECT_EQ(formatted(42), "42");
    use(AppLanguage::german);
    EXPECT_EQ(formatted(1234567), "1.234.567");
    use(AppLanguage::russian);
    // Only the shape of the Russian result is checked: it starts with "20", ends with "000", is
    // longer than five bytes and contains no comma.
    const std::string russian = formatted(20000);
    EXPECT_EQ(russian.rfind("20", 0), 0u);
    EXPECT_EQ(russian.substr(russian.size() - 3), "000");
    EXPECT_GT(russian.size(), 5u);  // a grouping separator stands between the groups
    EXPECT_EQ(russian.find(','), std::string::npos);
}

TEST_F(LocalizationTest, LanguageChangesRaceSafelyWithLookups) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // The writer flips between German and English 2000 times while the main thread keeps
        // reading.
        for (int i = 0; i < 2000; ++i) use(i % 2 ? AppLanguage::german : AppLanguage::english);
        // Set only after the last write, so the reader keeps running for the whole sequence of
        // switches.
        stop = true;
    });
    while (!stop) {
        const std::string text = L(Phrase::navHistory);
        // Every read must be one whole text; Russian is also accepted, since it may still be the
        // language before the writer's first change.
        ASSERT_TRUE(text == "History" || text == "Verlauf" || text == "История") << text;
    }
    writer.join();
}

}  // namespace
}  // namespace quendel
