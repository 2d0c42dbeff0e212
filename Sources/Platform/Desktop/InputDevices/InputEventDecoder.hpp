#pragma once

#include "Platform/Desktop/GlobalEvents.hpp"

#include <linux/input.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <variant>
#include <vector>

namespace platform::desktop {

class EvdevKeyMap;

// A registered key combination went down (released false) or up.
struct HotKeyChange {
    std::uint64_t token = 0;
    bool released = false;
    bool operator==(const HotKeyChange&) const = default;
};

using DecodedInput = std::variant<HotKeyChange, Event>;

// Turns the kernel's key and button events of any number of devices into what the hotkeys need: presses and
// releases of registered key combinations, flagsChanged events for modifier keys, and otherMouseDown/Up for
// the middle and extra mouse buttons. The modifier state is shared by all devices, as one desktop shares it:
// Control held on one keyboard and D pressed on another is Control-D. No threads and no I/O of its own.
class InputEventDecoder {
public:
    explicit InputEventDecoder(const EvdevKeyMap& keys);

    // `keyCode` is a virtual key code, `modifiers` HotKeyModifier bits. The combination counts when its key
    // goes down with exactly these of Shift, Control, Option and Command held; it is released when the key
    // goes up, whatever the modifiers did meanwhile.
    HotKeyStatus addHotKey(std::uint64_t token, std::uint16_t keyCode, std::uint32_t modifiers);
    void removeHotKey(std::uint64_t token);

    // One event of a device; what it gives is appended to `out`. True when the device's stream lost events
    // and its keys must be read anew (resync) before its events make sense again.
    bool decode(int device, const input_event& event, std::vector<DecodedInput>& out);

    // The keys and buttons the device holds now; every difference to what was known is decoded as a press or
    // a release (releases first).
    void resync(int device, const std::set<std::uint16_t>& held, std::vector<DecodedInput>& out);

    // The device is gone: everything it held is let go.
    void removeDevice(int device, std::vector<DecodedInput>& out);

    // EventFlag bits of the modifier keys held on all devices.
    std::uint64_t heldFlags() const;
    std::size_t heldCount() const;
    bool isHotKeyDown(std::uint64_t token) const;

private:
    struct HotKey {
        std::uint16_t keyCode = 0;
        std::uint64_t flags = 0;
        bool down = false;
    };
    struct DeviceState {
        std::set<std::uint16_t> held;
        bool dropping = false;  // events lost: ignored up to the next SYN_REPORT
    };

    void press(int device, DeviceState& state, std::uint16_t code, std::vector<DecodedInput>& out);
    void release(int device, DeviceState& state, std::uint16_t code, std::vector<DecodedInput>& out);
    bool heldElsewhere(int device, std::uint16_t code) const;
    // The first press or last release of a key over all devices.
    void keyChanged(std::uint16_t code, bool down, std::vector<DecodedInput>& out);

    const EvdevKeyMap& keys_;
    std::map<std::uint64_t, HotKey> hotKeys_;
    std::map<int, DeviceState> devices_;
};

}  // namespace platform::desktop
