#pragma once

// Internal to the desktop stand-in: the clipboard of a Wayland session through the data-control protocol,
// which needs no focused window of ours.

#include "Platform/Desktop/Pasteboard.hpp"

#include <memory>

namespace platform::desktop {

namespace wayland {
class WaylandDataControlClipboard;
}

std::shared_ptr<Pasteboard> makeDataControlPasteboard(std::shared_ptr<wayland::WaylandDataControlClipboard> clipboard);

}  // namespace platform::desktop
