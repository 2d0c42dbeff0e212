#include "Platform/Desktop/Wayland/KeyboardLayout.hpp"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <memory>

namespace platform::desktop::wayland {

namespace {

// XKB numbers keys as evdev codes plus eight.
constexpr xkb_keycode_t evdevOffset = 8;

struct Unref {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
using Context = std::unique_ptr<xkb_context, Unref>;
using Keymap = std::unique_ptr<xkb_keymap, Unref>;

Context newContext() {
    // The user's XKB_DEFAULT_* variables must not stand in for what the compositor says.
    return Context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
}

// The first key whose first level in the first layout is one of `keysyms`, tried in their order; the lowest code
// wins, the main block before the keypad.
std::optional<xkb_keycode_t> keyWithFirstLevel(xkb_keymap* keymap, std::initializer_list<xkb_keysym_t> keysyms) {
    const xkb_keycode_t first = std::max(xkb_keymap_min_keycode(keymap), evdevOffset);
    for (const xkb_keysym_t wanted : keysyms) {
        for (xkb_keycode_t code = first; code <= xkb_keymap_max_keycode(keymap); ++code) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms) == 1 && syms[0] == wanted) return code;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string KeyboardLayout::keymapText(const std::string& layout, const std::string& variant) {
    const Context context = newContext();
    if (!context) return {};
    const xkb_rule_names names = {"evdev", "pc105", layout.c_str(), variant.c_str(), ""};
    const Keymap keymap(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return {};
    char* text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text) return {};
    std::string copy = text;
    std::free(text);
    return copy;
}

std::optional<KeyboardLayout> KeyboardLayout::fromNames(const std::string& layout, const std::string& variant) {
    return fromKeymapText(keymapText(layout, variant));
}

std::optional<KeyboardLayout> KeyboardLayout::fromKeymapText(const std::string& text) {
    const Context context = newContext();
    if (!context || text.empty()) return std::nullopt;
    const Keymap keymap(xkb_keymap_new_from_buffer(context.get(), text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                   XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return std::nullopt;
    KeyboardLayout layout;
    const auto control = keyWithFirstLevel(keymap.get(), {XKB_KEY_Control_L, XKB_KEY_Control_R});
    layout.controlKey_ = control ? *control - evdevOffset : KEY_LEFTCTRL;
    // A layout without a Latin "v" keeps the key where it stands on most keyboards, which programs read as
    // Control-V all the same.
    const auto v = keyWithFirstLevel(keymap.get(), {XKB_KEY_v});
    layout.vKey_ = v ? *v - evdevOffset : KEY_V;
    return layout;
}

}  // namespace platform::desktop::wayland
