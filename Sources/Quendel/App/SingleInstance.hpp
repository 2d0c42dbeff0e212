#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLocalServer;
class QLockFile;

namespace quendel {

// One running application per user: a second one would find its global hotkeys taken. The running instance
// holds a lock file and listens on a local socket beside it, in a folder only this user can reach; a later
// launch asks it over the socket to show its window, or to start or finish a dictation (the command a
// desktop's own shortcut runs), waits for its answer and ends. Either side talks only to a peer of its own
// user. Main thread, once the QCoreApplication exists.
class SingleInstance {
public:
    // Set for the instance a relaunch starts: it waits for the one that started it to end.
    static constexpr const char* relaunchVariable = "QUENDEL_RELAUNCH";
    // Whether this process was started by a relaunch; the variable is removed so children do not inherit it.
    static bool takeRelaunchFlag();

    // The folder for the lock and the socket: the user's runtime folder ($XDG_RUNTIME_DIR) when it is a
    // folder of this user that no one else may enter, else a folder of the application's own in the user's
    // cache folder, made so. Empty when there is none.
    static QString privateFolder();

    // What the dictation command finds before it becomes the instance itself. A desktop runs its shortcut's
    // command with an environment of its own, which may name a runtime folder the running instance was started
    // without: the command looks in every folder an instance of this user may run in (the runtime folder and the
    // cache folder's own), each only where it is a folder of this user alone, and never becomes a second one.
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
    bool listens() const { return server_ != nullptr; }

    // When a process started, in seconds since the machine booted: a desktop that runs the dictation command
    // again at every key repeat starts the processes at the repeats' pace, however long each then takes to ask.
    // Nothing when it could not be read.
    using StartedAt = std::optional<double>;
    // When this process started.
    static StartedAt processStart();

    // What a later launch asks of the running instance. A request to show carries the activation token the
    // desktop gave the later launch, if any: with it the running instance may take the focus. A dictation
    // toggle carries when the asking process started, if known, so that repeats of a held shortcut count once.
    struct Request {
        enum class Kind { show, toggleDictation };
        Kind kind = Kind::show;
        QString activationToken;
        StartedAt startedAt;
    };
    // The activation token the desktop gave this process (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID), if
    // it is one that can travel in a request.
    static QString launchActivationToken();

    enum class Answer {
        done,         // the running instance did it
        notDone,      // it was reached, and could not (a window the desktop kept back), or did not say
        unreachable,  // no instance of this user answers
    };
    // Asks the running instance and waits for its answer.
    Answer ask(const Request& request) const;
    // After a successful claim: `answer` runs on the main thread whenever a later launch asks, and calls
    // `reply` (at once or later) with whether it was done.
    using Reply = std::function<void(bool done)>;
    void onRequest(std::function<void(const Request&, Reply reply)> answer);

    // How long a later launch waits to reach the running instance, and then for its answer.
    static constexpr int reachMilliseconds = 2000;
    static constexpr int answerMilliseconds = 8000;

private:
    QString lockPath_;
    QString socketPath_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void(const Request&, Reply)> answer_;
};

}  // namespace quendel
