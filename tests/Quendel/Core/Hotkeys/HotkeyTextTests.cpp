/*
 * Covers the text side of hotkeys: parsing combination and mouse texts, the localized display
 * form, turning captured key events into hotkey texts with an optional warning, and the size of
 * the key tables. Tests that depend on the interface language switch it with InLanguage, because
 * Localization::shared() is one global setting that other tests would otherwise inherit.
 */
#include "Quendel/Core/Hotkeys/Hotkey.hpp"
#include "Quendel/Core/Hotkeys/ModifierHotkey.hpp"
#include "Quendel/Core/Hotkeys/MouseHotkey.hpp"
#include "Quendel/Localization/Localization.hpp"

#include "Platform/Desktop/KeyCodes.hpp"

#include <gtest/gtest.h>

using namespace quendel;
namespace EventFlag = platform::desktop::EventFlag;

namespace {

// Runs the test body in one interface language and restores the previous one.
class InLanguage {
public:
    // Records the current language before switching; the destructor puts it back even when a
    // failed assertion ends the test early.
    explicit InLanguage(AppLanguage language) : previous_(Localization::shared().language()) {
        Localization::shared().setLanguage(language);
    }
    ~InLanguage() { Localization::shared().setLanguage(previous_); }

private:
    AppLanguage previous_;
};

using Parsed = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

}  // namespace

// From the single-modifier cases, ctrl is 0x1000, alt is 0x800 and shift is 0x200, so
// ctrl+alt+cmd's 0x1900 leaves 0x100 for cmd. Names ignore case, spaces and tabs around parts are
// trimmed, empty parts are skipped, and repeated modifiers merge.
TEST(HotkeyParse, CombinationTexts) {
    const struct {
        const char* text;
        Parsed expected;
    } cases[] = {
        {"ctrl+alt+cmd+d", std::make_pair(2u, 0x1900u)},
        {"CTRL+ALT+CMD+D", std::make_pair(2u, 0x1900u)},
        {"ctrl + alt + cmd + d", std::make_pair(2u, 0x1900u)},
        {"ctrl++alt+cmd+d+", std::make_pair(2u, 0x1900u)},
        {"\tctrl+\td\t", std::make_pair(2u, 0x1000u)},
        {"command+control+option+shift+x", std::make_pair(7u, 0x1B00u)},
        {"⌘+⇧+⌃+⌥+space", std::make_pair(49u, 0x1B00u)},
        {"Ctrl+Alt+Super+D", std::make_pair(2u, 0x1900u)},  // the shown form reads back
        {"opt+option+alt+x", std::make_pair(7u, 0x800u)},
        {"a+b", std::make_pair(11u, 0u)},  // the last key name wins
        {"f5", std::make_pair(96u, 0u)},
        {"a", std::make_pair(0u, 0u)},
        {"enter", std::make_pair(36u, 0u)},
        {"numenter", std::make_pair(76u, 0u)},
        {"delete", std::make_pair(51u, 0u)},
        {"forwarddelete", std::make_pair(117u, 0u)},
        {"section", std::make_pair(10u, 0u)},
        {"shift+\\", std::make_pair(42u, 0x200u)},
        {"rcmd+k", std::make_pair(40u, 0u)},  // "rcmd" is no modifier word: it is replaced by the key
        {"ctrl+alt", std::nullopt},
        {"", std::nullopt},
        {"+++", std::nullopt},
        {"ctrl+nosuchkey", std::nullopt},
        {"ctrl+d\n", std::nullopt},  // line breaks are not trimmed
        {"ctrl+ф", std::nullopt},
    };
    // A text with no key name, an unknown key, a line break or a non-Latin letter parses to
    // nothing.
    for (const auto& c : cases) EXPECT_EQ(Hotkey::parse(c.text), c.expected) << '"' << c.text << '"';
}

