#include "Platform/Desktop/Wayland/KeyboardLayout.hpp"

#include "Platform/Text/Unicode.hpp"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <set>

namespace platform::desktop::wayland {

namespace {

// XKB numbers keys as evdev codes plus eight.
constexpr xkb_keycode_t evdevOffset = 8;

struct Unref {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using Context = std::unique_ptr<xkb_context, Unref>;
using Keymap = std::unique_ptr<xkb_keymap, Unref>;
using State = std::unique_ptr<xkb_state, Unref>;

Context newContext() {
    // The user's XKB_DEFAULT_* variables must not stand in for what the compositor says.
    return Context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
}

// The first key whose first level in the first layout is one of `keysyms`, tried in their order.
std::optional<xkb_keycode_t> keyWithFirstLevel(xkb_keymap* keymap, std::initializer_list<xkb_keysym_t> keysyms) {
    for (const xkb_keysym_t wanted : keysyms) {
        for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms) == 1 && syms[0] == wanted) return code;
        }
    }
    return std::nullopt;
}

bool isModifierKeysym(xkb_keysym_t keysym) {
    return (keysym >= XKB_KEY_Shift_L && keysym <= XKB_KEY_Hyper_R) ||
           (keysym >= XKB_KEY_ISO_Lock && keysym <= XKB_KEY_ISO_Last_Group_Lock) || keysym == XKB_KEY_Mode_switch ||
           keysym == XKB_KEY_Num_Lock;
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
    xkb_keymap* map = keymap.get();

    // The keys that hold a level: each found by what its first level is, and tried below for what it does.
    std::vector<std::vector<xkb_keycode_t>> holds{{}};
    const auto shift = keyWithFirstLevel(map, {XKB_KEY_Shift_L, XKB_KEY_Shift_R});
    // AltGr where it is the level-three shift: a key every keyboard has, rather than a map's virtual one.
    const xkb_keycode_t rightAlt = KEY_RIGHTALT + evdevOffset;
    const xkb_keysym_t* rightAltSyms = nullptr;
    const bool altGr = xkb_keymap_key_get_syms_by_level(map, rightAlt, 0, 0, &rightAltSyms) == 1 &&
                       rightAltSyms[0] == XKB_KEY_ISO_Level3_Shift;
    const auto levelThree = altGr ? std::optional<xkb_keycode_t>(rightAlt) : keyWithFirstLevel(map, {XKB_KEY_ISO_Level3_Shift});
    if (shift) holds.push_back({*shift});
    if (levelThree) holds.push_back({*levelThree});
    if (shift && levelThree) holds.push_back({*shift, *levelThree});

    KeyboardLayout layout;
    const xkb_keycode_t first = std::max(xkb_keymap_min_keycode(map), evdevOffset);
    for (const auto& held : holds) {
        // A fresh state is in the first layout, with no lock on.
        const State state(xkb_state_new(map));
        if (!state) return std::nullopt;
        for (const xkb_keycode_t code : held) xkb_state_update_key(state.get(), code, XKB_KEY_DOWN);
        for (xkb_keycode_t code = first; code <= xkb_keymap_max_keycode(map); ++code) {
            if (std::find(held.begin(), held.end(), code) != held.end()) continue;
            const xkb_keysym_t keysym = xkb_state_key_get_one_sym(state.get(), code);
            if (keysym == XKB_KEY_NoSymbol || isModifierKeysym(keysym)) continue;
            KeyStroke stroke;
            for (const xkb_keycode_t modifier : held) stroke.modifiers.push_back(modifier - evdevOffset);
            stroke.key = code - evdevOffset;
            // The first found has the fewest keys held, and the lowest code: the main block before the keypad.
            layout.byKeysym_.emplace(keysym, std::move(stroke));
        }
    }
    if (const auto control = keyWithFirstLevel(map, {XKB_KEY_Control_L, XKB_KEY_Control_R})) {
        layout.controlKey_ = *control - evdevOffset;
    } else {
        layout.controlKey_ = KEY_LEFTCTRL;
    }
    // The paste shortcut is Control with the key of "v"; a layout without a Latin "v" keeps the key where it
    // stands on most keyboards, which programs read as Control-V all the same.
    const auto v = layout.byKeysym_.find(XKB_KEY_v);
    layout.vKey_ = v != layout.byKeysym_.end() && v->second.modifiers.empty() ? v->second.key : KEY_V;
    return layout;
}

std::optional<KeyStroke> KeyboardLayout::strokeFor(char32_t codePoint) const {
    xkb_keysym_t keysym = XKB_KEY_NoSymbol;
    switch (codePoint) {
        case U'\n':
        case U'\r': keysym = XKB_KEY_Return; break;
        case U'\t': keysym = XKB_KEY_Tab; break;
        default: keysym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(codePoint)); break;
    }
    if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
    const auto found = byKeysym_.find(keysym);
    if (found == byKeysym_.end()) return std::nullopt;
    return found->second;
}

TypedText KeyboardLayout::strokesFor(const std::string& text) const {
    TypedText typed;
    std::set<char32_t> missing;
    char32_t previous = 0;
    for (const char32_t codePoint : platform::text::codePoints(text)) {
        // A Windows line break is one Return.
        const bool secondHalfOfBreak = codePoint == U'\n' && previous == U'\r';
        previous = codePoint;
        if (secondHalfOfBreak) continue;
        const bool control = codePoint < 0x20 || codePoint == 0x7f || (codePoint >= 0x80 && codePoint < 0xa0);
        if (control && codePoint != U'\n' && codePoint != U'\r' && codePoint != U'\t') continue;
        if (auto stroke = strokeFor(codePoint)) {
            typed.strokes.push_back(std::move(*stroke));
        } else if (missing.insert(codePoint).second) {
            typed.missing += platform::text::fromCodePoint(codePoint);
        }
    }
    return typed;
}

}  // namespace platform::desktop::wayland
