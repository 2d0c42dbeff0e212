#include "Platform/Desktop/GlobalEvents.hpp"

#include "Platform/Concurrency/MainQueue.hpp"
#include "Platform/Desktop/DesktopSession.hpp"
#include "Platform/Desktop/InputDevices/InputDeviceMonitor.hpp"
#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Desktop/PortalHotkeys.hpp"
#include "Platform/Desktop/SessionRoads.hpp"
#include "Platform/Desktop/X11Support.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace platform::desktop {

namespace {

using Alive = std::shared_ptr<std::atomic<bool>>;

// X numbers the buttons 1 left, 2 middle, 3 right, 4 to 7 the wheels, 8 and up the extra buttons.
std::optional<int> buttonNumberForX11Button(unsigned button) {
    switch (button) {
        case 1: return 0;
        case 2: return 2;
        case 3: return 1;
        case 4: case 5: case 6: case 7: return std::nullopt;
        default: return static_cast<int>(button) - 5;
    }
}

// Holding a combination is one press and one release whatever the desktop repeats: KDE's shortcut service, for
// one, announces the press again about every 40 ms while the keys stay down, and the press toggles a dictation.
// A press that comes again before a release, or a release without its press, is dropped. Main queue only.
GlobalEvents::HotKeyHandler onePressPerHold(GlobalEvents::HotKeyHandler handler) {
    return [handler = std::move(handler), down = std::make_shared<bool>(false)](bool released) {
        if (released != *down) return;
        *down = !released;
        handler(released);
    };
}

}  // namespace

struct GlobalEvents::Connection {
    std::string name;
    Display* display = nullptr;
    Window root = 0;
    int xiOpcode = -1;
    std::atomic<bool> running{false};

    int wake[2] = {-1, -1};
    std::thread thread;
    std::mutex commandsMutex;
    std::deque<std::function<void()>> commands;
    bool finished = false;  // guarded by commandsMutex: the event thread takes no more commands

    // Owned by the event thread.
    unsigned altMask = Mod1Mask;
    unsigned superMask = Mod4Mask;
    unsigned numLockMask = Mod2Mask;
    struct HotKey {
        KeyCode keycode = 0;
        unsigned modifiers = 0;
        HotKeyHandler handler;
        Alive alive;
        bool down = false;
    };
    std::map<std::uint64_t, HotKey> hotKeys;
    struct Monitor {
        std::uint64_t mask = 0;
        EventHandler handler;
        Alive alive;
    };
    std::map<std::uint64_t, Monitor> monitors;
    std::set<KeyCode> heldModifiers;
    std::uint64_t nextToken = 1;

    ~Connection() { stop(); }

