/*
 * Reads the compositor's keyboard map through a seat and keyboard bound on a shared connection.
 * The constructor binds the seat with `reason_` preset to "not described yet"; `onCapabilities`
 * makes the keyboard once the seat has one, and `onKeymap` maps the file it is given and stores
 * the compiled layout. `layout` and `unavailableReason` may run on other threads, so `layout_` and
 * `reason_` are read and written under `mutex_`.
 */
#include "Platform/Desktop/Wayland/SeatKeymap.hpp"

#include "Platform/Desktop/Wayland/SeatObjects.hpp"
#include "Platform/Desktop/Wayland/WaylandConnection.hpp"

#include <wayland-client.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace platform::desktop::wayland {

namespace {

// The keyboard's listener needs a function for each of its events; only the map matters here.
void ignoreEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void ignoreLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void ignoreKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void ignoreModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void ignoreRepeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

}  // namespace

std::optional<KeyboardLayout> SeatKeymap::readKeymapFile(int fd, std::size_t size, std::string& whyNot) {
    // With `largestKeymap` at 4 MiB, a size of 0 or of 5 MiB is refused before any mapping.
    if (size == 0 || size > largestKeymap) {
        whyNot = "the compositor's keyboard map has an unlikely size (" + std::to_string(size) + " bytes)";
        return std::nullopt;
    }
    // Reading past the end of a mapped file ends the process (SIGBUS): the file must hold what was announced.
    struct stat file {};
    if (::fstat(fd, &file) != 0) {
        whyNot = std::string("the compositor's keyboard map cannot be read: ") + std::strerror(errno);
        return std::nullopt;
    }
    // A pipe or another non-regular file has no size to check against, so it is refused too.
    if (!S_ISREG(file.st_mode) || file.st_size < 0 || static_cast<std::uintmax_t>(file.st_size) < size) {
        whyNot = "the compositor's keyboard map is shorter than announced (" + std::to_string(size) + " bytes)";
        return std::nullopt;
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
        whyNot = std::string("the compositor's keyboard map cannot be read: ") + std::strerror(errno);
        return std::nullopt;
    }
    // The text ends at its NUL, or at the end of the file for one without.
    const auto* bytes = static_cast<const char*>(mapped);
    // Without a NUL, the text stops at `size` bytes and is not read past the mapping.
    const std::string text(bytes, strnlen(bytes, size));
    ::munmap(mapped, size);
    auto layout = KeyboardLayout::fromKeymapText(text);
    if (!layout) whyNot = "the compositor's keyboard map is no XKB keymap";
    return layout;
}

SeatKeymap::SeatKeymap(std::shared_ptr<WaylandConnection> connection) : connection_(std::move(connection)) {
    static const wl_seat_listener seatListener = {onCapabilities, onName};
    const auto lock = connection_->holdDispatch();
    // An empty reason means a seat is offered.
    reason_ = connection_->missingGlobalsReason({{&wl_seat_interface, "a seat"}});
    if (!reason_.empty()) return;
    // Asks for version 5 at most; null when the seat was withdrawn since it was announced.
    seat_ = static_cast<wl_seat*>(connection_->bind(&wl_seat_interface, 5));
    if (!seat_) {
        reason_ = "the Wayland compositor withdrew its seat";
        return;
    }
    // Stays the reason until the first map arrives and `onKeymap` sets its own.
    reason_ = "the Wayland compositor has not described its keyboard yet";
    wl_seat_add_listener(seat_, &seatListener, this);
    connection_->flush();
}

SeatKeymap::~SeatKeymap() {
    const auto lock = connection_->holdDispatch();
    releaseKeyboard(keyboard_);
    releaseSeat(seat_);
    connection_->flush();
}

void SeatKeymap::onCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    static const wl_keyboard_listener keyboardListener = {onKeymap,  ignoreEnter,     ignoreLeave,
                                                          ignoreKey, ignoreModifiers, ignoreRepeat};
    auto* self = static_cast<SeatKeymap*>(data);
    // The seat may announce its capabilities again; only one keyboard is ever made.
    if (self->keyboard_ || !(capabilities & WL_SEAT_CAPABILITY_KEYBOARD)) return;
    self->keyboard_ = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(self->keyboard_, &keyboardListener, self);
}

void SeatKeymap::onKeymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
    auto* self = static_cast<SeatKeymap*>(data);
    std::string whyNot;
    std::optional<KeyboardLayout> layout;
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        layout = readKeymapFile(fd, size, whyNot);
    } else {
        whyNot = "the compositor's keyboard map is in no format we read";
    }
    ::close(fd);
    std::lock_guard lock(self->mutex_);
    // A map that cannot be read leaves the last good one in use.
    if (layout) self->layout_ = std::move(layout);
    // The reason is cleared whenever some layout is held, even if this map failed.
    self->reason_ = self->layout_ ? std::string() : whyNot;
}

std::optional<KeyboardLayout> SeatKeymap::layout(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // The seat names its keyboard, the keyboard is made, the compositor describes it: three round trips at most.
    for (int trip = 0; trip < 3; ++trip) {
        {
            std::lock_guard lock(mutex_);
            // Without a seat the constructor already failed, and no round trip can bring a map.
            if (layout_ || !seat_) return layout_;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A round trip that fails or is out of time ends the wait with whatever is held.
        if (left.count() <= 0 || !connection_->roundtrip(left)) break;
    }
    std::lock_guard lock(mutex_);
    return layout_;
}

std::string SeatKeymap::unavailableReason() const {
    std::lock_guard lock(mutex_);
    if (layout_) return {};
    // A lost connection takes precedence over the stored reason.
    if (!connection_->isConnected()) return connection_->unavailableReason();
    return reason_;
}

}  // namespace platform::desktop::wayland
