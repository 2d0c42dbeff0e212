#pragma once

#include "Quendel/Core/App/Collaborators.hpp"
#include "Quendel/Core/App/Observable.hpp"
#include "Quendel/Core/App/UpdateState.hpp"
#include "Quendel/Core/History/HistoryEntry.hpp"
#include "Quendel/Core/Hotkeys/HotkeyStatus.hpp"
#include "Quendel/Core/PostProcessing/ContextMark.hpp"
#include "Quendel/Core/PostProcessing/RichTranscript.hpp"
#include "Quendel/Core/PostProcessing/TermDictionary.hpp"
#include "Quendel/Core/PostProcessing/TimedWord.hpp"
#include "Quendel/Core/Settings/PillSettings.hpp"
#include "Quendel/Core/Settings/ScreenEdges.hpp"
#include "Quendel/Core/Settings/Settings.hpp"

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quendel {

class HistoryStore;

// The one object that holds the application's state and drives it: the phase of the running dictation, the
// published state the views observe, the road of one dictation from hotkey to paste, and the operations the
// pages of the main window and the floating panel call. It lives on the main thread (platform::MainQueue);
// whatever reaches it from another thread hops onto the main queue holding it weakly, so work that outlives it
// does nothing.
class AppModel : public std::enable_shared_from_this<AppModel> {
public:
    // Where the current dictation stands.
    struct Phase {
        enum class Kind { loadingModel, idle, preparingModel, listening, transcribing, polishing };

        Kind kind = Kind::idle;
        double fraction = 0;  // loadingModel only

        static Phase loadingModel(double fraction) { return {Kind::loadingModel, fraction}; }
        static Phase idle() { return {Kind::idle, 0}; }
        static Phase preparingModel() { return {Kind::preparingModel, 0}; }
        static Phase listening() { return {Kind::listening, 0}; }
        static Phase transcribing() { return {Kind::transcribing, 0}; }
        static Phase polishing() { return {Kind::polishing, 0}; }

        bool is(Kind other) const { return kind == other; }
        // Same case; two loadingModel phases also need equal fractions.
        bool operator==(const Phase& other) const {
            return kind == other.kind && (kind != Kind::loadingModel || fraction == other.fraction);
        }
    };

    // Everything the model works with. The application passes the real implementations; null is allowed only
    // for the updater (no update checks then).
    struct Collaborators {
        std::shared_ptr<AudioRecorder> recorder;
        std::shared_ptr<AudioInputs> audioInputs;
        std::shared_ptr<MarkCapture> session;
        std::shared_ptr<ModelCatalogue> catalogue;
        std::shared_ptr<SpeechTranscriber> transcriber;
        std::shared_ptr<TextPolisher> polisher;
        std::shared_ptr<PasteService> paste;
        std::shared_ptr<HotkeyRegistry> hotkeys;
        std::shared_ptr<DesktopRoads> roads;  // may be null: no session to state
        std::shared_ptr<UpdateService> updater;
        std::shared_ptr<DesktopShell> shell;
        std::shared_ptr<platform::Clock> clock = platform::Clock::system();

        // The two documents; empty: the support folder's "settings.json" and "history.json".
        std::filesystem::path settingsFile;
        std::filesystem::path historyFolder;

        // This computer's Apple-silicon generation (0: none) and the chip's display name.
        std::function<int()> chipGeneration;
        std::function<std::string()> chipName;
        // The word test the term dictionary protects real words with, chosen afresh at each dictation.
        std::function<TermDictionary::WordTest()> wordTest;
    };

    // Creates the model and runs its start-up: permissions, history, settings, interface language, the chip
    // check and the subscription to new marks. Call on the main thread.
    static std::shared_ptr<AppModel> make(Collaborators collaborators);
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // Published state.
    const Observable<Phase>& phase() const { return phase_; }
    const Observable<std::vector<HistoryEntry>>& entries() const { return entries_; }  // newest first
    const Observable<std::vector<ContextMark>>& liveMarks() const { return liveMarks_; }
    const Observable<float>& level() const { return level_; }
    const Observable<bool>& accessibilityTrusted() const { return accessibilityTrusted_; }
    // What posting the paste keystroke needs and whether this session has it, as last read.
    const Observable<platform::desktop::PostingReadiness>& postingReadiness() const { return postingReadiness_; }
    // Whether every hotkey was taken by its road (the desktop may still have to confirm it).
    const Observable<bool>& hotkeysBound() const { return hotkeysBound_; }
    // What every view says about the hotkeys: bound only once their road, or the desktop, confirmed them.
    const Observable<HotkeyStatus>& hotkeyStatus() const { return hotkeyStatus_; }
    // The desktop session's road per capability, as stated at launch (empty before, or without a session).
    const Observable<std::vector<platform::desktop::RoadChoice>>& desktopRoads() const { return desktopRoads_; }
    const Observable<std::optional<std::string>>& toast() const { return toast_; }
    const Observable<std::map<std::string, double>>& downloads() const { return downloads_; }
    // Downloads that failed, by model identifier, with their errors: kept until the user tries again, dismisses
    // it or starts another download.
    const Observable<std::map<std::string, std::exception_ptr>>& downloadFailures() const { return downloadFailures_; }
    // What went wrong with the model's last download, in the interface language of now; nothing when it did not
    // fail.
    std::optional<std::string> downloadFailure(const std::string& id) const;
    const Observable<std::int64_t>& modelsRevision() const { return modelsRevision_; }
    const Observable<bool>& isArrangingPanel() const { return isArrangingPanel_; }
    const Observable<std::optional<PillAnchor>>& draggedAnchor() const { return draggedAnchor_; }
    const Observable<ScreenEdges>& panelEdges() const { return panelEdges_; }
    const Observable<bool>& isPlacingPanel() const { return isPlacingPanel_; }
    const Observable<AudioDevices::Permission>& micPermission() const { return micPermission_; }
    // The inputs as the sound server has them, published again at each change once refreshPermissions ran.
    const Observable<std::vector<AudioDevices::Input>>& inputs() const { return inputs_; }
    // What the latest test recording of the chosen input found; nothing before the first one answers.
    const Observable<std::optional<AudioDevices::InputCheck>>& microphoneCheck() const { return microphoneCheck_; }
    const Observable<Settings>& settings() const { return settings_; }
    const Observable<UpdateState>& update() const { return update_; }

    // Derived state.
    bool showsOnboarding() const;
    PillAnchor panelAnchor() const;
    std::vector<ContextMark> liveShots() const;
    std::vector<ContextMark> liveClips() const;
    const ModelCatalogue& catalogue() const { return *catalogue_; }
    // This computer's Apple-silicon generation (0: none) and the chip's name, as the model tests them.
    int chipGeneration() const { return chipGeneration_(); }
    std::string chipName() const { return chipName_(); }
    // The agent that polishes dictations (the agent page tries it out on a sample).
    TextPolisher& polisher() const { return *polisher_; }

    // Settings: every assignment that changes something is saved and has its effects.
    void setSettings(Settings settings);
    template <typename Fn>
    void updateSettings(Fn&& change) {
        Settings copy = settings_.get();
        std::forward<Fn>(change)(copy);
        setSettings(std::move(copy));
    }
    void finishOnboarding();

    // The floating panel's controller, owned by the application; kept weakly.
    void setPill(std::weak_ptr<FloatingPanel> pill) { pill_ = std::move(pill); }
    void setDraggedAnchor(std::optional<PillAnchor> anchor);
    // The panel reports the screen edges it touches.
    void setPanelEdges(ScreenEdges edges);

    // A short message that replaces the current one and disappears 2.4 s later.
    void show(std::string toast);
    // A toast composed by `compose`, which composes it again when the interface language changes.
    void show(std::function<std::string()> compose);
    // The error in the user's words, its own text in the log.
    void showError(const std::exception_ptr& error);
    // Moves the newest screenshot of the running dictation to the Trash.
    void deleteLatestShot();
    // Whether this build updates itself at all: without an update feed it has no updater and never checks.
    bool updatesEnabled() const { return updater_ != nullptr; }
    void checkForUpdate(bool force);
    void installUpdate();

    // The dictation road.
    // Probes the desktop session's roads, logs the choice and publishes it, with whether input may be posted
    // now; again whenever the desktop answers or a road closes. Call once at launch.
    void stateDesktopRoads();
    // How the desktop answered the binding of the hotkeys through its portal; nothing on the other roads.
    std::optional<platform::desktop::PortalHotkeys::Binding> desktopBinding() const;
    // Where the hotkey road is the desktop's custom shortcut (GNOME): sets the dictation hotkey up there, then
    // states the roads again and says how it went.
    void setUpDesktopShortcut();
    // Finishes a listening dictation, else starts one (nothing happens while one is being produced): the
    // hotkey, the menu and tray command, and a launch with --toggle-dictation ask it of the running instance.
    void toggleDictation();
    // The same, asked by the dictation command a desktop's own shortcut runs (quendel --toggle-dictation). GNOME
    // runs it at the press and again at every key repeat while the keys stay held: a command started within
    // desktopCommandRepeat of the one before it is a repeat of that press and toggles nothing. `startedAt`: when
    // the command's process started, in seconds since boot (the processes start at the repeats' pace, and reach
    // us as late as each takes to load); without it, when the command reaches us. Where the hotkey is the
    // desktop's custom shortcut and a window of ours with the focus (the panel on GNOME) saw the shortcut's
    // modifiers since the last command that toggled, that decides instead: a new press of them toggles, none is
    // a repeat. Elsewhere a command that looks like a new
    // press while commands are still coming is taken only desktopCommandSettle later, unless one that started in
    // the gap before it arrives meanwhile (the processes of a held press reach us out of order). `told` hears,
    // once it is decided, what became of the command: a command that toggles nothing says so, and a press that
    // comes while a dictation is being turned into text is told on screen too.
    enum class DesktopCommandOutcome { toggled, repeat, notToggled };
    void toggleFromDesktopCommand(std::optional<double> startedAt = std::nullopt,
                                  std::function<void(DesktopCommandOutcome)> told = {});
    static constexpr double desktopCommandRepeat = 1.2;
    static constexpr double desktopCommandSettle = 2.0;
    // Where the dictation command is the hotkey, the keys count as held while it keeps coming: the paste waits
    // for this long a quiet, so the keys still held do not reach the window with it, and at most for the limit.
    static constexpr double desktopCommandQuiet = 1.0;
    static constexpr double desktopCommandQuietLimit = 15.0;
    // Whether the hotkey's road tells when the key is let go: the desktop's custom shortcut runs a command on the
    // press only, so the hold mode cannot work there and each press toggles.
    bool hotkeyHearsReleases() const;
    // The hotkey's mode as it works on this hotkey road: the chosen one where the road hears releases, else
    // tap (toggle), whatever is stored. The pages offer and describe this one.
    HotkeyMode effectiveHotkeyMode() const;
    void bindHotkeys();
    void startDictation();
    void finishDictation();
    // Whether a dictation is under way: listening, or its text not yet delivered.
    bool isDictating() const;
    // Asks for the microphone, or opens the privacy settings when it was refused; `done` runs on the main
    // thread when the answer is in.
    void requestMicrophone(std::function<void()> done = {});

    // Speech models.
    bool canSelect(const ModelOption& option) const;
    void select(const ModelOption& option);
    void download(const ModelOption& option);
    void cancelDownload(const ModelOption& option);
    void dismissDownloadFailure(const std::string& id);
    void removeFromDisk(const ModelOption& option);

    // History.
    void copy(const HistoryEntry& entry);
    void clearHistory();
    // Takes one dictation out of the history store and publishes what is left, without a toast.
    void removeFromHistory(const Uuid& id);

    // Terms.
    bool addTerm(const std::string& heard, const std::string& written);
    void resetTerms();

    // Panel placement.
    void beginPlacing();
    void finishPlacing();
    void cancelPlacing();
    void resetPanelPlacement();

    // Permissions and environment.
    // Reads the permissions and the inputs again, and from then on reads the inputs whenever they change on
    // the sound server (one comes or goes, another becomes the default).
    void refreshPermissions();
    void requestMicrophoneIfNeeded(std::function<void()> done = {});
    // Records about half a second from the chosen input off the main thread and publishes what it found in
    // microphoneCheck; of checks that overlap, the latest started has the last word.
    void checkMicrophone();
    void requestAccessibility();
    std::string currentInputName() const;
    void relaunch();
    std::string currentVersion() const;
    // The version the application was built as, when it has one.
    std::optional<std::string> bundleVersion() const;

private:
    struct DownloadTask {
        std::uint64_t serial = 0;
        platform::Task task;
    };

    explicit AppModel(Collaborators collaborators);
    void startUp();

    std::weak_ptr<AppModel> weak() { return weak_from_this(); }
    // Runs fn on the main queue later, if the model still exists then.
    void onMain(std::function<void(AppModel&)> fn);
    // Runs fn on the main queue once the clock has moved `seconds` on, if the model still exists then.
    std::shared_ptr<platform::Clock::Timer> afterDelay(double seconds, std::function<void(AppModel&)> fn);

    void runSettingsEffects(const Settings& previous, const Settings& current);
    void switchModelIfChipUnsupported();
    void switchModelIfLanguageUnsupported();
    void startUnload();
    bool chipAllows(const ModelOption& option) const;
    void publishHistory();
    void orderPanelOut();
    std::shared_ptr<FloatingPanel> pill() const { return pill_.lock(); }

    // The road's private steps.
    void hotkeyReleased();
    void refreshHotkeyStatus();
    // Whether the hotkey's road is the desktop's own custom shortcut (GNOME).
    bool hotkeyOnDesktopShortcut() const;
    // Asks off the main thread how the desktop holds its custom shortcut (its settings tool may take seconds),
    // then states the hotkeys with the answer.
    void readDesktopShortcut();
    // The steps by hand on the desktop's custom shortcut road, once setting it up failed.
    void addDesktopSteps(HotkeyStatus& status) const;
    std::optional<std::string> closedRoadStep(platform::desktop::Capability capability, bool forMonitor = false) const;
    void warmUpAgent();
    void produce(std::vector<float> samples, std::vector<ContextMark> marks);
    void recognise(std::vector<float> samples, std::vector<ContextMark> marks);
    void applyModelProgress(double fraction);
    void postProcess(RecognizedText recognized, std::vector<ContextMark> marks, bool emptinessReported);
    void finishProduction(std::string plain, std::string masked, std::vector<ContextMark> marks,
                          bool emptinessReported);
    void deliver(const std::string& plain, const std::string& masked, const std::vector<ContextMark>& marks,
                 std::function<void()> done);
    // Takes a dictation command as a press of the hotkey: marks what the focused windows saw, and toggles.
    void takeDesktopCommand(const std::function<void(DesktopCommandOutcome)>& told);
    // Runs `then` once the desktop's shortcut has stopped repeating the dictation command (its keys are up), at
    // most `looksLeft` looks later.
    void whenDesktopCommandsStop(std::function<void()> then, int looksLeft);
    void leaveOnClipboard(const std::optional<RichText>& rich, const std::string& plain,
                          const std::exception_ptr& error);
    void cleanUp();

    // Reads again whether input may be posted to other applications, and what posting lacks.
    void refreshPosting();
    // Reads the inputs (blocking) and publishes them.
    void publishInputs();
    // The same off the main thread; of reads that overlap, the latest started has the last word.
    void refreshInputs();
    void endPlacing();
    void removeDownload(const std::string& id, std::uint64_t serial);

    // Published.
    Observable<Phase> phase_{Phase::idle()};
    Observable<std::vector<HistoryEntry>> entries_;
    Observable<std::vector<ContextMark>> liveMarks_;
    Observable<float> level_{0.0f};
    Observable<bool> accessibilityTrusted_{false};
    Observable<platform::desktop::PostingReadiness> postingReadiness_{platform::desktop::PostingReadiness::ready};
    Observable<bool> hotkeysBound_{true};
    Observable<HotkeyStatus> hotkeyStatus_;
    bool desktopShortcutFailed_ = false;  // the last set-up of the desktop's custom shortcut failed
    // How the desktop held its custom shortcut when last asked; whether it is being asked, and asked again
    // meanwhile (the answer under way may be older than what was changed since).
    std::optional<platform::desktop::PortalHotkeys::Binding> desktopShortcut_;
    bool readingDesktopShortcut_ = false;
    bool readDesktopShortcutAgain_ = false;
    Observable<std::vector<platform::desktop::RoadChoice>> desktopRoads_;
    Observable<std::optional<std::string>> toast_;
    Observable<std::map<std::string, double>> downloads_;
    Observable<std::map<std::string, std::exception_ptr>> downloadFailures_;
    Observable<std::int64_t> modelsRevision_{0};
    Observable<bool> isArrangingPanel_{false};
    Observable<std::optional<PillAnchor>> draggedAnchor_;
    Observable<ScreenEdges> panelEdges_;
    Observable<bool> isPlacingPanel_{false};
    Observable<AudioDevices::Permission> micPermission_{AudioDevices::Permission::undetermined};
    Observable<std::vector<AudioDevices::Input>> inputs_;
    Observable<std::optional<AudioDevices::InputCheck>> microphoneCheck_;
    Observable<Settings> settings_;
    Observable<UpdateState> update_;

    // Owned and private.
    std::shared_ptr<AudioRecorder> recorder_;
    std::shared_ptr<AudioInputs> audioInputs_;
    std::shared_ptr<MarkCapture> session_;
    std::shared_ptr<ModelCatalogue> catalogue_;
    std::shared_ptr<SpeechTranscriber> transcriber_;
    std::shared_ptr<TextPolisher> polisher_;
    std::shared_ptr<PasteService> paste_;
    std::shared_ptr<HotkeyRegistry> hotkeys_;
    std::shared_ptr<DesktopRoads> roads_;
    bool watchingRoads_ = false;
    bool toldTextRoadStep_ = false;  // the step that opens text delivery is said once per run
    std::shared_ptr<UpdateService> updater_;
    std::shared_ptr<DesktopShell> shell_;
    std::shared_ptr<platform::Clock> clock_;
    // When the last dictation command started (seconds since boot) or arrived (seconds on clock_).
    struct DesktopCommand {
        double at = 0;
        bool startTime = false;
    };
    std::optional<DesktopCommand> lastDesktopCommand_;
    // What the focused windows had seen when the last command that toggled came (DesktopRoads::keyboardMark).
    std::optional<std::uint64_t> lastTakenDesktopCommandMark_;
    // A command that looks like a new press, waiting for the commands started before it: its start and the
    // latest start seen before it.
    struct WaitingPress {
        double at = 0;
        double after = 0;
        std::function<void(DesktopCommandOutcome)> told;
    };
    std::optional<WaitingPress> waitingDesktopPress_;
    std::optional<platform::Clock::Instant> lastDesktopCommandArrival_;
    std::filesystem::path settingsFile_;
    std::unique_ptr<HistoryStore> history_;
    std::function<int()> chipGeneration_;
    std::function<std::string()> chipName_;
    std::function<TermDictionary::WordTest()> wordTest_;

    std::unique_ptr<HotkeyRegistry::Binding> dictateHotkey_;
    std::unique_ptr<HotkeyRegistry::Binding> deleteHotkeyBinding_;
    std::shared_ptr<platform::Clock::Timer> levelTimer_;
    std::shared_ptr<platform::Clock::Timer> bindingTimer_;  // asks for the desktop's answer until it is in
    std::shared_ptr<platform::Clock::Timer> toastTimer_;
    std::function<std::string()> toastText_;
    std::uint64_t toastSerial_ = 0;
    std::map<std::string, DownloadTask> downloadTasks_;
    std::uint64_t downloadSerial_ = 0;
    std::uint64_t microphoneCheckSerial_ = 0;
    std::uint64_t inputsSerial_ = 0;
    std::weak_ptr<FloatingPanel> pill_;
    std::optional<PillSettings> placingRestorePoint_;
};

}  // namespace quendel