    bool open(const std::string& requested) {
        name = x11::resolveDisplayName(requested);
        display = x11::openDisplay(name);
        if (!display) return false;
        root = DefaultRootWindow(display);
        Bool supported = False;
        // Held keys then give repeated presses without releases in between, so a held combination is one press.
        XkbSetDetectableAutoRepeat(display, True, &supported);
        int event = 0;
        int error = 0;
        if (XQueryExtension(display, "XInputExtension", &xiOpcode, &event, &error)) {
            int major = 2;
            int minor = 2;
            if (XIQueryVersion(display, &major, &minor) != Success) xiOpcode = -1;
        } else {
            xiOpcode = -1;
        }
        readModifierMasks();
        XSelectInput(display, root, 0);
        XFlush(display);
        if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            x11::closeDisplay(display);
            display = nullptr;
            return false;
        }
        running = true;
        thread = std::thread([this] { run(); });
        return true;
    }

    void stop() {
        if (thread.joinable()) {
            {
                std::lock_guard lock(commandsMutex);
                commands.push_back([this] { running = false; });
            }
            [[maybe_unused]] auto written = ::write(wake[1], "x", 1);
            thread.join();
        }
        if (display) {
            x11::installHandlers();
            if (x11::isAlive(display)) {
                for (const auto& [token, hotKey] : hotKeys) ungrab(hotKey);
                XSync(display, False);
            }
            x11::closeDisplay(display);
            display = nullptr;
        }
        for (int& fd : wake) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }

    // Runs work on the event thread and waits for it; false when the thread no longer runs.
    bool call(const std::function<void()>& work) {
        std::packaged_task<void()> task(work);
        std::future<void> done = task.get_future();
        {
            std::lock_guard lock(commandsMutex);
            if (finished || !running) return false;
            commands.push_back([&task] { task(); });
        }
        [[maybe_unused]] auto written = ::write(wake[1], "x", 1);
        done.get();
        return true;
    }

    void run() {
        while (running && !x11::isBroken(display)) {
            x11::installHandlers();
            runCommands();
            if (!running) break;
            while (running && XPending(display) > 0 && !x11::isBroken(display)) {
                XEvent event;
                XNextEvent(display, &event);
                handle(event);
            }
            XFlush(display);
            if (!running || x11::isBroken(display)) break;
            pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (XPending(display) == 0) ::poll(fds, 2, -1);
            char drained[64];
            while (::read(wake[0], drained, sizeof drained) > 0) {
            }
        }
        running = false;
        std::deque<std::function<void()>> left;
        {
            std::lock_guard lock(commandsMutex);
            finished = true;
            left.swap(commands);
        }
        for (auto& command : left) command();  // callers waiting on them must not hang
    }

    void runCommands() {
        while (true) {
            std::function<void()> command;
            {
                std::lock_guard lock(commandsMutex);
                if (commands.empty()) return;
                command = std::move(commands.front());
                commands.pop_front();
            }
            command();
        }
    }

    void readModifierMasks() {
        altMask = 0;
        superMask = 0;
        numLockMask = 0;
        XModifierKeymap* map = XGetModifierMapping(display);
        if (!map) return;
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                const KeyCode keycode = map->modifiermap[modifier * map->max_keypermod + i];
                if (keycode == 0) continue;
                const KeySym keysym = x11::baseKeysym(display, keycode);
                const unsigned mask = 1u << modifier;
                if (keysym == XK_Num_Lock) numLockMask |= mask;
                if (modifier < Mod1MapIndex) continue;
                if (keysym == XK_Alt_L || keysym == XK_Alt_R || keysym == XK_Meta_L || keysym == XK_Meta_R)
                    altMask |= mask;
                if (keysym == XK_Super_L || keysym == XK_Super_R) superMask |= mask;
            }
        }
        XFreeModifiermap(map);
        if (altMask == 0) altMask = Mod1Mask;
        if (superMask == 0) superMask = Mod4Mask;
    }

    unsigned relevantModifiers() const { return ShiftMask | ControlMask | altMask | superMask; }

    unsigned x11Modifiers(std::uint32_t modifiers) const {
        unsigned mask = 0;
        if (modifiers & HotKeyModifier::shift) mask |= ShiftMask;
        if (modifiers & HotKeyModifier::control) mask |= ControlMask;
        if (modifiers & HotKeyModifier::option) mask |= altMask;
        if (modifiers & HotKeyModifier::command) mask |= superMask;
        return mask;
    }

    // The lock states under which a combination must still work: Caps Lock and Num Lock on or off.
    std::vector<unsigned> lockVariants() const {
        std::vector<unsigned> variants = {0, LockMask};
        if (numLockMask != 0 && numLockMask != LockMask) {
            variants.push_back(numLockMask);
            variants.push_back(numLockMask | LockMask);
        }
        return variants;
    }

    void ungrab(const HotKey& hotKey) {
        for (unsigned variant : lockVariants()) XUngrabKey(display, hotKey.keycode, hotKey.modifiers | variant, root);
    }

    Registration registerHotKey(std::uint16_t keyCode, std::uint32_t modifiers, HotKeyHandler handler) {
        const KeyCode keycode = x11::keycodeForVirtualKey(display, keyCode);
        if (keycode == 0) return {HotKeyStatus::keyNotOnKeyboard, 0};
        HotKey hotKey{keycode, x11Modifiers(modifiers), std::move(handler), std::make_shared<std::atomic<bool>>(true)};
        for (const auto& [token, existing] : hotKeys)
            if (existing.keycode == hotKey.keycode && existing.modifiers == hotKey.modifiers)
                return {HotKeyStatus::taken, 0};
        x11::ErrorTrap trap(display);
        for (unsigned variant : lockVariants())
            XGrabKey(display, keycode, hotKey.modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
        if (trap.finish() != 0) {
            // Another client holds at least one variant: release the ones we got.
            x11::ErrorTrap cleanup(display);
            ungrab(hotKey);
            cleanup.finish();
            return {HotKeyStatus::taken, 0};
        }
        const std::uint64_t token = nextToken++;
        hotKeys.emplace(token, std::move(hotKey));
        return {HotKeyStatus::registered, token};
    }

    void unregisterHotKey(std::uint64_t token) {
        auto found = hotKeys.find(token);
        if (found == hotKeys.end()) return;
        found->second.alive->store(false);
        x11::ErrorTrap trap(display);
        ungrab(found->second);
        trap.finish();
        hotKeys.erase(found);
    }

    void selectRawEvents() {
        if (xiOpcode < 0) return;
        bool keys = false;
        bool buttons = false;
        for (const auto& [token, monitor] : monitors) {
            keys = true;  // mouse events carry the modifier flags too
            if (monitor.mask & (EventMask::otherMouseDown | EventMask::otherMouseUp)) buttons = true;
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        if (keys) {
            XISetMask(bits, XI_RawKeyPress);
            XISetMask(bits, XI_RawKeyRelease);
        }
        if (buttons) {
            XISetMask(bits, XI_RawButtonPress);
            XISetMask(bits, XI_RawButtonRelease);
        }
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(display, root, &mask, 1);
        if (keys) {
            // Modifiers already held when watching starts count from the start.
            heldModifiers.clear();
            char keymap[32];
            XQueryKeymap(display, keymap);
            for (int keycode = 0; keycode < 256; ++keycode) {
                if (!(keymap[keycode / 8] & (1 << (keycode % 8)))) continue;
                if (modifierFlagForKeysym(static_cast<std::uint32_t>(x11::baseKeysym(display, static_cast<KeyCode>(keycode)))))
                    heldModifiers.insert(static_cast<KeyCode>(keycode));
            }
        }
        XFlush(display);
    }

    std::uint64_t heldFlags() {
        std::uint64_t flags = 0;
        for (KeyCode keycode : heldModifiers)
            flags |= modifierFlagForKeysym(static_cast<std::uint32_t>(x11::baseKeysym(display, keycode)));
        return flags;
    }

    void deliver(const Event& event, std::uint64_t mask) {
        for (const auto& [token, monitor] : monitors) {
            if (!(monitor.mask & mask)) continue;
            MainQueue::shared().post([alive = monitor.alive, handler = monitor.handler, event] {
                if (*alive) handler(event);
            });
        }
    }

    void deliver(const HotKey& hotKey, bool released) {
        MainQueue::shared().post([alive = hotKey.alive, handler = hotKey.handler, released] {
            if (*alive) handler(released);
        });
    }

    void handleRaw(const XIRawEvent& raw) {
        if (raw.evtype == XI_RawKeyPress || raw.evtype == XI_RawKeyRelease) {
            if (raw.flags & XIKeyRepeat) return;
            const KeyCode keycode = static_cast<KeyCode>(raw.detail);
            const auto keysym = static_cast<std::uint32_t>(x11::baseKeysym(display, keycode));
            if (modifierFlagForKeysym(keysym) == 0) return;
            if (raw.evtype == XI_RawKeyPress) {
                heldModifiers.insert(keycode);
            } else {
                heldModifiers.erase(keycode);
            }
            const std::optional<std::uint16_t> code = keyCodeForKeysym(keysym);
            if (!code) return;
            deliver(Event{EventType::flagsChanged, *code, heldFlags(), 0}, EventMask::flagsChanged);
        } else if (raw.evtype == XI_RawButtonPress || raw.evtype == XI_RawButtonRelease) {
            const std::optional<int> button = buttonNumberForX11Button(static_cast<unsigned>(raw.detail));
            if (!button || *button < 2) return;  // left and right are not "other" buttons
            const bool down = raw.evtype == XI_RawButtonPress;
            deliver(Event{down ? EventType::otherMouseDown : EventType::otherMouseUp, 0, heldFlags(), *button},
                    down ? EventMask::otherMouseDown : EventMask::otherMouseUp);
        }
    }

    void handle(XEvent& event) {
        switch (event.type) {
            case KeyPress: {
                const unsigned state = event.xkey.state & relevantModifiers();
                for (auto& [token, hotKey] : hotKeys) {
                    if (hotKey.keycode != event.xkey.keycode || hotKey.modifiers != state) continue;
                    if (!hotKey.down) {
                        hotKey.down = true;
                        deliver(hotKey, false);
                    }
                }
                break;
            }
            case KeyRelease: {
                // Where auto-repeat cannot be made detectable, a repeat is a release and a press at one instant.
                if (XEventsQueued(display, QueuedAfterReading) > 0) {
                    XEvent next;
                    XPeekEvent(display, &next);
                    if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode &&
                        next.xkey.time == event.xkey.time) {
                        XNextEvent(display, &next);
                        break;
                    }
                }
                // The modifiers may be let go first, so the release is matched by the key alone.
                for (auto& [token, hotKey] : hotKeys) {
                    if (hotKey.keycode != event.xkey.keycode || !hotKey.down) continue;
                    hotKey.down = false;
                    deliver(hotKey, true);
                }
                break;
            }
            case MappingNotify:
                XRefreshKeyboardMapping(&event.xmapping);
                readModifierMasks();
                break;
            case GenericEvent:
                if (event.xcookie.extension == xiOpcode && XGetEventData(display, &event.xcookie)) {
                    handleRaw(*static_cast<const XIRawEvent*>(event.xcookie.data));
                    XFreeEventData(display, &event.xcookie);
                }
                break;
            default:
                break;
        }
    }
};

