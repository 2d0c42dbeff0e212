/*
 * Checks PolishSettings: the command lines built for the claude and codex tools, which models
 * count as another tool's, and how settings decode, encode and pick the active mode. Model lists
 * come from files the fixture writes into a temporary home folder, so belongsToAnotherTool,
 * setTool and decode all depend on that folder. Decoding reads each key and each custom mode on
 * its own and falls back to the default when a value is missing or mistyped.
 */
#include "Quendel/Core/Settings/PolishSettings.hpp"
#include "Quendel/Localization/Localization.hpp"

#include "Quendel/Core/Support/TestEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace quendel {
namespace {

namespace fs = std::filesystem;
using Tool = PolishSettings::Tool;
using Args = std::vector<std::string>;
using testing::ScopedEnvironment;

// Every claude command ends with these five arguments: a list of refused tools, then a strict,
// empty MCP server configuration.
const Args claudeTail{"--disallowed-tools", "Bash,Read,Edit,Write,Glob,Grep,WebFetch,WebSearch,Task,TodoWrite",
                      "--strict-mcp-config", "--mcp-config", R"({"mcpServers":{}})"};

Args joined(Args head, const Args& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST(PolishArgumentsTest, OneShotCommandLines) {
    // Codex ignores the streaming flag. The model is trimmed and passed with -m only when it is
    // not blank, and the prompt always comes last.
    EXPECT_EQ(PolishSettings::arguments(Tool::codex, "", "P", false), (Args{"exec", "--skip-git-repo-check", "P"}));
    EXPECT_EQ(PolishSettings::arguments(Tool::codex, "   ", "P", true), (Args{"exec", "--skip-git-repo-check", "P"}));
    EXPECT_EQ(PolishSettings::arguments(Tool::codex, " gpt-5\n", "P", false),
              (Args{"exec", "--skip-git-repo-check", "-m", "gpt-5", "P"}));

    const Args plain = PolishSettings::arguments(Tool::claude, "", "P", false);
    // Ten arguments: five leading ones for plain text output, plus the five-argument tail.
    EXPECT_EQ(plain.size(), 10u);
    EXPECT_EQ(plain, joined({"-p", "--system-prompt", "P", "--output-format", "text"}, claudeTail));
    EXPECT_EQ(PolishSettings::arguments(Tool::claude, "\tsonnet ", "P", false),
              joined({"-p", "--system-prompt", "P", "--output-format", "text", "--model", "sonnet"}, claudeTail));
    const Args streaming = PolishSettings::arguments(Tool::claude, "", "P", true);
    // Streaming swaps the text output for stream-json input and output plus --verbose, giving 8 +
    // 5 = 13 arguments.
    EXPECT_EQ(streaming.size(), 13u);
    EXPECT_EQ(streaming, joined({"-p", "--system-prompt", "P", "--input-format", "stream-json", "--output-format",
                                 "stream-json", "--verbose"},
                                claudeTail));
    // The inline configuration is exactly 17 characters, so the raw string holds no stray spaces.
    EXPECT_EQ(claudeTail.back().size(), 17u);

    // A prompt is one argument, whatever it holds.
    const std::string prompt = "--not-an-option\nsecond line \"quoted\"";
    // The prompt is passed as a single argument without escaping: at index 2 for claude and last
    // for codex.
    EXPECT_EQ(PolishSettings::arguments(Tool::claude, "", prompt, false)[2], prompt);
    EXPECT_EQ(PolishSettings::arguments(Tool::codex, "", prompt, false).back(), prompt);
}

TEST(PolishArgumentsTest, KeptWarmCommandLines) {
    // A kept-warm claude process uses the streaming one-shot command line. Codex instead starts
    // mcp-server and gets the trimmed model through -c as model="..." with quotes, and receives no
    // prompt.
    EXPECT_EQ(PolishSettings::warmArguments(Tool::claude, "opus", "P"),
              PolishSettings::arguments(Tool::claude, "opus", "P", true));
    EXPECT_EQ(PolishSettings::warmArguments(Tool::claude, "", "P").size(), 13u);
    EXPECT_EQ(PolishSettings::warmArguments(Tool::codex, "  ", "P"), (Args{"mcp-server"}));
    EXPECT_EQ(PolishSettings::warmArguments(Tool::codex, " gpt-5-codex\n", "P"),
              (Args{"mcp-server", "-c", "model=\"gpt-5-codex\""}));
}

// The agents' own files in a temporary home folder say which models each one offers.
class PolishSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home / ".codex");
        std::ofstream(home / ".claude.json") << R"({"modelAccessCache": [{"value": "claude-sonnet-4-5"}]})";
        std::ofstream(home / ".codex" / "models_cache.json") << R"({"models": [{"slug": "gpt-5-codex"}]})";
    }

    testsupport::TemporaryFolder home;
    // Declared after home, so the folder already exists when HOME is set to its path.
    ScopedEnvironment homeVariable{"HOME", home.path().string()};
};

TEST_F(PolishSettingsTest, AModelBelongsToAnotherToolOnlyWhenOnlyThatToolOffersIt) {
    // A model listed only in the claude file belongs to another tool when asked from codex, and
    // the reverse holds too; unlisted or empty names belong to none.
    EXPECT_TRUE(PolishSettings::belongsToAnotherTool("claude-sonnet-4-5", Tool::codex));
    EXPECT_FALSE(PolishSettings::belongsToAnotherTool("claude-sonnet-4-5", Tool::claude));
    EXPECT_TRUE(PolishSettings::belongsToAnotherTool("gpt-5-codex", Tool::claude));
    EXPECT_FALSE(PolishSettings::belongsToAnotherTool("my-own-model", Tool::claude));
    EXPECT_FALSE(PolishSettings::belongsToAnotherTool("", Tool::codex));
}

