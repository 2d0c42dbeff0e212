// Typing by key codes: which keys and levels of a keyboard layout give a character, as xkbcommon reads the map a
// compositor hands over.

#include "Platform/Desktop/Wayland/KeyboardLayout.hpp"
#include "Platform/Desktop/Wayland/SeatKeymap.hpp"

#include "support/Mutations.hpp"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <optional>
#include <string>

using platform::desktop::wayland::KeyboardLayout;
using platform::desktop::wayland::KeyStroke;
using platform::desktop::wayland::SeatKeymap;

namespace {

std::optional<KeyStroke> stroke(std::vector<std::uint32_t> modifiers, std::uint32_t key) {
    return KeyStroke{std::move(modifiers), key};
}

}  // namespace

// Shift, the level-three shift (AltGr) and the first layout decide the key of each character; what the first
// layout lacks has no key, whatever a later layout offers.
TEST(KeyboardLayout, FindsTheKeyAndTheLevelOfEachCharacterInTheFirstLayout) {
    struct Case {
        const char* layout;
        char32_t character;
        std::optional<KeyStroke> expected;
    };
    const std::vector<Case> cases = {
        {"us", U'h', stroke({}, KEY_H)},
        {"us", U'H', stroke({KEY_LEFTSHIFT}, KEY_H)},
        {"us", U'!', stroke({KEY_LEFTSHIFT}, KEY_1)},
        {"us", U',', stroke({}, KEY_COMMA)},
        {"us", U' ', stroke({}, KEY_SPACE)},
        {"us", U'\n', stroke({}, KEY_ENTER)},
        {"us", U'\t', stroke({}, KEY_TAB)},
        {"us", U'П', std::nullopt},
        {"us", U'é', std::nullopt},
        {"de", U'z', stroke({}, KEY_Y)},
        {"de", U'@', stroke({KEY_RIGHTALT}, KEY_Q)},
        {"de", U'ß', stroke({}, KEY_MINUS)},
        {"ru", U'П', stroke({KEY_LEFTSHIFT}, KEY_G)},
        {"ru", U'h', std::nullopt},
        {"us,ru", U'П', std::nullopt},
    };
    for (const Case& c : cases) {
        const auto layout = KeyboardLayout::fromNames(c.layout);
        ASSERT_TRUE(layout) << c.layout << ": no keymap (are the XKB data files installed?)";
        EXPECT_EQ(layout->strokeFor(c.character), c.expected) << c.layout << " U+" << std::hex << unsigned(c.character);
    }
    // The paste shortcut: Control and the key of "v", or where a layout has no "v", the key where it usually is.
    EXPECT_EQ(KeyboardLayout::fromNames("us")->controlKey(), unsigned(KEY_LEFTCTRL));
    EXPECT_EQ(KeyboardLayout::fromNames("us")->vKey(), unsigned(KEY_V));
    EXPECT_EQ(KeyboardLayout::fromNames("us", "dvorak")->vKey(), unsigned(KEY_DOT));
    EXPECT_EQ(KeyboardLayout::fromNames("ru")->vKey(), unsigned(KEY_V));
}

// A text: the strokes of what the layout has, in order; what it lacks named once each; control characters left
// out; a Windows line break one Return.
TEST(KeyboardLayout, ATextTypesWhatTheLayoutHasAndNamesWhatItLacks) {
    const auto layout = KeyboardLayout::fromNames("us");
    ASSERT_TRUE(layout);
    const auto typed = layout->strokesFor("Hi, мир!\x01\r\nмы");
    EXPECT_EQ(typed.missing, "миры");
    const std::vector<KeyStroke> expected = {*stroke({KEY_LEFTSHIFT}, KEY_H), *stroke({}, KEY_I), *stroke({}, KEY_COMMA),
                                             *stroke({}, KEY_SPACE), *stroke({KEY_LEFTSHIFT}, KEY_1),
                                             *stroke({}, KEY_ENTER)};
    EXPECT_EQ(typed.strokes, expected);
}

// The compositor's keymap arrives as a file: one of an unlikely size, or that is no keymap, is refused with a
// reason; a damaged keymap text never crashes or hangs the reader.
TEST(KeyboardLayout, ADamagedKeymapFromTheCompositorIsRefusedNeverACrash) {
    std::string whyNot;
    const int empty = memfd_create("keymap", MFD_CLOEXEC);
    ASSERT_GE(empty, 0);
    EXPECT_FALSE(SeatKeymap::readKeymapFile(empty, 0, whyNot));
    EXPECT_NE(whyNot.find("size"), std::string::npos) << whyNot;
    EXPECT_FALSE(SeatKeymap::readKeymapFile(empty, SeatKeymap::largestKeymap + 1, whyNot));
    const std::string garbage = "xkb_keymap { not a keymap";
    ASSERT_EQ(::write(empty, garbage.c_str(), garbage.size() + 1), static_cast<ssize_t>(garbage.size() + 1));
    whyNot.clear();
    EXPECT_FALSE(SeatKeymap::readKeymapFile(empty, garbage.size() + 1, whyNot));
    EXPECT_NE(whyNot.find("no XKB keymap"), std::string::npos) << whyNot;
    ::close(empty);

    const auto us = KeyboardLayout::fromNames("us");
    ASSERT_TRUE(us);
    const std::string original = KeyboardLayout::keymapText("us");
    ASSERT_FALSE(original.empty());
    const auto outcome = testsupport::runMutations({"compositor keymap", 7, 120}, original, [](const std::string& text) {
        if (const auto layout = KeyboardLayout::fromKeymapText(text)) {
            // What was read answers for any character.
            (void)layout->strokesFor("Hello, мир!\n");
        }
    });
    EXPECT_GT(outcome.accepted + outcome.rejected, 0);
}
