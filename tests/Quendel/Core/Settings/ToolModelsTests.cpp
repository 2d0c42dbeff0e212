/*
 * Tests ToolModels, which reads agent tool files under a given home folder to list selectable
 * models and the model each tool's configuration names. A fixture points every read at a temporary
 * home, writes files byte for byte and pins the interface language to English, so the localized
 * alias descriptions compare equal. The cases cover the fallback alias list, how named models are
 * collected and sorted, the cache order of codexModels, display names, the top-level TOML key
 * scan, and mutated files that must read with no rejected run.
 */
#include "Quendel/Core/Settings/ToolModels.hpp"

#include "Quendel/Localization/Localization.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace quendel {
namespace {

using Choice = ToolModels::Choice;

class ToolModelsTest : public ::testing::Test {
protected:
    // Saves the shared language and forces English, because englishAliases holds English
    // descriptions. TearDown restores the saved language so later tests start with the one they
    // had.
    void SetUp() override {
        previous_ = Localization::shared().language();
        Localization::shared().setLanguage(AppLanguage::english);
    }
    void TearDown() override { Localization::shared().setLanguage(previous_); }

    // Replaces the file under the temporary home with exactly these bytes and creates missing
    // parent folders such as .codex. Binary mode keeps \r\n and bytes that are not UTF-8 as
    // written.
    void write(const std::string& relative, const std::string& text) {
        auto path = home.path() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // Keeps only the ids, for checks that care which models survive and not what their titles are.
    std::vector<std::string> ids(const std::vector<Choice>& choices) {
        std::vector<std::string> out;
        for (const auto& choice : choices) out.push_back(choice.id);
        return out;
    }

    testsupport::TemporaryFolder home;

private:
    AppLanguage previous_{};
};

// The expected result whenever no named model can be collected: four aliases in this fixed order,
// each with the English description.
const std::vector<Choice> englishAliases{
    {"opus", "Opus", "Always the current version"},
    {"sonnet", "Sonnet", "Always the current version"},
    {"haiku", "Haiku", "Always the current version"},
    {"fable", "Fable", "Always the current version"},
};

TEST_F(ToolModelsTest, ClaudeFallsBackToTheAliases) {
    EXPECT_EQ(ToolModels::claudeModels(home.path()), englishAliases);
    // Only the short alias values are present, and they lack the claude- prefix that every
    // collected id in these tests carries, so the aliases come back. The call also checks that
    // models() with Tool::claude gives the same list.
    write(".claude.json", R"({"modelAccessCache": [{"value": "opus"}], "additionalModelOptionsCache": [{"value": "sonnet"}]})");
    EXPECT_EQ(ToolModels::models(PolishSettings::Tool::claude, home.path()), englishAliases);
    // Invalid JSON, a top-level array instead of an object, and a string holding a byte that is
    // not UTF-8 all give the aliases instead of an error.
    write(".claude.json", "{not json");
    EXPECT_EQ(ToolModels::claudeModels(home.path()), englishAliases);
    write(".claude.json", "[\"claude-opus-4-1\"]");
    EXPECT_EQ(ToolModels::claudeModels(home.path()), englishAliases);
    write(".claude.json", "{\"modelAccessCache\": [{\"value\": \"claude-\xff\"}]}");  // not UTF-8
    EXPECT_EQ(ToolModels::claudeModels(home.path()), englishAliases);
}

TEST_F(ToolModelsTest, ClaudeCollectsNamedModelsSortedByTitle) {
    // Three sources feed the list. The first is value, or model when value is not a string, in
    // modelAccessCache. The second is value with description in additionalModelOptionsCache. The
    // third is model in each object of clientDataCacheSlots, where the number 7 is skipped and
    // gpt-5 is left out.
    write(".claude.json", R"({
        "modelAccessCache": [{"value": "claude-sonnet-4-5"}, {"model": "claude-opus-4-1-20250805"}, {"value": 3, "model": "claude-haiku-4-5"}],
        "additionalModelOptionsCache": [{"value": "claude-sonnet-4-5", "description": "dropped"},
                                        {"value": "claude-3-5-haiku-20241022", "description": "old"}],
        "clientDataCacheSlots": {"a": {"model": "claude-fable-1"}, "b": 7, "c": {"model": "gpt-5"}},
        "other": true
    })");
    // The duplicate claude-sonnet-4-5 keeps its first occurrence, so the description dropped never
    // appears. Titles sort in byte order: 3 5 haiku comes before Fable 1 because a digit sorts
    // before an uppercase letter, then Haiku, Opus and Sonnet follow.
    std::vector<Choice> expected{
        {"claude-3-5-haiku-20241022", "3 5 haiku", "old"},
        {"claude-fable-1", "Fable 1", std::nullopt},
        {"claude-haiku-4-5", "Haiku 4.5", std::nullopt},
        {"claude-opus-4-1-20250805", "Opus 4.1", std::nullopt},
        {"claude-sonnet-4-5", "Sonnet 4.5", std::nullopt},
    };
    EXPECT_EQ(ToolModels::claudeModels(home.path()), expected);
}

TEST_F(ToolModelsTest, ArraysWithANonObjectElementCountAsAbsent) {
    // One string element makes the whole modelAccessCache count as absent, so claude-opus-4 is
    // lost while the other array is still read.
    write(".claude.json", R"({"modelAccessCache": [{"value": "claude-opus-4"}, "claude-x"],
                              "additionalModelOptionsCache": [{"value": "claude-sonnet-4"}]})");
    EXPECT_EQ(ids(ToolModels::claudeModels(home.path())), std::vector<std::string>{"claude-sonnet-4"});
}

