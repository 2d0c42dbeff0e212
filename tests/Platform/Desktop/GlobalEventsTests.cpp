/*
 * Tests the X11 hotkey and event-monitor layer against the display server that DisplayTest
 * provides. Each test posts synthetic key and mouse-button events, then drives the queued
 * callbacks with pumpUntil until the expected count arrives. Registrations come back with a status
 * and a token. Passing that token to unregisterHotKey must also drop callbacks that are already
 * queued. The last two tests build GlobalEvents on a display that is missing or goes away, and
 * expect every call to fail quietly.
 */
#include "Platform/Desktop/GlobalEvents.hpp"
#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Desktop/SyntheticEvents.hpp"

#include "support/DisplayTest.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace platform::desktop;

namespace {

// Codes in the class's virtual-key numbering; KeysAreNamedThroughTheKeyboardMap confirms that 2 is
// the code X11 gives for d.
constexpr std::uint16_t keyD = 2;
constexpr std::uint16_t keyX = 7;
// Bitwise OR of three modifier flags; the X grab in ACombinationHeldByAnotherClientIsTaken uses
// Control|Mod1|Mod4 for this same combination.
constexpr std::uint32_t ctrlAltCmd = HotKeyModifier::control | HotKeyModifier::option | HotKeyModifier::command;

// Presses the modifiers, taps (or holds) the key, and lets everything go, as a person would.
void type(const std::vector<std::uint16_t>& modifiers, std::uint16_t key,
          std::chrono::milliseconds hold = std::chrono::milliseconds(0)) {
    // An ASSERT inside a void helper only returns from the helper, so a failed post skips the rest
    // of this sequence while the calling test carries on.
    for (std::uint16_t modifier : modifiers) ASSERT_TRUE(postKeyEvent(modifier, true));
    ASSERT_TRUE(postKeyEvent(key, true));
    // A zero hold, the default, gives a plain tap with no pause between press and release.
    if (hold.count() > 0) std::this_thread::sleep_for(hold);
    ASSERT_TRUE(postKeyEvent(key, false));
    // Modifiers are released in reverse order, so the last one pressed goes up first.
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) ASSERT_TRUE(postKeyEvent(*it, false));
}

// The key presses that make up ctrlAltCmd, for use with type().
const std::vector<std::uint16_t> controlOptionCommand = {VirtualKey::control, VirtualKey::option, VirtualKey::command};

}  // namespace

class GlobalEventsTest : public DisplayTest {};

TEST_F(GlobalEventsTest, ACombinationGivesOnePressAndOneReleaseHoweverLongItIsHeld) {
    GlobalEvents events;
    ASSERT_TRUE(events.isConnected());
    // Records each callback argument in arrival order.
    std::vector<bool> seen;  // false: pressed, true: released
    auto registration = events.registerHotKey(keyD, ctrlAltCmd, [&](bool released) { seen.push_back(released); });
    ASSERT_EQ(registration.status, HotKeyStatus::registered);

    {
        // The server repeats a held key quickly here; however many repeats the hold gives, it is one press.
        Display* display = XOpenDisplay(xvfb_->display().c_str());
        ASSERT_NE(display, nullptr);
        // A 10 ms delay and a 10 ms interval make the 200 ms hold below produce many auto-repeat
        // presses, well over a dozen.
        XkbSetAutoRepeatRate(display, XkbUseCoreKbd, 10, 10);
        // Sync so the new repeat rate is in force before any key is posted.
        XSync(display, False);
        type(controlOptionCommand, keyD, std::chrono::milliseconds(200));
        // Puts back a 660 ms delay and a 40 ms interval once the hold is over.
        XkbSetAutoRepeatRate(display, XkbUseCoreKbd, 660, 40);
        XCloseDisplay(display);
    }
    ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));

    // This press lacks Command and must not match; the expectation at the end shows that only one
    // more press/release pair arrived.
    type({VirtualKey::control, VirtualKey::option}, keyD);  // without Command: not ours
    type(controlOptionCommand, keyD);
    ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 4; }));
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false, true}));
}

