#include "Platform/Desktop/SyntheticEvents.hpp"

#include "Platform/Desktop/DesktopSession.hpp"
#include "Platform/Desktop/InputDevices/UinputKeyboard.hpp"
#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Desktop/Pasteboard.hpp"
#include "Platform/Desktop/Portal/PortalRemoteDesktop.hpp"
#include "Platform/Desktop/SessionRoads.hpp"
#include "Platform/Desktop/Wayland/KeyboardLayout.hpp"
#include "Platform/Desktop/Wayland/KwinFakeInput.hpp"
#include "Platform/Desktop/Wayland/SeatKeymap.hpp"
#include "Platform/Desktop/Wayland/WaylandVirtualKeyboard.hpp"
#include "Platform/Desktop/X11Support.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <mutex>
#include <string>

namespace platform::desktop {

namespace {

// One connection for posting, opened on first use and again when $DISPLAY changes or the server went away.
class PostingConnection {
public:
    // Runs fn(display) under the connection's lock; false when there is no display with XTEST.
    template <typename Fn>
    bool with(Fn&& fn) {
        std::lock_guard lock(mutex_);
        x11::installHandlers();
        const std::string wanted = x11::resolveDisplayName({});
        if (display_ && (!x11::isAlive(display_) || name_ != wanted)) {
            x11::closeDisplay(display_);
            display_ = nullptr;
        }
        if (!display_ && !wanted.empty()) {
            display_ = x11::openDisplay(wanted);
            name_ = wanted;
            int event = 0;
            int error = 0;
            int major = 0;
            int minor = 0;
            hasXTest_ = display_ && XTestQueryExtension(display_, &event, &error, &major, &minor);
        }
        if (!display_ || !hasXTest_) return false;
        return fn(display_);
    }

private:
    std::mutex mutex_;
    Display* display_ = nullptr;
    std::string name_;
    bool hasXTest_ = false;
};

PostingConnection& posting() {
    static PostingConnection connection;
    return connection;
}

// Runs fn(keycode) for every key the keyboard holds down.
template <typename Fn>
void forEachKeyDown(Display* display, Fn&& fn) {
    char keys[32];
    XQueryKeymap(display, keys);
    for (int keycode = 8; keycode < 256; ++keycode) {
        if (keys[keycode / 8] & (1 << (keycode % 8))) fn(static_cast<KeyCode>(keycode));
    }
}

bool isModifier(Display* display, KeyCode keycode) {
    return modifierFlagForKeysym(static_cast<std::uint32_t>(x11::baseKeysym(display, keycode))) != 0;
}

unsigned x11Button(int buttonNumber) {
    switch (buttonNumber) {
        case 0: return 1;
        case 1: return 3;
        case 2: return 2;
        default: return static_cast<unsigned>(buttonNumber) + 5;
    }
}

bool isWayland(SessionKind kind) { return kind == SessionKind::waylandOnly || kind == SessionKind::waylandWithXWayland; }

// Read once: compiling a keymap takes a while.
const std::optional<wayland::KeyboardLayout>& usLayout() {
    static const std::optional<wayland::KeyboardLayout> layout = wayland::KeyboardLayout::fromNames("us");
    return layout;
}

PasteDelivery delivered(bool posted) {
    return PasteDelivery{posted ? PasteDelivery::Result::delivered : PasteDelivery::Result::notPosted};
}

// A paste shortcut whose Control is still down, waiting for its target to fetch the clipboard. Main thread.
struct HeldPaste {
    std::shared_ptr<portal::PortalRemoteDesktop> desktop;
    std::shared_ptr<Pasteboard> pasteboard;
    long fetchesBefore = 0;
};
std::optional<HeldPaste>& heldPaste() {
    static std::optional<HeldPaste> held;
    return held;
}

// Control-V through the desktop portal's remote desktop, by key codes of the session's layout, where other
// programs can read our clipboard. Where we serve the clipboard ourselves (and so see it fetched), Control stays
// down until the target has fetched it: GNOME's input method hands V on to the program later than the
// modifiers, and a Control let go before then would reach the program first and make V a "v".
PasteDelivery pasteThroughRemoteDesktop(DesktopSession::Roads& roads) {
    if (!Pasteboard::handedOver()) return PasteDelivery{PasteDelivery::Result::clipboardUnreachable};
    std::optional<wayland::KeyboardLayout> layout =
        roads.seatKeymap ? roads.seatKeymap->layout() : std::optional<wayland::KeyboardLayout>();
    // A compositor that describes no keyboard of its own (a headless one without a seat) is typed to as the US
    // keyboard compositors start with.
    if (!layout) layout = usLayout();
    const std::uint32_t control = layout ? layout->controlKey() : 29;
    const std::uint32_t v = layout ? layout->vKey() : 47;
    const auto pasteboard = Pasteboard::general();
    const std::optional<long> fetches = pasteboard->fetchesByOthers();
    if (!fetches) return delivered(roads.remoteDesktop->typePasteShortcut(control, v).succeeded());
    endHeldPaste();
    if (!roads.remoteDesktop->holdPasteShortcut(control, v).succeeded()) return delivered(false);
    heldPaste() = HeldPaste{roads.remoteDesktop, pasteboard, *fetches};
    return PasteDelivery{PasteDelivery::Result::awaitingTarget};
}

// Control-V through the road a Wayland session chose for text delivery.
PasteDelivery postWaylandPaste(DesktopSession& session) {
    const std::optional<Road> road = session.choice(Capability::textDelivery).chosen;
    if (!road) return delivered(false);
    DesktopSession::Roads& roads = session.roads();
    switch (*road) {
        case Road::portalRemoteDesktop: {
            // Until the desktop has answered (its dialog may still be open) nothing is typed.
            const auto& start = *roads.remoteDesktopStart;
            if (!start.answered.load()) {
                return PasteDelivery{start.asked.load() ? PasteDelivery::Result::awaitingConsent
                                                        : PasteDelivery::Result::notPosted};
            }
            if (start.refusal.empty()) return pasteThroughRemoteDesktop(roads);
            // Refused or cancelled since the road was chosen: the session now takes the next open road, which
            // types this paste and the later ones.
            return postWaylandPaste(session);
        }
        case Road::virtualKeyboard: return delivered(roads.virtualKeyboard->postPasteKeystroke());
        case Road::kwinFakeInput: return delivered(roads.kwinFakeInput->postPasteKeystroke());
        case Road::uinput: return delivered(roads.uinput->typePaste());
        default: return delivered(false);
    }
}

// A Wayland session's readiness: a road for text delivery, and on the remote desktop the desktop's yes.
PostingReadiness waylandReadiness(DesktopSession& session) {
    const RoadChoice choice = session.choice(Capability::textDelivery);
    const std::optional<Road> road = choice.chosen;
    if (!road) return choice.remedy == Remedy::allowTyping ? PostingReadiness::declined : PostingReadiness::noWaylandRoad;
    if (*road == Road::portalRemoteDesktop) {
        const auto& start = *session.roads().remoteDesktopStart;
        if (!start.answered.load()) return PostingReadiness::awaitingConsent;
        // Refused since the road was chosen: the session now takes the next open road.
        if (!start.refusal.empty()) return waylandReadiness(session);
    }
    return PostingReadiness::ready;
}

}  // namespace

bool isProcessTrusted() {
    const auto session = DesktopSession::shared();
    if (isWayland(session->kind())) return waylandReadiness(*session) == PostingReadiness::ready;
    return posting().with([](Display*) { return true; });
}

PostingReadiness postingReadiness() {
    const auto session = DesktopSession::shared();
    if (isWayland(session->kind())) return waylandReadiness(*session);
    // A connection of its own, closed at once: asking must not disturb the one that posts.
    x11::installHandlers();
    Display* display = x11::openDisplay({});
    if (!display) return PostingReadiness::noDisplay;
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    const bool hasXTest = XTestQueryExtension(display, &event, &error, &major, &minor);
    x11::closeDisplay(display);
    return hasXTest ? PostingReadiness::ready : PostingReadiness::noXTest;
}

void requestPostingAccess() {
    const auto session = DesktopSession::shared();
    if (isWayland(session->kind())) session->askAgainToType();
}

bool isNonModifierKeyDown() {
    if (isWayland(DesktopSession::shared()->kind())) return false;
    bool down = false;
    posting().with([&](Display* display) {
        forEachKeyDown(display, [&](KeyCode keycode) { down = down || !isModifier(display, keycode); });
        return true;
    });
    return down;
}

PasteDelivery deliverPaste() {
    const auto session = DesktopSession::shared();
    if (isWayland(session->kind())) return postWaylandPaste(*session);
    return delivered(posting().with([](Display* display) {
        const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
        const KeyCode v = x11::keycodeForVirtualKey(display, VirtualKey::v);
        if (control == 0 || v == 0) return false;
        forEachKeyDown(display, [&](KeyCode keycode) {
            if (isModifier(display, keycode)) XTestFakeKeyEvent(display, keycode, False, 0);
        });
        XTestFakeKeyEvent(display, control, True, 0);
        XTestFakeKeyEvent(display, v, True, 0);
        XTestFakeKeyEvent(display, v, False, 0);
        XTestFakeKeyEvent(display, control, False, 0);
        XSync(display, False);
        return true;
    }));
}

bool postPasteKeystroke() {
    switch (deliverPaste().result) {
        case PasteDelivery::Result::delivered: return true;
        case PasteDelivery::Result::awaitingTarget: return endHeldPaste();
        default: return false;
    }
}

bool isPasteHeld() { return heldPaste().has_value(); }

bool heldPasteTaken() {
    const auto& held = heldPaste();
    if (!held) return false;
    const std::optional<long> fetches = held->pasteboard->fetchesByOthers();
    return fetches && *fetches > held->fetchesBefore;
}

bool endHeldPaste() {
    auto& held = heldPaste();
    if (!held) return true;
    const bool letGo = held->desktop->releaseHeldKeys().succeeded();
    held.reset();
    return letGo;
}

bool postKeyEvent(std::uint16_t keyCode, bool down) {
    return posting().with([&](Display* display) {
        const KeyCode keycode = x11::keycodeForVirtualKey(display, keyCode);
        if (keycode == 0) return false;
        XTestFakeKeyEvent(display, keycode, down ? True : False, 0);
        XSync(display, False);
        return true;
    });
}

bool postMouseButtonEvent(int buttonNumber, bool down) {
    if (buttonNumber < 0) return false;
    return posting().with([&](Display* display) {
        XTestFakeButtonEvent(display, x11Button(buttonNumber), down ? True : False, 0);
        XSync(display, False);
        return true;
    });
}

}  // namespace platform::desktop
