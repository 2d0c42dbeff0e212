// The roads of a GNOME 43 session against GNOME's own services, as Debian packages them: mutter without a
// screen, the desktop portal and its GNOME backend, on a private session bus.

#include "Platform/Desktop/DesktopSession.hpp"
#include "Platform/Desktop/Portal/PortalRemoteDesktop.hpp"

#include "PortalBusTest.hpp"

#include "support/HeadlessDesktop.hpp"
#include "support/ScopedEnvironment.hpp"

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
