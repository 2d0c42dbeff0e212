/*
 * Tests how DesktopSession classifies the graphical session from its environment and chooses, for
 * each capability, the first road in its order of preference that a probe reports open. choose
 * calls the probe road by road and stops at the first open one. Its result lists every probed road
 * with its state and reason, the chosen road if any, and a remedy when none is open. The last test
 * builds sessions against a real X server and against a display with nothing behind it.
 */
#include "Platform/Desktop/DesktopSession.hpp"

#include "support/DisplayTest.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace platform::desktop;

namespace {

// A session environment and the kind it must yield; as the failure message prints them, the three
// strings are WAYLAND_DISPLAY, XDG_SESSION_TYPE and DISPLAY.
struct KindCase {
    SessionEnvironment environment;
    SessionKind kind;
};

TEST(DesktopSessionTest, TheSessionKindFollowsTheEnvironment) {
    // In these cases, a named Wayland socket or the wayland session type makes the session
    // Wayland, and a DISPLAY beside it adds XWayland. DISPLAY alone, or the x11 type with a
    // DISPLAY, gives X11, while tty or nothing gives none.
    const std::vector<KindCase> cases = {
        {{"", "", ":0"}, SessionKind::x11},
        {{"", "x11", ":1"}, SessionKind::x11},
        {{"wayland-0", "wayland", ":0"}, SessionKind::waylandWithXWayland},
        {{"wayland-1", "", ""}, SessionKind::waylandOnly},
        // The session type alone: clients find the compositor's default socket.
        {{"", "wayland", ""}, SessionKind::waylandOnly},
        {{"", "wayland", ":2"}, SessionKind::waylandWithXWayland},
        // A Wayland socket named wins over a session type that says otherwise (a nested compositor).
        {{"wayland-1", "x11", ""}, SessionKind::waylandOnly},
        {{"", "tty", ""}, SessionKind::none},
        {{"", "", ""}, SessionKind::none},
    };
    for (const KindCase& c : cases) {
        EXPECT_EQ(DesktopSession::kind(c.environment), c.kind)
            << "WAYLAND_DISPLAY=" << c.environment.waylandDisplay << " XDG_SESSION_TYPE=" << c.environment.sessionType
            << " DISPLAY=" << c.environment.display;
    }
}

// One choice to check: the roads whose probe reports them closed, the roads expected to be probed,
// and the expected chosen road and remedy.
struct ChoiceCase {
    SessionKind kind;
    Capability capability;
    std::set<Road> closed;
    std::vector<Road> probed;  // in the order they were tried
    std::optional<Road> chosen;
    Remedy remedy;
};

TEST(DesktopSessionTest, TheFirstOpenRoadInOrderOfPreferenceIsChosen) {
    using R = Road;
    using C = Capability;
    const SessionKind wayland = SessionKind::waylandOnly;
    const SessionKind xwayland = SessionKind::waylandWithXWayland;
    // When every road is closed, the remedy depends on what failed. It is an X display for X11,
    // joining the input group for Wayland hotkeys, installing the portal for Wayland text
    // delivery, and starting a desktop when there is no session.
    const std::vector<ChoiceCase> cases = {
        // X11 sessions keep their X roads and nothing else.
        {SessionKind::x11, C::hotkey, {}, {R::x11Hotkeys}, R::x11Hotkeys, Remedy::none},
        {SessionKind::x11, C::hotkey, {R::x11Hotkeys}, {R::x11Hotkeys}, std::nullopt, Remedy::x11Display},
        {SessionKind::x11, C::textDelivery, {}, {R::xTest}, R::xTest, Remedy::none},
        {SessionKind::x11, C::textDelivery, {R::xTest}, {R::xTest}, std::nullopt, Remedy::x11Display},
        {SessionKind::x11, C::clipboard, {}, {R::qtClipboard}, R::qtClipboard, Remedy::none},
        // Wayland hotkeys: KDE's own shortcut service, the portal, the input devices, sway's own bindings, and
        // last the desktop's custom shortcut (no key releases); XWayland's grabs never.
        {wayland, C::hotkey, {}, {R::kdeShortcuts}, R::kdeShortcuts, Remedy::none},
        {wayland, C::hotkey, {R::kdeShortcuts}, {R::kdeShortcuts, R::portalGlobalShortcuts}, R::portalGlobalShortcuts,
         Remedy::none},
        {xwayland, C::hotkey, {R::kdeShortcuts, R::portalGlobalShortcuts},
         {R::kdeShortcuts, R::portalGlobalShortcuts, R::inputDevices}, R::inputDevices, Remedy::none},
        {wayland, C::hotkey, {R::kdeShortcuts, R::portalGlobalShortcuts, R::inputDevices},
         {R::kdeShortcuts, R::portalGlobalShortcuts, R::inputDevices, R::swayBindings}, R::swayBindings, Remedy::none},
        {wayland, C::hotkey, {R::kdeShortcuts, R::portalGlobalShortcuts, R::inputDevices, R::swayBindings},
         {R::kdeShortcuts, R::portalGlobalShortcuts, R::inputDevices, R::swayBindings, R::desktopCommand},
         R::desktopCommand, Remedy::none},
        {xwayland, C::hotkey,
         {R::kdeShortcuts, R::portalGlobalShortcuts, R::inputDevices, R::swayBindings, R::desktopCommand, R::x11Hotkeys},
         {R::kdeShortcuts, R::portalGlobalShortcuts, R::inputDevices, R::swayBindings, R::desktopCommand}, std::nullopt,
         Remedy::joinInputGroup},
        // Wayland text delivery: KWin's fake input (no dialog), the portal, the compositor's virtual keyboard,
        // then uinput.
        {wayland, C::textDelivery, {}, {R::kwinFakeInput}, R::kwinFakeInput, Remedy::none},
        {wayland, C::textDelivery, {R::kwinFakeInput}, {R::kwinFakeInput, R::portalRemoteDesktop}, R::portalRemoteDesktop,
         Remedy::none},
        {wayland, C::textDelivery, {R::kwinFakeInput, R::portalRemoteDesktop},
         {R::kwinFakeInput, R::portalRemoteDesktop, R::virtualKeyboard}, R::virtualKeyboard, Remedy::none},
        {xwayland, C::textDelivery, {R::kwinFakeInput, R::portalRemoteDesktop, R::virtualKeyboard},
         {R::kwinFakeInput, R::portalRemoteDesktop, R::virtualKeyboard, R::uinput}, R::uinput, Remedy::none},
        {wayland, C::textDelivery, {R::kwinFakeInput, R::portalRemoteDesktop, R::virtualKeyboard, R::uinput},
         {R::kwinFakeInput, R::portalRemoteDesktop, R::virtualKeyboard, R::uinput}, std::nullopt, Remedy::installPortal},
        // Wayland clipboard: data control, else Qt's own while our window has the focus.
        {wayland, C::clipboard, {}, {R::dataControl}, R::dataControl, Remedy::none},
        {xwayland, C::clipboard, {R::dataControl}, {R::dataControl, R::qtWaylandClipboard}, R::qtWaylandClipboard,
         Remedy::none},
        // Without a graphical session nothing is tried.
        {SessionKind::none, C::hotkey, {}, {}, std::nullopt, Remedy::startDesktop},
        {SessionKind::none, C::textDelivery, {}, {}, std::nullopt, Remedy::startDesktop},
        {SessionKind::none, C::clipboard, {}, {}, std::nullopt, Remedy::startDesktop},
    };
    for (const ChoiceCase& c : cases) {
        std::vector<Road> tried;
        const RoadChoice choice =
            DesktopSession::choose(c.kind, c.capability, [&](Road road) -> std::optional<std::string> {
                tried.push_back(road);
                if (c.closed.count(road)) return std::string("closed: ") + DesktopSession::name(road);
                return std::nullopt;
            });
        const std::string what = std::string(DesktopSession::name(c.kind)) + " / " + DesktopSession::name(c.capability);
        // The probe was asked in order of preference and never past the first open road.
        EXPECT_EQ(tried, c.probed) << what;
        EXPECT_EQ(choice.chosen, c.chosen) << what;
        EXPECT_EQ(choice.remedy, c.remedy) << what;
        ASSERT_EQ(choice.probed.size(), tried.size()) << what;
        for (const RoadState& state : choice.probed) {
            // Each probed road is marked available exactly when the case left it open, and it has
            // a reason exactly when it is not available.
            EXPECT_EQ(state.available, !c.closed.count(state.road)) << what;
            EXPECT_EQ(state.reason.empty(), state.available) << what;
        }
    }
}

// statement names the capability and either the chosen road or, when no road is open, every probed
// road with its reason, in order.
TEST(DesktopSessionTest, TheStatementNamesTheRoadOrEveryReasonForNone) {
    const RoadChoice open = DesktopSession::choose(SessionKind::waylandOnly, Capability::hotkey,
                                                   [](Road) -> std::optional<std::string> { return std::nullopt; });
    // Every road is open, so the first in the Wayland order, the KDE shortcut service, is named.
    EXPECT_EQ(open.statement(), "Hotkey: KDE shortcut service");

    const RoadChoice closed =
        DesktopSession::choose(SessionKind::waylandOnly, Capability::hotkey, [](Road road) -> std::optional<std::string> {
            if (road == Road::portalGlobalShortcuts) return "the portal has no GlobalShortcuts";
            return "";  // a road that gives no reason still gets one
        });
    // The four roads that gave an empty reason show "not available", while the portal shows its
    // own reason.
    EXPECT_EQ(closed.statement(),
              "Hotkey: none (KDE shortcut service: not available; desktop portal (GlobalShortcuts): the portal has no "
              "GlobalShortcuts; input devices (/dev/input): not available; sway key bindings: not available; the desktop's "
              "custom shortcut (quendel --toggle-dictation): not available)");
}

}  // namespace

// The session probes the real X server of an X11 session, and a display that is not there.
class DesktopSessionDisplayTest : public DisplayTest {};

TEST_F(DesktopSessionDisplayTest, AnX11SessionUsesTheXServerWhileItAnswers) {
    // The environment names the test's X server, so each X road that is probed answers open.
    DesktopSession session({"", "x11", xvfb_->display()});
    EXPECT_EQ(session.kind(), SessionKind::x11);
    EXPECT_EQ(session.choice(Capability::hotkey).chosen, Road::x11Hotkeys);
    EXPECT_EQ(session.choice(Capability::textDelivery).chosen, Road::xTest);
    EXPECT_EQ(session.choice(Capability::clipboard).chosen, Road::qtClipboard);

    // No X server answers on this display.
    DesktopSession gone({"", "x11", ":93"});
    const RoadChoice hotkey = gone.choice(Capability::hotkey);
    EXPECT_FALSE(hotkey.chosen);
    EXPECT_EQ(hotkey.remedy, Remedy::x11Display);
    ASSERT_EQ(hotkey.probed.size(), 1u);
    // The reason for the closed road names the display that was tried.
    EXPECT_NE(hotkey.probed[0].reason.find(":93"), std::string::npos) << hotkey.probed[0].reason;
}
