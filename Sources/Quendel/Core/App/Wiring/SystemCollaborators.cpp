/*
 * Builds the application model's collaborators for this system. Each private class below
 * implements one collaborator interface by forwarding to the platform layer or to one of the
 * application's own components, and systemCollaborators creates one of each to fill
 * AppModel::Collaborators. The classes holding a member (recorder, capture session, transcriber,
 * paster, updater and installer) keep that state for the collaborator's lifetime; the others reach
 * static functions or process-wide singletons. The factory functions at the end give single
 * collaborators.
 */
#include "Quendel/Core/App/Wiring/SystemCollaborators.hpp"

#include "Quendel/Core/Capture/AudioDevices.hpp"
#include "Quendel/Core/Capture/CaptureSession.hpp"
#include "Quendel/Core/Capture/Recorder.hpp"
#include "Quendel/Core/Hotkeys/DesktopShortcut.hpp"
#include "Quendel/Core/Hotkeys/Hotkey.hpp"
#include "Quendel/Core/Hotkeys/HotkeyBinding.hpp"
#include "Quendel/Core/Paste/Paster.hpp"
#include "Quendel/Core/Polishing/Polisher.hpp"
#include "Quendel/Core/Polishing/WarmAgent.hpp"
#include "Quendel/Core/Transcription/ModelOption.hpp"
#include "Quendel/Core/Transcription/Transcriber.hpp"

#include "Platform/Audio/InputDeviceWatcher.hpp"
#include "Platform/Concurrency/MainQueue.hpp"
#include "Platform/Desktop/GlobalEvents.hpp"
#include "Platform/Desktop/OwnWindowsKeyboard.hpp"

