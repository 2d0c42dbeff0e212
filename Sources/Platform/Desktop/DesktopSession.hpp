#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::desktop {

class InputDeviceMonitor;

// The kind of graphical session this process runs in.
enum class SessionKind {
    x11,                  // an X server, no Wayland compositor
    waylandWithXWayland,  // a Wayland compositor that also runs an X server for X11 clients
    waylandOnly,          // a Wayland compositor without an X server
    none,                 // neither (a text console, a service)
};

// What the application needs from the desktop.
enum class Capability { hotkey, textDelivery, clipboard };

// The ways a capability can be had, each its own road.
enum class Road {
    x11Hotkeys,             // key grabs and raw input events on the X server
    portalGlobalShortcuts,  // the desktop portal's GlobalShortcuts interface
    kdeShortcuts,           // KDE Plasma's own shortcut service (kglobalaccel)
    swayBindings,           // sway's own key bindings, added through its IPC socket
    desktopCommand,         // the desktop's own custom shortcut running the program's dictation command (GNOME)
    inputDevices,           // key and button events read from /dev/input
    xTest,                  // the X server's XTEST extension
    portalRemoteDesktop,    // the desktop portal's RemoteDesktop interface
    virtualKeyboard,        // the Wayland virtual-keyboard protocol
    kwinFakeInput,          // KWin's fake-input protocol
    uinput,                 // a keyboard device made through /dev/uinput
    qtClipboard,            // Qt's clipboard on the X server
    dataControl,            // the Wayland data-control protocol
    qtWaylandClipboard,     // Qt's Wayland clipboard: only while a window of ours has the focus
};

// What opens a capability that has no road, as the one step the user can take.
enum class Remedy {
    none,            // a road is open
    startDesktop,    // run the application inside a graphical session
    x11Display,      // the X server named by DISPLAY cannot be reached or lacks what the road needs
    joinInputGroup,  // join the `input` group (or install a portal with global shortcuts)
    installPortal,   // install the desktop's portal backend (or join the `input` group)
    allowTyping,     // the user said no in the desktop's dialog asking whether we may type: askAgainToType()
                     // (or the next start) asks again
};

// The process environment that decides the session kind and where its roads are found.
struct SessionEnvironment {
    std::string waylandDisplay{};  // WAYLAND_DISPLAY
    std::string sessionType{};     // XDG_SESSION_TYPE
    std::string display{};         // DISPLAY
    std::string sessionBus{};      // DBUS_SESSION_BUS_ADDRESS
    std::string runtimeFolder{};   // XDG_RUNTIME_DIR
    std::string currentDesktop{};  // XDG_CURRENT_DESKTOP ("KDE", "GNOME", "sway", or several joined by ':')
    std::string swaySocket{};      // SWAYSOCK

    static SessionEnvironment current();
    bool operator==(const SessionEnvironment&) const = default;
};

// One road as probed: open, or the reason it is not.
struct RoadState {
    Road road = Road::x11Hotkeys;
    bool available = false;
    std::string reason;  // why it is not available; empty when it is

    bool operator==(const RoadState&) const = default;
};

// The road taken for one capability, after the candidates were probed in order of preference. Candidates after
// the chosen one are not probed and not listed.
struct RoadChoice {
    Capability capability = Capability::hotkey;
    std::vector<RoadState> probed;
    std::optional<Road> chosen;
    Remedy remedy = Remedy::none;

    // One line for the log: "Hotkey: desktop portal (GlobalShortcuts)", or "Hotkey: none (<reasons>)".
    std::string statement() const;

    bool operator==(const RoadChoice&) const = default;
};

// The session and, per capability, the road this process uses. The choice is made once per session (the first
// time a capability is asked for) and kept: probing talks to the X server, the session bus and the compositor.
class DesktopSession {
public:
    // Answers whether a road is open: nothing when it is, else the reason it is not.
    using Probe = std::function<std::optional<std::string>(Road)>;

    static SessionKind kind(const SessionEnvironment& environment);
    // The roads that can serve a capability in a session of this kind, the preferred first.
    static std::vector<Road> candidates(SessionKind kind, Capability capability);
    // Probes the candidates in order and takes the first open one.
    static RoadChoice choose(SessionKind kind, Capability capability, const Probe& probe);

    static const char* name(Road road);
    static const char* name(Capability capability);
    static const char* name(SessionKind kind);

    // The session of this process, made anew when the environment that decides it changed.
    static std::shared_ptr<DesktopSession> shared();

    explicit DesktopSession(SessionEnvironment environment);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    SessionKind kind() const { return kind_; }
    const SessionEnvironment& environment() const { return environment_; }
    // The choice for a capability, probing on first use; a road the desktop refused since is closed and the next
    // open one taken. Thread-safe.
    RoadChoice choice(Capability capability);

    // `changed` runs on the main queue whenever a choice changed after it was made, or the desktop answered the
    // binding of the hotkeys or the start of the remote desktop session. Call on the main thread.
    void watch(std::function<void()> changed);

    // Where the user said no in the desktop's dialog asking whether we may type and nothing else types, asks
    // again: the remote desktop road is probed anew and its dialog opens. False where there is nothing to ask.
    // Call on the main thread.
    bool askAgainToType();

    // The input devices for event monitors where key combinations took the portal, which hears nothing else:
    // opened on first use whatever the hotkey road; nullptr when they cannot be read. Thread-safe.
    std::shared_ptr<InputDeviceMonitor> monitorDevices();

    // The open roads' objects, made by probing (each nullptr unless it is the chosen road).
    struct Roads;
    Roads& roads();

private:
    std::optional<std::string> probe(Road road);
    // The desktop answered the binding on a hotkey road (on the main queue): a road that bound nothing is
    // closed, unless the desktop left the combination to its own configuration, and the next one is probed off
    // the main thread and taken on the main queue.
    void hotkeysAnswered(Road road);
    // The desktop answered the start of the remote desktop session (on the main queue): a refused one is closed,
    // and the watchers learn the answer either way.
    void remoteDesktopAnswered();
    // Has the desktop's answers on a hotkey road that it binds itself reach hotkeysAnswered, and its answer to
    // the remote desktop session reach remoteDesktopAnswered. Under the lock.
    void watchAnswers(Road road);
    // Under the lock: where a road of `capability` was passed over because the compositor has not answered yet,
    // chooses again when it does.
    void chooseAgainOnceAnswered(Capability capability);

    SessionEnvironment environment_;
    SessionKind kind_;
    struct State;
    std::shared_ptr<State> state_;  // shared: answers from the desktop hold it weakly
};

}  // namespace platform::desktop
