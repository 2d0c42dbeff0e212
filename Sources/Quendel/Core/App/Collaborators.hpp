#pragma once

// What the application model talks to, each behind a small interface: the application wires the real
// implementations in, tests wire fakes. Unless a member says otherwise it is called on the main thread;
// members marked "blocking" may take long and are called from a worker thread.

#include "Quendel/Core/App/UpdateState.hpp"
#include "Quendel/Core/Capture/AudioDevices.hpp"
#include "Quendel/Core/Capture/CaptureSession.hpp"
#include "Quendel/Core/Paste/FocusHolder.hpp"
#include "Quendel/Core/Polishing/WarmAgent.hpp"
#include "Quendel/Core/PostProcessing/ContextMark.hpp"
#include "Quendel/Core/PostProcessing/RichTranscript.hpp"
#include "Quendel/Core/PostProcessing/TimedWord.hpp"
#include "Quendel/Core/Settings/AppIconVariant.hpp"
#include "Quendel/Core/Settings/PolishSettings.hpp"
#include "Quendel/Core/Transcription/ModelOption.hpp"
#include "Quendel/Core/Transcription/RecognizedText.hpp"
#include "Quendel/Core/Transcription/SpeechEngine.hpp"

#include "Platform/Desktop/DesktopSession.hpp"
#include "Platform/Desktop/PortalHotkeys.hpp"
#include "Platform/Desktop/SyntheticEvents.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quendel {

// Microphone capture for one dictation at a time: 32-bit float samples, 16,000 Hz, mono.
class AudioRecorder {
public:
    virtual ~AudioRecorder() = default;
    // Starts recording from the device with this persistent identifier (none: the system's default input as it
    // is at this start; one not present: the current input). Throws with a description fit for the user.
    virtual void start(const std::optional<std::string>& deviceUID) = 0;
    // The samples since the start; empty when not recording. Throws with a description fit for the user when
    // the recording was cut off (the sound server went away): what it heard is not the whole of what was said.
    virtual std::vector<float> stop() = 0;
    // Loudness of the latest chunk, 0 to 1 (any thread).
    virtual float level() const = 0;
    // Whether the recording has ended on its own and hears nothing more until stop() (any thread).
    virtual bool isInterrupted() const = 0;
};

// The audio input devices and the microphone permission.
class AudioInputs {
public:
    virtual ~AudioInputs() = default;
    virtual AudioDevices::Permission permission() const = 0;
    // Blocking: asks the user and answers whether access was granted.
    virtual bool requestPermission() = 0;
    virtual std::vector<AudioDevices::Input> inputs() const = 0;
    virtual std::optional<AudioDevices::Input> device(const std::string& uid) const = 0;
    virtual std::optional<AudioDevices::Input> systemDefault() const = 0;
    // From now on `changed` runs (on any thread) whenever an input comes or goes, another input becomes the
    // default or the sound server goes away, in place of the watch before; nothing is watched where no sound
    // server answers.
    virtual void watch(std::function<void()> changed) = 0;
    // Blocking: a short test recording from the input with this identifier (none, or gone: the default one).
    virtual AudioDevices::InputCheck check(const std::optional<std::string>& uid) = 0;
};

// Watches the screenshot folder and the clipboard during one dictation and turns what appears into marks.
class MarkCapture {
public:
    using Options = CaptureSession::Options;
    using MarkHandler = CaptureSession::MarkHandler;

    virtual ~MarkCapture() = default;
    virtual void begin(const Options& options) = 0;
    // The dictation's marks sorted by offset; watching stops.
    virtual std::vector<ContextMark> end() = 0;
    // Moves the newest screenshot of the running dictation to the Trash; its file, or nothing.
    virtual std::optional<std::filesystem::path> deleteLatestScreenshot() = 0;
    // The marks found so far (under the session's lock).
    virtual std::vector<ContextMark> marks() const = 0;
    // Told of every new mark, on any thread.
    virtual void setOnNewMark(MarkHandler handler) = 0;
};

// The catalogue of selectable speech models and their files on disk.
class ModelCatalogue {
public:
    virtual ~ModelCatalogue() = default;
    virtual const std::vector<ModelOption>& all() const = 0;
    // The entry with this identifier; the first entry when none has it.
    virtual const ModelOption& option(std::string_view id) const = 0;
    virtual bool isInstalled(const ModelOption& option) const = 0;
    // Deletes the entry's files; throws the file system's error.
    virtual void removeFromDisk(const ModelOption& option) const = 0;
};

// Prepares and runs speech engines. Every member is blocking and safe from any thread; progress reports
// (fraction 0 to 1) come on whatever thread the work runs on.
class SpeechTranscriber {
public:
    using Progress = std::function<void(double fraction)>;

    virtual ~SpeechTranscriber() = default;
    virtual bool isLoaded(const SpeechEngine& engine) = 0;
    // Downloads if needed and loads; afterwards this engine is the loaded one.
    virtual void prepare(const SpeechEngine& engine, Progress progress) = 0;
    // Brings the engine's files onto the disk without changing the loaded engine; stops early (throwing) when
    // asked.
    virtual void prefetch(const SpeechEngine& engine, Progress progress, std::stop_token stop) = 0;
    virtual void unload() = 0;
    // `language`: one of the speech SDK's language codes, or none.
    virtual RecognizedText transcribe(const std::vector<float>& samples, const std::optional<std::string>& language) = 0;
};

