/*
 * Builds lookup tables between kernel key codes and virtual key codes, once per process through
 * shared(), by compiling the US pc105 keyboard description with xkbcommon and reading each key's
 * first keysym. keyCodes_ is indexed by kernel code and evdevCodes_ by virtual code; both stay
 * empty when the context or keymap cannot be made. Every lookup answers empty or zero for a code
 * outside its table.
 */
#include "Platform/Desktop/InputDevices/EvdevKeyMap.hpp"

#include "Platform/Desktop/KeyCodes.hpp"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace platform::desktop {

namespace {

// The keyboard description numbers keys 8 above the kernel.
constexpr xkb_keycode_t xkbKeycodeOffset = 8;

}  // namespace

const EvdevKeyMap& EvdevKeyMap::shared() {
    static const EvdevKeyMap map;
    return map;
}

EvdevKeyMap::EvdevKeyMap() {
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
        xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), &xkb_context_unref);
    if (!context) return;
    // Explicit names with XKB_CONTEXT_NO_ENVIRONMENT_NAMES keep the user's environment settings
    // from changing the tables.
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), &xkb_keymap_unref);
    if (!keymap) return;

    keyCodes_.resize(KEY_MAX + 1);
    for (std::uint16_t code = 1; code <= KEY_MAX; ++code) {
        const xkb_keysym_t* syms = nullptr;
        // Layout 0, level 0 is the keysym a key gives without Shift; KEY_A, kernel code 30, is
        // keycode 38 to xkb.
        const int count = xkb_keymap_key_get_syms_by_level(keymap.get(), code + xkbKeycodeOffset, 0, 0, &syms);
        if (count < 1) continue;
        Entry& entry = keyCodes_[code];
        entry.flag = modifierFlagForKeysym(syms[0]);
        entry.keyCode = keyCodeForKeysym(syms[0]);
        // A key whose keysym has no virtual key code keeps its modifier flag but gets no reverse
        // entry.
        if (!entry.keyCode) continue;
        if (evdevCodes_.size() <= *entry.keyCode) evdevCodes_.resize(*entry.keyCode + 1u);
        evdevCodes_[*entry.keyCode].push_back(code);
    }
}

std::span<const std::uint16_t> EvdevKeyMap::evdevCodes(std::uint16_t keyCode) const {
    if (keyCode >= evdevCodes_.size()) return {};
    return evdevCodes_[keyCode];
}

std::optional<std::uint16_t> EvdevKeyMap::keyCode(std::uint16_t evdevCode) const {
    if (evdevCode >= keyCodes_.size()) return std::nullopt;
    return keyCodes_[evdevCode].keyCode;
}

std::uint64_t EvdevKeyMap::modifierFlag(std::uint16_t evdevCode) const {
    if (evdevCode >= keyCodes_.size()) return 0;
    return keyCodes_[evdevCode].flag;
}

}  // namespace platform::desktop