GlobalEvents::GlobalEvents(std::string displayName) : connection_(std::make_unique<Connection>()) {
    if (!connection_->open(displayName)) connection_->name = x11::resolveDisplayName(displayName);
}

GlobalEvents::GlobalEvents(std::shared_ptr<InputDeviceMonitor> devices)
    : connection_(std::make_unique<Connection>()), devices_(std::move(devices)) {}

GlobalEvents::GlobalEvents(std::shared_ptr<PortalHotkeys> portal, std::shared_ptr<InputDeviceMonitor> devices)
    : connection_(std::make_unique<Connection>()), devices_(std::move(devices)), portal_(std::move(portal)) {}

GlobalEvents::~GlobalEvents() = default;

std::shared_ptr<GlobalEvents> GlobalEvents::shared() {
    static std::mutex mutex;
    static std::shared_ptr<GlobalEvents> instance;
    std::lock_guard lock(mutex);
    const auto session = DesktopSession::shared();
    if (session->kind() != SessionKind::x11) {
        // A Wayland session, or none: the road the session chose. Without one every registration says
        // noDisplay; XWayland's grabs would hear only the keys typed into X11 windows.
        const std::optional<Road> road = session->choice(Capability::hotkey).chosen;
        if (road == Road::portalGlobalShortcuts || road == Road::kdeShortcuts || road == Road::swayBindings) {
            // Lone modifiers and extra mouse buttons are no key combinations: they need the input devices.
            auto devices = session->monitorDevices();
            if (!instance || instance->portal_ != session->roads().portalHotkeys || instance->devices_ != devices)
                instance = std::make_shared<GlobalEvents>(session->roads().portalHotkeys, std::move(devices));
            return instance;
        }
        std::shared_ptr<InputDeviceMonitor> devices;
        if (road == Road::inputDevices) devices = session->roads().inputDevices;
        if (!instance || instance->connection_->display || instance->portal_ || instance->devices_ != devices)
            instance = std::make_shared<GlobalEvents>(std::move(devices));
        return instance;
    }
    if (!instance || instance->devices_ || instance->portal_ || !instance->isConnected() ||
        instance->displayName() != x11::resolveDisplayName({}) || !x11::isAlive(instance->connection_->display))
        instance = std::make_shared<GlobalEvents>();
    return instance;
}

