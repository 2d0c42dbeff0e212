#pragma once

#include "Quendel/Core/App/AppModel.hpp"

#include <functional>
#include <memory>

namespace quendel {

class QtDesktopShell;

// Creates the one application model when the process starts, finishes the launch (icon, floating panel,
// hotkeys, update check, microphone) and stops the kept-warm agent when the application quits. Main thread.
class AppDelegate {
public:
    // The real collaborators of this system.
    static AppModel::Collaborators systemCollaborators(std::shared_ptr<QtDesktopShell> shell);

    explicit AppDelegate(AppModel::Collaborators collaborators);
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    const std::shared_ptr<AppModel>& model() const { return model_; }
    // The floating panel, once the launch made it.
    const std::shared_ptr<FloatingPanel>& panel() const { return pill_; }

    void applicationDidFinishLaunching();
    // Closing the main window leaves the application running, with its hotkeys and panel.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    // Quitting: `terminate` runs at once when no dictation is under way, else once it has been delivered (a
    // listening one is finished first), so nothing said is lost. A second request while waiting, or
    // `quitPatience` seconds, terminates at once.
    void applicationShouldTerminate(std::function<void()> terminate);
    static constexpr double quitPatience = 120;
    bool isWaitingToTerminate() const { return pendingTermination_ && *pendingTermination_; }
    // Waits at most this long for the kept-warm agent to stop.
    static constexpr double agentStopLimit = 2.0;
    void applicationWillTerminate();

private:
    std::shared_ptr<TextPolisher> polisher_;
    std::shared_ptr<DesktopShell> shell_;
    std::shared_ptr<AppModel> model_;
    std::shared_ptr<FloatingPanel> pill_;  // kept for the life of the process once it exists
    std::shared_ptr<std::function<void()>> pendingTermination_;  // emptied once it has run
};

}  // namespace quendel
