#include "support/HeadlessDesktop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

constexpr auto startLimit = std::chrono::seconds(30);  // a loaded two-core machine starts KWin in seconds

// KWin's binary carries a file capability; where the machine's bounding set lacks it (containers), the kernel
// refuses to execute it directly, and run through the dynamic loader it starts without the capability. KWin
// then needs telling that it is itself.
std::vector<std::string> kwinCommand() {
    const std::filesystem::path loader = "/lib64/ld-linux-x86-64.so.2";
    std::vector<std::string> command{"/usr/bin/kwin_wayland", "--virtual", "--socket", "wayland-kde", "--no-lockscreen",
                                     "--width", "1280", "--height", "800"};
    if (std::filesystem::exists(loader)) command.insert(command.begin(), loader.string());
    return command;
}

// A service Debian installs outside PATH, in a libexec folder; empty when it is not installed.
std::filesystem::path libexecProgram(const std::string& name) {
    for (const char* folder : {"/usr/libexec/", "/usr/lib/x86_64-linux-gnu/libexec/"}) {
        const std::filesystem::path path = std::string(folder) + name;
        if (std::filesystem::exists(path)) return path;
    }
    return {};
}

// The processes whose environment names `runtimeDirectory` as theirs (other than this one): what the session's
// services started on their own and left in process groups of their own (GNOME Shell's IBus).
std::vector<pid_t> processesOfSession(const std::filesystem::path& runtimeDirectory) {
    const std::string wanted = "XDG_RUNTIME_DIR=" + runtimeDirectory.string();
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid()) continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(environ, variable, '\0')) {
            if (variable == wanted) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// Ends them: asked first, made to at the end of a short while.
void endProcessesOfSession(const std::filesystem::path& runtimeDirectory) {
    for (const pid_t pid : processesOfSession(runtimeDirectory)) ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!processesOfSession(runtimeDirectory).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const pid_t pid : processesOfSession(runtimeDirectory)) ::kill(pid, SIGKILL);
}

}  // namespace

std::unique_ptr<HeadlessDesktop> HeadlessDesktop::start(Kind kind, std::string& whyNot, const std::string& outerDisplay) {
    const bool kde = kind == Kind::kde;
    const bool nested = kind == Kind::gnomeShellNested;
    const bool shell = kind == Kind::gnomeShell || nested;
    std::unique_ptr<HeadlessDesktop> desktop(new HeadlessDesktop());
    const auto& folder = desktop->folder_.path();
    desktop->runtimeDirectory_ = folder / "run";
    std::filesystem::create_directories(desktop->runtimeDirectory_);
    ::chmod(desktop->runtimeDirectory_.c_str(), 0700);
    std::filesystem::create_directories(folder / "home" / ".config");
    std::filesystem::create_directories(folder / "home" / ".local" / "share");

    // The bus: it starts no services, so the machine's own portals cannot answer in the desktop's place.
    const auto bus = desktop->startBus("bus");
    if (!bus) {
        whyNot = "the session bus did not start";
        return nullptr;
    }
    desktop->busAddress_ = *bus;

    auto& session = desktop->sessionEnvironment_;
    session = minimalEnvironment();
    session["HOME"] = (folder / "home").string();
    session["XDG_CONFIG_HOME"] = (folder / "home" / ".config").string();
    session["XDG_DATA_HOME"] = (folder / "home" / ".local" / "share").string();
    session["XDG_RUNTIME_DIR"] = desktop->runtimeDirectory_.string();
    session["DBUS_SESSION_BUS_ADDRESS"] = desktop->busAddress_;
    session["XDG_SESSION_TYPE"] = "wayland";
    session["XDG_CURRENT_DESKTOP"] = kde ? "KDE" : "GNOME";
    if (shell) {
        // GNOME Shell asks the system bus for the session's seat and user: a private one answers nothing.
        const auto system = desktop->startBus("system-bus");
        if (!system) {
            whyNot = "the system bus did not start";
            return nullptr;
        }
        session["DBUS_SYSTEM_BUS_ADDRESS"] = *system;
    }
    if (kde) session["KDE_FULL_SESSION"] = "true";
    // GNOME's settings in the session's own folder rather than a settings service.
    if (!kde) session["GSETTINGS_BACKEND"] = "keyfile";

    auto compositor = session;
    if (kde) {
        compositor["KWIN_FORCE_OWN_QPA"] = "1";
        // Lets a test client type through KWin's fake-input protocol, as the users' own tools would.
        compositor["KWIN_WAYLAND_NO_PERMISSION_CHECKS"] = "1";
        // Lets a test read what KWin shows, through its own screenshot interface.
        compositor["KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"] = "1";
        // What a test's KWin script prints reaches the log, where the test reads it.
        compositor["QT_LOGGING_RULES"] = "js.debug=true";
        // KWin leaves its blur off where it renders in software, as here; on the graphics cards of users'
        // machines it is on.
        std::ofstream(folder / "home" / ".config" / "kwinrc") << "[Plugins]\nblurEnabled=true\n";
        if (!desktop->startService("kwin_wayland", kwinCommand(), compositor, "org.kde.kglobalaccel", whyNot))
            return nullptr;
        desktop->displayName_ = "wayland-kde";
    } else if (shell) {
        desktop->displayName_ = "wayland-gnome";
        // Headless on a virtual monitor, or nested in a window of the outer X server, where a test sees and
        // answers its dialogs. No X server of its own: nothing here is an X11 client.
        std::vector<std::string> command{"gnome-shell", nested ? "--nested" : "--headless", "--wayland", "--no-x11",
                                         "--wayland-display=" + desktop->displayName_};
        if (!nested) command.insert(command.end(), {"--virtual-monitor", "1280x800"});
        auto shellEnvironment = compositor;
        if (nested) shellEnvironment["DISPLAY"] = outerDisplay;
        if (!desktop->startService("gnome-shell", command, shellEnvironment, "org.gnome.Mutter.RemoteDesktop", whyNot))
            return nullptr;
        // GNOME's media-keys service runs the commands of the custom shortcuts GNOME Shell hears.
        const auto mediaKeys = libexecProgram("gsd-media-keys");
        if (mediaKeys.empty()) {
            whyNot = "gsd-media-keys (gnome-settings-daemon) is not installed";
            return nullptr;
        }
        // It draws through GTK, on the shell's own Wayland display.
        const auto mediaKeysEnvironment = desktop->clientEnvironment();
        if (!desktop->startService("gsd-media-keys", {mediaKeys.string()}, mediaKeysEnvironment,
                                   "org.gnome.SettingsDaemon.MediaKeys", whyNot))
            return nullptr;
        // The shell's notifications reach it through its notifications service, which it has the bus start in a
        // session (this bus starts nothing): it takes the freedesktop notifications name and hands each message
        // to the shell.
        const std::filesystem::path notifications = "/usr/share/gnome-shell/org.gnome.Shell.Notifications";
        if (!std::filesystem::exists(notifications)) {
            whyNot = notifications.string() + " (GNOME Shell's notifications service) is not installed";
            return nullptr;
        }
        if (!desktop->startService("gnome-shell-notifications", {"gjs", notifications.string()}, desktop->clientEnvironment(),
                                   "org.freedesktop.Notifications", whyNot))
            return nullptr;
        // The portal serves what a dictation types; the shortcuts' own tests go without it.
        if (!nested) return desktop;
    } else {
        if (!desktop->startService("mutter",
                                   {"mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1280x800",
                                    "--wayland-display=wayland-gnome"},
                                   compositor, "org.gnome.Mutter.RemoteDesktop", whyNot))
            return nullptr;
        desktop->displayName_ = "wayland-gnome";
    }

    auto client = desktop->clientEnvironment();
    client["QT_QPA_PLATFORM"] = "wayland";
    const std::string backendName = kde ? "xdg-desktop-portal-kde" : "xdg-desktop-portal-gnome";
    const auto backend = libexecProgram(backendName);
    if (backend.empty()) {
        whyNot = backendName + " is not installed";
        return nullptr;
    }
    if (!desktop->startService(backendName, {backend.string()}, client,
                               kde ? "org.freedesktop.impl.portal.desktop.kde" : "org.freedesktop.impl.portal.desktop.gnome",
                               whyNot))
        return nullptr;
    const auto frontend = libexecProgram("xdg-desktop-portal");
    if (frontend.empty()) {
        whyNot = "xdg-desktop-portal is not installed";
        return nullptr;
    }
    if (!desktop->startService("xdg-desktop-portal", {frontend.string()}, client, "org.freedesktop.portal.Desktop", whyNot))
        return nullptr;
    return desktop;
}

