#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::desktop {

// Kernel key codes (linux/input-event-codes.h) against the project's virtual key codes and modifier flags.
// Virtual key codes name places on a US keyboard, so the table comes from the US keyboard description: each
// kernel key's base keysym, looked up in the one keysym table of KeyCodes.hpp.
class EvdevKeyMap {
public:
    // Built once; empty when no keyboard description could be compiled (the xkb data files are missing).
    static const EvdevKeyMap& shared();

    EvdevKeyMap();

    bool isEmpty() const { return keyCodes_.empty(); }

    // The kernel keys of a virtual key code (some, such as Insert and Help, have two); empty for none.
    std::span<const std::uint16_t> evdevCodes(std::uint16_t keyCode) const;
    // The virtual key code of a kernel key, or nothing.
    std::optional<std::uint16_t> keyCode(std::uint16_t evdevCode) const;
    // The EventFlag bit a modifier key sets, 0 for other keys.
    std::uint64_t modifierFlag(std::uint16_t evdevCode) const;

private:
    struct Entry {
        std::optional<std::uint16_t> keyCode;
        std::uint64_t flag = 0;
    };
    std::vector<Entry> keyCodes_;  // by kernel key code
    std::vector<std::vector<std::uint16_t>> evdevCodes_;  // by virtual key code
};

}  // namespace platform::desktop
