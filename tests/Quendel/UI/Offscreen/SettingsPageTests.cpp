#include "Quendel/UI/Design/QuietButton.hpp"
#include "Quendel/UI/Design/Row.hpp"
#include "Quendel/UI/Design/Switch.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Main/StatusFooter.hpp"
#include "Quendel/UI/Settings/AppIconPicker.hpp"
#include "Quendel/UI/Settings/LevelMeter.hpp"
#include "Quendel/UI/Settings/SettingsView.hpp"

#include "Quendel/UI/UITesting.hpp"

#include "Platform/Desktop/Gnome/GnomeCustomShortcut.hpp"
#include "Platform/System/Process.hpp"

#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <QStandardItemModel>

#include <QComboBox>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

namespace quendel::ui {
namespace {

using testing::AppModelHarness;

class SettingsPage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureApplication(); }
    std::string subtitle(Row* row) const { return row->subtitleLabel()->text().toStdString(); }
    std::filesystem::file_time_type savedAt() const { return std::filesystem::last_write_time(h.settingsFile()); }
    AppModelHarness h;
};

TEST(LevelMeterBars, LightAtTwelfthsInSinglePrecision) {
    struct Case {
        float level;
        int lit;
    };
    const Case cases[] = {
        {0.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}, {1.0f / 12.0f, 1}, {0.08f, 0}, {0.5f, 6},
        {0.84f, 10}, {10.0f / 12.0f, 10}, {0.92f, 11}, {0.99f, 11}, {1.0f, 12}, {-1.0f, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(LevelMeter::litCount(c.level), c.lit) << c.level;
    // Bars 0 to 9 are positive, the top two attention.
    for (int bar = 0; bar < LevelMeter::barCount; ++bar) {
        EXPECT_EQ(&LevelMeter::litColor(bar), bar < 10 ? &Palette::positive() : &Palette::attention()) << bar;
    }
}

TEST_F(SettingsPage, ControlsWriteTheirFieldAndSubtitlesFollow) {
    h.start();
    SettingsView page(h.model);
    EXPECT_EQ(subtitle(page.modeRow()), "It records while the key is down. Let go and the text lands");
    EXPECT_EQ(subtitle(page.dictateRow()), "Hold the key and the app listens. Let go and it pastes");
    EXPECT_EQ(subtitle(page.levelRow()), "Hold the dictation key and speak. The bars should move");
    EXPECT_EQ(subtitle(page.pasteRow()),
              "The screenshot lands where you took it: the sentence up to that point goes in, then the screenshot, "
              "then the rest. No path in the text.");
    ASSERT_EQ(page.modePicker()->count(), 2);
    EXPECT_EQ(page.modePicker()->itemText(1), QStringLiteral("Tap"));

    page.modePicker()->activated(1);
    EXPECT_EQ(h.model->settings().get().hotkeyMode, HotkeyMode::toggle);
    EXPECT_EQ(subtitle(page.modeRow()), "Tap to start. Tap again to paste");
    // The rows that tell how to use the key follow it: nothing is held in tap mode.
    EXPECT_EQ(subtitle(page.dictateRow()), "Tap the key and the app listens. Tap it again and it pastes");
    EXPECT_EQ(subtitle(page.levelRow()), "Tap the dictation key and speak. The bars should move");
    page.pastePicker()->activated(0);
    EXPECT_EQ(h.model->settings().get().screenshots, ScreenshotPaste::path);
    EXPECT_EQ(subtitle(page.pasteRow()),
              "The text carries the path to the screenshot and nothing else. This is what a terminal can take.");

    page.clipboardSwitch()->click();
    page.screenshotsSwitch()->click();
    page.autoPasteSwitch()->click();
    const Settings& s = h.model->settings().get();
    EXPECT_TRUE(s.captureClipboard);
    EXPECT_FALSE(s.captureScreenshots);
    EXPECT_FALSE(s.autoPaste);
    EXPECT_EQ(Settings::load(h.settingsFile()), s);  // every change saved at once

    // The option already chosen: an equal record, neither saved nor bound again.
    const std::size_t bindings = h.hotkeys->registered.size();
    const std::string before = s.encoded();
    std::filesystem::remove(h.settingsFile());
    page.modePicker()->activated(1);
    EXPECT_FALSE(std::filesystem::exists(h.settingsFile()));
    EXPECT_EQ(h.model->settings().get().encoded(), before);
    EXPECT_EQ(h.hotkeys->registered.size(), bindings);

    // Settings changed elsewhere show at once.
    h.model->updateSettings([](Settings& s) { s.autoPaste = true; s.hotkeyMode = HotkeyMode::hold; });
    EXPECT_TRUE(page.autoPasteSwitch()->isChecked());
    EXPECT_EQ(page.modePicker()->currentIndex(), 0);
    EXPECT_EQ(subtitle(page.dictateRow()), "Hold the key and the app listens. Let go and it pastes");
}

TEST_F(SettingsPage, DevicePickerAndItsSubtitle) {
    h.start();
    SettingsView page(h.model);
    QComboBox* picker = page.devicePicker();
    // No input at all: only the system default, and nothing to name.
    ASSERT_EQ(picker->count(), 1);
    EXPECT_EQ(picker->itemText(0), QStringLiteral("System default"));
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_EQ(subtitle(page.deviceRow()), "Now: not found");

    h.inputs->devices = {{7, "usb-mic", "USB Microphone"}, {9, "built-in", "Built-in Input"}};
    h.inputs->defaultInput = h.inputs->devices[1];
    h.model->refreshPermissions();
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->itemText(1), QStringLiteral("USB Microphone"));
    EXPECT_EQ(subtitle(page.deviceRow()), "Now: Built-in Input");

    picker->activated(1);
    EXPECT_EQ(h.model->settings().get().microphoneUID, "usb-mic");
    EXPECT_EQ(subtitle(page.deviceRow()), "Now: USB Microphone");

    // The stored device is unplugged: nothing is selected and the stored value stays.
    h.inputs->devices.erase(h.inputs->devices.begin());
    h.model->refreshPermissions();
    EXPECT_EQ(picker->currentIndex(), -1);
    EXPECT_EQ(h.model->settings().get().microphoneUID, "usb-mic");
    EXPECT_EQ(subtitle(page.deviceRow()), "Now: Built-in Input");

    picker->activated(0);
    EXPECT_FALSE(h.model->settings().get().microphoneUID.has_value());
    EXPECT_EQ(picker->currentIndex(), 0);
}

TEST_F(SettingsPage, IconPickerAndLevelMeterFollowTheModel) {
    h.start();
    SettingsView page(h.model);
    const auto& buttons = page.iconPicker()->buttons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->toolTip(), QStringLiteral("Dark"));
    EXPECT_EQ(buttons[1]->accessibleName(), QStringLiteral("Light"));
    EXPECT_TRUE(buttons[0]->isChosen());

    buttons[1]->click();
    EXPECT_EQ(h.model->settings().get().appIcon, AppIconVariant::light);
    ASSERT_FALSE(h.shell->icons.empty());
    EXPECT_EQ(h.shell->icons.back(), AppIconVariant::light);  // the taskbar icon at once
    EXPECT_TRUE(buttons[1]->isChosen());
    EXPECT_FALSE(buttons[0]->isChosen());

    EXPECT_EQ(page.levelMeter()->accessibleName(), QStringLiteral("Input level"));
    const_cast<Observable<float>&>(h.model->level()).set(0.5f);
    EXPECT_EQ(page.levelMeter()->level(), 0.5f);
}