// Only buttons 2 to 5 parse; mouse0 and mouse1 count as mouse texts but are rejected. In "cmd+
// mouse4" the space hides the button from isMouseHotkey, yet parse still returns button 4 with
// Command.
TEST(HotkeyParse, MouseTexts) {
    using Mouse = std::optional<std::pair<int, std::uint64_t>>;
    const struct {
        const char* text;
        bool isMouse;
        Mouse expected;
    } cases[] = {
        {"mouse0", true, std::nullopt},
        {"mouse1", true, std::nullopt},
        {"mouse2", true, std::make_pair(2, std::uint64_t{0})},
        {"mouse3", true, std::make_pair(3, std::uint64_t{0})},
        {"MOUSE4", true, std::make_pair(4, std::uint64_t{0})},
        {"shift+mouse4", true, std::make_pair(4, EventFlag::shift)},
        {"cmd+alt+mouse5", true, std::make_pair(5, EventFlag::command | EventFlag::option)},
        {"mouse4 + cmd", true, std::make_pair(4, EventFlag::command)},  // spaces after the mouse part
        {"cmd+ mouse4", false, std::make_pair(4, EventFlag::command)},   // not seen as a mouse hotkey at all
        {"mouse", true, std::nullopt},
        {"mousex", true, std::nullopt},
        {"mouse 4", true, std::nullopt},
        {"mouse4x", true, std::nullopt},
        {"cmd+mouse3+x", true, std::nullopt},
        {"ctrl+alt+cmd+d", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MouseHotkey::isMouseHotkey(c.text), c.isMouse) << '"' << c.text << '"';
        EXPECT_EQ(MouseHotkey::parse(c.text), c.expected) << '"' << c.text << '"';
    }
}

// The display puts modifiers in the order Ctrl, Alt, Shift, Super whatever the input order, drops
// duplicates, and shows "delete" as Backspace and "forwarddelete" as Delete.
TEST(HotkeyDisplay, HowEachHotkeyTextIsShown) {
    InLanguage english(AppLanguage::english);
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"ctrl+alt+cmd+d", "Ctrl+Alt+Super+D"},
        {"cmd+shift+ctrl+alt+x", "Ctrl+Alt+Shift+Super+X"},
        {"CMD+CMD+f5", "Super+F5"},
        {"space", "Space"},
        {"ctrl+return", "Ctrl+Enter"},
        {"num7", "Num 7"},
        {"nummultiply", "Num *"},
        {"forwarddelete", "Delete"},
        {"delete", "Backspace"},
        {"escape", "Esc"},
        {"help", "Insert"},
        {"rcmd", "Right Super"},
        {"RCMD", "Right Super"},
        {"lshift", "Left Shift"},
        {"fn", "Fn"},
        {"mouse2", "Mouse ⦿"},
        {"mouse4", "Mouse 4"},
        {"cmd+mouse4", "Super+Mouse 4"},
        {"ctrl+alt", "Ctrl+Alt"},
        {"", ""},
        {"ctrl+ cmd+d", "Ctrl+D"},  // parts are not trimmed here: " cmd" is a key part, replaced by "d"
    };
    for (const auto& c : cases) EXPECT_EQ(Hotkey::display(c.text), c.shown) << '"' << c.text << '"';
}

// "Fn" is fixed text, while the side labels come from the phrase table of the current language.
TEST(HotkeyDisplay, FnIsTheSameInEveryLanguageWhileSidesAreTranslated) {
    for (AppLanguage language : allAppLanguages) {
        InLanguage in(language);
        EXPECT_EQ(Hotkey::display("fn"), "Fn");
        EXPECT_EQ(ModifierHotkey::labels().at("rcmd"), L(Phrase::modifierRightCommand));
    }
    InLanguage russian(AppLanguage::russian);
    EXPECT_EQ(Hotkey::display("rcmd"), "Правый Super");
}

