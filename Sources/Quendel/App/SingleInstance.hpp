#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLockFile;

namespace quendel {

// One running application per user: a second one would find its global hotkeys taken. The running instance
// holds a lock file in the runtime folder and listens on a local socket beside it (only this user may
// connect); a later launch asks it over the socket to show its window, or to start or finish a dictation (the
// command a desktop's own shortcut runs), and ends. Main thread, once the QCoreApplication exists.
class SingleInstance {
public:
    // Set for the instance a relaunch starts: it waits for the one that started it to end.
    static constexpr const char* relaunchVariable = "QUENDEL_RELAUNCH";
    // Whether this process was started by a relaunch; the variable is removed so children do not inherit it.
    static bool takeRelaunchFlag();

    // In the user's runtime folder ($XDG_RUNTIME_DIR).
    SingleInstance();
    explicit SingleInstance(const QString& folder);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Becomes the running instance, waiting at most `patienceSeconds` for another one to end. False while
    // another runs. A lock left by a process that is gone does not count.
    bool claim(double patienceSeconds = 0);
    // What a later launch asks of the running instance.
    enum class Request { show, toggleDictation };
    // When the asking process started, in seconds since the machine booted: a desktop that runs the dictation
    // command again at every key repeat starts the processes at the repeats' pace, however long each then takes
    // to ask. Nothing when it could not be read.
    using StartedAt = std::optional<double>;

    // When this process started; nothing when it could not be read.
    static StartedAt processStart();

    // Asks the running instance; false when it cannot be reached within two seconds.
    bool ask(Request request) const;
    bool askToShow() const { return ask(Request::show); }
    // After a successful claim: `answer` runs on the main thread whenever a later launch asks.
    void onRequest(std::function<void(Request, StartedAt)> answer);
    void onShowRequest(std::function<void()> show);

private:
    QString lockPath_;
    QString socketPath_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void(Request, StartedAt)> answer_;
};

}  // namespace quendel