// Sends the masked transcript through the user's agent and keeps the agent warm.
class TextPolisher {
public:
    virtual ~TextPolisher() = default;
    virtual std::optional<std::filesystem::path> locate(std::string_view tool) = 0;
    // Blocking: makes sure an agent process for the key runs; failures are only logged.
    virtual void prepare(const WarmAgent::Key& key) = 0;
    // Blocking: the polished masked text, markers verified; throws Polisher::Failure (or another error).
    virtual std::string polished(std::string_view masked, const std::vector<ContextMark>& marks,
                                 const PolishSettings& settings) = 0;
    // Blocking: ends the kept-warm agent.
    virtual void stop() = 0;
};

// The clipboard and synthetic pasting into the frontmost application.
class PasteService {
public:
    virtual ~PasteService() = default;
    // Whether synthetic key events can be posted.
    virtual bool isTrusted() const = 0;
    // What posting the paste keystroke needs in this session and whether it has it.
    virtual platform::desktop::PostingReadiness postingReadiness() const = 0;
    // Asks the desktop to trust the application, where it can.
    virtual void requestAccessibility() = 0;
    // Clears the clipboard and writes exactly this item; false when the clipboard refused it.
    virtual bool write(const PasteboardItem& item) = 0;
    // Pastes the steps one after another (each written to the clipboard, then Ctrl+V to the frontmost
    // application), a quarter of a second apart; `completion` runs once on the main thread, with the first
    // paste error, QuendelError (input), the rest not pasted, or with nullptr. `focus`: a window of ours that
    // may hold the keyboard focus (the panel), which steps aside before the first paste.
    virtual void pasteInOrder(std::vector<RichTranscript::Step> steps, std::function<void(std::exception_ptr)> completion,
                              FocusHolder focus) = 0;
};

// Global hotkeys.
class HotkeyRegistry {
public:
    // A registered hotkey; destroying it unregisters it.
    class Binding {
    public:
        virtual ~Binding() = default;
        virtual bool isBound() const = 0;
    };
    using Action = std::function<void()>;

    virtual ~HotkeyRegistry() = default;
    // onRelease may be empty. The actions may be called on any thread.
    virtual std::unique_ptr<Binding> bind(const std::string& hotkeyText, Action onFire, Action onRelease) = 0;
};

// The desktop session's roads for the hotkey, the delivery of text and the clipboard.
class DesktopRoads {
public:
    virtual ~DesktopRoads() = default;
    virtual platform::desktop::SessionKind kind() = 0;
    // The road chosen for the hotkey, the text delivery and the clipboard, in that order; probes on first use.
    virtual std::vector<platform::desktop::RoadChoice> choices() = 0;
    // Where the desktop binds the hotkeys itself (its portal, its shortcut service, its custom shortcut): how it
    // answered, "bound" only for what the desktop lists; nothing on the other roads. Blocking on the custom
    // shortcut's road, which asks the desktop's settings tool: asked off the main thread there.
    virtual std::optional<platform::desktop::PortalHotkeys::Binding> desktopBinding() = 0;
    // `changed` runs on the main thread whenever a road was closed or the desktop answered after launch.
    virtual void watch(std::function<void()> changed) { (void)changed; }
    // What the application's windows with the keyboard focus saw of the modifier keys (the panel on GNOME): a
    // mark now, and since one whether one of `modifiers` (HotKeyModifier bits) went down while none was (true),
    // whether none did while a window of ours held the focus all along (false), or nothing where it cannot tell.
    virtual std::uint64_t keyboardMark() { return 0; }
    virtual std::optional<bool> pressSeenSince(std::uint64_t mark, std::uint32_t modifiers) {
        (void)mark;
        (void)modifiers;
        return std::nullopt;
    }
    // Sets the dictation hotkey up as the desktop's own custom shortcut that runs this program's dictation
    // command: nothing on success, else what failed. Blocking.
    virtual std::optional<std::string> installDesktopShortcut(const std::string& hotkeyText) {
        (void)hotkeyText;
        return "this desktop has no custom shortcuts";
    }
};

// The floating dictation panel's controller.
class FloatingPanel {
public:
    virtual ~FloatingPanel() = default;
    // Wanted visible; created on first use, laid out and brought to the front without taking focus.
    virtual void show() = 0;
    // Sized, placed and given its opacity again (nothing before it has a window).
    virtual void layout() = 0;
    // No longer wanted visible; its window, if any, is ordered out.
    virtual void orderOut() = 0;
    // Whether its window holds the keyboard focus (a desktop that gives every new window the focus: GNOME).
    virtual bool holdsKeyboardFocus() const { return false; }
    // The dimmed placement backdrop with its controls, kept clear of the panel's window when it has one.
    virtual void showBackdrop() = 0;
    virtual void hideBackdrop() = 0;
};

// The update feed and installer.
class UpdateService {
public:
    virtual ~UpdateService() = default;
    // Blocking: a newer release for this version, or nothing; throws when the check fails.
    virtual std::optional<Release> check(const std::string& currentVersion, bool force) = 0;
    // Blocking: downloads, verifies and hands the release over for installation; throws on failure.
    virtual void install(const Release& release, std::function<void(double fraction)> progress) = 0;
};

// What the application itself does for the model.
class DesktopShell {
public:
    virtual ~DesktopShell() = default;
    virtual void setAppIcon(AppIconVariant variant) = 0;
    virtual void openURL(const std::string& url) = 0;
    // Brings the application to the front.
    virtual void activate() = 0;
    // Tells the user what became of a dictation where they look while it runs: a message of the desktop's own,
    // unless the main window (which shows it as a toast) is the active one.
    virtual void notify(const std::string& text) = 0;
    // The version the application was built as, when it has one.
    virtual std::optional<std::string> bundleVersion() const = 0;
    // Launches a new instance; the completion (any thread) says whether the launch succeeded.
    virtual void startNewInstance(std::function<void(bool launched)> completion) = 0;
    virtual void terminate() = 0;
};

}  // namespace quendel
