/*
 * Drives the agent page (AgentView) against the fake app model of AppModelHarness and checks what
 * it shows and what it writes back into the polishing settings. Each test first sets the harness's
 * settings and fake polisher, then calls h.start(), and only then builds the page, so the page
 * reads the prepared state. Settings changes go through updateSettings, which is also how a test
 * makes the page reread files it has written under the temporary home. Trials run asynchronously
 * and are awaited by pumping the harness until the page stops trying.
 */
#include "Quendel/UI/Agent/AgentView.hpp"
#include "Quendel/UI/Agent/ModeCard.hpp"
#include "Quendel/UI/Design/QuietButton.hpp"
#include "Quendel/UI/Design/Row.hpp"
#include "Quendel/UI/Design/Switch.hpp"
#include "Quendel/UI/Design/TextField.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"

#include "Quendel/UI/UITesting.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QSlider>

#include <fstream>

namespace quendel::ui {
namespace {

using testing::AppModelHarness;

class AgentPage : public ::testing::Test {
protected:
    // One application for the whole suite, created before any test builds a widget.
    static void SetUpTestSuite() { testing::ensureApplication(); }
    // Writes under the temporary home, where the tools' own settings files are looked for; missing
    // parent folders are created first.
    void write(const std::string& relative, const std::string& text) {
        const auto file = home.path() / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    void polishing(std::function<void(PolishSettings&)> change) {
        h.model->updateSettings([&](Settings& s) { change(s.polish); });
    }
    // Returns nullopt when the row hides its subtitle, so a hidden subtitle and an empty one
    // compare differently.
    static std::optional<std::string> subtitle(Row* row) {
        if (!row->subtitleLabel()->isVisibleTo(row)) return std::nullopt;
        return row->subtitleLabel()->text().toStdString();
    }
    const PolishSettings& polish() const { return h.model->settings().get().polish; }

    // Member order matters: the folder exists before HOME points at it, and the harness is built
    // with HOME already set; destruction runs in reverse, so HOME is restored before the folder is
    // removed.
    testsupport::TemporaryFolder home;
    testsupport::ScopedEnvironment environment{"HOME", home.path().string()};
    AppModelHarness h;
};

TEST_F(AgentPage, WithoutTheToolTheSwitchIsOffLimitsButTheToolMenuStays) {
    // Polishing stays switched on while the tool is missing: the switch keeps its state but cannot
    // be changed.
    h.polisher->installed = false;
    h.settings.polish.isEnabled = true;
    h.start();
    AgentView page(h.model);
    EXPECT_FALSE(page.enableSwitch()->isEnabled());
    EXPECT_TRUE(page.enableSwitch()->isChecked());
    EXPECT_EQ(subtitle(page.enableRow()), "Could not find “claude” on this computer");
    EXPECT_FALSE(subtitle(page.toolRow()).has_value());
    EXPECT_FALSE(page.checkButton()->isEnabled());
    EXPECT_TRUE(page.toolPicker()->isEnabled());
    // Index 1 of the tool menu is Codex, and the enable row's subtitle follows the chosen tool's
    // name.
    page.toolPicker()->activated(1);
    EXPECT_EQ(polish().tool(), PolishSettings::Tool::codex);
    EXPECT_EQ(subtitle(page.enableRow()), "Could not find “codex” on this computer");
}

TEST_F(AgentPage, PolishingOffShowsOnlyTheSwitch) {
    h.start();
    AgentView page(h.model);
    EXPECT_EQ(subtitle(page.enableRow()), "Adds a few seconds to every dictation");
    EXPECT_TRUE(page.enableSwitch()->isEnabled());
    for (QWidget* part : {static_cast<QWidget*>(page.toolRow()), static_cast<QWidget*>(page.modelRow()),
                          static_cast<QWidget*>(page.timeoutRow()), page.modesSection(), page.checkSection()}) {
        EXPECT_FALSE(part->isVisibleTo(&page));
    }
    // Clicking the switch writes isEnabled into the settings, and the hidden sections then appear.
    page.enableSwitch()->click();
    EXPECT_TRUE(polish().isEnabled);
    EXPECT_TRUE(page.modesSection()->isVisibleTo(&page));
    EXPECT_EQ(subtitle(page.toolRow()), "Found: /usr/local/bin/claude");
}

TEST_F(AgentPage, ModelMenuAndItsSubtitle) {
    h.settings.polish.isEnabled = true;
    h.start();
    AgentView page(h.model);
    // No files of the tool: its aliases are offered and the tool decides.
    QComboBox* menu = page.modelPicker();
    // Index 0 is the tool's own setting, 1 the separator, 2 Opus, so index 3 below selects Sonnet.
    ASSERT_EQ(menu->count(), 6);  // the tool's own setting, a separator, four aliases
    EXPECT_EQ(menu->itemText(0), QStringLiteral("Whatever the tool is set to"));
    EXPECT_EQ(menu->itemText(2), QStringLiteral("Opus"));
    EXPECT_EQ(subtitle(page.modelRow()), "The tool decides");

    struct Case {
        const char* what;
        std::string settingsJson;
        std::string model;
        std::optional<std::string> subtitle;
    };
    const std::vector<Case> cases{
        {"configured, not offered", R"({"model": "claude-opus-4-1-20250805"})", "",
         "Whatever the tool is set to: Opus 4.1"},
        {"configured and offered", R"({"model": "sonnet"})", "", "Whatever the tool is set to: Sonnet"},
        {"an empty configured model", R"({"model": ""})", "", "The tool decides"},
        {"an offered model with detail", "{}", "haiku", "Always the current version"},
        {"a model nobody offers", "{}", "gpt-9", std::nullopt},
    };
    // Each case rewrites the tool's settings file, then changes the settings so the page reads the
    // file again; the subtitle comes from the configured model when the chosen model is empty.
    for (const Case& c : cases) {
        write(".claude/settings.json", c.settingsJson);
        polishing([&](PolishSettings& p) { p.model = c.model; });
        polishing([](PolishSettings& p) { p.timeout = p.timeout == 20 ? 25 : 20; });  // a redraw either way
        EXPECT_EQ(subtitle(page.modelRow()), c.subtitle) << c.what;
    }
    // The model from the last case, "gpt-9", is still set, and nothing in the menu matches it.
    EXPECT_EQ(menu->currentIndex(), -1);  // "gpt-9" selects nothing
    menu->activated(3);
    EXPECT_EQ(polish().model, "sonnet");

    // Codex without its model cache: only the tool's own setting, no separator.
    page.toolPicker()->activated(1);
    EXPECT_EQ(polish().tool(), PolishSettings::Tool::codex);
    // Changing the tool clears the chosen model.
    EXPECT_EQ(polish().model, "");  // a Claude model does not follow to Codex
    EXPECT_EQ(menu->count(), 1);
    // Only the top-level model line counts, not the one under [profiles]: "gpt-5-codex" is shown
    // as "Gpt 5 codex".
    write(".codex/config.toml", "model = \"gpt-5-codex\"\n[profiles]\nmodel = \"other\"\n");
    polishing([](PolishSettings& p) { p.timeout = 30; });
    EXPECT_EQ(subtitle(page.modelRow()), "Whatever the tool is set to: Gpt 5 codex");
}

TEST_F(AgentPage, TimeoutAndModes) {
    h.settings.polish.isEnabled = true;
    h.settings.polish.timeout = 7.9;
    h.settings.polish.customModes = {{"mine", "Mine", "text.cursor", "My own way", "prompt", false, false}};
    h.start();
    AgentView page(h.model);
    // The subtitle shows whole seconds only: 7.9 is shown as 7, not rounded up to 8.
    EXPECT_EQ(subtitle(page.timeoutRow()), "7 s, after that the text goes in as it is");
    // The slider counts steps of 5 seconds: 1 step is 5 s and 12 steps are 60 s, which is why
    // setValue(12) stores 60.
    EXPECT_EQ(page.timeoutSlider()->minimum() * 5, 5);
    EXPECT_EQ(page.timeoutSlider()->maximum() * 5, 60);
    page.timeoutSlider()->setValue(12);
    EXPECT_EQ(polish().timeout, 60);
    EXPECT_EQ(subtitle(page.timeoutRow()), "60 s, after that the text goes in as it is");
    // Non-finite and negative values both come out as 0.
    EXPECT_EQ(AgentView::wholeSeconds(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(AgentView::wholeSeconds(-0.5), 0);

    // The six built-in modes, then the user's own.
    std::vector<std::string> ids;
    for (const ModeCard* card : page.modeCards()) ids.push_back(card->mode().id);
    EXPECT_EQ(ids, (std::vector<std::string>{"asis", "task", "bug", "commit", "short", "english", "mine"}));
    EXPECT_TRUE(page.modeCards()[0]->isSelected());
    EXPECT_EQ(page.checkButton()->text(), QStringLiteral("Check “As dictated”"));

    // Card 2 is "bug": the click stores its id and moves the selection away from the first card.
    page.modeCards()[2]->click();
    EXPECT_EQ(polish().modeID, "bug");
    EXPECT_TRUE(page.modeCards()[2]->isSelected());
    EXPECT_FALSE(page.modeCards()[0]->isSelected());
    EXPECT_EQ(page.checkButton()->text(), QStringLiteral("Check “Bug”"));

    // A mode that no longer exists: no card is chosen, the trial names the first built-in mode.
    polishing([](PolishSettings& p) { p.modeID = "gone"; });
    // An unknown modeID selects no card, yet the check button still names the first built-in mode.
    for (const ModeCard* card : page.modeCards()) EXPECT_FALSE(card->isSelected()) << card->mode().id;
    EXPECT_EQ(page.checkButton()->text(), QStringLiteral("Check “As dictated”"));
}

TEST_F(AgentPage, TrialRunsThroughThePolisherAndShowsItsAnswerOrFailure) {
    h.settings.polish.isEnabled = true;
    h.start();
    AgentView page(h.model);
    EXPECT_FALSE(page.resultPanel()->isVisibleTo(&page));

    h.polisher->answer = "Look at ⟦1⟧: the effect runs on every render";
    // The trial sends the phrase agentSample to the fake polisher; the ⟦1⟧ token in its answer is
    // replaced with a sample path in the text shown.
    page.checkButton()->click();
    EXPECT_TRUE(page.trying());
    EXPECT_EQ(page.checkButton()->text(), QStringLiteral("Checking..."));
    EXPECT_FALSE(page.checkButton()->isEnabled());
    // The button stays disabled and reads "Checking..." until the run ends.
    ASSERT_TRUE(h.pumpUntil([&] { return !page.trying(); }));
    ASSERT_EQ(h.polisher->inputs.size(), 1u);
    EXPECT_EQ(h.polisher->inputs[0], L(Phrase::agentSample));
    EXPECT_EQ(page.trial(), "Look at /Users/you/Screenshot.png: the effect runs on every render");
    EXPECT_FALSE(page.trialFailed());
    EXPECT_TRUE(page.resultPanel()->isVisibleTo(&page));
    EXPECT_EQ(page.resultPanel()->color(), &Palette::label());
    EXPECT_TRUE(page.checkButton()->isEnabled());

    // A run that times out: the failure's own text, in the attention colour.
    h.polisher->failure = Polisher::Failure::timedOut(20);
    // A new run clears the previous result and hides the panel before it answers.
    page.checkButton()->click();
    EXPECT_FALSE(page.trial().has_value());  // the old result goes at once
    EXPECT_FALSE(page.resultPanel()->isVisibleTo(&page));
    ASSERT_TRUE(h.pumpUntil([&] { return !page.trying(); }));
    EXPECT_EQ(page.trial(), "Editing did not finish within 20 s");
    EXPECT_TRUE(page.trialFailed());
    EXPECT_EQ(page.resultPanel()->color(), &Palette::attention());

    // Switching polishing off hides the trial but keeps its result.
    page.enableSwitch()->click();
    EXPECT_FALSE(page.checkSection()->isVisibleTo(&page));
    EXPECT_EQ(page.trial(), "Editing did not finish within 20 s");
}

// A run still under way when the page goes finishes on its own and shows nothing.
TEST_F(AgentPage, ATrialOutlivesItsPage) {
    h.settings.polish.isEnabled = true;
    h.start();
    h.polisher->answer = "⟦1⟧";
    {
        AgentView page(h.model);
        page.runTrial();
    }
    EXPECT_TRUE(h.pumpNextPost());
}

TEST_F(AgentPage, Screenshots) {
    h.settings.polish.isEnabled = true;
    h.start();
    // The trial is run before the page is hosted, so the saved pictures include the result panel
    // in both appearances.
    auto* page = new AgentView(h.model);
    h.polisher->answer = "Look at ⟦1⟧: the effect runs on every render";
    page->runTrial();
    ASSERT_TRUE(h.pumpUntil([&] { return !page->trying(); }));
    testing::PageHost host(page);
    testing::saveInBothAppearances(&host, "agent-page");
}

}  // namespace
}  // namespace quendel::ui