TEST_F(GlobalEventsTest, ACombinationWorksWithCapsLockOnAndIsReleasedWhenTheModifiersGoFirst) {
    GlobalEvents events;
    std::vector<bool> seen;
    ASSERT_EQ(events.registerHotKey(keyX, HotKeyModifier::control, [&](bool released) { seen.push_back(released); })
                  .status,
              HotKeyStatus::registered);
    // A tap toggles Caps Lock on, so the Lock modifier is in the state of the following Control+X
    // events.
    type({}, VirtualKey::capsLock);  // Caps Lock on
    ASSERT_TRUE(postKeyEvent(VirtualKey::control, true));
    ASSERT_TRUE(postKeyEvent(keyX, true));
    // Control goes up before X, yet X's release must still be reported as the end of the
    // combination.
    ASSERT_TRUE(postKeyEvent(VirtualKey::control, false));
    ASSERT_TRUE(postKeyEvent(keyX, false));
    type({}, VirtualKey::capsLock);  // and off again
    ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

TEST_F(GlobalEventsTest, ACombinationHeldByAnotherClientIsTaken) {
    Display* other = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(other, nullptr);
    const KeyCode d = XKeysymToKeycode(other, XK_d);
    // The other client grabs the same key and modifiers on the root window, so our grab for it is
    // refused.
    XGrabKey(other, d, ControlMask | Mod1Mask | Mod4Mask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);

    GlobalEvents events;
    EXPECT_EQ(events.registerHotKey(keyD, ctrlAltCmd, [](bool) {}).status, HotKeyStatus::taken);
    // A refused registration leaves nothing behind: once the other client lets go, it works.
    XCloseDisplay(other);
    auto registration = events.registerHotKey(keyD, ctrlAltCmd, [](bool) {});
    EXPECT_EQ(registration.status, HotKeyStatus::registered);
    // The same combination twice in one application is refused as well.
    EXPECT_EQ(events.registerHotKey(keyD, ctrlAltCmd, [](bool) {}).status, HotKeyStatus::taken);
    events.unregisterHotKey(registration.token);
    EXPECT_EQ(events.registerHotKey(keyD, ctrlAltCmd, [](bool) {}).status, HotKeyStatus::registered);
}

TEST_F(GlobalEventsTest, AnUnregisteredCombinationIsNeverCalledAgain) {
    GlobalEvents events;
    int firstCalls = 0;
    int secondCalls = 0;
    auto first = events.registerHotKey(keyD, ctrlAltCmd, [&](bool) { ++firstCalls; });
    auto second = events.registerHotKey(keyX, ctrlAltCmd, [&](bool) { ++secondCalls; });
    ASSERT_EQ(first.status, HotKeyStatus::registered);
    ASSERT_EQ(second.status, HotKeyStatus::registered);

    type(controlOptionCommand, keyD);
    // Wait until the presses reached the event thread (the second combination marks the point), then unregister
    // before the main queue ran anything: callbacks already queued must not run either.
    type(controlOptionCommand, keyX);
    // Four jobs are expected: a press and a release for each of the two combinations typed just
    // above.
    ASSERT_TRUE(waitForPendingJobs(4));
    events.unregisterHotKey(first.token);
    type(controlOptionCommand, keyD);
    type(controlOptionCommand, keyX);
    // Four calls to the second combination cover both of its taps, so every event for the first
    // combination has been handled by the time firstCalls is checked.
    ASSERT_TRUE(pumpUntil([&] { return secondCalls >= 4; }));
    EXPECT_EQ(firstCalls, 0);
}

TEST_F(GlobalEventsTest, MonitorsSeeModifierSidesAndExtraMouseButtonsWithTheFlagsHeld) {
    GlobalEvents events;
    std::vector<Event> modifiers;
    std::vector<Event> buttons;
    auto modifierMonitor = events.addMonitor(EventMask::flagsChanged, [&](const Event& e) { modifiers.push_back(e); });
    auto mouseMonitor = events.addMonitor(EventMask::otherMouseDown | EventMask::otherMouseUp,
                                          [&](const Event& e) { buttons.push_back(e); });
    ASSERT_TRUE(modifierMonitor && mouseMonitor);

    // Right Command goes down, then left Command, so both sides are held at once.
    ASSERT_TRUE(postKeyEvent(VirtualKey::rightCommand, true));
    ASSERT_TRUE(postKeyEvent(VirtualKey::command, true));
    ASSERT_TRUE(postKeyEvent(VirtualKey::rightCommand, false));
    // Button 0 is not an extra button, so the mouse monitor must not see it.
    ASSERT_TRUE(postMouseButtonEvent(0, true));  // the left button is no extra button
    ASSERT_TRUE(postMouseButtonEvent(0, false));
    ASSERT_TRUE(postMouseButtonEvent(3, true));
    ASSERT_TRUE(postMouseButtonEvent(3, false));
    ASSERT_TRUE(postKeyEvent(VirtualKey::command, false));
    ASSERT_TRUE(pumpUntil([&] { return modifiers.size() >= 4 && buttons.size() >= 2; }));

    ASSERT_EQ(modifiers.size(), 4u);
    EXPECT_EQ(modifiers[0].keyCode, VirtualKey::rightCommand);
    EXPECT_EQ(modifiers[0].modifierFlags, EventFlag::command);
    EXPECT_EQ(modifiers[1].keyCode, VirtualKey::command);
    // Right Command let go while left Command is held: the Command flag stays.
    EXPECT_EQ(modifiers[2].keyCode, VirtualKey::rightCommand);
    EXPECT_EQ(modifiers[2].modifierFlags, EventFlag::command);
    EXPECT_EQ(modifiers[3].keyCode, VirtualKey::command);
    // With both Command keys up, no flag remains.
    EXPECT_EQ(modifiers[3].modifierFlags, 0u);

    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].type, EventType::otherMouseDown);
    EXPECT_EQ(buttons[0].buttonNumber, 3);
    // Left Command is still held while button 3 is pressed.
    EXPECT_EQ(buttons[0].modifierFlags, EventFlag::command);
    EXPECT_EQ(buttons[1].type, EventType::otherMouseUp);

    // The mouse events are posted after Shift, so waiting for them gives the Shift events time to
    // reach the removed monitor had they been delivered.
    events.removeMonitor(*modifierMonitor);
    ASSERT_TRUE(postKeyEvent(VirtualKey::shift, true));
    ASSERT_TRUE(postKeyEvent(VirtualKey::shift, false));
    ASSERT_TRUE(postMouseButtonEvent(2, true));
    ASSERT_TRUE(postMouseButtonEvent(2, false));
    ASSERT_TRUE(pumpUntil([&] { return buttons.size() >= 4; }));
    EXPECT_EQ(modifiers.size(), 4u);
    EXPECT_EQ(buttons[2].buttonNumber, 2);
}

