#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A child process could not be started (missing executable, no permission, ...).
class ProcessError : public LocalizedError {
public:
    ProcessError(std::string executable, int errorNumber);
    int errorNumber() const { return errorNumber_; }

private:
    int errorNumber_;
};

struct ProcessOptions {
    std::filesystem::path executable{};         // absolute, or a name searched in the PATH of `environment`
    std::vector<std::string> arguments{};       // without argv[0]
    std::optional<std::filesystem::path> workingDirectory{};
    std::optional<std::map<std::string, std::string>> environment{};  // nullopt: inherit ours
    std::string standardInput{};                // written whole, then stdin is closed
    std::optional<std::chrono::milliseconds> timeout{};  // nullopt: none
    // After the timeout (or a stop request) the child gets SIGTERM, then SIGKILL after this grace.
    std::chrono::milliseconds killGrace{1000};
    std::stop_token stop{};                     // a stop request ends the child like a timeout
    // The most bytes kept of stdout and of stderr each (nullopt: all): a child that writes more is ended like
    // at a timeout, so a peer that floods its answer cannot fill our memory.
    std::optional<std::size_t> outputLimit{};
};

struct ProcessResult {
    int exitCode = -1;          // valid when exited normally
    int signal = 0;             // the terminating signal, 0 when it exited normally
    bool timedOut = false;      // ended by the timeout
    bool cancelled = false;     // ended by a stop request
    bool outputExceeded = false;  // wrote more than the output limit, and was ended for it
    std::string standardOutput;
    std::string standardError;
    bool succeeded() const { return signal == 0 && exitCode == 0 && !timedOut && !cancelled && !outputExceeded; }
};

// Runs a child to its end, feeding stdin and reading stdout and stderr at the same time. The call returns
// within timeout + killGrace (plus a moment) even when the child ignores SIGTERM or a grandchild keeps its
// pipes open: the whole process group is killed and the pipes are abandoned. Throws ProcessError only when
// the child cannot be started.
ProcessResult runProcess(const ProcessOptions& options);

// Finds an executable by name in a PATH-style list (the process's PATH when nullopt).
std::optional<std::filesystem::path> findExecutable(std::string_view name,
                                                    std::optional<std::string> searchPath = std::nullopt);

// A long-lived child spoken to over its standard streams (the kept-warm agent). stdout is delivered line by
// line and stderr chunk by chunk to the callbacks on a reader thread, continuously, so a chatty child never
// blocks. Destroying the object terminates the child (SIGTERM to its group, then SIGKILL).
class ChildProcess {
public:
    struct Callbacks {
        std::function<void(std::string line)> onStdoutLine;     // without the line break
        std::function<void(std::string_view chunk)> onStderr;
        std::function<void(int exitCode, int signal)> onExit;  // once, after both streams reached their end
    };

    // Starts the child; throws ProcessError. `options.standardInput`, `timeout` and `stop` are not used.
    ChildProcess(const ProcessOptions& options, Callbacks callbacks);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Writes to stdin; false when the child has closed it or has exited (never raises SIGPIPE).
    bool write(std::string_view bytes);
    void closeStandardInput();
    bool isRunning() const;
    int pid() const;
    // SIGTERM to the group, SIGKILL after the grace; returns once the child has been reaped or the grace passed.
    void terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));
    // Waits for exit; false when the timeout passed first.
    bool waitForExit(std::chrono::milliseconds timeout);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Ignores SIGPIPE for the whole process, so writing to a pipe whose reader has gone gives EPIPE instead.
// Called by the process runner itself; idempotent.
void ignoreBrokenPipeSignal();

}  // namespace platform