// The captured text lists modifiers as ctrl, alt, shift, cmd. A, space and shift+a warn, as do
// keys whose only flag is Caps Lock or Fn; f5, num0 and numenter do not.
TEST(HotkeyCapture, KeyEventsBecomeHotkeyTexts) {
    InLanguage english(AppLanguage::english);
    const std::string shadowing = L(Phrase::hotkeyShadowsTyping);
    const struct {
        std::uint16_t keyCode;
        std::uint64_t flags;
        const char* text;  // nullptr: rejected
        bool warns;
    } cases[] = {
        {2, EventFlag::control | EventFlag::option | EventFlag::command, "ctrl+alt+cmd+d", false},
        {2, EventFlag::command | EventFlag::shift | EventFlag::control | EventFlag::option, "ctrl+alt+shift+cmd+d", false},
        {96, 0, "f5", false},
        {82, 0, "num0", false},
        {0, EventFlag::shift, "shift+a", true},
        {49, 0, "space", true},
        {36, EventFlag::control, "ctrl+return", false},
        {76, 0, "numenter", false},
        {0, EventFlag::capsLock, "a", true},
        {7, EventFlag::function, "x", true},
        {52, EventFlag::command, nullptr, false},
        {54, 0, nullptr, false},  // a modifier key alone has no name in the key table
    };
    for (const auto& c : cases) {
        // result gives either a Choice, holding a text and an optional warning, or a Rejection.
        const auto result = Hotkey::result(KeyEvent{c.keyCode, c.flags});
        if (!c.text) {
            EXPECT_TRUE(std::holds_alternative<Hotkey::Rejection>(result)) << c.keyCode;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Hotkey::Choice>(result)) << c.keyCode;
        const auto& choice = std::get<Hotkey::Choice>(result);
        EXPECT_EQ(choice.text, c.text);
        EXPECT_EQ(choice.warning, c.warns ? std::optional<std::string>(shadowing) : std::nullopt) << c.text;
        EXPECT_TRUE(Hotkey::parse(choice.text)) << choice.text;  // what is captured can be registered
    }
}

TEST(HotkeyCapture, ModifierKeysNameTheirSide) {
    // The side comes from the key code: 54 gives rcmd whether or not the Command flag is still
    // set, and a non-modifier key gives nothing.
    EXPECT_EQ(ModifierHotkey::sideName(KeyEvent{54, EventFlag::command}), "rcmd");
    EXPECT_EQ(ModifierHotkey::sideName(KeyEvent{54, 0}), "rcmd");  // the release names it too
    EXPECT_EQ(ModifierHotkey::sideName(KeyEvent{61, 0}), "ralt");
    EXPECT_EQ(ModifierHotkey::sideName(KeyEvent{63, EventFlag::function}), "fn");
    EXPECT_EQ(ModifierHotkey::sideName(KeyEvent{2, 0}), std::nullopt);
}

TEST(HotkeyTables, KeyTableReverseTableAndStandaloneKeys) {
    // 102 names map onto 101 codes because "enter" and "return" both parse to 36, and the reverse
    // table keeps "return".
    EXPECT_EQ(Hotkey::keyCodes().size(), 102u);
    EXPECT_EQ(Hotkey::namesByKeyCode().size(), 101u);
    EXPECT_EQ(Hotkey::namesByKeyCode().at(36), "return");
    EXPECT_EQ(Hotkey::standaloneKeys().size(), 43u);
    // Every standalone key must itself parse as a complete hotkey.
    for (const std::string& name : Hotkey::standaloneKeys()) EXPECT_TRUE(Hotkey::parse(name)) << name;
    // Every named key exists on an X keyboard map as some keysym.
    for (const auto& [name, code] : Hotkey::keyCodes())
        EXPECT_FALSE(platform::desktop::keysymsForKeyCode(code).empty()) << name;
    EXPECT_EQ(ModifierHotkey::sides().size(), 9u);
    // side("rcmd") pairs key code 54 with the Command flag, the same code that sideName maps back
    // to rcmd.
    EXPECT_EQ(ModifierHotkey::side("rcmd"), (ModifierHotkey::Side{54, EventFlag::command}));
}