TEST_F(SettingsPage, Screenshots) {
    h.inputs->devices = {{7, "usb-mic", "USB Microphone"}};
    h.start();
    auto* page = new SettingsView(h.model);
    const_cast<Observable<float>&>(h.model->level()).set(0.9f);
    testing::PageHost host(page);
    testing::saveInBothAppearances(&host, "settings-page");
    // The meter at 0.9: ten bars lit in the positive colour.
    EXPECT_EQ(LevelMeter::litCount(page->levelMeter()->level()), 10);
}

}  // namespace
}  // namespace quendel::ui

namespace quendel::ui {
namespace {

using platform::desktop::Capability;
using platform::desktop::PortalHotkeys;
using platform::desktop::Remedy;
using platform::desktop::Road;
using platform::desktop::RoadChoice;

RoadChoice openRoad(Capability capability, Road road) { return RoadChoice{capability, {{road, true, ""}}, road, Remedy::none}; }

TEST_F(SettingsPage, TheSessionRowNamesTheRoadsWhatTheDesktopBoundAndTheStepForNone) {
    h.roads->sessionKind = platform::desktop::SessionKind::waylandOnly;
    h.roads->roads = {openRoad(Capability::hotkey, Road::portalGlobalShortcuts),
                      RoadChoice{Capability::textDelivery, {{Road::uinput, false, "no /dev/uinput"}}, std::nullopt,
                                 Remedy::installPortal},
                      openRoad(Capability::clipboard, Road::dataControl)};
    h.roads->binding = PortalHotkeys::Binding{PortalHotkeys::Binding::State::bound, "", {"Ctrl+Alt+Super+D"}};
    h.start();
    SettingsView page(h.model);
    EXPECT_FALSE(page.sessionRow()->isVisibleTo(&page));  // nothing stated yet
    // A missing portal, then the user's no in the desktop's typing dialog: each says its own step.
    for (const auto& [remedy, step] : {std::pair{Remedy::installPortal, Phrase::permPasteNoWaylandRoad},
                                       std::pair{Remedy::allowTyping, Phrase::permPasteDeclined}}) {
        h.roads->roads[1].remedy = remedy;
        h.model->stateDesktopRoads();
        EXPECT_TRUE(page.sessionRow()->isVisibleTo(&page));
        EXPECT_EQ(subtitle(page.sessionRow()),
                  "Hotkey: desktop portal (GlobalShortcuts) — the desktop bound Ctrl+Alt+Super+D\n"
                  "Text delivery: none — " + L(step) + "\n"
                  "Clipboard: Wayland data control");
    }
}

// The sidebar's status and the settings row say the same of the hotkeys, from the one status the model keeps:
// whatever the road and the desktop's answer, the footer's words are the hotkey line's.
TEST_F(SettingsPage, TheHotkeyLineAndTheSidebarSayTheSame) {
    using State = PortalHotkeys::Binding::State;
    using platform::desktop::SessionKind;
    struct Case {
        SessionKind kind;
        RoadChoice hotkey;
        bool taken;
        std::optional<PortalHotkeys::Binding> binding;
        std::string line;    // the settings row's hotkey line
        std::string footer;  // the sidebar's status while idle
    };
    const RoadChoice portal = openRoad(Capability::hotkey, Road::portalGlobalShortcuts);
    const RoadChoice noRoad{Capability::hotkey, {{Road::inputDevices, false, "no access"}}, std::nullopt,
                            Remedy::joinInputGroup};
    const std::string portalName = "Hotkey: desktop portal (GlobalShortcuts)";
    const std::vector<Case> cases = {
        {SessionKind::waylandOnly, portal, false, std::nullopt,
         portalName + " — confirm the shortcut in the desktop's dialog",
         "Hotkey: confirm the shortcut in the desktop's dialog"},
        {SessionKind::waylandOnly, portal, false, PortalHotkeys::Binding{State::cancelled, "closed", {}},
         portalName + " — the desktop's dialog was closed without binding it",
         "Hotkey: the desktop's dialog was closed without binding it"},
        {SessionKind::waylandOnly, portal, false, PortalHotkeys::Binding{State::denied, "no", {}},
         portalName + " — the desktop refused the shortcut", "Hotkey: the desktop refused the shortcut"},
        {SessionKind::waylandOnly, portal, false, PortalHotkeys::Binding{State::bound, "", {}},
         portalName + " — the desktop refused the shortcut", "Hotkey: the desktop refused the shortcut"},
        {SessionKind::waylandOnly, portal, false,
         PortalHotkeys::Binding{State::bound, "", {"Ctrl+Alt+Super+D", "Ctrl+Alt+Super+X"}},
         portalName + " — the desktop bound Ctrl+Alt+Super+D, Ctrl+Alt+Super+X", "Model v3"},
        {SessionKind::waylandOnly, noRoad, true, std::nullopt, "Hotkey: none — ", "Hotkey: none"},
        {SessionKind::x11, openRoad(Capability::hotkey, Road::x11Hotkeys), true, std::nullopt,
         "Hotkey: X11 key grabs — Shortcut taken", "Shortcut taken"},
        {SessionKind::waylandOnly, openRoad(Capability::hotkey, Road::inputDevices), false, std::nullopt,
         "Hotkey: input devices (/dev/input)", "Model v3"},
        // GNOME's custom shortcut: nothing of ours holds the keys, and until GNOME lists ours it is not set up.
        {SessionKind::waylandOnly, openRoad(Capability::hotkey, Road::desktopCommand), true, std::nullopt,
         "Hotkey: the desktop's custom shortcut (quendel --toggle-dictation) — not set up in GNOME's keyboard shortcuts yet",
         "Hotkey: not set up in GNOME's keyboard shortcuts yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        AppModelHarness h;
        h.roads->sessionKind = c.kind;
        h.roads->roads = {c.hotkey};
        h.roads->binding = c.binding;
        if (c.taken) h.hotkeys->taken = {h.settings.dictateHotkey};
        h.catalogue->installed.insert("v3");  // the footer speaks of the model first while it is not on disk
        h.start();
        SettingsView page(h.model);
        StatusFooter footer(h.model);
        h.model->stateDesktopRoads();
        h.model->bindHotkeys();
        // Without a road the line goes on with the step that opens one, in the interface's language.
        const std::string step = c.hotkey.chosen ? "" : L(Phrase::roadHotkeyNoRoad);
        EXPECT_EQ(subtitle(page.sessionRow()), c.line + step);
        EXPECT_EQ(footer.shownStatus().toStdString(), c.footer);
        // The footer's words are the line's, the step that opens a road left to the settings page.
        const HotkeyStatus& status = h.model->hotkeyStatus().get();
        const std::string words = status.stateText().substr(0, status.stateText().find(" — "));
        if (!status.isBound()) {
            EXPECT_NE(c.line.find(words), std::string::npos);
            EXPECT_NE(c.footer.find(words), std::string::npos);
        }
    }
}

// On sway a combination its configuration binds, or any while that configuration cannot be read whole, is left
// to sway: the line and the sidebar say so in the interface's language, on the sway road, which stays taken,
// and advise no input group (its devices would hear the keys beside the user's own binding).
TEST_F(SettingsPage, OnSwayAHotkeyItsConfigurationKeepsIsToldSoInTheUsersLanguage) {
    using State = PortalHotkeys::Binding::State;
    using platform::desktop::ConfigurationConflict;
    struct Case {
        ConfigurationConflict conflict;
        std::string said;  // in Russian
    };
    const Case cases[] = {
        {{ConfigurationConflict::Kind::bindsKeys, "Ctrl+Alt+Super+G"},
         "конфигурация sway уже назначает Ctrl+Alt+Super+G, поэтому сочетание оставлено sway"},
        {{ConfigurationConflict::Kind::unreadable, "the included file /etc/sway/keys cannot be read: Permission denied"},
         "конфигурацию sway не удаётся прочитать целиком (the included file /etc/sway/keys cannot be read: "
         "Permission denied)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conflict.subject);
        AppModelHarness h;
        h.settings.interfaceLanguage = "ru";
        h.roads->sessionKind = platform::desktop::SessionKind::waylandOnly;
        h.roads->roads = {openRoad(Capability::hotkey, Road::swayBindings)};
        h.roads->binding = PortalHotkeys::Binding{State::denied, "sway's configuration ...", {}, c.conflict};
        h.catalogue->installed.insert("v3");  // the footer speaks of the model first while it is not on disk
        h.start();
        SettingsView page(h.model);
        StatusFooter footer(h.model);
        h.model->stateDesktopRoads();
        const std::string line = subtitle(page.sessionRow());
        EXPECT_NE(line.find(L(Phrase::roadSwayBindings) + " — " + c.said), std::string::npos) << line;
        EXPECT_EQ(line.find(L(Phrase::roadHotkeyNoRoad)), std::string::npos) << line;
        EXPECT_EQ(line.find("input"), std::string::npos) << line;
        EXPECT_NE(footer.shownStatus().toStdString().find(c.said), std::string::npos) << footer.shownStatus().toStdString();
    }
}

// Hold is offered only where the hotkey's road hears the key let go: on GNOME's custom shortcut (a command run at
// each press) the picker shows tap, hold cannot be picked, and the hints speak of tapping, whatever is stored.
TEST_F(SettingsPage, HoldIsOfferedOnlyWhereTheHotkeysRoadHearsTheRelease) {
    using platform::desktop::Capability;
    using platform::desktop::Road;
    h.settings.hotkeyMode = HotkeyMode::hold;
    h.roads->sessionKind = platform::desktop::SessionKind::waylandOnly;
    h.roads->roads = {openRoad(Capability::hotkey, Road::desktopCommand)};
    h.start();
    SettingsView page(h.model);
    h.model->stateDesktopRoads();
    const auto* modes = qobject_cast<QStandardItemModel*>(page.modePicker()->model());
    ASSERT_NE(modes, nullptr);
    const int hold = page.modePicker()->findData(QStringLiteral("hold"));
    const int tap = page.modePicker()->findData(QStringLiteral("toggle"));
    EXPECT_EQ(page.modePicker()->currentIndex(), tap);
    EXPECT_FALSE(modes->item(hold)->isEnabled());
    EXPECT_EQ(subtitle(page.dictateRow()), L(Phrase::settingsDictateToggleHint));
    EXPECT_EQ(subtitle(page.modeRow()), explanation(HotkeyMode::toggle));

    // A road that hears releases (sway's own bindings): the stored hold stands and can be picked.
    h.roads->roads = {openRoad(Capability::hotkey, Road::swayBindings)};
    h.model->stateDesktopRoads();
    EXPECT_EQ(page.modePicker()->currentIndex(), hold);
    EXPECT_TRUE(modes->item(hold)->isEnabled());
    EXPECT_EQ(subtitle(page.dictateRow()), L(Phrase::settingsDictateHint));
}

// GNOME's custom shortcut as the hotkey road: the row's button sets it up with GNOME's own settings tool (on a
// key-file store in the test's folder, with the schemas Debian installs), the row then says what GNOME lists,
// and where GNOME could not take the keys it gives the steps by hand with the real command and keys.
TEST_F(SettingsPage, OnGnomeTheRowSetsTheShortcutUpAndSaysWhatGnomeLists) {
    using platform::desktop::gnome::GnomeCustomShortcut;
    if (!platform::findExecutable("gsettings")) GTEST_SKIP() << "gsettings is not installed";
    testsupport::TemporaryFolder store;
    testsupport::ScopedEnvironment backend{"GSETTINGS_BACKEND", "keyfile"};
    testsupport::ScopedEnvironment config{"XDG_CONFIG_HOME", store.path().string()};
    h.roads->sessionKind = platform::desktop::SessionKind::waylandOnly;
    h.roads->roads = {openRoad(Capability::hotkey, Road::desktopCommand)};
    h.roads->gnomeShortcuts = true;
    h.settings.hotkeyMode = HotkeyMode::toggle;
    h.start();
    SettingsView page(h.model);
    h.model->stateDesktopRoads();
    const std::string road = "Hotkey: the desktop's custom shortcut (quendel --toggle-dictation) — ";
    EXPECT_EQ(subtitle(page.sessionRow()), road + "not set up in GNOME's keyboard shortcuts yet");
    EXPECT_TRUE(page.setUpShortcutButton()->isVisibleTo(&page));
    EXPECT_FALSE(h.model->hotkeyStatus().get().isBound());

    page.setUpShortcutButton()->click();
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->hotkeyStatus().get().isBound(); }));
    ASSERT_TRUE(GnomeCustomShortcut::listed());
    EXPECT_EQ(GnomeCustomShortcut::listed()->binding, "<Control><Alt><Super>d");
    EXPECT_EQ(GnomeCustomShortcut::listed()->command, GnomeCustomShortcut::ownToggleCommand());
    EXPECT_EQ(subtitle(page.sessionRow()), road + "the desktop bound Ctrl+Alt+Super+D");
    EXPECT_FALSE(page.setUpShortcutButton()->isVisibleTo(&page));

