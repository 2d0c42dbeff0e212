#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::desktop::wayland {

// A compositor's keyboard map (XKB text, as wl_keyboard hands it over) read for the paste shortcut: the evdev
// codes of the Control key and of the key that gives "v" in the first layout. Sending key codes of the map the
// compositor uses leaves nothing for it to guess or to add to its map.
class KeyboardLayout {
public:
    // Nothing when the text is no keymap xkbcommon can compile.
    static std::optional<KeyboardLayout> fromKeymapText(const std::string& text);
    // The layout of XKB's rule names ("us", "de", "us,ru"), and its keymap text (empty when XKB's data files
    // lack it), as a compositor using it would hand it over.
    static std::optional<KeyboardLayout> fromNames(const std::string& layout, const std::string& variant = {});
    static std::string keymapText(const std::string& layout, const std::string& variant = {});

    // The evdev codes of the Control key and of the key that gives "v", for the paste shortcut.
    std::uint32_t controlKey() const { return controlKey_; }
    std::uint32_t vKey() const { return vKey_; }

private:
    std::uint32_t controlKey_ = 0;
    std::uint32_t vKey_ = 0;
};

}  // namespace platform::desktop::wayland
