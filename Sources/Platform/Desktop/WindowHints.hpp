#pragma once

class QPoint;
class QWindow;

namespace platform::desktop {

// Marks a hidden X11 window of this application as a floating indicator: on every desktop (workspace), and
// never in the taskbar or the pager. Call it before each show: a window manager forgets these states whenever
// the window is withdrawn (hidden), while the toolkit keeps the states it finds on a window it maps. Written
// on the toolkit's own connection, so they reach the server before the window is mapped. Does nothing off X11.
void keepAsFloatingIndicator(unsigned long window);

// Whether the desktop composites windows, so that a translucent window shows what lies below it. On X11 that
// takes a compositing manager (an owner of the screen's _NET_WM_CM_S<n> selection); without one the see-through
// parts of a window come out black. Always true off X11, where the display server composites.
bool compositingActive();

// On a Wayland desktop that lets a program say what a window is (KDE Plasma's shell), makes the shown window a
// floating indicator at `topLeft` (global, in the toolkit's coordinates): above other windows, out of the
// taskbar and the window switcher, and where the program places it, which Wayland otherwise leaves to the
// compositor. Call after each show and each move. False where no such shell is offered (other compositors, X11).
bool placeAsIndicator(QWindow* window, const QPoint& topLeft);
// Lets go of what was said of the window; call before hiding it (the toolkit then drops its surface).
void releaseIndicator(QWindow* window);

// On a Wayland desktop that blurs what lies behind a window on request (KDE Plasma with its blur on), asks it to
// blur behind the whole of the shown window; it takes effect when the window next draws. Call after each show.
// False where no such blur is offered (other compositors, X11): the window's translucency alone shows then.
bool blurBehind(QWindow* window);
// Takes the request back; call before hiding the window.
void releaseBlurBehind(QWindow* window);

}  // namespace platform::desktop
