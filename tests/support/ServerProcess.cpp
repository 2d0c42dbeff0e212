/*
 * Starts and ends child processes for tests. spawn forks and execs a long-lived server with its
 * output sent to a log file, runCommand uses posix_spawnp for a short command and collects its
 * standard output, and PrivateBus starts a dbus-daemon through spawn and waits for its ready line.
 * Each path waits for its children with the shared reap poll. A ServerProcess owns one pid and
 * ends it on destruction or move-assignment, and a pid of -1 marks an object with nothing to end.
 */
#include "support/ServerProcess.hpp"

#include "support/TestHome.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace testsupport {

namespace {

// Builds the null-terminated char* array that exec expects; the pointers point into `strings`,
// which must outlive the result and must not be resized.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// One KEY=VALUE line per entry, in the map's key order.
std::vector<std::string> environmentLines(const std::map<std::string, std::string>& environment) {
    std::vector<std::string> lines;
    for (const auto& [key, value] : environment) lines.push_back(key + "=" + value);
    return lines;
}

// Waits for the child for at most `limit`; true when it has ended (and was reaped).
bool reap(int pid, std::chrono::milliseconds limit, int* status = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int ignored = 0;
    while (true) {
        const int result = waitpid(pid, status ? status : &ignored, WNOHANG);
        // A waitpid error, such as a pid that is no longer our child, counts as ended too, so the
        // loop never spins until the deadline on a pid it cannot reap.
        if (result == pid || result < 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

std::map<std::string, std::string> minimalEnvironment() {
    const char* path = std::getenv("PATH");
    std::map<std::string, std::string> environment{{"PATH", path ? path : "/usr/bin:/bin"}};
    // Without these a child's libraries take the home of the password database, as GLib does without HOME
    // and Mesa without XDG_CACHE_HOME.
    if (const char* home = std::getenv("HOME"); home && *home) {
        environment["HOME"] = home;
        environment["XDG_CACHE_HOME"] = (std::filesystem::path(home) / ".cache").string();
    }
    // Set after the HOME-derived value, so an explicit XDG_CACHE_HOME takes precedence over
    // $HOME/.cache.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) environment["XDG_CACHE_HOME"] = cache;
    for (const char* name : TestHome::shaderCacheVariables) {
        if (const char* folder = std::getenv(name); folder && *folder) environment[name] = folder;
    }
    return environment;
}

std::optional<ServerProcess> ServerProcess::spawn(const std::vector<std::string>& arguments,
                                                  const std::map<std::string, std::string>& environment,
                                                  const std::filesystem::path& logFile, const std::vector<int>& inherit) {
    // argv[0] is read below, so an empty list must stop here.
    if (arguments.empty()) return std::nullopt;
    // O_CLOEXEC only marks this descriptor; the child's dup2 copies onto 1 and 2 do not carry the
    // flag, so after exec the log stays open only as standard output and error.
    const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) return std::nullopt;
    // A pipe that closes on exec tells the parent whether the exec worked.
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) {
        ::close(log);
        return std::nullopt;
    }
    std::vector<std::string> argv = arguments;
    std::vector<std::string> envp = environmentLines(environment);
    // The strings and pointer arrays are built before fork, so the child does no allocation
    // between fork and exec.
    auto argPointers = pointers(argv);
    auto envPointers = pointers(envp);
    // Recorded before fork so the child can detect a parent that died before PR_SET_PDEATHSIG took
    // effect.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The server must not outlive a test program that crashed or was killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent is already gone, the death signal would never come, so the child exits
        // instead of running an orphaned server.
        if (getppid() != parent) _exit(127);
        setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(log, 1);
        dup2(log, 2);
        // Clearing FD_CLOEXEC keeps each listed descriptor open across exec under the same number.
        for (int fd : inherit) fcntl(fd, F_SETFD, 0);
        execvpe(argv[0].c_str(), argPointers.data(), envPointers.data());
        const int error = errno;
        // Only reached when exec failed; errno goes through the status pipe so the parent can tell
        // this apart from a successful start.
        [[maybe_unused]] auto written = ::write(status[1], &error, sizeof error);
        _exit(127);
    }
    ::close(log);
    ::close(status[1]);
    if (pid < 0) {
        ::close(status[0]);
        return std::nullopt;
    }
    int error = 0;
    // The parent closed its write end above, so this read returns 0 once exec succeeds (O_CLOEXEC
    // closes the child's copy) and returns the errno bytes (n > 0) when exec failed.
    const ssize_t n = ::read(status[0], &error, sizeof error);
    ::close(status[0]);
    if (n > 0) {
        // The child exits with 127 right after writing, so this reaps it without leaving a zombie.
        reap(pid, std::chrono::seconds(3));
        return std::nullopt;
    }
    return ServerProcess(pid);
}

// The moved-from object gets -1, so its destructor ends nothing.
ServerProcess::ServerProcess(ServerProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

ServerProcess& ServerProcess::operator=(ServerProcess&& other) noexcept {
    if (this != &other) {
        // Any server this object already owns is ended before it takes the other's pid.
        terminate();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

ServerProcess::~ServerProcess() { terminate(); }

bool ServerProcess::isRunning() {
    if (pid_ <= 0) return false;
    int status = 0;
    // A result of 0 means the child is still running; any other result (exited and reaped, or an
    // error) clears pid_, so later calls do nothing.
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
}

void ServerProcess::terminate() { end(SIGTERM); }

void ServerProcess::end(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    // Waits up to 3 s for the signal to work, then sends SIGKILL and waits up to 3 s more.
    if (!reap(pid_, std::chrono::seconds(3))) {
        ::kill(pid_, SIGKILL);
        reap(pid_, std::chrono::seconds(3));
    }
    pid_ = -1;
}

// Appends chunks until one contains a newline, recomputing the time left each round.
std::optional<std::string> readReadyLine(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd polled{fd, POLLIN, 0};
        // Checked before poll, because a negative timeout would make poll block without limit.
        if (left.count() <= 0) return std::nullopt;
        const int ready = poll(&polled, 1, static_cast<int>(left.count()));
        // An interrupted poll or read retries with the time that is left.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // 0 means the writer closed its end before a full line arrived.
        if (n <= 0) return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    // Keeps only the text before the first newline; for example, "1\nabc" gives "1".
    line.erase(line.find('\n'));
    return line;
}

std::optional<std::string> runCommand(const std::vector<std::string>& arguments,
                                      const std::map<std::string, std::string>& environment, int timeoutSeconds) {
    if (arguments.empty()) return std::nullopt;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input and error go to /dev/null, so only standard output reaches the pipe.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = arguments;
    std::vector<std::string> envp = environmentLines(environment);
    auto argPointers = pointers(argv);
    auto envPointers = pointers(envp);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, argPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    // The parent's write end is closed just above, so reads see end of file once the child, which
    // holds the only other copy, closes its standard output.
    if (error != 0) {
        ::close(pipeEnds[0]);
        return std::nullopt;
    }
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool timedOut = false;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd fd{pipeEnds[0], POLLIN, 0};
        // A timeout or interrupted poll loops back to check the deadline again.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
        // 0 is end of file; a read error also stops collecting.
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeEnds[0]);
    // On timeout the child is killed before it is reaped, so the reap below does not wait for a
    // stuck command.
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    // The wait is bounded too, since a child can close its standard output and keep running; if it
    // is still alive it is killed and nullopt is returned.
    if (!reap(pid, std::chrono::seconds(timeoutSeconds), &status)) {
        ::kill(pid, SIGKILL);
        reap(pid, std::chrono::seconds(2));
        return std::nullopt;
    }
    // A nonzero exit, a death by signal or a timeout all give nullopt, even when some output was
    // collected.
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

std::optional<PrivateBus> PrivateBus::start(const std::filesystem::path& folder, const std::string& name,
                                            std::chrono::milliseconds limit) {
    const std::string address = "unix:path=" + (folder / name).string();
    const auto config = folder / (name + ".conf");
    // The config listens only on the socket in `folder`, uses EXTERNAL authentication, and lets
    // every connection own any name, send to any destination and eavesdrop.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>"
                          << address
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    // The daemon prints its address on this pipe once it accepts connections: the socket file alone shows up
    // before it listens.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return std::nullopt;
    // The write end's number goes on the command line and in `inherit`, so it survives exec under
    // that number for --print-address.
    auto daemon = ServerProcess::spawn(
        {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=" + std::to_string(ready[1])},
        minimalEnvironment(), folder / (name + ".log"), {ready[1]});
    ::close(ready[1]);
    // The parent closed its copy of the write end just above, so readReadyLine sees end of file,
    // not a full wait, if the daemon dies before printing.
    const bool listening = daemon && readReadyLine(ready[0], limit).has_value();
    ::close(ready[0]);
    // On failure, a daemon that did start is terminated by the ServerProcess destructor when the
    // optional goes out of scope.
    if (!listening) return std::nullopt;
    // Moving leaves the optional's copy with pid -1, so only the returned bus ends the daemon.
    return PrivateBus{address, std::move(*daemon)};
}

}  // namespace testsupport
