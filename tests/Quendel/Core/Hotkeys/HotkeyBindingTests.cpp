/*
 * Registers HotkeyBinding objects on an X server and drives them with synthetic key and mouse
 * events, recording which callbacks run. Each test builds bindings from hotkey texts, posts
 * presses and releases, then pumps the main queue until enough callbacks have arrived. The tests
 * cover routing between combinations, dropped bindings, grabs held elsewhere, unparsable texts,
 * lone modifiers and mouse buttons with exact modifiers.
 */
#include "Quendel/Core/Hotkeys/HotkeyBinding.hpp"

#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Desktop/SyntheticEvents.hpp"

#include "support/DisplayTest.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

using namespace quendel;
using platform::desktop::postKeyEvent;
using platform::desktop::postMouseButtonEvent;
namespace VirtualKey = platform::desktop::VirtualKey;

namespace {

// These are the key codes that Hotkey::parse gives for "d", "x" and "a".
constexpr std::uint16_t keyD = 2;
constexpr std::uint16_t keyX = 7;
constexpr std::uint16_t keyA = 0;

void press(std::uint16_t key) { ASSERT_TRUE(postKeyEvent(key, true)); }
void release(std::uint16_t key) { ASSERT_TRUE(postKeyEvent(key, false)); }

// Presses the modifiers in order, taps the key, then releases the modifiers in reverse order.
void type(const std::vector<std::uint16_t>& modifiers, std::uint16_t key) {
    for (std::uint16_t modifier : modifiers) press(modifier);
    press(key);
    release(key);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) release(*it);
}

const std::vector<std::uint16_t> controlOptionCommand = {VirtualKey::control, VirtualKey::option, VirtualKey::command};

}  // namespace

// Bindings against a real X server; every press comes from XTest, every callback through the main queue.
class HotkeyBindingTest : public DisplayTest {
protected:
    std::vector<std::string> events;
    // Each callback appends its label, so a test can compare the whole sequence of calls at once.
    std::function<void()> note(std::string what) {
        return [this, what] { events.push_back(what); };
    }
};

TEST_F(HotkeyBindingTest, TwoCombinationsEachGetOnlyTheirOwnPressesAndReleases) {
    HotkeyBinding dictate("ctrl+alt+cmd+d", note("dictate down"), note("dictate up"));
    // remove has only a press callback, so its release adds nothing.
    HotkeyBinding remove("ctrl+alt+cmd+x", note("delete down"));
    ASSERT_TRUE(dictate.isBound());
    ASSERT_TRUE(remove.isBound());
    ASSERT_TRUE(dictate.key());

    type(controlOptionCommand, keyD);
    type(controlOptionCommand, keyX);
    type(controlOptionCommand, keyA);  // nobody's
    type(controlOptionCommand, keyD);
    // Five callbacks are expected: press and release for each D chord and the X press, with
    // nothing for A.
    ASSERT_TRUE(pumpUntil([&] { return events.size() >= 5; }));
    EXPECT_EQ(events, (std::vector<std::string>{"dictate down", "dictate up", "delete down", "dictate down",
                                                "dictate up"}));
}

TEST_F(HotkeyBindingTest, ADroppedBindingIsNeverCalledAgain) {
    auto dictate = std::make_unique<HotkeyBinding>("ctrl+alt+cmd+d", note("dictate"));
    HotkeyBinding marker("ctrl+alt+cmd+x", note("marker"));
    type(controlOptionCommand, keyD);
    ASSERT_TRUE(waitForPendingJobs(1));  // the press is queued, not yet run
    // Destroying the binding after its press was queued must also stop that queued callback, which
    // is why only the marker appears.
    dictate.reset();
    type(controlOptionCommand, keyD);
    type(controlOptionCommand, keyX);
    ASSERT_TRUE(pumpUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events, (std::vector<std::string>{"marker"}));
}

