#pragma once

// Letting go of a seat and the objects made from it: with the release request where the bound version has one
// (the compositor then forgets them too), else by destroying the proxy.

struct wl_data_device;
struct wl_keyboard;
struct wl_seat;

namespace platform::desktop::wayland {

void releaseSeat(wl_seat* seat);
void releaseKeyboard(wl_keyboard* keyboard);
void releaseDataDevice(wl_data_device* device);

}  // namespace platform::desktop::wayland
