#include "Platform/System/Process.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

// Not in the anonymous namespace: ChildProcess::State, a member of a class with linkage, holds a Spawned.
namespace spawning {

struct Spawned {
    pid_t pid = -1;
    int pidfd = -1;  // readable once the child has ended; -1 where the kernel has no pidfd
    int standardInput = -1;
    int standardOutput = -1;
    int standardError = -1;
};

}  // namespace spawning

namespace {

using spawning::Spawned;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// After the child has been reaped, output still in the pipes is read for at most this long. A grandchild
// that keeps a pipe open (a daemon, `setsid cmd &`) would otherwise hold the caller forever.
constexpr milliseconds kDrainAfterExit{250};
// How long to wait for the kernel to reap a child after SIGKILL before handing it to a background reaper.
constexpr milliseconds kReapAfterKill{2000};
constexpr std::size_t kReadChunk = 65536;
constexpr std::size_t kMaxReadPerTurn = 4 * kReadChunk;

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void decodeStatus(int status, int& exitCode, int& signal) {
    if (WIFEXITED(status)) {
        exitCode = WEXITSTATUS(status);
        signal = 0;
    } else if (WIFSIGNALED(status)) {
        exitCode = -1;
        signal = WTERMSIG(status);
    }
}

// Reaps the child if it has ended. ECHILD (someone else reaped it, e.g. SIGCHLD ignored) counts as ended.
bool tryReap(pid_t pid, int& exitCode, int& signal) {
    int status = 0;
    pid_t result = ::waitpid(pid, &status, WNOHANG);
    if (result == pid) {
        decodeStatus(status, exitCode, signal);
        return true;
    }
    return result < 0 && errno == ECHILD;
}

// A child that survives even SIGKILL for a while (stuck in the kernel) is reaped later in the background,
// so it does not stay a zombie and the caller does not wait for it.
void reapInBackground(pid_t pid) {
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

void signalGroup(pid_t pid, int signal) {
    // The child leads its own process group; a group that is already gone is fine.
    if (::kill(-pid, signal) != 0) ::kill(pid, signal);
}

std::filesystem::path resolveExecutable(const ProcessOptions& options) {
    const std::string name = options.executable.string();
    if (name.empty()) throw ProcessError(name, ENOENT);
    if (name.find('/') != std::string::npos) {
        std::error_code error;
        auto absolute = std::filesystem::absolute(options.executable, error);  // the child changes folder first
        return error ? options.executable : absolute;
    }
    std::optional<std::string> searchPath;
    if (options.environment) {
        if (auto found = options.environment->find("PATH"); found != options.environment->end())
            searchPath = found->second;
    }
    auto found = findExecutable(name, searchPath);
    if (!found) throw ProcessError(name, ENOENT);
    return *found;
}

Spawned spawnChild(const ProcessOptions& options) {
    ignoreBrokenPipeSignal();
    const std::filesystem::path executable = resolveExecutable(options);
    const std::string displayName = options.executable.string();

    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    auto closeAll = [&] {
        for (auto& pair : pipes) {
            closeFd(pair[0]);
            closeFd(pair[1]);
        }
    };
    for (auto& pair : pipes) {
        if (::pipe2(pair, O_CLOEXEC) != 0) {
            int error = errno;
            closeAll();
            throw ProcessError(displayName, error);
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes[0][0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipes[1][1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipes[2][1], STDERR_FILENO);
    // Descriptors some library opened without close-on-exec must not leak into the child either.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (options.workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so a timeout can end the child together with what it started; default signal
    // dispositions (we ignore SIGPIPE, the child must not inherit that) and an empty signal mask.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attributes, &mask);

    std::vector<std::string> argumentStrings;
    argumentStrings.push_back(displayName);
    argumentStrings.insert(argumentStrings.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argumentStrings) argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> environmentStrings;
    std::vector<char*> envp;
    if (options.environment) {
        for (const auto& [key, value] : *options.environment) environmentStrings.push_back(key + "=" + value);
        for (auto& entry : environmentStrings) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    int result = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(),
                               options.environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        closeAll();
        throw ProcessError(displayName, result);
    }

    Spawned spawned;
    spawned.pid = pid;
    // Through syscall(2): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
    spawned.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    closeFd(pipes[0][0]);
    closeFd(pipes[1][1]);
    closeFd(pipes[2][1]);
    spawned.standardInput = pipes[0][1];
    spawned.standardOutput = pipes[1][0];
    spawned.standardError = pipes[2][0];
    setNonBlocking(spawned.standardInput);
    setNonBlocking(spawned.standardOutput);
    setNonBlocking(spawned.standardError);
    return spawned;
}

// Reads what is available (bounded per turn so deadlines are checked); closes the descriptor at its end.
template <typename Deliver>
void readAvailable(int& fd, Deliver deliver) {
    char buffer[kReadChunk];
    std::size_t total = 0;
    while (fd >= 0 && total < kMaxReadPerTurn) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            deliver(std::string_view(buffer, static_cast<std::size_t>(got)));
            total += static_cast<std::size_t>(got);
        } else if (got == 0) {
            closeFd(fd);
        } else if (errno == EINTR) {
            continue;
        } else {
            if (errno != EAGAIN && errno != EWOULDBLOCK) closeFd(fd);
            return;
        }
    }
}

int pollTimeout(Clock::time_point now, std::initializer_list<std::optional<Clock::time_point>> deadlines,
                bool needsPeriodicCheck) {
    std::optional<Clock::time_point> earliest;
    for (const auto& deadline : deadlines) {
        if (deadline && (!earliest || *deadline < *earliest)) earliest = deadline;
    }
    long long wait = -1;
    if (earliest) wait = std::max<long long>(0, std::chrono::ceil<milliseconds>(*earliest - now).count());
    if (needsPeriodicCheck) wait = wait < 0 ? 10 : std::min<long long>(wait, 10);
    return static_cast<int>(std::min<long long>(wait, 60000));
}

}  // namespace

ProcessError::ProcessError(std::string executable, int errorNumber)
    : LocalizedError("Could not start \"" + executable + "\": " + std::strerror(errorNumber)),
      errorNumber_(errorNumber) {}

void ignoreBrokenPipeSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGPIPE, &action, nullptr);
    });
}

