#include "Platform/Desktop/InputDevices/UinputKeyboard.hpp"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::desktop {

UinputKeyboard::UinputKeyboard(std::filesystem::path node) : node_(std::move(node)) {
    fd_ = ::open(node_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        availability_ = availabilityForOpenError(error_);
        return;
    }
    bool made = ::ioctl(fd_, UI_SET_EVBIT, EV_KEY) == 0;
    // Every ordinary key, not just the two it types: desktops take a device for a keyboard only when it
    // looks like one.
    for (int key = KEY_ESC; made && key < BTN_MISC; ++key) made = ::ioctl(fd_, UI_SET_KEYBIT, key) == 0;
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x1;
    setup.id.product = 0x1;
    std::strncpy(setup.name, deviceName(), UINPUT_MAX_NAME_SIZE - 1);
    made = made && ::ioctl(fd_, UI_DEV_SETUP, &setup) == 0 && ::ioctl(fd_, UI_DEV_CREATE) == 0;
    if (!made) {
        error_ = errno;
        ::close(fd_);
        fd_ = -1;
        availability_ = Availability::failed;
        return;
    }
    availability_ = Availability::available;
}

UinputKeyboard::~UinputKeyboard() {
    if (fd_ < 0) return;
    ::ioctl(fd_, UI_DEV_DESTROY);
    ::close(fd_);
}

std::string UinputKeyboard::unavailableReason() const { return reasonText(availability_, node_, error_); }

bool UinputKeyboard::writeEvent(unsigned short type, unsigned short code, int value) {
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    ssize_t written = -1;
    do {
        written = ::write(fd_, &event, sizeof event);
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(sizeof event);
}

bool UinputKeyboard::typePaste() {
    if (fd_ < 0) return false;
    const struct {
        unsigned short code;
        int value;
    } steps[] = {{KEY_LEFTCTRL, 1}, {KEY_V, 1}, {KEY_V, 0}, {KEY_LEFTCTRL, 0}};
    bool ok = true;
    for (const auto& step : steps)
        ok = ok && writeEvent(EV_KEY, step.code, step.value) && writeEvent(EV_SYN, SYN_REPORT, 0);
    // Control must not stay down after a failed write, whatever came through.
    if (!ok && writeEvent(EV_KEY, KEY_LEFTCTRL, 0)) writeEvent(EV_SYN, SYN_REPORT, 0);
    return ok;
}

const char* UinputKeyboard::deviceName() { return "Quendel virtual keyboard"; }

UinputKeyboard::Availability UinputKeyboard::availabilityForOpenError(int error) {
    switch (error) {
        case 0: return Availability::available;
        case EACCES:
        case EPERM:
        case EROFS: return Availability::noPermission;
        case ENOENT:
        case ENODEV:
        case ENXIO: return Availability::noDevice;
        default: return Availability::failed;
    }
}

std::string UinputKeyboard::reasonText(Availability availability, const std::filesystem::path& node, int error) {
    switch (availability) {
        case Availability::available: return {};
        case Availability::noDevice:
            return node.string() + " does not exist: load the uinput module (sudo modprobe uinput).";
        case Availability::noPermission:
            return node.string() +
                   " may not be written: add a udev rule giving the `input` group access (KERNEL==\"uinput\", "
                   "GROUP=\"input\", MODE=\"0660\"), join the `input` group (sudo usermod -aG input $USER) and log "
                   "in again.";
        case Availability::failed:
            return "The virtual keyboard could not be made through " + node.string() + ": " + std::strerror(error) +
                   ".";
    }
    return {};
}

}  // namespace platform::desktop
