/*
 * Translates between the header's virtual key codes and X keysyms through one static table, and
 * builds on it a keysym's modifier flag and a key combination's text. Each row lists a code's
 * keysyms with the usual one first. keysymsForKeyCode returns that row, and keyCodeForKeysym
 * searches every row's keysyms. combinationText names a code by the first keysym of its row
 * through libxkbcommon. Lookups are linear scans, so the first matching row wins.
 */
#include "Platform/Desktop/KeyCodes.hpp"

#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <array>

#include <vector>

namespace platform::desktop {

namespace {

// The Fn key's keysym (kernel key KEY_FN in the evdev keysym range); the header defines it through a macro
// that it removes again.
constexpr std::uint32_t XF86XK_Fn = 0x10081000 + 0x1D0;

// One row of the table: a virtual key code and its keysyms, the usual one first; the span
// keysymsForKeyCode returns points into this vector.
struct KeyRow {
    std::uint16_t code;
    std::vector<std::uint32_t> keysyms;
};

// The one table between virtual key codes and X keysyms.
const std::vector<KeyRow>& keyRows() {
    // A function-local static, built once on first call and never freed, so spans into its rows
    // stay valid for the whole run. Codes with no row here (52, 66, 68, 70, ...) have no key.
    static const std::vector<KeyRow> rows = {
        {0, {XK_a}}, {1, {XK_s}}, {2, {XK_d}}, {3, {XK_f}}, {4, {XK_h}}, {5, {XK_g}}, {6, {XK_z}}, {7, {XK_x}},
        {8, {XK_c}}, {9, {XK_v}}, {10, {XK_section}}, {11, {XK_b}}, {12, {XK_q}}, {13, {XK_w}}, {14, {XK_e}},
        {15, {XK_r}}, {16, {XK_y}}, {17, {XK_t}}, {18, {XK_1}}, {19, {XK_2}}, {20, {XK_3}}, {21, {XK_4}},
        {22, {XK_6}}, {23, {XK_5}}, {24, {XK_equal}}, {25, {XK_9}}, {26, {XK_7}}, {27, {XK_minus}}, {28, {XK_8}},
        {29, {XK_0}}, {30, {XK_bracketright}}, {31, {XK_o}}, {32, {XK_u}}, {33, {XK_bracketleft}}, {34, {XK_i}},
        {35, {XK_p}}, {36, {XK_Return}}, {37, {XK_l}}, {38, {XK_j}}, {39, {XK_apostrophe}}, {40, {XK_k}},
        {41, {XK_semicolon}}, {42, {XK_backslash}}, {43, {XK_comma}}, {44, {XK_slash}}, {45, {XK_n}},
        {46, {XK_m}}, {47, {XK_period}}, {48, {XK_Tab, XK_ISO_Left_Tab}}, {49, {XK_space}}, {50, {XK_grave}},
        {51, {XK_BackSpace}}, {53, {XK_Escape}},
        {54, {XK_Super_R}}, {55, {XK_Super_L}}, {56, {XK_Shift_L}}, {57, {XK_Caps_Lock}},
        {58, {XK_Alt_L, XK_Meta_L}}, {59, {XK_Control_L}}, {60, {XK_Shift_R}},
        {61, {XK_Alt_R, XK_ISO_Level3_Shift, XK_Meta_R}}, {62, {XK_Control_R}}, {63, {XF86XK_Fn}},
        {64, {XK_F17}}, {65, {XK_KP_Decimal, XK_KP_Delete, XK_KP_Separator}}, {67, {XK_KP_Multiply}},
        {69, {XK_KP_Add}}, {71, {XK_Clear}}, {75, {XK_KP_Divide}}, {76, {XK_KP_Enter}}, {78, {XK_KP_Subtract}},
        {79, {XK_F18}}, {80, {XK_F19}}, {81, {XK_KP_Equal}}, {82, {XK_KP_0, XK_KP_Insert}},
        {83, {XK_KP_1, XK_KP_End}}, {84, {XK_KP_2, XK_KP_Down}}, {85, {XK_KP_3, XK_KP_Next}},
        {86, {XK_KP_4, XK_KP_Left}}, {87, {XK_KP_5, XK_KP_Begin}}, {88, {XK_KP_6, XK_KP_Right}},
        {89, {XK_KP_7, XK_KP_Home}}, {90, {XK_F20}}, {91, {XK_KP_8, XK_KP_Up}}, {92, {XK_KP_9, XK_KP_Prior}},
        {96, {XK_F5}}, {97, {XK_F6}}, {98, {XK_F7}}, {99, {XK_F3}}, {100, {XK_F8}}, {101, {XK_F9}},
        {103, {XK_F11}}, {105, {XK_F13}}, {106, {XK_F16}}, {107, {XK_F14}}, {109, {XK_F10}}, {111, {XK_F12}},
        {113, {XK_F15}},
        // The Help key sits where PC keyboards have Insert.
        {114, {XK_Insert, XK_Help}}, {115, {XK_Home}}, {116, {XK_Prior}}, {117, {XK_Delete}}, {118, {XK_F4}},
        {119, {XK_End}}, {120, {XK_F2}}, {121, {XK_Next}}, {122, {XK_F1}}, {123, {XK_Left}}, {124, {XK_Right}},
        {125, {XK_Down}}, {126, {XK_Up}},
    };
    return rows;
}

}  // namespace

// Linear search; returns a view into the static row, or an empty span when no row has the code, as
// for 52.
std::span<const std::uint32_t> keysymsForKeyCode(std::uint16_t keyCode) {
    for (const KeyRow& row : keyRows())
        if (row.code == keyCode) return row.keysyms;
    return {};
}

std::optional<std::uint16_t> keyCodeForKeysym(std::uint32_t keysym) {
    // Folds an upper-case letter to its lower-case keysym, since the table lists only lower-case
    // letters: XK_D becomes XK_d, which gives code 2. Only A to Z are folded; any other shifted
    // keysym must appear in a row itself.
    if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
    // Every keysym of a row counts, not only the first: ISO_Left_Tab (Shift+Tab) finds code 48
    // through its second entry.
    for (const KeyRow& row : keyRows())
        for (std::uint32_t candidate : row.keysyms)
            if (candidate == keysym) return row.code;
    return std::nullopt;
}

// Both keys of a pair give the same flag; ISO_Level3_Shift and the Meta keys count as Option,
// matching the keysyms listed for codes 58 and 61.
std::uint64_t modifierFlagForKeysym(std::uint32_t keysym) {
    switch (keysym) {
        case XK_Shift_L:
        case XK_Shift_R:
            return EventFlag::shift;
        case XK_Control_L:
        case XK_Control_R:
            return EventFlag::control;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R:
        case XK_ISO_Level3_Shift:
            return EventFlag::option;
        case XK_Super_L:
        case XK_Super_R:
            return EventFlag::command;
        case XF86XK_Fn:
            return EventFlag::function;
        default:
            return 0;
    }
}

std::optional<std::string> combinationText(std::uint16_t keyCode, std::uint32_t modifiers, const CombinationWords& words) {
    // The name comes from the row's first keysym only, so code 48 is always written with Tab's
    // name, never ISO_Left_Tab's.
    const auto keysyms = keysymsForKeyCode(keyCode);
    if (keysyms.empty()) return std::nullopt;
    std::array<char, 64> name{};
    // xkb_keysym_get_name fills the zeroed buffer with a NUL-terminated name; a result of 0 or
    // less leaves the combination without text.
    if (xkb_keysym_get_name(keysyms.front(), name.data(), name.size()) <= 0) return std::nullopt;
    std::string text;
    // Modifiers are appended in this fixed order whatever their bit values: with words {"CTRL+",
    // "ALT+", "SHIFT+", "SUPER+"}, code 2 with control and shift gives "CTRL+SHIFT+d".
    if (modifiers & HotKeyModifier::control) text += words.control;
    if (modifiers & HotKeyModifier::option) text += words.option;
    if (modifiers & HotKeyModifier::shift) text += words.shift;
    if (modifiers & HotKeyModifier::command) text += words.command;
    return text + name.data();
}

}  // namespace platform::desktop
