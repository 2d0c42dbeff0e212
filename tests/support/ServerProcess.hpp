#pragma once

#include "support/ScopedEnvironment.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A background server started by a test (a sound server, a virtual display): its output goes to a log file,
// and it is terminated (then killed) when the object dies.
class ServerProcess {
public:
    // Starts `arguments[0]` (searched in PATH) with exactly the given environment. Extra file descriptors of
    // ours listed in `inherit` stay open in the child under the same numbers. Returns nullopt when it
    // cannot be started.
    static std::optional<ServerProcess> spawn(const std::vector<std::string>& arguments,
                                              const std::map<std::string, std::string>& environment,
                                              const std::filesystem::path& logFile, const std::vector<int>& inherit = {});
    ServerProcess(ServerProcess&& other) noexcept;
    ServerProcess& operator=(ServerProcess&& other) noexcept;
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess();

    bool isRunning();
    void terminate();
    // Sends the signal and waits until the server has ended (killing it after 3 s when it has not).
    void end(int signal);
    int pid() const { return pid_; }

private:
    explicit ServerProcess(int pid) : pid_(pid) {}
    int pid_ = -1;
};

// Runs a short command to its end (at most `timeoutSeconds`) and returns its standard output, or nullopt when
// it could not run, failed or took too long.
std::optional<std::string> runCommand(const std::vector<std::string>& arguments,
                                      const std::map<std::string, std::string>& environment, int timeoutSeconds = 10);

// Reads the first line a server writes to `fd` to say it is ready (Xvfb's -displayfd, dbus-daemon's
// --print-address), waiting at most `limit`. The line without its newline, or nullopt when none came in time
// or the writer closed its end first.
std::optional<std::string> readReadyLine(int fd, std::chrono::milliseconds limit);

// The base of a server's environment: this process's PATH, and its home with the caches in it (XDG_CACHE_HOME,
// Mesa's shader cache), so that nothing the server runs falls back to the home of the password database. A
// server given a home of its own keeps its caches in the test's home all the same.
std::map<std::string, std::string> minimalEnvironment();

// A session bus of a test's own (dbus-daemon) that starts no services, so no program of the machine answers in
// a test's place: its socket and log lie in `folder` under `name`.
struct PrivateBus {
    std::string address;  // "unix:path=…"
    ServerProcess daemon;

    // Nullopt when the daemon does not accept connections within `limit`.
    static std::optional<PrivateBus> start(const std::filesystem::path& folder, const std::string& name,
                                           std::chrono::milliseconds limit);
};

}  // namespace testsupport