namespace quendel {

namespace {

// Owns one Recorder, so the recording that start() begins lives on until stop() on this same
// object.
class MicrophoneRecorder : public AudioRecorder {
public:
    void start(const std::optional<std::string>& deviceUID) override { recorder_.start(deviceUID); }
    std::vector<float> stop() override { return recorder_.stop(); }
    float level() const override { return recorder_.level(); }
    bool isInterrupted() const override { return recorder_.isInterrupted(); }

private:
    Recorder recorder_;
};

// Static AudioDevices functions behind the AudioInputs interface; the only state is the current
// device watch.
class SystemAudioInputs : public AudioInputs {
public:
    AudioDevices::Permission permission() const override { return AudioDevices::permission(); }
    bool requestPermission() override { return AudioDevices::requestPermission(); }
    std::vector<AudioDevices::Input> inputs() const override { return AudioDevices::inputs(); }
    std::optional<AudioDevices::Input> device(const std::string& uid) const override {
        return AudioDevices::device(uid);
    }
    std::optional<AudioDevices::Input> systemDefault() const override { return AudioDevices::systemDefault(); }
    // Blocks while the test recording runs; an absent or unknown uid tests the default input.
    AudioDevices::InputCheck check(const std::optional<std::string>& uid) override { return AudioDevices::check(uid); }
    void watch(std::function<void()> changed) override {
        watcher_.reset();  // the earlier watch ends before the new one starts telling
        watcher_ = AudioDevices::watch(std::move(changed));
    }

private:
    std::unique_ptr<platform::audio::InputDeviceWatcher> watcher_;
};

// Owns one CaptureSession: begin, end and the mark queries all reach that same session, and the
// handler set here is what the session calls for each new mark.
class ScreenAndClipboardCapture : public MarkCapture {
public:
    void begin(const Options& options) override { session_.begin(options); }
    std::vector<ContextMark> end() override { return session_.end(); }
    std::optional<std::filesystem::path> deleteLatestScreenshot() override {
        return session_.deleteLatestScreenshot();
    }
    std::vector<ContextMark> marks() const override { return session_.marks(); }
    void setOnNewMark(MarkHandler handler) override { session_.setOnNewMark(std::move(handler)); }

private:
    CaptureSession session_;
};

class ModelOptions : public ModelCatalogue {
public:
    const std::vector<ModelOption>& all() const override { return ModelOption::all(); }
    const ModelOption& option(std::string_view id) const override { return ModelOption::option(id); }
    // Installation and removal are asked of the option itself; this class keeps no record of
    // either.
    bool isInstalled(const ModelOption& option) const override { return option.isInstalled(); }
    void removeFromDisk(const ModelOption& option) const override { option.removeFromDisk(); }
};

// isLoaded, prepare, prefetch, unload and transcribe all reach the same Transcriber, so what one
// call loads the others see.
class EngineTranscriber : public SpeechTranscriber {
public:
    bool isLoaded(const SpeechEngine& engine) override { return transcriber_.isLoaded(engine); }
    void prepare(const SpeechEngine& engine, Progress progress) override { transcriber_.prepare(engine, progress); }
    void prefetch(const SpeechEngine& engine, Progress progress, std::stop_token stop) override {
        transcriber_.prefetch(engine, progress, std::move(stop));
    }
    void unload() override { transcriber_.unload(); }
    RecognizedText transcribe(const std::vector<float>& samples, const std::optional<std::string>& language) override {
        return transcriber_.transcribe(samples, language);
    }

private:
    Transcriber transcriber_;
};

// Polishing and tool lookup go through the static Polisher functions; prepare and stop act on the
// one shared WarmAgent, so they affect every user of it.
class AgentPolisher : public TextPolisher {
public:
    std::optional<std::filesystem::path> locate(std::string_view tool) override { return Polisher::locate(tool); }
    void prepare(const WarmAgent::Key& key) override { WarmAgent::shared().prepare(key); }
    std::string polished(std::string_view masked, const std::vector<ContextMark>& marks,
                         const PolishSettings& settings) override {
        return Polisher::polished(masked, marks, settings);
    }
    void stop() override { WarmAgent::shared().stop(); }
};

// Holds the given Paster by value; posting readiness comes from the desktop platform rather than
// from the paster.
class DesktopPaste : public PasteService {
public:
    explicit DesktopPaste(Paster paster) : paster_(std::move(paster)) {}
    bool isTrusted() const override { return paster_.isTrusted(); }
    platform::desktop::PostingReadiness postingReadiness() const override {
        return platform::desktop::postingReadiness();
    }
    void requestAccessibility() override { paster_.requestAccessibility(); }
    bool write(const PasteboardItem& item) override { return paster_.write(item); }
    void pasteInOrder(std::vector<RichTranscript::Step> steps, std::function<void(std::exception_ptr)> completion,
                      FocusHolder focus) override {
        // The third argument is passed value-initialized; steps, completion and focus are handed
        // on unchanged.
        paster_.pasteInOrder(std::move(steps), std::move(completion), {}, std::move(focus));
    }

private:
    Paster paster_;
};

// Reads everything from the shared DesktopSession at each call, so its answers follow the
// session's current choices.
class SessionRoads : public DesktopRoads {
public:
    platform::desktop::SessionKind kind() override { return platform::desktop::DesktopSession::shared()->kind(); }
    std::vector<platform::desktop::RoadChoice> choices() override {
        using platform::desktop::Capability;
        const auto session = platform::desktop::DesktopSession::shared();
        // Always three choices, in this order: hotkey, text delivery, clipboard.
        return {session->choice(Capability::hotkey), session->choice(Capability::textDelivery),
                session->choice(Capability::clipboard)};
    }
    std::optional<platform::desktop::PortalHotkeys::Binding> desktopBinding() override {
        const auto session = platform::desktop::DesktopSession::shared();
        // When the hotkey goes through a desktop command, the binding is the desktop shortcut's.
        // Otherwise it is the global-events portal's if a portal exists, and nothing if not.
        if (session->choice(platform::desktop::Capability::hotkey).chosen == platform::desktop::Road::desktopCommand)
            return DesktopShortcut::binding();
        if (const auto& portal = platform::desktop::GlobalEvents::shared()->portal()) return portal->binding();
        return std::nullopt;
    }
    void watch(std::function<void()> changed) override {
        platform::desktop::DesktopSession::shared()->watch(std::move(changed));
    }
    std::optional<std::string> installDesktopShortcut(const std::string& hotkeyText) override {
        return DesktopShortcut::install(hotkeyText);
    }
    std::uint64_t keyboardMark() override { return platform::desktop::ownWindowsKeyboardMark(); }
    // Both forward to the platform's record of key presses seen by the application's own windows;
    // a mark taken first bounds the later question.
    std::optional<bool> pressSeenSince(std::uint64_t mark, std::uint32_t modifiers) override {
        return platform::desktop::ownWindowsSawPressSince(mark, modifiers);
    }
};

class GlobalHotkeys : public HotkeyRegistry {
public:
    // Each call makes a new binding for this hotkey text, and the returned object is its only
    // owner.
    std::unique_ptr<Binding> bind(const std::string& hotkeyText, Action onFire, Action onRelease) override {
        return std::make_unique<Bound>(hotkeyText, std::move(onFire), std::move(onRelease));
    }

private:
    // Wraps HotkeyBinding so the registry can hand out the abstract Binding type.
    class Bound : public Binding {
    public:
        Bound(const std::string& hotkeyText, Action onFire, Action onRelease)
            : binding_(hotkeyText, std::move(onFire), std::move(onRelease)) {}
        bool isBound() const override { return binding_.isBound(); }

