/*
 * Builds the model from its collaborators, runs its start-up, and implements settings and their
 * side effects, automatic model switches, toasts, screenshot deletion and update checks. Work that
 * leaves the main thread returns through postTo with a weak pointer, so a model destroyed in the
 * meantime simply drops the result. Every settings change goes through setSettings, which saves
 * the new settings and runs only the effects whose fields differ from the previous ones. Toasts
 * are stored as composers rather than as text, so a language change can say them again.
 */
#include "Quendel/Core/App/AppModel.hpp"

#include "Quendel/Core/App/Machine.hpp"
#include "Quendel/Core/App/OffMain.hpp"
#include "Quendel/Core/App/UserMessage.hpp"
#include "Quendel/Core/History/HistoryStore.hpp"
#include "Quendel/Core/PostProcessing/RussianWords.hpp"
#include "Quendel/Core/Support/ErrorDescription.hpp"
#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Core/Support/Support.hpp"
#include "Quendel/Localization/Localization.hpp"

#include <stdexcept>
#include <utility>

namespace quendel {

namespace {

constexpr double toastSeconds = 2.4;

// A code that fromRawValue does not recognise leaves the current interface language as it is.
void applyInterfaceLanguage(const std::string& code) {
    if (const auto language = fromRawValue<AppLanguage>(code)) Localization::shared().setLanguage(*language);
}

}  // namespace

AppModel::AppModel(Collaborators collaborators)
    : recorder_(std::move(collaborators.recorder)),
      audioInputs_(std::move(collaborators.audioInputs)),
      session_(std::move(collaborators.session)),
      catalogue_(std::move(collaborators.catalogue)),
      transcriber_(std::move(collaborators.transcriber)),
      polisher_(std::move(collaborators.polisher)),
      paste_(std::move(collaborators.paste)),
      hotkeys_(std::move(collaborators.hotkeys)),
      roads_(std::move(collaborators.roads)),
      updater_(std::move(collaborators.updater)),
      shell_(std::move(collaborators.shell)),
      clock_(std::move(collaborators.clock)),
      settingsFile_(std::move(collaborators.settingsFile)),
      chipGeneration_(std::move(collaborators.chipGeneration)),
      chipName_(std::move(collaborators.chipName)),
      wordTest_(std::move(collaborators.wordTest)) {
    // The other members are dereferenced without checks later on, so a missing one fails here, at
    // construction; only the updater and the roads may be null.
    if (!recorder_ || !audioInputs_ || !session_ || !catalogue_ || !transcriber_ || !polisher_ || !paste_ ||
        !hotkeys_ || !shell_ || !clock_) {
        throw std::invalid_argument("AppModel needs every collaborator but the updater and the desktop roads");
    }
    // Each empty path or function falls back to its default, so tests can replace any of them one
    // at a time.
    if (settingsFile_.empty()) settingsFile_ = Settings::fileURL();
    if (!chipGeneration_) chipGeneration_ = [] { return Machine::appleSiliconGeneration(); };
    if (!chipName_) chipName_ = [] { return Machine::chipName(); };
    if (!wordTest_) wordTest_ = [] { return RussianWords::shared().check(); };
    history_ = collaborators.historyFolder.empty() ? std::make_unique<HistoryStore>()
                                                   : std::make_unique<HistoryStore>(collaborators.historyFolder);
}

// Cancels the pending timers and every download task still tracked; their callbacks already hold
// the model weakly.
AppModel::~AppModel() {
    if (levelTimer_) levelTimer_->cancel();
    if (toastTimer_) toastTimer_->cancel();
    if (bindingTimer_) bindingTimer_->cancel();
    for (auto& [id, download] : downloadTasks_) download.task.cancel();
}

// startUp cannot run in the constructor: the callbacks it installs take weak(), and weak_from_this
// is empty until a shared_ptr owns the object.
std::shared_ptr<AppModel> AppModel::make(Collaborators collaborators) {
    std::shared_ptr<AppModel> model(new AppModel(std::move(collaborators)));
    model->startUp();
    return model;
}

// The settings must be loaded before the language is applied and before the chip check, since both
// read settings_. The chip check may itself change and save the settings.
void AppModel::startUp() {
    refreshPosting();
    micPermission_.set(audioInputs_->permission());
    update_.set(UpdateState::idle());

    settings_.set(Settings::load(settingsFile_));
    applyInterfaceLanguage(settings_.get().interfaceLanguage);
    publishHistory();
    switchModelIfChipUnsupported();

    // Marks may arrive on another thread. Each one is appended on the main queue, and the panel is
    // laid out again to show it.
    session_->setOnNewMark([weak = weak()](const ContextMark& mark) {
        postTo<AppModel>(weak, [mark](AppModel& model) {
            model.liveMarks_.modify([&](auto& marks) { marks.push_back(mark); });
            if (auto panel = model.pill()) panel->layout();
        });
    });
}

void AppModel::onMain(std::function<void(AppModel&)> fn) {
    postTo<AppModel>(weak(), std::move(fn));
}

std::shared_ptr<platform::Clock::Timer> AppModel::afterDelay(double seconds, std::function<void(AppModel&)> fn) {
    // The timer only posts fn to the main queue, so fn always runs on the main thread, and only if
    // the model still exists.
    return clock_->schedule(platform::Clock::Seconds(seconds), [weak = weak(), fn = std::move(fn)] {
        postTo<AppModel>(weak, fn);
    });
}

// ---- Derived state

bool AppModel::showsOnboarding() const {
    const Settings& current = settings_.get();
    // Once onboarding has been finished it never shows again. Until then it shows while the
    // microphone, accessibility or the selected model is missing.
    if (current.onboardingDone) return false;
    return micPermission_.get() != AudioDevices::Permission::granted || !accessibilityTrusted_.get() ||
           !catalogue_->isInstalled(catalogue_->option(current.modelID));
}

PillAnchor AppModel::panelAnchor() const {
    // While the panel is being dragged, the dragged anchor overrides the saved one.
    return draggedAnchor_.get().value_or(settings_.get().pill.anchor);
}

std::vector<ContextMark> AppModel::liveShots() const {
    std::vector<ContextMark> shots;
    for (const auto& mark : liveMarks_.get()) {
        if (mark.isScreenshot()) shots.push_back(mark);
    }
    return shots;
}

std::vector<ContextMark> AppModel::liveClips() const {
    std::vector<ContextMark> clips;
    for (const auto& mark : liveMarks_.get()) {
        if (!mark.isScreenshot()) clips.push_back(mark);
    }
    return clips;
}

// ---- Settings and their effects

void AppModel::setSettings(Settings settings) {
    // previous must be copied before the set below replaces the stored settings.
    Settings previous = settings_.get();
    // The language first, so that every view told of the new settings already speaks it.
    if (settings.interfaceLanguage != previous.interfaceLanguage) applyInterfaceLanguage(settings.interfaceLanguage);
    settings_.set(std::move(settings));
    // current is passed as a copy. runSettingsEffects can call updateSettings again (a model
    // switch), which replaces settings_ while this call still reads current.
    runSettingsEffects(previous, Settings(settings_.get()));
}

void AppModel::runSettingsEffects(const Settings& previous, const Settings& current) {
    // Equal settings are neither saved nor acted on.
    if (current == previous) return;
    current.save(settingsFile_);
    if (current.interfaceLanguage != previous.interfaceLanguage) {
        applyInterfaceLanguage(current.interfaceLanguage);
        // A toast on screen is said again in the new language.
        if (toast_.get() && toastText_) toast_.set(toastText_());
    }
    // A language switch may change the model through a nested setSettings; that nested call saves
    // and runs its own effects before this one continues.
    if (current.speechLanguage != previous.speechLanguage) switchModelIfLanguageUnsupported();
    if (current.dictateHotkey != previous.dictateHotkey || current.deleteHotkey != previous.deleteHotkey) {
        bindHotkeys();
    }
    if (current.appIcon != previous.appIcon) shell_->setAppIcon(current.appIcon);
    // A hidden panel is ordered out. A visible one is shown while it is being arranged or a
    // dictation is listening; otherwise it is only laid out again.
    if (current.pill != previous.pill) {
        if (auto panel = pill()) {
            if (!current.pill.visible) {
                panel->orderOut();
            } else if (isArrangingPanel_.get() || phase_.get().is(Phase::Kind::listening)) {
                panel->show();
            } else {
                panel->layout();
            }
        }
    }
}

void AppModel::finishOnboarding() {
    updateSettings([](Settings& settings) { settings.onboardingDone = true; });
}

// ---- Automatic model switches

bool AppModel::chipAllows(const ModelOption& option) const {
    // A minimumChip of 0 allows every machine. For example, a requirement of 2 on generation 1
    // fails, and a machine with no Apple chip (0) fails any non-zero requirement.
    return option.minimumChip == 0 || chipGeneration_() >= option.minimumChip;
}

void AppModel::switchModelIfChipUnsupported() {
    // Takes the first option in catalogue order that the chip allows and that supports the spoken
    // language, if one is set. When no option fits, the selection stays as it is.
    const ModelOption& selected = catalogue_->option(settings_.get().modelID);
    if (chipAllows(selected)) return;
    const auto& spoken = settings_.get().speechLanguage;
    for (const auto& option : catalogue_->all()) {
        if (!chipAllows(option)) continue;
        if (spoken && option.supportedLanguages.count(*spoken) == 0) continue;
        updateSettings([&](Settings& settings) { settings.modelID = option.id; });
        // The names are captured as text now, so the toast still names the old model after the
        // selection has changed.
        show([selected = selected.displayName(), chip = chipName_(), option = option.displayName()] {
            return L(Phrase::toastModelNeedsNewerChip, selected, chip, option);
        });
        return;
    }
}

void AppModel::switchModelIfLanguageUnsupported() {
    const auto spoken = settings_.get().speechLanguage;
    // Without a chosen speech language, every model fits.
    if (!spoken) return;
    if (catalogue_->option(settings_.get().modelID).supportedLanguages.count(*spoken) != 0) return;
    for (const auto& option : catalogue_->all()) {
        if (option.supportedLanguages.count(*spoken) == 0 || !chipAllows(option)) continue;
        updateSettings([&](Settings& settings) { settings.modelID = option.id; });
        // The loaded model is the old one, so it is unloaded off the main thread.
        startUnload();
        show([option] { return L(Phrase::toastLanguageChangedModel, option.displayName()); });
        return;
    }
}

void AppModel::startUnload() {
    // The transcriber is captured by shared_ptr, so the unload finishes even if the model goes
    // away. The stop token is ignored.
    platform::Task::run([transcriber = transcriber_](std::stop_token) { transcriber->unload(); });
}

// ---- Panel

void AppModel::setDraggedAnchor(std::optional<PillAnchor> anchor) {
    // Only a different anchor is published; the same holds for the edges below.
    if (draggedAnchor_.get() != anchor) draggedAnchor_.set(anchor);
}

void AppModel::setPanelEdges(ScreenEdges edges) {
    if (panelEdges_.get() != edges) panelEdges_.set(edges);
}

void AppModel::orderPanelOut() {
    if (auto panel = pill()) panel->orderOut();
}

// ---- Toast

void AppModel::show(std::string toast) {
    // A fixed text does not change with the interface language.
    show([toast = std::move(toast)] { return toast; });
}

void AppModel::showError(const std::exception_ptr& error) {
    userMessage(error);
    // The composer keeps the exception, so its user text is composed again after a language
    // change.
    show([error] { return userText(error); });
}

void AppModel::show(std::function<std::string()> compose) {
    if (toastTimer_) toastTimer_->cancel();
    toastText_ = std::move(compose);
    toast_.set(toastText_());
    // Example: toast A takes serial 1. Toast B arrives 1 s later and takes serial 2. If A's timer
    // had already fired and posted, it finds 2 and leaves B on screen.
    const std::uint64_t serial = ++toastSerial_;
    // The serial stands in for cancellation: a timer that fired just before a newer toast replaced this one
    // finds another serial and leaves the newer toast alone.
    toastTimer_ = afterDelay(toastSeconds, [serial](AppModel& model) {
        if (model.toastSerial_ != serial) return;
        model.toast_.set(std::nullopt);
        model.toastText_ = nullptr;
    });
}

// ---- History

void AppModel::publishHistory() {
    entries_.set(history_->all());
}

// ---- Screenshots

void AppModel::deleteLatestShot() {
    // Nothing returned means there was no screenshot to delete.
    const auto file = session_->deleteLatestScreenshot();
    if (!file) {
        show([] { return L(Phrase::toastNothingToDelete); });
        return;
    }
    // The marks are taken again from the session rather than edited here, so both stay the same
    // list.
    liveMarks_.set(session_->marks());
    Log::logger().info("В корзину: " + file->filename().string());
    show([] { return L(Phrase::toastShotTrashed); });
}

// ---- Updates

void AppModel::checkForUpdate(bool force) {
    // There is no check without an updater, or once a release is already known.
    if (!updater_ || update_.get().release()) return;
    if (force) update_.set(UpdateState::checking());
    runOffMain(weak(),
               [updater = updater_, version = currentVersion(), force](std::stop_token) {
                   return updater->check(version, force);
               },
               [force](AppModel& model, Outcome<std::optional<Release>> outcome) {
                   // An unforced check only ever publishes a found release. Its failures and "up
                   // to date" answers stay silent, so a background check does not disturb the
                   // state shown.
                   if (outcome.error) {
                       if (force) model.update_.set(UpdateState::failed(describe(outcome.error)));
                   } else if (*outcome.value) {
                       model.update_.set(UpdateState::available(**outcome.value));
                   } else if (force) {
                       model.update_.set(UpdateState::current());
                   }
               });
}

void AppModel::installUpdate() {
    // Installing starts only from the available state and with its release.
    if (!updater_ || update_.get().kind != UpdateState::Kind::available || !update_.get().release()) return;
    const Release release = *update_.get().release();
    update_.set(UpdateState::downloading(release, 0));
    runOffMain(weak(),
               [updater = updater_, release, weak = weak()](std::stop_token) {
                   // The progress callback runs off the main thread. Its reports are dropped once
                   // the state has left downloading, for example after a failure.
                   updater->install(release, [weak, release](double fraction) {
                       postTo<AppModel>(weak, [release, fraction](AppModel& model) {
                           if (model.update_.get().kind == UpdateState::Kind::downloading) {
                               model.update_.set(UpdateState::downloading(release, fraction));
                           }
                       });
                   });
               },
               [release](AppModel& model, Outcome<std::monostate> outcome) {
                   // Success moves the state to installing and failure to failed, with the error
                   // described.
                   model.update_.set(outcome.error ? UpdateState::failed(describe(outcome.error))
                                                   : UpdateState::installing(release));
               });
}

}  // namespace quendel