bool GlobalEvents::isConnected() const {
    if (portal_) return portal_->isAvailable();
    if (devices_) return devices_->isAvailable();
    return connection_->display && connection_->running && !x11::isBroken(connection_->display);
}

const std::string& GlobalEvents::displayName() const { return connection_->name; }

GlobalEvents::Registration GlobalEvents::registerHotKey(std::uint16_t keyCode, std::uint32_t modifiers,
                                                        HotKeyHandler handler) {
    handler = onePressPerHold(std::move(handler));
    if (portal_) return portal_->registerHotKey(keyCode, modifiers, std::move(handler));
    if (devices_) return devices_->registerHotKey(keyCode, modifiers, std::move(handler));
    Registration result{HotKeyStatus::noDisplay, 0};
    if (!connection_->display) return result;
    connection_->call([&] { result = connection_->registerHotKey(keyCode, modifiers, std::move(handler)); });
    return result;
}

void GlobalEvents::unregisterHotKey(std::uint64_t token) {
    if (portal_) return portal_->unregisterHotKey(token);
    if (devices_) return devices_->unregisterHotKey(token);
    if (!connection_->display) return;
    connection_->call([&] { connection_->unregisterHotKey(token); });
}

std::optional<std::uint64_t> GlobalEvents::addMonitor(std::uint64_t mask, EventHandler handler) {
    if (devices_) return devices_->addMonitor(mask, std::move(handler));
    std::optional<std::uint64_t> token;
    if (portal_ || !connection_->display || connection_->xiOpcode < 0) return token;
    connection_->call([&] {
        const std::uint64_t next = connection_->nextToken++;
        connection_->monitors.emplace(next, Connection::Monitor{mask, std::move(handler),
                                                                std::make_shared<std::atomic<bool>>(true)});
        connection_->selectRawEvents();
        token = next;
    });
    return token;
}

void GlobalEvents::removeMonitor(std::uint64_t token) {
    if (devices_) return devices_->removeMonitor(token);
    if (!connection_->display) return;
    connection_->call([&] {
        auto found = connection_->monitors.find(token);
        if (found == connection_->monitors.end()) return;
        found->second.alive->store(false);
        connection_->monitors.erase(found);
        connection_->selectRawEvents();
    });
}

std::optional<std::uint16_t> GlobalEvents::keyCodeForX11Keycode(std::uint32_t keycode) {
    std::optional<std::uint16_t> code;
    if (!connection_->display || keycode > 255) return code;
    connection_->call([&] {
        code = keyCodeForKeysym(static_cast<std::uint32_t>(x11::baseKeysym(connection_->display, static_cast<KeyCode>(keycode))));
    });
    return code;
}

}  // namespace platform::desktop