std::optional<std::string> HeadlessDesktop::startBus(const std::string& name) {
    auto bus = PrivateBus::start(folder_.path(), name, startLimit);
    if (!bus) return std::nullopt;
    services_.push_back(std::move(bus->daemon));
    logNames_.push_back(name);
    return bus->address;
}

bool HeadlessDesktop::startService(const std::string& name, const std::vector<std::string>& command,
                                   const std::map<std::string, std::string>& environment, const std::string& waitFor,
                                   std::string& whyNot) {
    auto process = ServerProcess::spawn(command, environment, folder_.path() / (name + ".log"));
    if (!process) {
        whyNot = name + " is not installed";
        return false;
    }
    logNames_.push_back(name);
    services_.push_back(std::move(*process));
    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!services_.back().isRunning()) {
            whyNot = name + " ended at start: " + log();
            return false;
        }
        if (hasOwner(waitFor)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    whyNot = name + " did not come up in time: " + log();
    return false;
}

HeadlessDesktop::~HeadlessDesktop() {
    while (!services_.empty()) {
        services_.back().terminate();
        services_.pop_back();
    }
    if (!runtimeDirectory_.empty()) endProcessesOfSession(runtimeDirectory_);
}

std::map<std::string, std::string> HeadlessDesktop::clientEnvironment() const {
    auto environment = sessionEnvironment_;
    environment["WAYLAND_DISPLAY"] = displayName_;
    return environment;
}

bool HeadlessDesktop::hasOwner(const std::string& name) const {
    const auto reply = runCommand({"dbus-send", "--bus=" + busAddress_, "--print-reply", "--dest=org.freedesktop.DBus",
                                   "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                                  minimalEnvironment(), 5);
    return reply && reply->find("boolean true") != std::string::npos;
}

std::string HeadlessDesktop::log() const {
    std::stringstream text;
    for (const std::string& name : logNames_) {
        std::ifstream in(folder_.path() / (name + ".log"));
        text << "--- " << name << ":\n" << in.rdbuf();
    }
    return text.str();
}

}  // namespace testsupport
