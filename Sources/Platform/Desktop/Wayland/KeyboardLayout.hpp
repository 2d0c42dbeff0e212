#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::desktop::wayland {

// The keys that type one character: evdev key codes of the modifiers to hold (Shift, AltGr) and of the key.
struct KeyStroke {
    std::vector<std::uint32_t> modifiers;
    std::uint32_t key = 0;

    bool operator==(const KeyStroke&) const = default;
};

// What a text comes to on one keyboard layout: the strokes of the characters the layout has, in order, and the
// characters it lacks (they are left out, never typed some other way).
struct TypedText {
    std::vector<KeyStroke> strokes;
    std::string missing;  // UTF-8, each lacking character once, in the order of their first appearance
};

// A compositor's keyboard map (XKB text, as wl_keyboard hands it over) read for typing by key codes: which key
// and which level of the first layout give a character, and which keys hold that level (Shift, the level-three
// shift). Typing by key codes rather than by key symbols leaves nothing for the compositor to guess or to add to
// its map.
class KeyboardLayout {
public:
    // Nothing when the text is no keymap xkbcommon can compile, or has no Shift key.
    static std::optional<KeyboardLayout> fromKeymapText(const std::string& text);
    // The layout of XKB's rule names ("us", "de", "us,ru"), and its keymap text (empty when XKB's data files
    // lack it), as a compositor using it would hand it over.
    static std::optional<KeyboardLayout> fromNames(const std::string& layout, const std::string& variant = {});
    static std::string keymapText(const std::string& layout, const std::string& variant = {});

    // The keys of one character; nothing for one the first layout lacks (a line break is Return, a tab Tab).
    std::optional<KeyStroke> strokeFor(char32_t codePoint) const;
    // A whole UTF-8 text; control characters other than line breaks and tabs type nothing and are not missing.
    TypedText strokesFor(const std::string& text) const;
    // The evdev codes of the Control key and of the key that gives "v", for the paste shortcut.
    std::uint32_t controlKey() const { return controlKey_; }
    std::uint32_t vKey() const { return vKey_; }

private:
    std::map<std::uint32_t, KeyStroke> byKeysym_;  // the simplest stroke of each keysym
    std::uint32_t controlKey_ = 0;
    std::uint32_t vKey_ = 0;
};

}  // namespace platform::desktop::wayland