TEST_F(GlobalEventsTest, KeysAreNamedThroughTheKeyboardMap) {
    GlobalEvents events;
    Display* display = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(events.keyCodeForX11Keycode(XKeysymToKeycode(display, XK_d)), keyD);
    EXPECT_EQ(events.keyCodeForX11Keycode(XKeysymToKeycode(display, XK_Super_R)), VirtualKey::rightCommand);
    EXPECT_EQ(events.keyCodeForX11Keycode(XKeysymToKeycode(display, XK_F5)), 96);
    // A key with no virtual-key code gives nullopt.
    EXPECT_EQ(events.keyCodeForX11Keycode(XKeysymToKeycode(display, XK_Print)), std::nullopt);
    XCloseDisplay(display);
}

TEST(GlobalEventsWithoutDisplay, RefusesEverythingQuietly) {
    // Nothing serves this display, so the connection fails while the constructor still returns
    // normally.
    GlobalEvents events(":9999");
    EXPECT_FALSE(events.isConnected());
    EXPECT_EQ(events.registerHotKey(keyD, ctrlAltCmd, [](bool) {}).status, HotKeyStatus::noDisplay);
    EXPECT_EQ(events.addMonitor(EventMask::flagsChanged, [](const Event&) {}), std::nullopt);
    EXPECT_EQ(events.keyCodeForX11Keycode(40), std::nullopt);
    // Unregistering or removing with tokens that were never issued must neither crash nor throw.
    events.unregisterHotKey(1);
    events.removeMonitor(1);
}

TEST(GlobalEventsWithoutDisplay, ADisplayThatGoesAwayEndsTheConnectionQuietly) {
    std::string whyNot;
    // This test starts its own server so it can stop it partway through.
    auto server = testsupport::XvfbServer::start(whyNot);
    if (!server) GTEST_SKIP() << whyNot;
    GlobalEvents events(server->display());
    ASSERT_EQ(events.registerHotKey(keyD, ctrlAltCmd, [](bool) {}).status, HotKeyStatus::registered);
    ASSERT_TRUE(events.addMonitor(EventMask::flagsChanged, [](const Event&) {}));
    // Posting one event opens the posting connection as well, so losing the server affects that
    // connection too.
    ASSERT_TRUE(postKeyEvent(keyD, false));  // the posting connection is open too
    server.reset();

    // Loss of the connection is noticed asynchronously, so this polls every 5 ms for up to 10
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (events.isConnected() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(events.isConnected());
    EXPECT_EQ(events.registerHotKey(keyX, ctrlAltCmd, [](bool) {}).status, HotKeyStatus::noDisplay);
}
