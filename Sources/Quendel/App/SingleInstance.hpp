#pragma once

#include "Quendel/Launch/InstanceRequest.hpp"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLockFile;
class QObject;
class QSocketNotifier;

namespace quendel {

// One running application per user: a second one would find its global hotkeys taken. The running instance
// holds a lock file and listens on a local socket beside it, in a folder only this user can reach; a later
// launch asks it over the socket to show its window, or to start or finish a dictation (the command a
// desktop's own shortcut runs), waits for its answer and ends. Either side talks only to a peer of its own
// user. Main thread, once the QCoreApplication exists. The folders and the lines on the socket are
// InstancePlace's and InstanceRequest's, which the program a launch starts uses too.
class SingleInstance {
public:
    // Set for the instance a relaunch starts: it waits for the one that started it to end.
    static constexpr const char* relaunchVariable = "QUENDEL_RELAUNCH";
    // Whether this process was started by a relaunch; the variable is removed so children do not inherit it.
    static bool takeRelaunchFlag();

    // The folder for the lock and the socket (InstancePlace::ownFolder). Empty when there is none.
    static QString privateFolder();

    // What the dictation command finds before it becomes the instance itself: it looks in every folder an
    // instance of this user may run in (InstancePlace::search), and never becomes a second one.
    struct Search {
        // The instance to ask, where one holds its lock.
        std::unique_ptr<SingleInstance> running;
        // Why it cannot tell whether one runs, where it cannot (empty where it can): no private folder of its
        // own, a place an instance may run in that is no folder of this user alone (an instance there runs
        // unreachable), or a lock it cannot look at.
        std::string doubt;
    };
    static Search findRunning();

    // In privateFolder().
    SingleInstance();
    explicit SingleInstance(const QString& folder);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Becomes the running instance, waiting at most `patienceSeconds` for another one to end. False while
    // another runs. A lock left by a process that is gone does not count. Without a private folder, or where
    // it cannot listen, it still runs, and says that later launches cannot reach it.
    bool claim(double patienceSeconds = 0);
    // Whether later launches can reach this instance.
    bool listens() const { return listener_ >= 0; }

    // When a process started, in seconds since the machine booted: a desktop that runs the dictation command
    // again at every key repeat starts the processes at the repeats' pace, however long each then takes to ask.
    // Nothing when it could not be read.
    using StartedAt = std::optional<double>;
    // When this process started.
    static StartedAt processStart() { return InstanceRequest::processStart(); }

    // What a later launch asks of the running instance.
    using Request = InstanceRequest;
    // The activation token the desktop gave this process (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID), if
    // it is one that can travel in a request.
    static QString launchActivationToken();

    using Answer = InstanceRequest::Answer;
    // Asks the running instance and waits for its answer.
    Answer ask(const Request& request) const;
    // After a successful claim: `answer` runs on the main thread whenever a later launch asks, and calls
    // `reply` (at once or later) with what became of it (done, not done, or a dictation command taken for a key
    // repeat).
    using Reply = std::function<void(Answer)>;
    void onRequest(std::function<void(const Request&, Reply reply)> answer);

    // How long a later launch waits to reach the running instance.
    static constexpr std::chrono::milliseconds reach{2000};
    // How long a connection may stay without a whole request before it is hung up on: connections left idle
    // would otherwise take up the descriptors the instance has.
    static constexpr std::chrono::milliseconds idleLimit{3000};

private:
    void acceptConnections();
    void serve(int descriptor);

    QString lockPath_;
    QString socketPath_;
    std::unique_ptr<QLockFile> lock_;
    int listener_ = -1;
    std::unique_ptr<QSocketNotifier> newConnections_;
    bool acceptFailed_ = false;
    // Parent of the connections being served, which go with it.
    std::unique_ptr<QObject> connections_;
    std::function<void(const Request&, Reply)> answer_;
};

}  // namespace quendel
