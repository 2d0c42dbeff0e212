/*
 * Checks the mapping between X keysyms and the application's virtual key codes in both directions,
 * and the modifier flag each keysym carries.
 */
#include "Platform/Desktop/KeyCodes.hpp"

#include <X11/keysym.h>

#include <gtest/gtest.h>

using namespace platform::desktop;

TEST(KeyCodes, EveryKeyMapsBackFromEachOfItsKeysyms) {
    int keys = 0;
    // Every keysym listed for a code must map back to that code, so no keysym is listed under two
    // codes; codes with any keysym are counted.
    for (std::uint16_t code = 0; code < 128; ++code) {
        for (std::uint32_t keysym : keysymsForKeyCode(code)) {
            EXPECT_EQ(keyCodeForKeysym(keysym), code) << "keysym " << std::hex << keysym;
        }
        if (!keysymsForKeyCode(code).empty()) ++keys;
    }
    // The 101 distinct key codes of the application's key table, the nine modifier sides and Caps Lock.
    EXPECT_EQ(keys, 101 + 10);
}

TEST(KeyCodes, KnownKeysAndModifierSides) {
    // A null code means the keysym maps to no key; a flag of 0 means it is no modifier.
    const struct {
        std::uint32_t keysym;
        std::optional<std::uint16_t> code;
        std::uint64_t flag;
    } cases[] = {
        {XK_d, 2, 0},
        {XK_D, 2, 0},  // with Shift held the letter's keysym is upper-case
        {XK_Return, 36, 0},
        {XK_KP_Enter, 76, 0},
        {XK_KP_Home, 89, 0},  // keypad 7 with Num Lock off
        {XK_Delete, 117, 0},
        {XK_BackSpace, 51, 0},
        {XK_Super_R, VirtualKey::rightCommand, EventFlag::command},
        {XK_Super_L, VirtualKey::command, EventFlag::command},
        {XK_Alt_R, VirtualKey::rightOption, EventFlag::option},
        {XK_ISO_Level3_Shift, VirtualKey::rightOption, EventFlag::option},
        {XK_Control_L, VirtualKey::control, EventFlag::control},
        {XK_Shift_R, VirtualKey::rightShift, EventFlag::shift},
        {XK_Caps_Lock, VirtualKey::capsLock, 0},
        {XK_Print, std::nullopt, 0},
        {XK_Cyrillic_a, std::nullopt, 0},
    };
    // Both lookups are checked for each case, so a modifier keysym must give its side's key code
    // and its flag.
    for (const auto& c : cases) {
        EXPECT_EQ(keyCodeForKeysym(c.keysym), c.code) << std::hex << c.keysym;
        EXPECT_EQ(modifierFlagForKeysym(c.keysym), c.flag) << std::hex << c.keysym;
    }
    // Code 52 has no keysym, and 500, past the codes scanned above, gives an empty list rather
    // than failing.
    EXPECT_TRUE(keysymsForKeyCode(52).empty());
    EXPECT_TRUE(keysymsForKeyCode(500).empty());
}
