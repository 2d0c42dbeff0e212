#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::desktop {

// The kinds of input events that monitors receive.
enum class EventType { flagsChanged = 12, otherMouseDown = 25, otherMouseUp = 26 };

namespace EventMask {
inline constexpr std::uint64_t flagsChanged = 1ull << 12;
inline constexpr std::uint64_t otherMouseDown = 1ull << 25;
inline constexpr std::uint64_t otherMouseUp = 1ull << 26;
}  // namespace EventMask

struct Event {
    EventType type = EventType::flagsChanged;
    std::uint16_t keyCode = 0;        // flagsChanged: the virtual key code of the modifier key that moved
    std::uint64_t modifierFlags = 0;  // EventFlag bits held after the event
    int buttonNumber = 0;             // 0 left, 1 right, 2 middle, 3 and up the extra buttons
};

enum class HotKeyStatus {
    registered,
    taken,             // another client (or this one) holds the combination
    keyNotOnKeyboard,  // the current keyboard map has no such key
    noDisplay,         // no road for hotkeys in this session (no X display, no portal, no readable keyboard)
    pendingConfirmation,  // registered; the desktop binds it once the user confirms (PortalHotkeys::binding)
};

class InputDeviceMonitor;
class PortalHotkeys;

// System-wide key combinations and input monitors, through the session's hotkey road: the X display, or in a
// Wayland session the desktop portal or its own shortcut service (key combinations only) or the input devices. Every handler runs on the main queue (platform::MainQueue::shared()), and
// a handler is never called once its registration has been removed on the main thread.
//
// On the X display one connection with its own event thread serves all of them.
// Key combinations are passive key grabs on the root window, taken for every Caps Lock and Num Lock state,
// with detectable auto-repeat, so holding a combination gives one press and one release. Monitors watch raw
// input events without grabbing anything: modifier keys pressed or released alone, and the extra mouse buttons.
class GlobalEvents {
public:
    using HotKeyHandler = std::function<void(bool released)>;
    using EventHandler = std::function<void(const Event&)>;

    struct Registration {
        HotKeyStatus status = HotKeyStatus::noDisplay;
        std::uint64_t token = 0;  // non-zero when registered
    };

    // Connects to the named display ("" = $DISPLAY). Without a display every registration says noDisplay.
    explicit GlobalEvents(std::string displayName = {});
    // Reads the keys and buttons from the input devices the monitor watches; nullptr: no road, every
    // registration says noDisplay.
    explicit GlobalEvents(std::shared_ptr<InputDeviceMonitor> devices);
    // Has the desktop bind the combinations through its portal. The portal takes key combinations only: the
    // monitors read the input devices when `devices` is given, else there are none.
    explicit GlobalEvents(std::shared_ptr<PortalHotkeys> portal, std::shared_ptr<InputDeviceMonitor> devices = nullptr);
    ~GlobalEvents();
    GlobalEvents(const GlobalEvents&) = delete;
    GlobalEvents& operator=(const GlobalEvents&) = delete;

    // The hotkeys of the application on the road the desktop session chose (DesktopSession), made anew when
    // the session changed or the X connection broke.
    static std::shared_ptr<GlobalEvents> shared();

    bool isConnected() const;
    const std::string& displayName() const;
    // The portal road's object, which tells what the desktop bound; nullptr on the other roads.
    const std::shared_ptr<PortalHotkeys>& portal() const { return portal_; }

    // `keyCode` is a virtual key code, `modifiers` HotKeyModifier bits.
    Registration registerHotKey(std::uint16_t keyCode, std::uint32_t modifiers, HotKeyHandler handler);
    void unregisterHotKey(std::uint64_t token);

    // `mask` is a combination of EventMask bits. Nothing without a road that hears single keys and buttons (the
    // portal alone does not), or on a display without XInput 2.
    std::optional<std::uint64_t> addMonitor(std::uint64_t mask, EventHandler handler);
    void removeMonitor(std::uint64_t token);

    // The virtual key code of a hardware key (the X keycode that key events carry), through the current
    // keyboard map; nothing for keys without one.
    std::optional<std::uint16_t> keyCodeForX11Keycode(std::uint32_t keycode);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
    std::shared_ptr<InputDeviceMonitor> devices_;
    std::shared_ptr<PortalHotkeys> portal_;
};

}  // namespace platform::desktop
