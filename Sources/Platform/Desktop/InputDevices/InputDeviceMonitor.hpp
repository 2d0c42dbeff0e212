#pragma once

#include "Platform/Desktop/GlobalEvents.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace platform::desktop {

// Global hotkeys read from the input devices themselves (/dev/input/event*), for sessions whose display
// server gives no client the keyboard (Wayland without the global-shortcuts portal). Serves the same three
// things as the X11 road with the same event shapes: key combinations, modifier keys (flagsChanged, for lone
// modifier hotkeys) and the middle and extra mouse buttons (otherMouseDown/Up, buttonNumber 2 and up).
//
// Keyboards (devices with letter keys) and pointers with a middle or extra buttons are opened read-only and
// never grabbed, so every application still gets its input. Devices plugged in or out later are followed.
// The devices are read on a thread of the monitor's own; every handler runs on the main queue
// (platform::MainQueue::shared()) and is never called once its registration has been removed on the main
// thread. Reading the devices needs membership of the `input` group.
class InputDeviceMonitor {
public:
    using HotKeyHandler = GlobalEvents::HotKeyHandler;
    using EventHandler = GlobalEvents::EventHandler;
    using Registration = GlobalEvents::Registration;

    enum class Availability {
        available,       // at least one keyboard is being read
        noDeviceFolder,  // the device folder does not exist (a container, or no input devices at all)
        noPermission,    // devices are there but may not be read
        noKeyboard,      // nothing readable is a keyboard
    };

    // Watches the event devices in `folder`.
    explicit InputDeviceMonitor(std::filesystem::path folder = "/dev/input");
    ~InputDeviceMonitor();
    InputDeviceMonitor(const InputDeviceMonitor&) = delete;
    InputDeviceMonitor& operator=(const InputDeviceMonitor&) = delete;

    // Follows devices plugged in or out and permission changes.
    bool isAvailable() const;
    Availability availability() const;
    // What is wrong and the one step that puts it right; empty when available.
    std::string unavailableReason() const;

    // `keyCode` is a virtual key code, `modifiers` HotKeyModifier bits. A combination may be registered while
    // no keyboard is there yet; it works as soon as one is. The status is never noDisplay.
    Registration registerHotKey(std::uint16_t keyCode, std::uint32_t modifiers, HotKeyHandler handler);
    void unregisterHotKey(std::uint64_t token);

    // `mask` is a combination of EventMask bits.
    std::uint64_t addMonitor(std::uint64_t mask, EventHandler handler);
    void removeMonitor(std::uint64_t token);

    // Reads kernel input events from an already open descriptor (a device node opened elsewhere, or a pipe
    // that carries the same records) as from one more keyboard, until it ends; takes ownership of `fd`.
    void addEventStream(int fd);

    // How a failure to open a device node (an errno value) bears on availability.
    static Availability availabilityForOpenError(int error);
    static std::string reasonText(Availability availability, const std::filesystem::path& folder);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform::desktop