TEST_F(ToolModelsTest, CodexKeepsTheCacheOrder) {
    // Unlike claudeModels, a missing file or a file without models gives an empty list, not
    // aliases.
    EXPECT_TRUE(ToolModels::codexModels(home.path()).empty());
    write(".codex/models_cache.json", R"({"other": []})");
    EXPECT_TRUE(ToolModels::codexModels(home.path()).empty());
    // Entries with an empty or missing slug are skipped. A display_name that is not a string falls
    // back to the slug, as o3 shows, and a description is kept when present.
    write(".codex/models_cache.json", R"({"models": [
        {"slug": "gpt-5-codex", "display_name": "GPT-5 Codex", "description": "for code"},
        {"slug": ""},
        {"display_name": "no slug"},
        {"slug": "o3", "display_name": 5},
        {"slug": "gpt-5", "description": "general"}]})");
    // Order follows the cache, not the titles: GPT-5 Codex stays ahead of o3.
    std::vector<Choice> expected{{"gpt-5-codex", "GPT-5 Codex", "for code"},
                                 {"o3", "o3", std::nullopt},
                                 {"gpt-5", "gpt-5", "general"}};
    EXPECT_EQ(ToolModels::models(PolishSettings::Tool::codex, home.path()), expected);
}

TEST_F(ToolModelsTest, MutatedAgentFilesAreReadWithinTheTimeLimit) {
    struct Seed {
        std::string file;
        std::string text;
        std::function<void()> read;
    };
    // Each seed file is paired with the reader that parses it. The TOML seed has a model key both
    // at the top level and under a table.
    const Seed seeds[] = {
        {".claude.json",
         R"({"modelAccessCache": [{"value": "claude-sonnet-4-5"}], "additionalModelOptionsCache": [{"value": "claude-3-5-haiku", "description": "old"}],
             "clientDataCacheSlots": {"a": {"model": "claude-fable-1"}}})",
         [&] { ToolModels::claudeModels(home.path()); }},
        {".codex/models_cache.json", R"({"models": [{"slug": "gpt-5-codex", "display_name": "GPT-5 Codex", "description": "for code"}]})",
         [&] { ToolModels::codexModels(home.path()); }},
        {".codex/config.toml", "model = \"gpt-5\"\nreasoning = 'high'\n[profiles]\nmodel = \"o3\"\n",
         [&] { ToolModels::codexConfiguredModel(home.path()); }},
    };
    // The increment comes before use, so the three seeds run with 31, 32 and 33 and each file gets
    // its own repeatable series of mutants.
    std::uint32_t seed = 30;
    for (const auto& s : seeds) {
        // Every mutant is written over the seed file and read back. The results are discarded,
        // because only how each read ends matters here.
        auto outcome = testsupport::runMutations({s.file, ++seed, 200}, s.text, [&](const std::string& text) {
            write(s.file, text);
            s.read();
        });
        EXPECT_EQ(outcome.rejected, 0) << s.file;  // the agents' files are never worth an error
    }
}

