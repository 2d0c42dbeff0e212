/*
 * Starts sway or weston headless as a child process and follows it until it serves clients. start
 * writes the configuration and, under root, hands the runtime folder and files to "nobody". It
 * then spawns the compositor with a minimal environment pointed at a private runtime folder. Next
 * it polls until a wayland-* socket accepts connections, and for sway its command socket too. The
 * destructor terminates the process; clientEnvironment, log and freeze use what start recorded.
 */
#include "support/HeadlessCompositor.hpp"

#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace testsupport {

namespace {

// True once a client can connect to the socket.
bool acceptsClients(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // sun_path must hold the path plus its terminating NUL, so a path of exactly its size is
    // already too long.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A stale socket file with no listener refuses the connection, so existence alone is not taken
    // as readiness.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

std::optional<std::string> waylandSocketIn(const std::filesystem::path& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // rfind at position 0 is a prefix test, and is_socket skips regular files with the same
        // prefix, such as a "wayland-1.lock" file.
        if (name.rfind("wayland-", 0) == 0 && entry.is_socket(error)) return name;
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<HeadlessCompositor> HeadlessCompositor::start(std::string& whyNot, Kind kind,
                                                             const std::map<std::string, std::string>& configFiles) {
    const std::string program = kind == Kind::sway ? "sway" : "weston";
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<HeadlessCompositor> compositor(new HeadlessCompositor());
    const auto& folder = compositor->folder_.path();
    compositor->runtimeDirectory_ = folder / "runtime";
    std::filesystem::create_directory(compositor->runtimeDirectory_);
    const auto config = folder / "config";
    // Every file and folder written is remembered so that, under root, each can be made readable
    // to "nobody".
    std::vector<std::filesystem::path> written = {config};
    {
        // No X server beside it and nothing started: the tests bring their own clients.
        std::ofstream out(config);
        out << "xwayland disable\n";
        if (const auto added = configFiles.find("config"); added != configFiles.end()) out << added->second;
    }
    for (const auto& [name, text] : configFiles) {
        if (name == "config") continue;
        const auto file = folder / name;
        // Collects each folder between the file and the config folder, so nested include paths get
        // their permissions too.
        for (auto parent = file.parent_path(); parent != folder; parent = parent.parent_path()) written.push_back(parent);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
        written.push_back(file);
    }
    std::vector<std::string> arguments = {"sway", "-c", config.string()};
    if (kind == Kind::weston) {
        // weston's argument list replaces sway's entirely and fixes its socket name at wayland-1.
        arguments = {"weston", "--backend=headless-backend.so", "--no-config", "--socket=wayland-1"};
    }
    const bool root = kind == Kind::sway && ::geteuid() == 0;
    if (root) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) {
            whyNot = "sway refuses to run as root, and there is no user \"nobody\" to run it as";
            return nullptr;
        }
        // The compositor's user owns its runtime folder and reads the config; the test folder lets it pass.
        ::chmod(folder.c_str(), 0711);
        // 0711 on the test folder lets "nobody" pass through without listing it; folders become
        // 0755 and files 0644 so the configuration can be read.
        for (const auto& path : written) ::chmod(path.c_str(), std::filesystem::is_directory(path) ? 0755 : 0644);
        if (::chown(compositor->runtimeDirectory_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
            whyNot = "the compositor's runtime folder cannot be given to \"nobody\"";
            return nullptr;
        }
        // The death signal is set again after the change of user, which clears it.
        arguments.insert(arguments.begin(), {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                             "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups",
                                             "--pdeathsig", "TERM"});
    }
    ::chmod(compositor->runtimeDirectory_.c_str(), 0700);
    auto environment = minimalEnvironment();
    environment["HOME"] = folder.string();
    environment["XDG_RUNTIME_DIR"] = compositor->runtimeDirectory_.string();
    environment["WLR_BACKENDS"] = "headless";
    environment["WLR_LIBINPUT_NO_DEVICES"] = "1";
    environment["WLR_RENDERER"] = "pixman";
    // sway opens its command socket where this names (when nothing is there yet).
    if (kind == Kind::sway) environment["SWAYSOCK"] = compositor->ipcSocket().string();
    compositor->process_ = ServerProcess::spawn(arguments, environment, folder / "compositor.log");
    if (!compositor->process_) {
        // A failed spawn is reported as a missing program; under root the missing one may be
        // setpriv.
        whyNot = program + (root ? " or setpriv is not installed" : " is not installed");
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // A compositor that exits during startup fails at once with its log rather than waiting
        // out the ten seconds.
        if (!compositor->process_->isRunning()) {
            whyNot = program + " ended at start: " + compositor->log();
            return nullptr;
        }
        // sway opens its command socket after the Wayland one: the tests talk to both.
        if (const auto name = waylandSocketIn(compositor->runtimeDirectory_);
            name && acceptsClients(compositor->runtimeDirectory_ / *name) &&
            (kind != Kind::sway || acceptsClients(compositor->ipcSocket()))) {
            // The display name is recorded only once its socket accepts connections, so a returned
            // compositor always has one.
            compositor->displayName_ = *name;
            return compositor;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Returning nullptr destroys the compositor, whose destructor terminates the still-running
    // process.
    whyNot = program + " did not open its Wayland socket in time: " + compositor->log();
    return nullptr;
}

HeadlessCompositor::~HeadlessCompositor() {
    // process_ is empty when the spawn failed, so there is nothing to stop.
    if (process_) process_->terminate();
}

std::map<std::string, std::string> HeadlessCompositor::clientEnvironment() const {
    auto environment = minimalEnvironment();
    environment["XDG_RUNTIME_DIR"] = runtimeDirectory_.string();
    environment["WAYLAND_DISPLAY"] = displayName_;
    return environment;
}

void HeadlessCompositor::freeze(bool frozen) {
    // SIGSTOP and SIGCONT go to the spawned pid directly; nothing is sent when no process was
    // started.
    if (process_) ::kill(process_->pid(), frozen ? SIGSTOP : SIGCONT);
}

std::string HeadlessCompositor::log() const {
    std::ifstream in(folder_.path() / "compositor.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testsupport
