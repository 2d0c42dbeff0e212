// GNOME's custom keyboard shortcuts through its own settings tool (gsettings, on its key-file store in the test's
// folder, with GNOME's schemas as Debian installs them).

#include "Platform/Desktop/Gnome/GnomeCustomShortcut.hpp"
#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/System/Process.hpp"

#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

using platform::desktop::gnome::GnomeCustomShortcut;
namespace HotKeyModifier = platform::desktop::HotKeyModifier;

namespace {

constexpr char listSchema[] = "org.gnome.settings-daemon.plugins.media-keys";

class GnomeCustomShortcutTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!platform::findExecutable("gsettings")) GTEST_SKIP() << "gsettings is not installed";
        if (!gsettings({"list-keys", listSchema})) GTEST_SKIP() << "GNOME's media-keys schema is not installed";
    }

    // Runs gsettings on the test's store: its output, or nothing when it failed.
    std::optional<std::string> gsettings(std::vector<std::string> arguments) {
        platform::ProcessOptions options;
        options.executable = "gsettings";
        options.arguments = std::move(arguments);
        options.timeout = std::chrono::seconds(10);
        const auto result = platform::runProcess(options);
        if (!result.succeeded()) return std::nullopt;
        return result.standardOutput;
    }

    testsupport::TemporaryFolder folder;
    testsupport::ScopedEnvironment backend{"GSETTINGS_BACKEND", "keyfile"};
    testsupport::ScopedEnvironment config{"XDG_CONFIG_HOME", folder.path().string()};
};

TEST_F(GnomeCustomShortcutTest, OursJoinsTheUsersOwnShortcutsAndIsListedAsTheDesktopHoldsIt) {
    // A shortcut of the user's own is there already and stays.
    const std::string theirs = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";
    ASSERT_TRUE(gsettings({"set", listSchema, "custom-keybindings", "['" + theirs + "']"}));
    EXPECT_FALSE(GnomeCustomShortcut::listed());

    const GnomeCustomShortcut::Entry entry{"Quendel: dictate", "'/opt/my apps/quendel' --toggle-dictation",
                                           "<Control><Alt><Super>d"};
    ASSERT_EQ(GnomeCustomShortcut::install(entry), std::nullopt);
    EXPECT_EQ(GnomeCustomShortcut::listed(), entry);
    // Set up again with other keys: changed in place, listed once.
    auto changed = entry;
    changed.binding = "<Super>F9";
    ASSERT_EQ(GnomeCustomShortcut::install(changed), std::nullopt);
    EXPECT_EQ(GnomeCustomShortcut::listed(), changed);
    EXPECT_EQ(gsettings({"get", listSchema, "custom-keybindings"}),
              "['" + theirs + "', '" + GnomeCustomShortcut::settingsPath + "']\n");

    // The user removed it in GNOME's settings: no longer listed, so no longer bound.
    ASSERT_TRUE(gsettings({"set", listSchema, "custom-keybindings", "['" + theirs + "']"}));
    EXPECT_FALSE(GnomeCustomShortcut::listed());
}

TEST_F(GnomeCustomShortcutTest, OnlyAGnomeSessionOffersTheRoad) {
    EXPECT_EQ(GnomeCustomShortcut::unavailableReason("GNOME"), std::nullopt);
    EXPECT_EQ(GnomeCustomShortcut::unavailableReason("ubuntu:GNOME"), std::nullopt);
    for (const char* other : {"KDE", "sway", "", "GNOME-Flashback-x"})
        EXPECT_NE(GnomeCustomShortcut::unavailableReason(other), std::nullopt) << other;
}

TEST(GnomeCustomShortcutText, CombinationsAndCommandsAreWrittenAsGnomeReadsThem) {
    EXPECT_EQ(GnomeCustomShortcut::accelerator(2, HotKeyModifier::control | HotKeyModifier::option | HotKeyModifier::command),
              "<Control><Alt><Super>d");
    EXPECT_EQ(GnomeCustomShortcut::accelerator(2, HotKeyModifier::shift), "<Shift>d");
    EXPECT_EQ(GnomeCustomShortcut::accelerator(0xffff, 0), std::nullopt);
    EXPECT_EQ(GnomeCustomShortcut::describe("<Control><Alt><Super>d"), "Ctrl+Alt+Super+D");
    EXPECT_EQ(GnomeCustomShortcut::describe("<Primary><Shift>F9"), "Ctrl+Shift+F9");
    EXPECT_EQ(GnomeCustomShortcut::describe("<Super"), "<Super");
    EXPECT_EQ(GnomeCustomShortcut::toggleCommand("/usr/bin/quendel"), "/usr/bin/quendel --toggle-dictation");
    EXPECT_EQ(GnomeCustomShortcut::toggleCommand("/opt/my apps/quendel"), "'/opt/my apps/quendel' --toggle-dictation");
    EXPECT_EQ(GnomeCustomShortcut::toggleCommand("/opt/it's/quendel"), "'/opt/it'\\''s/quendel' --toggle-dictation");
}

}  // namespace