TEST_F(ToolModelsTest, DisplayNames) {
    struct Case {
        const char* id;
        const char* name;
    };
    // The cases pin the id-to-title rules. The claude- prefix is removed and the family word
    // capitalized. Adjacent numeric parts join with a dot, so opus-4-1 gives Opus 4.1. A trailing
    // long number and a bracketed suffix are dropped, and empty parts from doubled dashes are
    // skipped. An id starting with a number is only split on dashes. Ids with nothing usable after
    // the prefix come back unchanged.
    const Case cases[] = {
        {"claude-opus-4-1-20250805", "Opus 4.1"}, {"claude-sonnet-4-5[1m]", "Sonnet 4.5"},
        {"claude-3-5-haiku-20241022", "3 5 haiku"}, {"opus", "Opus"},
        {"claude-", "claude-"}, {"claude-[x]", "claude-[x]"},
        {"claude-opus-4-beta-2", "Opus 4 beta 2"}, {"claude--sonnet--4", "Sonnet 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(ToolModels::displayName(c.id), c.name) << c.id;
}

TEST_F(ToolModelsTest, TopLevelTomlString) {
    struct Case {
        const char* toml;
        std::optional<std::string> expected;
    };
    // Only top-level keys count: the scan stops at the first table header, and the key must match
    // exactly, so model_provider does not. Spaces and tabs around the key and the equals sign are
    // ignored, single and double quotes both work, and a trailing \r is dropped.
    const Case cases[] = {
        {"model = \"gpt-5\"\n", "gpt-5"},
        {"model=\"gpt-5\"\n", "gpt-5"},
        {"  model\t= 'o3'  \n[profiles]\n", "o3"},
        {"[profiles]\nmodel = \"gpt-5\"\n", std::nullopt},
        {"model_provider = \"openai\"\nmodel = \"gpt-5\"\n", "gpt-5"},
        {"model =\nmodel = \"later\"\n", std::nullopt},
        {"model = \"gpt-5\" # comment\n", "gpt-5\" # comment"},
        {"model = \"gpt-5\"\r\n", "gpt-5"},
        {"# nothing\n", std::nullopt},
    };
    // The first model line decides even when it has no value, so later is never reached. The value
    // runs to the last quote on the line, which is why a trailing comment stays inside it.
    for (const auto& c : cases) {
        write(".codex/config.toml", c.toml);
        EXPECT_EQ(ToolModels::configuredModel(PolishSettings::Tool::codex, home.path()), c.expected) << c.toml;
    }
    // A file that does not exist gives no value rather than an error.
    EXPECT_EQ(ToolModels::topLevelString("~/missing.toml", "model", home.path()), std::nullopt);
}

TEST_F(ToolModelsTest, ClaudeConfiguredModel) {
    // Reads the model key of .claude/settings.json. No file, an empty string and a value that is
    // not a string all give no value.
    EXPECT_EQ(ToolModels::configuredModel(PolishSettings::Tool::claude, home.path()), std::nullopt);
    write(".claude/settings.json", R"({"model": "opus"})");
    EXPECT_EQ(ToolModels::configuredModel(PolishSettings::Tool::claude, home.path()), "opus");
    write(".claude/settings.json", R"({"model": ""})");
    EXPECT_EQ(ToolModels::configuredModel(PolishSettings::Tool::claude, home.path()), std::nullopt);
    write(".claude/settings.json", R"({"model": 4})");
    EXPECT_EQ(ToolModels::configuredModel(PolishSettings::Tool::claude, home.path()), std::nullopt);
}

}  // namespace
}  // namespace quendel
