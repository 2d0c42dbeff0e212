/*
 * Checks the six built-in polish modes and their stored form. PolishMode::builtIn builds the list
 * from the interface language set in Localization at call time. Because of that, the fixture
 * records the language when it is constructed and TearDown restores it after each test. Titles and
 * summaries are localized, while identifiers, prompts, symbols and the reshapes flag stay the same
 * in every language. Encode and decode turn one mode into a seven-key JSON object and back.
 */
#include "Quendel/Core/Settings/PolishMode.hpp"
#include "Quendel/Localization/Localization.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace quendel {
namespace {

class PolishModeTest : public ::testing::Test {
protected:
    void TearDown() override { Localization::shared().setLanguage(before_); }

    // Switches the shared language as a side effect and leaves it switched; TearDown undoes it.
    static std::vector<std::string> titlesIn(AppLanguage language) {
        Localization::shared().setLanguage(language);
        std::vector<std::string> titles;
        for (const PolishMode& mode : PolishMode::builtIn()) titles.push_back(mode.title);
        return titles;
    }

private:
    // Initialized when the fixture is constructed, before the test body changes the language.
    AppLanguage before_ = Localization::shared().language();
};

TEST_F(PolishModeTest, SixBuiltInModesInOrder) {
    const auto modes = PolishMode::builtIn();
    // ASSERT stops the test here, so the loop never indexes expected past its six rows.
    ASSERT_EQ(modes.size(), 6u);
    const std::vector<std::tuple<std::string, std::string, bool>> expected{
        {"asis", "text.cursor", false},
        {"task", "checklist", true},
        {"bug", "ladybug", true},
        {"commit", "arrow.triangle.branch", true},
        {"short", "text.line.first.and.arrowtriangle.forward", false},
        {"english", "character.bubble", false},
    };
    for (std::size_t i = 0; i < modes.size(); ++i) {
        EXPECT_EQ(modes[i].id, std::get<0>(expected[i]));
        EXPECT_EQ(modes[i].symbol, std::get<1>(expected[i]));
        EXPECT_EQ(modes[i].reshapes, std::get<2>(expected[i]));
        EXPECT_TRUE(modes[i].isBuiltIn);
        EXPECT_FALSE(modes[i].prompt.empty());
        EXPECT_FALSE(modes[i].summary.empty());
    }
    EXPECT_TRUE(modes[0].prompt.starts_with("Ты правишь надиктованный текст разработчика."));
    EXPECT_TRUE(modes[5].prompt.ends_with("Тон обычный рабочий, не формальный."));
}

TEST_F(PolishModeTest, OnlyTheCommitPromptHasALineBreak) {
    for (const PolishMode& mode : PolishMode::builtIn()) {
        // Commit is the only prompt with exactly one line break, placed at one fixed point inside
        // the text and never at its end.
        const auto breaks = std::count(mode.prompt.begin(), mode.prompt.end(), '\n');
        if (mode.id != "commit") {
            EXPECT_EQ(breaks, 0) << mode.id;
            continue;
        }
        EXPECT_EQ(breaks, 1);
        EXPECT_NE(mode.prompt.find("одной строки достаточно.\nМетки вложений"), std::string::npos);
        EXPECT_FALSE(mode.prompt.ends_with("\n"));
    }
}

TEST_F(PolishModeTest, TitlesAndSummariesFollowTheInterfaceLanguage) {
    EXPECT_EQ(titlesIn(AppLanguage::spanish),
              (std::vector<std::string>{"Tal cual", "Tarea", "Error", "Commit", "Más corto", "Al inglés"}));
    EXPECT_EQ(titlesIn(AppLanguage::russian)[3], "Коммит");
    EXPECT_EQ(titlesIn(AppLanguage::german)[2], "Bug");

    // Building the list under two languages and comparing it row by row shows that only title and
    // summary depend on the language.
    Localization::shared().setLanguage(AppLanguage::english);
    const auto english = PolishMode::builtIn();
    Localization::shared().setLanguage(AppLanguage::polish);
    const auto polish = PolishMode::builtIn();
    EXPECT_EQ(english[1].summary, "Turns it into a brief for an agent: the goal and the steps");
    EXPECT_EQ(polish[1].summary, "Zamienia to w zlecenie dla agenta: cel i kroki");
    for (std::size_t i = 0; i < english.size(); ++i) {
        EXPECT_EQ(english[i].id, polish[i].id);
        EXPECT_EQ(english[i].prompt, polish[i].prompt);
        EXPECT_EQ(english[i].symbol, polish[i].symbol);
        EXPECT_EQ(english[i].reshapes, polish[i].reshapes);
    }
}

TEST_F(PolishModeTest, StoredFormHasAllSevenKeys) {
    // Constructor order is id, title, symbol, summary, prompt, reshapes, isBuiltIn. The prompt
    // holds quotes and a line break to check that decode gives it back unchanged.
    const PolishMode mode{"review", "Review", "eye", "Reads it", "Проверь «это»\nи верни", true, false};
    const nlohmann::json json = mode.encode();
    EXPECT_EQ(json.size(), 7u);
    EXPECT_TRUE(json["reshapes"].is_boolean());
    EXPECT_TRUE(json["isBuiltIn"].is_boolean());
    EXPECT_EQ(PolishMode::decode(json), mode);

    for (const char* key : {"id", "title", "symbol", "summary", "prompt", "reshapes", "isBuiltIn"}) {
        nlohmann::json missing = json;
        missing.erase(key);
        EXPECT_THROW(PolishMode::decode(missing), nlohmann::json::exception) << key;
        nlohmann::json mistyped = json;
        // Strings are replaced by the number 1 and booleans by the string "true", so decode has to
        // refuse a type mismatch rather than convert it.
        mistyped[key] = mistyped[key].is_string() ? nlohmann::json(1) : nlohmann::json("true");
        EXPECT_THROW(PolishMode::decode(mistyped), nlohmann::json::exception) << key;
    }
    // Decode throws on a non-object too, as it does on any missing or mistyped key.
    EXPECT_THROW(PolishMode::decode(nlohmann::json::array()), nlohmann::json::exception);
}

}  // namespace
}  // namespace quendel
