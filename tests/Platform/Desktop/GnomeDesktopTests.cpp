// The roads of a GNOME 43 session against GNOME's own services, as Debian packages them: mutter without a
// screen, the desktop portal and its GNOME backend, on a private session bus.

#include "Platform/Desktop/DesktopSession.hpp"
#include "Platform/Desktop/Portal/PortalRemoteDesktop.hpp"

#include "PortalBusTest.hpp"

#include "support/HeadlessDesktop.hpp"
#include "support/ScopedEnvironment.hpp"

#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Desktop/Wayland/KeyboardLayout.hpp"
#include "Platform/Desktop/Wayland/SeatKeymap.hpp"
#include "Platform/Desktop/Wayland/WaylandConnection.hpp"
#include "WaylandTextClient.hpp"

#include <linux/input-event-codes.h>
#include "Platform/Desktop/SessionRoads.hpp"
#include "Platform/Desktop/PortalHotkeys.hpp"

using namespace platform::desktop;

class GnomeDesktopTest : public PortalBusTest {
protected:
    static void SetUpTestSuite() {
        gnome_ = testsupport::HeadlessDesktop::start(testsupport::HeadlessDesktop::Kind::gnome, whyNot_);
    }
    static void TearDownTestSuite() { gnome_.reset(); }

    void SetUp() override {
        if (!gnome_) GTEST_SKIP() << whyNot_;
        PortalBusTest::SetUp();
    }

    inline static std::unique_ptr<testsupport::HeadlessDesktop> gnome_;
    inline static std::string whyNot_;
};

// GNOME 43 binds no shortcuts for other programs and offers no data control: the hotkey is the desktop's own
// custom shortcut running our command, the text goes through the portal's remote desktop, and the clipboard
// is Qt's own, which others read only while a window of ours has the focus.
TEST_F(GnomeDesktopTest, TheHotkeyIsTheDesktopsCustomShortcutAndTheTextGoesThroughThePortal) {
    SessionEnvironment environment;
    environment.waylandDisplay = gnome_->socketPath().string();
    environment.sessionBus = gnome_->busAddress();
    environment.runtimeFolder = gnome_->runtimeDirectory().string();
    environment.currentDesktop = "GNOME";
    testsupport::ScopedEnvironment settings("GSETTINGS_BACKEND", "keyfile");
    testsupport::TemporaryFolder config;
    testsupport::ScopedEnvironment configHome("XDG_CONFIG_HOME", config.path().string());
    DesktopSession session(environment);

    // A portal frontend that finds another desktop's backend installed offers GlobalShortcuts even here; the
    // binding fails and the road is closed, as it would be on a GNOME without that backend from the start.
    if (session.choice(Capability::hotkey).chosen == Road::portalGlobalShortcuts) {
        session.roads().portalHotkeys->registerHotKey(2, HotKeyModifier::control | HotKeyModifier::option, [](bool) {});
        ASSERT_TRUE(pumpUntil([&] { return session.choice(Capability::hotkey).chosen != Road::portalGlobalShortcuts; },
                              std::chrono::seconds(40)));
    }
    if (std::filesystem::exists("/dev/input")) GTEST_SKIP() << "this machine has input devices: their road may open";
    const RoadChoice hotkey = session.choice(Capability::hotkey);
    EXPECT_EQ(hotkey.chosen, Road::desktopCommand) << hotkey.statement();
    const RoadChoice text = session.choice(Capability::textDelivery);
    EXPECT_EQ(text.chosen, Road::portalRemoteDesktop) << text.statement();
    const RoadChoice clipboard = session.choice(Capability::clipboard);
    EXPECT_EQ(clipboard.chosen, Road::qtWaylandClipboard) << clipboard.statement();
    ASSERT_FALSE(clipboard.probed.empty());
    EXPECT_NE(clipboard.probed.front().reason.find("data-control"), std::string::npos) << clipboard.probed.front().reason;
}

// GNOME asks the user in a dialog before a program may type; nothing the headless desktop offers answers it
// (mutter's own remote-desktop interface takes key presses, but none reaches the dialog). Until the user answers
// no key is typed, and the wait is bounded.
TEST_F(GnomeDesktopTest, TypingWaitsForTheUsersConsentAndGivesUpInTime) {
    portal::RemoteDesktopOptions options;
    options.busAddress = gnome_->busAddress();
    options.dialogTimeout = std::chrono::seconds(2);
    portal::PortalRemoteDesktop remote(options);
    ASSERT_TRUE(remote.isAvailable()) << remote.unavailableReason();
    const auto outcome = remote.typePasteShortcut();
    EXPECT_EQ(outcome.status, portal::PortalStatus::unavailable);
    EXPECT_NE(outcome.reason.find("Starting the remote desktop session"), std::string::npos) << outcome.reason;
    EXPECT_FALSE(remote.isStarted());
}

// mutter's native backend, as real GNOME sessions run it (headless here), behind a portal that passes the keys to
// mutter's own remote desktop interface as GNOME's portal does once the user has allowed it: the text is typed by
// key codes of the keymap mutter hands its keyboards, capitals and punctuation with Shift held, and the letters
// the layout lacks are left out and named. mutter neither crashes nor adds keys to its map, and a GTK window
// receives the text.
TEST_F(GnomeDesktopTest, TextIsTypedByKeyCodesOfMuttersOwnKeymapAndWhatItLacksIsNamed) {
    auto bus = busWithPortal({"--remote=grant", "--remote-to-mutter=" + gnome_->busAddress()});
    ASSERT_TRUE(bus) << "the test portal did not start";
    auto environment = gnome_->clientEnvironment();
    environment["GDK_BACKEND"] = "wayland";
    TextClient target(environment, {"/usr/bin/python3", QUENDEL_GTK_TEXT_TARGET});
    ASSERT_TRUE(target.waitForLine("ready", std::chrono::seconds(30))) << target.output() << gnome_->log();

    wayland::SeatKeymap keymap(std::make_shared<wayland::WaylandConnection>(gnome_->socketPath().string()));
    portal::RemoteDesktopOptions options;
    options.busAddress = bus->address();
    portal::PortalRemoteDesktop remote(options);
    // mutter without a screen has a keyboard only once a remote desktop session makes one, and gives the window
    // the focus once that keyboard is used: a Shift tap.
    ASSERT_TRUE(remote.typeStrokes({wayland::KeyStroke{{}, KEY_LEFTSHIFT}}).succeeded());
    ASSERT_TRUE(target.waitForLine("active:1")) << target.output();
    const auto layout = keymap.layout();
    ASSERT_TRUE(layout) << keymap.unavailableReason();

    const wayland::TypedText typed = layout->strokesFor("Hi, мир! OK");
    EXPECT_EQ(typed.missing, "мир");
    const auto outcome = remote.typeStrokes(typed.strokes);
    ASSERT_TRUE(outcome.succeeded()) << outcome.reason;
    EXPECT_TRUE(target.waitForLine("text:Hi, ! OK")) << target.output();
    EXPECT_TRUE(gnome_->hasOwner("org.gnome.Mutter.RemoteDesktop")) << gnome_->log();
}
