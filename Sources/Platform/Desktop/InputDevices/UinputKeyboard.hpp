#pragma once

#include <filesystem>
#include <string>

namespace platform::desktop {

// A virtual keyboard made through the kernel's uinput device, for typing the paste shortcut where the display
// server lets no client post keys. It goes through the whole input stack like a real keyboard, so it works
// on any desktop, and needs write access to /dev/uinput (a udev rule or group, see unavailableReason()).
//
// The device is made once, in the constructor, and kept: the desktop takes a moment to pick up a new keyboard,
// and keys typed before that are lost, so make it well before the first paste.
class UinputKeyboard {
public:
    enum class Availability {
        available,
        noDevice,      // the node does not exist (the uinput module is not loaded, or a container)
        noPermission,  // it exists but may not be written
        failed,        // the kernel refused to make the device
    };

    explicit UinputKeyboard(std::filesystem::path node = "/dev/uinput");
    ~UinputKeyboard();
    UinputKeyboard(const UinputKeyboard&) = delete;
    UinputKeyboard& operator=(const UinputKeyboard&) = delete;

    bool isAvailable() const { return availability_ == Availability::available; }
    Availability availability() const { return availability_; }
    // What is wrong and the one step that puts it right; empty when available.
    std::string unavailableReason() const;

    // Control down, V down and up, Control up, each followed by a report. False when the device is not there
    // or a write failed.
    bool typePaste();

    // The name the device has for the rest of the system (in /proc/bus/input/devices and the desktop's
    // device lists).
    static const char* deviceName();
    // How a failure to open the node (an errno value) bears on availability.
    static Availability availabilityForOpenError(int error);
    static std::string reasonText(Availability availability, const std::filesystem::path& node, int error = 0);

private:
    bool writeEvent(unsigned short type, unsigned short code, int value);

    std::filesystem::path node_;
    int fd_ = -1;
    Availability availability_ = Availability::noDevice;
    int error_ = 0;
};

}  // namespace platform::desktop
