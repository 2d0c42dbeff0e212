/*
 * Gives up a seat, keyboard or data device with the protocol's release request when the proxy's
 * version has one, and otherwise destroys the proxy only on the client side. Each one does nothing
 * for null.
 */
#include "Platform/Desktop/Wayland/SeatObjects.hpp"

#include <wayland-client.h>

namespace platform::desktop::wayland {

namespace {

// The release request exists only from version `since`; a proxy bound lower cannot send it.
template <typename Proxy>
bool hasRelease(Proxy* proxy, unsigned since) {
    return wl_proxy_get_version(reinterpret_cast<wl_proxy*>(proxy)) >= since;
}

}  // namespace

void releaseSeat(wl_seat* seat) {
    if (!seat) return;
    if (hasRelease(seat, WL_SEAT_RELEASE_SINCE_VERSION)) {
        wl_seat_release(seat);
    } else {
        wl_seat_destroy(seat);
    }
}

void releaseKeyboard(wl_keyboard* keyboard) {
    if (!keyboard) return;
    if (hasRelease(keyboard, WL_KEYBOARD_RELEASE_SINCE_VERSION)) {
        wl_keyboard_release(keyboard);
    } else {
        wl_keyboard_destroy(keyboard);
    }
}

void releaseDataDevice(wl_data_device* device) {
    if (!device) return;
    if (hasRelease(device, WL_DATA_DEVICE_RELEASE_SINCE_VERSION)) {
        wl_data_device_release(device);
    } else {
        wl_data_device_destroy(device);
    }
}

}  // namespace platform::desktop::wayland