    // Removed in GNOME's settings: no longer bound, and the button is back.
    platform::ProcessOptions remove;
    remove.executable = "gsettings";
    remove.arguments = {"set", "org.gnome.settings-daemon.plugins.media-keys", "custom-keybindings", "[]"};
    remove.timeout = std::chrono::seconds(10);
    ASSERT_TRUE(platform::runProcess(remove).succeeded());
    h.model->stateDesktopRoads();
    ASSERT_TRUE(h.pumpUntil([&] { return !h.model->hotkeyStatus().get().isBound(); }));
    EXPECT_EQ(subtitle(page.sessionRow()), road + "not set up in GNOME's keyboard shortcuts yet");
    EXPECT_TRUE(page.setUpShortcutButton()->isVisibleTo(&page));

    // A lone modifier GNOME cannot take: the steps by hand, with this program's command and the keys.
    h.model->updateSettings([](Settings& s) { s.dictateHotkey = "rcmd"; });
    page.setUpShortcutButton()->click();
    ASSERT_TRUE(h.pumpUntil([&] { return !h.model->hotkeyStatus().get().desktopSteps.empty(); }));
    EXPECT_EQ(subtitle(page.sessionRow()),
              road + "GNOME did not take the shortcut — " +
                  L(Phrase::roadDesktopCommandSteps, GnomeCustomShortcut::ownToggleCommand(), Hotkey::display("rcmd")));
    EXPECT_NE(subtitle(page.sessionRow()).find(GnomeCustomShortcut::ownToggleCommand()), std::string::npos);
    EXPECT_TRUE(page.setUpShortcutButton()->isVisibleTo(&page));
    EXPECT_FALSE(GnomeCustomShortcut::listed());
}

// GNOME's settings tool answers in its own time (here once the test lets it): the window is not held meanwhile,
// and the row and the sidebar say what GNOME lists once the answer is in.
TEST_F(SettingsPage, OnGnomeTheStatusArrivesWithoutHoldingTheWindow) {
    using platform::desktop::gnome::GnomeCustomShortcut;
    const auto real = platform::findExecutable("gsettings");
    if (!real) GTEST_SKIP() << "gsettings is not installed";
    testsupport::TemporaryFolder store;
    testsupport::ScopedEnvironment backend{"GSETTINGS_BACKEND", "keyfile"};
    testsupport::ScopedEnvironment config{"XDG_CONFIG_HOME", store.path().string()};
    ASSERT_EQ(GnomeCustomShortcut::install({"Quendel: dictate", GnomeCustomShortcut::ownToggleCommand(),
                                            "<Control><Alt><Super>d"}),
              std::nullopt);
    // From here gsettings answers only once the file `answer` is there.
    const auto answer = store.path() / "answer";
    std::filesystem::create_directories(store.path() / "bin");
    std::ofstream(store.path() / "bin" / "gsettings") << "#!/bin/sh\nwhile [ ! -e '" << answer.string()
                                                      << "' ]; do sleep 0.02; done\nexec '" << real->string()
                                                      << "' \"$@\"\n";
    std::filesystem::permissions(store.path() / "bin" / "gsettings", std::filesystem::perms::owner_all);
    testsupport::ScopedEnvironment path{"PATH", (store.path() / "bin").string() + ":" + std::getenv("PATH")};
    h.roads->sessionKind = platform::desktop::SessionKind::waylandOnly;
    h.roads->roads = {openRoad(Capability::hotkey, Road::desktopCommand)};
    h.roads->gnomeShortcuts = true;
    h.settings.hotkeyMode = HotkeyMode::toggle;
    h.catalogue->installed.insert("v3");
    h.start();
    SettingsView page(h.model);
    StatusFooter footer(h.model);

    h.model->stateDesktopRoads();
    const std::string road = "Hotkey: the desktop's custom shortcut (quendel --toggle-dictation) — ";
    EXPECT_EQ(subtitle(page.sessionRow()), road + "not set up in GNOME's keyboard shortcuts yet");
    std::ofstream{answer};
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->hotkeyStatus().get().isBound(); }));
    EXPECT_EQ(subtitle(page.sessionRow()), road + "the desktop bound Ctrl+Alt+Super+D");
    EXPECT_EQ(footer.shownStatus().toStdString(), "Model v3");
    EXPECT_FALSE(page.setUpShortcutButton()->isVisibleTo(&page));
}

}  // namespace
}  // namespace quendel::ui
