/*
 * Starts a private pulseaudio daemon inside a temporary folder and waits until its native socket
 * accepts connections. start fixes the socket address, launch environment and arguments once.
 * launch spawns the process from them and polls the socket, so restart, after end, brings the
 * daemon back on the same socket with the same modules. PULSE_SERVER is set only after the first
 * launch succeeds, and restarts leave it set. pactl passes the stored address itself rather than
 * relying on that variable.
 */
#include "support/PulseAudioServer.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace testsupport {

namespace {

// True when something is listening on the socket. A path longer than sun_path is cut short, and
// the zeroed last byte keeps it terminated. SOCK_CLOEXEC keeps the probe's descriptor out of any
// process spawned meanwhile.
bool acceptsConnections(const std::filesystem::path& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

std::unique_ptr<PulseAudioServer> PulseAudioServer::start(const std::vector<std::string>& modules,
                                                          std::string& whyNot) {
    std::unique_ptr<PulseAudioServer> server(new PulseAudioServer());
    const std::filesystem::path runtime = server->folder() / "run";
    std::filesystem::create_directories(runtime);
    // Only the owner may reach the runtime folder that will hold the daemon's socket.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const std::filesystem::path socketPath = runtime / "pulse" / "native";
    server->address_ = "unix:" + socketPath.string();

    std::map<std::string, std::string>& environment = server->launchEnvironment_;
    environment = minimalEnvironment();
    // Home, runtime and config folders all lie inside the temporary folder, so the daemon shares
    // no files with the user's own.
    environment["HOME"] = server->folder().string();
    environment["XDG_RUNTIME_DIR"] = runtime.string();
    environment["XDG_CONFIG_HOME"] = (server->folder() / "config").string();

    std::vector<std::string>& arguments = server->arguments_;
    // -n skips the default script, so only the modules listed here are loaded. An idle time of -1
    // keeps the daemon up between tests.
    arguments = {"pulseaudio", "--daemonize=no", "-n", "--use-pid-file=no", "--exit-idle-time=-1", "--disallow-exit",
                 "--disallow-module-loading=no", "--log-target=stderr", "--system=no"};
    for (const std::string& module : modules) arguments.push_back("--load=" + module);
    // The socket comes last, so a client that can connect finds every other module loaded.
    arguments.push_back("--load=module-native-protocol-unix auth-anonymous=1");

    // On failure the partly built server is destroyed here, so PULSE_SERVER is never set for a
    // daemon that did not come up.
    if (!server->launch(whyNot)) return nullptr;
    server->environment_.emplace("PULSE_SERVER", server->address_);
    return server;
}

bool PulseAudioServer::launch(std::string& whyNot) {
    process_ = ServerProcess::spawn(arguments_, launchEnvironment_, folder() / "pulseaudio.log");
    if (!process_) {
        whyNot = "pulseaudio is not installed";
        return false;
    }
    // Polls every 20 ms for at most 10 seconds, and gives up early once the process has exited.
    const std::filesystem::path socketPath = address_.substr(std::string_view("unix:").size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!acceptsConnections(socketPath)) {
        if (!process_->isRunning()) {
            whyNot = "pulseaudio exited at start (see its log)";
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            whyNot = "pulseaudio did not open its socket in time";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void PulseAudioServer::end(int signal) {
    if (process_) process_->end(signal);
    process_.reset();
}

bool PulseAudioServer::restart(std::string& whyNot) {
    end(SIGTERM);
    return launch(whyNot);
}

PulseAudioServer::~PulseAudioServer() {
    if (process_) process_->terminate();
}

std::optional<std::string> PulseAudioServer::pactl(const std::vector<std::string>& arguments) const {
    std::map<std::string, std::string> environment = minimalEnvironment();
    environment["PULSE_SERVER"] = address_;
    environment["HOME"] = folder().string();
    std::vector<std::string> command = {"pactl"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runCommand(command, environment);
}

}  // namespace testsupport