std::optional<std::filesystem::path> findExecutable(std::string_view name, std::optional<std::string> searchPath) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        std::filesystem::path path(name);
        return isExecutableFile(path) ? std::optional(path) : std::nullopt;
    }
    if (!searchPath) {
        const char* path = std::getenv("PATH");
        searchPath = path ? path : "/usr/local/bin:/usr/bin:/bin";
    }
    std::size_t start = 0;
    while (start <= searchPath->size()) {
        std::size_t end = searchPath->find(':', start);
        if (end == std::string::npos) end = searchPath->size();
        std::string folder = searchPath->substr(start, end - start);
        std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / std::string(name);
        if (isExecutableFile(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

ProcessResult runProcess(const ProcessOptions& options) {
    Spawned child = spawnChild(options);
    ProcessResult result;

    int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    if (options.stop.stop_possible() && wakeFd >= 0) {
        onStop.emplace(options.stop, std::function<void()>([wakeFd] {
            std::uint64_t one = 1;
            [[maybe_unused]] auto ignored = ::write(wakeFd, &one, sizeof one);
        }));
    }

    const std::string_view input = options.standardInput;
    std::size_t inputWritten = 0;
    if (input.empty()) closeFd(child.standardInput);

    const auto started = Clock::now();
    std::optional<Clock::time_point> deadline;
    if (options.timeout) deadline = started + *options.timeout;
    std::optional<Clock::time_point> killAt;      // SIGKILL once the grace after SIGTERM has passed
    std::optional<Clock::time_point> drainUntil;  // set when the child has been reaped
    std::optional<Clock::time_point> giveUpAt;    // after SIGKILL: the longest wait for the reaping
    bool reaped = false;
    bool killed = false;

    // Appends what a stream delivered, up to the output limit; beyond it the rest is dropped and noted.
    const auto keep = [&](std::string& stream) {
        return [&](std::string_view data) {
            const std::size_t room = options.outputLimit ? *options.outputLimit - std::min(*options.outputLimit, stream.size())
                                                         : data.size();
            if (data.size() > room) result.outputExceeded = true;
            stream.append(data.substr(0, room));
        };
    };

    auto beginTermination = [&](Clock::time_point now) {
        closeFd(child.standardInput);
        signalGroup(child.pid, SIGTERM);
        killAt = now + options.killGrace;
    };

    for (;;) {
        auto now = Clock::now();
        if (!reaped && tryReap(child.pid, result.exitCode, result.signal)) {
            reaped = true;
            drainUntil = now + kDrainAfterExit;
            closeFd(child.standardInput);
        }
        bool outputOpen = child.standardOutput >= 0 || child.standardError >= 0;
        if (reaped && (!outputOpen || now >= *drainUntil)) break;

        bool terminating = killAt.has_value();
        if (!terminating && !reaped) {
            if (options.stop.stop_requested()) {
                result.cancelled = true;
                beginTermination(now);
            } else if (deadline && now >= *deadline) {
                result.timedOut = true;
                beginTermination(now);
            }
        }
        if (killAt && !killed && now >= *killAt && !reaped) {
            signalGroup(child.pid, SIGKILL);
            killed = true;
            giveUpAt = now + kReapAfterKill;
        }
        if (giveUpAt && !reaped && now >= *giveUpAt) break;

        pollfd fds[5];
        nfds_t count = 0;
        auto add = [&](int fd, short events) -> pollfd* {
            if (fd < 0) return nullptr;
            fds[count] = pollfd{fd, events, 0};
            return &fds[count++];
        };
        pollfd* inputPoll = add(child.standardInput, POLLOUT);
        pollfd* outputPoll = add(child.standardOutput, POLLIN);
        pollfd* errorPoll = add(child.standardError, POLLIN);
        add(reaped ? -1 : child.pidfd, POLLIN);
        add(result.cancelled || result.timedOut || reaped ? -1 : wakeFd, POLLIN);

        int timeout = pollTimeout(now,
                                  {reaped || killAt ? std::nullopt : deadline, killed || reaped ? std::nullopt : killAt,
                                   drainUntil, giveUpAt},
                                  !reaped && child.pidfd < 0);
        if (::poll(fds, count, timeout) < 0 && errno != EINTR) break;

        if (inputPoll && inputPoll->revents) {
            if (inputPoll->revents & (POLLERR | POLLHUP | POLLNVAL)) {
                closeFd(child.standardInput);  // the child closed its end; the rest of the input is dropped
            } else {
                std::size_t piece = std::min<std::size_t>(input.size() - inputWritten, kReadChunk);
                ssize_t written = ::write(child.standardInput, input.data() + inputWritten, piece);
                if (written > 0) inputWritten += static_cast<std::size_t>(written);
                else if (written < 0 && errno != EAGAIN && errno != EINTR) closeFd(child.standardInput);
                if (inputWritten == input.size()) closeFd(child.standardInput);
            }
        }
        if (outputPoll && outputPoll->revents) readAvailable(child.standardOutput, keep(result.standardOutput));
        if (errorPoll && errorPoll->revents) readAvailable(child.standardError, keep(result.standardError));
        // Past the limit the child is ended as at a timeout; what it still writes is dropped.
        if (result.outputExceeded && !killAt && !reaped) beginTermination(Clock::now());
    }

    if (!reaped) {
        // Stuck even after SIGKILL (or poll failed): never wait for it here.
        signalGroup(child.pid, SIGKILL);
        reapInBackground(child.pid);
        result.exitCode = -1;
        result.signal = SIGKILL;
    } else if ((result.timedOut || result.cancelled) && !killed) {
        // Whatever of the group outlived a terminated child goes too; output pipes still held are abandoned.
        signalGroup(child.pid, SIGKILL);
    }
    onStop.reset();
    closeFd(wakeFd);
    closeFd(child.standardInput);
    closeFd(child.standardOutput);
    closeFd(child.standardError);
    closeFd(child.pidfd);
    return result;
}

// MARK: - ChildProcess

struct ChildProcess::State {
    Spawned child;
    Callbacks callbacks;
    std::chrono::milliseconds killGrace{1000};
    int wakeFd = -1;
    std::atomic<bool> shutdown{false};

    std::mutex mutex;
    std::condition_variable changed;
    bool reaped = false;
    bool finished = false;  // streams drained and onExit delivered
    int exitCode = -1;
    int signal = 0;

    std::mutex writeMutex;
    std::thread reader;

    ~State() {
        closeFd(child.standardInput);
        closeFd(child.standardOutput);
        closeFd(child.standardError);
        closeFd(child.pidfd);
        closeFd(wakeFd);
    }

    void wake() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(wakeFd, &one, sizeof one);
    }

    void run() {
        std::string partialLine;
        auto deliverOutput = [&](std::string_view data) {
            partialLine += data;
            std::size_t start = 0;
            for (std::size_t newline; (newline = partialLine.find('\n', start)) != std::string::npos;
                 start = newline + 1) {
                std::size_t end = newline;
                if (end > start && partialLine[end - 1] == '\r') --end;
                if (callbacks.onStdoutLine) callbacks.onStdoutLine(partialLine.substr(start, end - start));
            }
            partialLine.erase(0, start);
        };
        auto deliverError = [&](std::string_view data) {
            if (callbacks.onStderr) callbacks.onStderr(data);
        };

        std::optional<Clock::time_point> drainUntil;
        std::optional<Clock::time_point> shutdownAt;
        for (;;) {
            auto now = Clock::now();
            bool isReaped;
            {
                std::lock_guard lock(mutex);
                if (!reaped && tryReap(child.pid, exitCode, signal)) {
                    reaped = true;
                    changed.notify_all();
                }
                isReaped = reaped;
            }
            if (isReaped && !drainUntil) drainUntil = now + kDrainAfterExit;
            if (shutdown && !shutdownAt) shutdownAt = now + kDrainAfterExit;
            bool outputOpen = child.standardOutput >= 0 || child.standardError >= 0;
            if (isReaped && (!outputOpen || now >= *drainUntil)) break;
            if (shutdownAt && now >= *shutdownAt) break;

            pollfd fds[4];
            nfds_t count = 0;
            auto add = [&](int fd) -> pollfd* {
                if (fd < 0) return nullptr;
                fds[count] = pollfd{fd, POLLIN, 0};
                return &fds[count++];
            };
            pollfd* outputPoll = add(child.standardOutput);
            pollfd* errorPoll = add(child.standardError);
            add(isReaped ? -1 : child.pidfd);
            add(shutdown ? -1 : wakeFd);
            int timeout = pollTimeout(now, {drainUntil, shutdownAt}, !isReaped && child.pidfd < 0);
            if (::poll(fds, count, timeout) < 0 && errno != EINTR) break;
            if (outputPoll && outputPoll->revents) readAvailable(child.standardOutput, deliverOutput);
            if (errorPoll && errorPoll->revents) readAvailable(child.standardError, deliverError);
        }
        if (!partialLine.empty() && callbacks.onStdoutLine) callbacks.onStdoutLine(partialLine);

        bool isReaped;
        {
            std::lock_guard lock(mutex);
            isReaped = reaped;
            if (!isReaped) signalGroup(child.pid, SIGKILL);
        }
        if (!isReaped) {
            // Shut down before the child could be reaped: the background reaper takes it over.
            reapInBackground(child.pid);
        } else if (callbacks.onExit) {
            callbacks.onExit(exitCode, signal);
        }
        std::lock_guard lock(mutex);
        finished = true;
        changed.notify_all();
    }
};

ChildProcess::ChildProcess(const ProcessOptions& options, Callbacks callbacks) : state_(std::make_shared<State>()) {
    state_->callbacks = std::move(callbacks);
    state_->killGrace = options.killGrace;
    state_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->wakeFd < 0) throw ProcessError(options.executable.string(), errno);
    state_->child = spawnChild(options);
    state_->reader = std::thread([state = state_] { state->run(); });
}

ChildProcess::~ChildProcess() {
    if (state_->reader.get_id() == std::this_thread::get_id()) {
        // Destroyed from one of its own callbacks: end the child, the reader thread finishes on its own.
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->reaped) signalGroup(state_->child.pid, SIGKILL);
        }
        state_->shutdown = true;
        state_->reader.detach();
        return;
    }
    terminate(state_->killGrace);
    state_->shutdown = true;
    state_->wake();
    state_->reader.join();
}

