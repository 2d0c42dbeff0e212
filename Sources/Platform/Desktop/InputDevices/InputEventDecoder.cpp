#include "Platform/Desktop/InputDevices/InputEventDecoder.hpp"

#include "Platform/Desktop/InputDevices/EvdevKeyMap.hpp"
#include "Platform/Desktop/KeyCodes.hpp"

#include <algorithm>
#include <iterator>

namespace platform::desktop {

namespace {

// The modifiers a combination is matched on; Caps Lock and Fn take no part, as in the X11 road.
constexpr std::uint64_t comboFlags = EventFlag::shift | EventFlag::control | EventFlag::option | EventFlag::command;

std::uint64_t eventFlagsOfHotKeyModifiers(std::uint32_t modifiers) {
    std::uint64_t flags = 0;
    if (modifiers & HotKeyModifier::shift) flags |= EventFlag::shift;
    if (modifiers & HotKeyModifier::control) flags |= EventFlag::control;
    if (modifiers & HotKeyModifier::option) flags |= EventFlag::option;
    if (modifiers & HotKeyModifier::command) flags |= EventFlag::command;
    return flags;
}

// The button number of a mouse button as the X11 road numbers them (X buttons 8 and up are the kernel's
// side, extra, forward, back and task buttons); nothing for other codes.
std::optional<int> buttonNumberOfEvdevButton(std::uint16_t code) {
    switch (code) {
        case BTN_LEFT: return 0;
        case BTN_RIGHT: return 1;
        case BTN_MIDDLE: return 2;
        case BTN_SIDE: return 3;
        case BTN_EXTRA: return 4;
        case BTN_FORWARD: return 5;
        case BTN_BACK: return 6;
        case BTN_TASK: return 7;
        default: return std::nullopt;
    }
}

}  // namespace

InputEventDecoder::InputEventDecoder(const EvdevKeyMap& keys) : keys_(keys) {}

HotKeyStatus InputEventDecoder::addHotKey(std::uint64_t token, std::uint16_t keyCode, std::uint32_t modifiers) {
    if (keys_.evdevCodes(keyCode).empty()) return HotKeyStatus::keyNotOnKeyboard;
    const std::uint64_t flags = eventFlagsOfHotKeyModifiers(modifiers);
    for (const auto& [existingToken, hotKey] : hotKeys_)
        if (hotKey.keyCode == keyCode && hotKey.flags == flags) return HotKeyStatus::taken;
    hotKeys_[token] = HotKey{keyCode, flags, false};
    return HotKeyStatus::registered;
}

void InputEventDecoder::removeHotKey(std::uint64_t token) { hotKeys_.erase(token); }

bool InputEventDecoder::decode(int device, const input_event& event, std::vector<DecodedInput>& out) {
    DeviceState& state = devices_[device];
    if (event.type == EV_SYN) {
        if (event.code == SYN_DROPPED) {
            state.dropping = true;
        } else if (event.code == SYN_REPORT && state.dropping) {
            state.dropping = false;
            return true;
        }
        return false;
    }
    // Value 2 is the keyboard's auto-repeat: a held key stays one press.
    if (state.dropping || event.type != EV_KEY || event.code > KEY_MAX || event.value < 0 || event.value > 1)
        return false;
    if (event.value == 1) {
        press(device, state, event.code, out);
    } else {
        release(device, state, event.code, out);
    }
    return false;
}

void InputEventDecoder::resync(int device, const std::set<std::uint16_t>& held, std::vector<DecodedInput>& out) {
    DeviceState& state = devices_[device];
    std::vector<std::uint16_t> gone;
    std::vector<std::uint16_t> added;
    std::set_difference(state.held.begin(), state.held.end(), held.begin(), held.end(), std::back_inserter(gone));
    std::set_difference(held.begin(), held.end(), state.held.begin(), state.held.end(), std::back_inserter(added));
    for (std::uint16_t code : gone) release(device, state, code, out);
    for (std::uint16_t code : added)
        if (code <= KEY_MAX) press(device, state, code, out);
    state.dropping = false;
}

void InputEventDecoder::removeDevice(int device, std::vector<DecodedInput>& out) {
    resync(device, {}, out);
    devices_.erase(device);
}

std::uint64_t InputEventDecoder::heldFlags() const {
    std::uint64_t flags = 0;
    for (const auto& [device, state] : devices_)
        for (std::uint16_t code : state.held) flags |= keys_.modifierFlag(code);
    return flags;
}

std::size_t InputEventDecoder::heldCount() const {
    std::size_t count = 0;
    for (const auto& [device, state] : devices_) count += state.held.size();
    return count;
}

bool InputEventDecoder::isHotKeyDown(std::uint64_t token) const {
    const auto found = hotKeys_.find(token);
    return found != hotKeys_.end() && found->second.down;
}

void InputEventDecoder::press(int device, DeviceState& state, std::uint16_t code, std::vector<DecodedInput>& out) {
    const bool elsewhere = heldElsewhere(device, code);
    if (!state.held.insert(code).second) return;
    if (!elsewhere) keyChanged(code, true, out);
}

void InputEventDecoder::release(int device, DeviceState& state, std::uint16_t code, std::vector<DecodedInput>& out) {
    if (state.held.erase(code) == 0) return;  // went down before we watched, or a stray release
    if (!heldElsewhere(device, code)) keyChanged(code, false, out);
}

bool InputEventDecoder::heldElsewhere(int device, std::uint16_t code) const {
    for (const auto& [other, state] : devices_)
        if (other != device && state.held.count(code) != 0) return true;
    return false;
}

void InputEventDecoder::keyChanged(std::uint16_t code, bool down, std::vector<DecodedInput>& out) {
    const std::uint64_t flags = heldFlags();
    if (const std::optional<int> button = buttonNumberOfEvdevButton(code)) {
        if (*button >= 2)  // the left and right buttons are not "other" buttons
            out.emplace_back(Event{down ? EventType::otherMouseDown : EventType::otherMouseUp, 0, flags, *button});
        return;
    }
    const std::optional<std::uint16_t> keyCode = keys_.keyCode(code);
    if (!keyCode) return;
    if (keys_.modifierFlag(code) != 0) out.emplace_back(Event{EventType::flagsChanged, *keyCode, flags, 0});
    for (auto& [token, hotKey] : hotKeys_) {
        if (hotKey.keyCode != *keyCode) continue;
        if (down && !hotKey.down && (flags & comboFlags) == hotKey.flags) {
            hotKey.down = true;
            out.emplace_back(HotKeyChange{token, false});
        } else if (!down && hotKey.down) {
            hotKey.down = false;
            out.emplace_back(HotKeyChange{token, true});
        }
    }
}

}  // namespace platform::desktop
