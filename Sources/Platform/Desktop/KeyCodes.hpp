#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform::desktop {

// Device-independent modifier flags of keyboard and mouse events. Both keys of a pair (left and right
// Command, ...) set the same flag. "Command" is the Super key, "Option" the Alt key.
namespace EventFlag {
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t function = 0x800000;
}  // namespace EventFlag

// Modifier bits of a registered key combination.
namespace HotKeyModifier {
inline constexpr std::uint32_t command = 0x100;
inline constexpr std::uint32_t shift = 0x200;
inline constexpr std::uint32_t option = 0x800;
inline constexpr std::uint32_t control = 0x1000;
}  // namespace HotKeyModifier

// Virtual key codes name physical keys by their place on a US keyboard; these are the ones the desktop
// stand-in itself needs (the application's key table holds the rest).
namespace VirtualKey {
inline constexpr std::uint16_t v = 9;
inline constexpr std::uint16_t rightCommand = 54;
inline constexpr std::uint16_t command = 55;
inline constexpr std::uint16_t shift = 56;
inline constexpr std::uint16_t capsLock = 57;
inline constexpr std::uint16_t option = 58;
inline constexpr std::uint16_t control = 59;
inline constexpr std::uint16_t rightShift = 60;
inline constexpr std::uint16_t rightOption = 61;
inline constexpr std::uint16_t rightControl = 62;
inline constexpr std::uint16_t function = 63;
}  // namespace VirtualKey

// The X keysyms of a virtual key code, the usual one first (keypad digits also list what they give with
// Num Lock off). Empty for a code without a key here.
std::span<const std::uint32_t> keysymsForKeyCode(std::uint16_t keyCode);

// The virtual key code of an X keysym (upper-case letters count as their key), or nothing.
std::optional<std::uint16_t> keyCodeForKeysym(std::uint32_t keysym);

// The words a desktop writes the modifiers of a combination with, each with its separator ("CTRL+", "<Control>").
struct CombinationWords {
    const char* control;
    const char* option;
    const char* shift;
    const char* command;
};

// A combination (virtual key code, HotKeyModifier bits) in a desktop's words: the modifiers in the order Control,
// Alt, Shift, Super, then the key's keysym name ("d", "F9"). Nothing for a key without a name.
std::optional<std::string> combinationText(std::uint16_t keyCode, std::uint32_t modifiers, const CombinationWords& words);

// The modifier flag that a modifier key's keysym sets (0 for other keys).
std::uint64_t modifierFlagForKeysym(std::uint32_t keysym);

}  // namespace platform::desktop