TEST_F(HotkeyBindingTest, ACombinationHeldByAnotherApplicationIsNotBound) {
    // A second connection grabs the D key with Control, Mod1 and Mod4 on the root window; XSync
    // sends the grab to the server before the binding tries its own.
    Display* other = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_d), ControlMask | Mod1Mask | Mod4Mask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    HotkeyBinding taken("ctrl+alt+cmd+d", note("taken"));
    EXPECT_FALSE(taken.isBound());
    HotkeyBinding free("ctrl+alt+cmd+x", note("free"));
    EXPECT_TRUE(free.isBound());  // the other binding stays active
    XCloseDisplay(other);
    // The same combination twice in this application: only the first one binds.
    HotkeyBinding first("ctrl+shift+f5", note("first"));
    HotkeyBinding second("ctrl+shift+f5", note("second"));
    EXPECT_TRUE(first.isBound());
    EXPECT_FALSE(second.isBound());
}

TEST_F(HotkeyBindingTest, TextsThatDoNotParseGiveUnboundBindingsOfTheirKind) {
    const struct {
        const char* text;
        bool mouse;
        bool modifier;
    } cases[] = {
        {"", false, false},           {"ctrl+nosuchkey", false, false}, {"ctrl+alt", false, false},
        {"mouse1", true, false},      {"cmd+mouse", true, false},       {"cmd+ mouse4", false, false},
    };
    // None of these texts bind, and an unbound binding reports no key, mouse or modifier kind.
    for (const auto& c : cases) {
        HotkeyBinding binding(c.text, [] {});
        EXPECT_FALSE(binding.isBound()) << c.text;
        EXPECT_FALSE(binding.key() || binding.mouse() || binding.modifier()) << c.text;
    }
    // "rcmd" followed by a key is a combination of that key alone.
    HotkeyBinding plainK("rcmd+k", [] {});
    EXPECT_TRUE(plainK.isBound());
    EXPECT_TRUE(plainK.key());
}

TEST_F(HotkeyBindingTest, ALoneModifierGivesOnePressAndOneReleasePerPhysicalPress) {
    // The upper-case "RCMD" still makes a lone right-Command modifier binding.
    HotkeyBinding hold("RCMD", note("down"), note("up"));
    ASSERT_TRUE(hold.isBound());
    ASSERT_TRUE(hold.modifier());

    press(VirtualKey::rightCommand);
    press(VirtualKey::shift);  // other modifiers come and go meanwhile
    release(VirtualKey::shift);
    press(VirtualKey::control);
    release(VirtualKey::control);
    release(VirtualKey::rightCommand);
    ASSERT_TRUE(pumpUntil([&] { return events.size() >= 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));

    // Let go of right Command while left Command is held: the shared flag keeps it down until an event of the
    // right key arrives with the flag clear.
    press(VirtualKey::rightCommand);
    // The first right press gives "down". Releasing right while left still holds the flag gives
    // nothing, and releasing left gives nothing because it is not the right key. Pressing right
    // again sees the flag set and stays down, and the final release gives the only new "up".
    press(VirtualKey::command);
    release(VirtualKey::rightCommand);
    release(VirtualKey::command);
    press(VirtualKey::rightCommand);
    release(VirtualKey::rightCommand);
    ASSERT_TRUE(pumpUntil([&] { return events.size() >= 4; }));
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up", "down", "up"}));
}

TEST_F(HotkeyBindingTest, AMouseButtonFiresOnlyWithExactlyItsModifiers) {
    HotkeyBinding button("cmd+mouse3", note("down"), note("up"));
    // The bare mouse4 binding acts as a marker, posted last to end the wait.
    HotkeyBinding marker("mouse4", note("marker"));
    ASSERT_TRUE(button.isBound());
    ASSERT_TRUE(button.mouse());

    press(VirtualKey::command);
    ASSERT_TRUE(postMouseButtonEvent(3, true));
    ASSERT_TRUE(postMouseButtonEvent(3, false));
    press(VirtualKey::shift);  // Command and Shift: not an exact match
    ASSERT_TRUE(postMouseButtonEvent(3, true));
    ASSERT_TRUE(postMouseButtonEvent(3, false));
    release(VirtualKey::shift);
    release(VirtualKey::command);
    ASSERT_TRUE(postMouseButtonEvent(3, true));  // no modifier at all
    ASSERT_TRUE(postMouseButtonEvent(3, false));
    ASSERT_TRUE(postMouseButtonEvent(4, true));
    ASSERT_TRUE(postMouseButtonEvent(4, false));
    // Three callbacks arrive: button 3's down and up from the exact Command chord, then the
    // marker.
    ASSERT_TRUE(pumpUntil([&] { return events.size() >= 3; }));
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up", "marker"}));
}