TEST_F(PolishSettingsTest, SwitchingTheToolDropsAModelOnlyTheOldToolOffers) {
    PolishSettings settings;
    settings.model = "claude-sonnet-4-5";
    settings.setTool(Tool::claude);
    EXPECT_EQ(settings.model, "claude-sonnet-4-5");
    // Switching to codex clears a model only claude offers, while an unlisted model survives the
    // switch.
    settings.setTool(Tool::codex);
    EXPECT_EQ(settings.tool(), Tool::codex);
    EXPECT_EQ(settings.model, "");

    settings.model = "my-own-model";
    settings.setTool(Tool::claude);
    EXPECT_EQ(settings.model, "my-own-model");
}

TEST_F(PolishSettingsTest, DecodingCleansTheModel) {
    auto decoded = [](const char* text) { return PolishSettings::decode(nlohmann::json::parse(text)); };
    // Decoding trims the model and then clears it when it belongs to a tool other than the decoded
    // one; unknown names are kept.
    EXPECT_EQ(decoded(R"({"tool": "claude", "model": "gpt-5-codex"})").model, "");
    EXPECT_EQ(decoded(R"({"tool": "codex", "model": " gpt-5-codex\n"})").model, "gpt-5-codex");
    EXPECT_EQ(decoded(R"({"tool": "claude", "model": "  claude-sonnet-4-5  "})").model, "claude-sonnet-4-5");
    EXPECT_EQ(decoded(R"({"tool": "claude", "model": "whatever"})").model, "whatever");

    // Every key here has an unknown value or the wrong type. Each one falls back on its own, so
    // the whole record equals the defaults, and an integer timeout still reads as a double.
    const PolishSettings other = decoded(R"({"tool": "gemini", "model": 5, "timeout": "long", "modeID": null,
                                             "isEnabled": "yes", "customModes": {}})");
    EXPECT_EQ(other, PolishSettings());
    EXPECT_EQ(decoded(R"({"timeout": 30})").timeout, 30.0);
    EXPECT_EQ(decoded(R"({"timeout": 7.5})").timeout, 7.5);
    // A document that is not an object throws instead of giving defaults.
    EXPECT_THROW(decoded(R"("claude")"), nlohmann::json::type_error);
}

TEST_F(PolishSettingsTest, AMalformedCustomModeCostsOnlyItself) {
    // Modes b (no isBuiltIn), c (numeric prompt) and d (not an object) are each dropped on their
    // own, while a and e survive in document order.
    const PolishSettings settings = PolishSettings::decode(nlohmann::json::parse(R"({"customModes": [
        {"id": "a", "title": "A", "symbol": "s", "summary": "", "prompt": "p", "reshapes": false, "isBuiltIn": false},
        {"id": "b", "title": "B", "symbol": "s", "summary": "", "prompt": "p", "reshapes": false},
        {"id": "c", "title": "C", "symbol": "s", "summary": "", "prompt": 3, "reshapes": false, "isBuiltIn": false},
        "d",
        {"id": "e", "title": "E", "symbol": "s", "summary": "", "prompt": "p", "reshapes": true, "isBuiltIn": false}
    ]})"));
    ASSERT_EQ(settings.customModes.size(), 2u);
    EXPECT_EQ(settings.customModes[0].id, "a");
    EXPECT_EQ(settings.customModes[1].id, "e");
    EXPECT_TRUE(settings.customModes[1].reshapes);
}

TEST_F(PolishSettingsTest, TheActiveModeIsTheFirstWithTheChosenIdentifier) {
    PolishSettings settings;
    EXPECT_EQ(settings.mode().id, "asis");
    settings.modeID = "english";
    EXPECT_EQ(settings.mode(), PolishMode::builtIn()[5]);
    settings.modeID = "deleted";
    EXPECT_EQ(settings.mode().id, "asis");

    settings.customModes = {PolishMode{"task", "Mine", "s", "", "mine", false, false},
                            PolishMode{"own", "First", "s", "", "one", false, false},
                            PolishMode{"own", "Second", "s", "", "two", false, false}};
    // Built-in modes are searched before custom ones, so the custom mode reusing the task
    // identifier is not chosen. Among custom modes the first match wins, and an unknown identifier
    // falls back to asis.
    settings.modeID = "task";
    EXPECT_TRUE(settings.mode().isBuiltIn);
    settings.modeID = "own";
    EXPECT_EQ(settings.mode().title, "First");
}

TEST_F(PolishSettingsTest, EncodesEveryField) {
    PolishSettings settings;
    settings.isEnabled = true;
    settings.setTool(Tool::codex);
    settings.model = "gpt-5-codex";
    settings.timeout = 12.5;
    settings.modeID = "own";
    settings.customModes = {PolishMode{"own", "Own", "star", "mine", "do", true, false}};
    const nlohmann::json json = settings.encode();
    // Six top-level keys, and decoding the encoded form gives back an equal record.
    EXPECT_EQ(json.size(), 6u);
    EXPECT_EQ(json["tool"], "codex");
    EXPECT_EQ(json["timeout"], 12.5);
    EXPECT_EQ(PolishSettings::decode(json), settings);
    // An empty custom mode list is stored as an empty array rather than left out.
    EXPECT_EQ(PolishSettings().encode()["customModes"], nlohmann::json::array());
}

}  // namespace
}  // namespace quendel
