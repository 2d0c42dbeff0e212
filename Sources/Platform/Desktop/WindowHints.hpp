#pragma once

namespace platform::desktop {

// Asks the window manager to show an X11 window on every desktop (workspace), as a floating indicator that
// follows the user from one to the next. Does nothing off X11 or when the display cannot be reached.
void keepOnAllDesktops(unsigned long window);

}  // namespace platform::desktop