bool ChildProcess::write(std::string_view bytes) {
    std::lock_guard writeLock(state_->writeMutex);
    int fd = state_->child.standardInput;
    while (!bytes.empty()) {
        if (fd < 0 || !isRunning()) return false;
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN) {
            closeFd(state_->child.standardInput);  // EPIPE: the child closed its input
            return false;
        }
        // A full pipe: wait for room, looking regularly whether the child is still there.
        pollfd pfd{fd, POLLOUT, 0};
        ::poll(&pfd, 1, 100);
    }
    return true;
}

void ChildProcess::closeStandardInput() {
    std::lock_guard writeLock(state_->writeMutex);
    closeFd(state_->child.standardInput);
}

bool ChildProcess::isRunning() const {
    std::lock_guard lock(state_->mutex);
    return !state_->reaped;
}

int ChildProcess::pid() const { return state_->child.pid; }

void ChildProcess::terminate(std::chrono::milliseconds grace) {
    std::unique_lock lock(state_->mutex);
    if (state_->reaped) return;
    signalGroup(state_->child.pid, SIGTERM);
    if (state_->changed.wait_for(lock, grace, [&] { return state_->reaped; })) return;
    signalGroup(state_->child.pid, SIGKILL);
    state_->changed.wait_for(lock, kReapAfterKill, [&] { return state_->reaped; });
}

bool ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    if (state_->reader.get_id() == std::this_thread::get_id()) return state_->reaped;  // from a callback
    return state_->changed.wait_for(lock, timeout, [&] { return state_->finished; });
}

}  // namespace platform