    private:
        HotkeyBinding binding_;
    };
};

class SelfUpdate : public UpdateService {
public:
    // The feed configuration goes to the Updater and the installer configuration to the
    // UpdateInstaller, both kept for this object's lifetime.
    SelfUpdate(Updater::Configuration feed, UpdateInstaller::Configuration installer)
        : updater_(std::move(feed)), installer_(std::move(installer)) {}
    std::optional<Release> check(const std::string& currentVersion, bool force) override {
        return updater_.check(currentVersion, force);
    }
    void install(const Release& release, std::function<void(double fraction)> progress) override {
        installer_.install(release, progress);
    }

private:
    Updater updater_;
    UpdateInstaller installer_;
};

}  // namespace

AppModel::Collaborators systemCollaborators(std::shared_ptr<DesktopShell> shell) {
    AppModel::Collaborators parts;
    parts.recorder = audioRecorder();
    parts.audioInputs = std::make_shared<SystemAudioInputs>();
    parts.session = std::make_shared<ScreenAndClipboardCapture>();
    parts.catalogue = modelCatalogue();
    parts.transcriber = speechTranscriber();
    parts.polisher = std::make_shared<AgentPolisher>();
    parts.paste = pasteService();
    parts.hotkeys = std::make_shared<GlobalHotkeys>();
    parts.roads = std::make_shared<SessionRoads>();
    parts.shell = shell;
    // No shell or no feed leaves parts.updater unset, so a build without a feed, or a caller
    // passing no shell, gets no self-update.
    if (shell && !Updater::feed().empty()) {
        UpdateInstaller::Configuration installer;
        // Holds the shell weakly so the installer does not keep it alive. It posts to the main
        // queue so terminate runs there, whichever thread asks; a shell gone by then is left
        // alone.
        installer.requestTermination = [weak = std::weak_ptr<DesktopShell>(shell)] {
            platform::MainQueue::shared().post([weak] {
                if (auto strong = weak.lock()) strong->terminate();
            });
        };
        // The feed side uses a default-constructed configuration; only the installer's termination
        // hook is set here.
        parts.updater = updateService(Updater::Configuration{}, std::move(installer));
    }
    return parts;
}

// Each factory makes a new instance per call, so no two results share state.
std::shared_ptr<AudioRecorder> audioRecorder() { return std::make_shared<MicrophoneRecorder>(); }

std::shared_ptr<ModelCatalogue> modelCatalogue() { return std::make_shared<ModelOptions>(); }

std::shared_ptr<SpeechTranscriber> speechTranscriber() { return std::make_shared<EngineTranscriber>(); }

std::shared_ptr<PasteService> pasteService(Paster paster) { return std::make_shared<DesktopPaste>(std::move(paster)); }

std::shared_ptr<UpdateService> updateService(Updater::Configuration feed, UpdateInstaller::Configuration installer) {
    return std::make_shared<SelfUpdate>(std::move(feed), std::move(installer));
}

}  // namespace quendel
