/*
 * Acts as an editor on an X display from a thread of its own: run() opens its own connection, maps
 * one window, and loops over its events until the destructor sets stopping_. A Ctrl+V asks for the
 * CLIPBOARD selection as UTF8_STRING into the PASTED property, and the SelectionNotify reply is
 * read, deleted and kept as a paste, or noted as a failure. pastes_ and failure_ are shared with
 * the test's thread under mutex_; focused_ is atomic.
 */
#include "PastingClient.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>

PastingClient::PastingClient(std::string display) : display_(std::move(display)) {
    // Started last in the constructor, once display_ is set.
    thread_ = std::thread([this] { run(); });
}

PastingClient::~PastingClient() {
    // The loop notices within one 20 ms poll; the window and the connection are closed on the
    // client's own thread.
    stopping_ = true;
    thread_.join();
}

std::vector<std::string> PastingClient::pastes() const {
    std::lock_guard lock(mutex_);
    return pastes_;
}

std::string PastingClient::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

void PastingClient::fail(const std::string& why) {
    std::lock_guard lock(mutex_);
    // Failures add up, separated by "; ".
    if (!failure_.empty()) failure_ += "; ";
    failure_ += why;
}

void PastingClient::run() {
    Display* display = XOpenDisplay(display_.c_str());
    // Without a display the thread ends here and hasFocus() stays false.
    if (!display) {
        fail("cannot open the display " + display_);
        return;
    }
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 20, 20, 320, 120, 0,
                                              BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, window, "editor");
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask | FocusChangeMask);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom incremental = XInternAtom(display, "INCR", False);
    const Atom property = XInternAtom(display, "PASTED", False);
    XMapWindow(display, window);
    XFlush(display);

    while (!stopping_) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            switch (event.type) {
            case MapNotify:
                // Focus may only go to a window on screen; there is no window manager to give it.
                XSetInputFocus(display, window, RevertToParent, CurrentTime);
                break;
            case FocusIn:
                // Focus events whose detail is NotifyPointer do not give this window the keyboard.
                if (event.xfocus.detail != NotifyPointer) focused_ = true;
                break;
            case FocusOut:
                // A keyboard grab (the global hotkey held) takes the focus only for its length.
                if (event.xfocus.mode == NotifyNormal && event.xfocus.detail != NotifyPointer) {
                    focused_ = false;
                    XSetInputFocus(display, window, RevertToParent, CurrentTime);
                }
                break;
            case KeyPress:
                if (XLookupKeysym(&event.xkey, 0) == XK_v && (event.xkey.state & ControlMask)) {
                    // The key press's own time stamps the request, so the owner can match it to
                    // its ownership.
                    XConvertSelection(display, clipboard, utf8, property, window, event.xkey.time);
                }
                break;
            case SelectionNotify: {
                // None means the owner refused the conversion.
                if (event.xselection.property == None) {
                    fail("the clipboard's owner refused to give its text");
                    break;
                }
                Atom type = None;
                int format = 0;
                unsigned long count = 0;
                unsigned long after = 0;
                unsigned char* data = nullptr;
                // Deleting the property as it is read leaves it free for the next paste.
                if (XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                                       &count, &after, &data) != Success) {
                    fail("the pasted text could not be read");
                    break;
                }
                // INCR means the owner sends the text in pieces, which this client does not take.
                if (type == incremental) {
                    fail("the pasted text came in pieces");
                } else if (format == 8) {
                    std::lock_guard lock(mutex_);
                    // With format 8, count is the number of bytes, kept as they came.
                    pastes_.emplace_back(reinterpret_cast<const char*>(data), count);
                } else {
                    fail("the pasted text had an unexpected format");
                }
                if (data) XFree(data);
                break;
            }
            default: break;
            }
        }
        // Waits up to 20 ms for more from the server, so stopping_ is seen even when no events
        // come.
        pollfd readable{ConnectionNumber(display), POLLIN, 0};
        ::poll(&readable, 1, 20);
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}
