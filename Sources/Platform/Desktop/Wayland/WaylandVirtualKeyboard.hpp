#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct wl_seat;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace platform::desktop::wayland {

class WaylandConnection;

// A keyboard of our own on the compositor's seat (the virtual-keyboard protocol), for typing the paste shortcut
// into the focused window. It describes its keys with a plain US keymap, whatever the user's layout.
class WaylandVirtualKeyboard {
public:
    explicit WaylandVirtualKeyboard(std::shared_ptr<WaylandConnection> connection);
    ~WaylandVirtualKeyboard();
    WaylandVirtualKeyboard(const WaylandVirtualKeyboard&) = delete;
    WaylandVirtualKeyboard& operator=(const WaylandVirtualKeyboard&) = delete;

    bool isAvailable() const;
    // Why the keyboard cannot type (no such protocol, refused, connection lost); empty while it can.
    std::string unavailableReason() const;

    // Types Control-V: Control down, V pressed and released, Control up, and waits until the compositor has
    // taken the events. False, with nothing typed, when the keyboard is unavailable.
    bool postPasteKeystroke();
    // Presses and releases evdev keys in order (code, pressed), with the modifiers they hold, and waits until
    // the compositor has taken them. False, with nothing typed, when the keyboard is unavailable.
    bool postKeys(const std::vector<std::pair<std::uint32_t, bool>>& keys);

private:
    std::uint32_t nextTime();

    std::shared_ptr<WaylandConnection> connection_;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    std::uint32_t controlKey_ = 0;  // evdev codes
    std::uint32_t vKey_ = 0;
    std::map<std::uint32_t, std::uint32_t> modifierMasks_;  // evdev code of a modifier key: its modifier's bit
    std::uint32_t heldModifiers_ = 0;
    std::uint32_t lastTime_ = 0;
    std::string reason_;
    std::mutex mutex_;
};

}  // namespace platform::desktop::wayland
