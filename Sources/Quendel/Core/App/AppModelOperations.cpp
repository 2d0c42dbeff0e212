// Single user actions of the main window's pages and the floating panel: speech models, history, terms, panel
// placement, permissions and the environment.

#include "Quendel/Core/App/AppModel.hpp"

#include "Quendel/Core/App/OffMain.hpp"
#include "Quendel/Core/App/UserMessage.hpp"
#include "Quendel/Core/History/HistoryStore.hpp"
#include "Quendel/Core/PostProcessing/TextEdges.hpp"
#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Localization/Localization.hpp"

#include <algorithm>
#include <utility>

namespace quendel {

namespace {

constexpr const char* accessibilityPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

}  // namespace

// ---- Speech models

bool AppModel::canSelect(const ModelOption& option) const {
    // A model can be chosen only when chipAllows passes and, when the user has set a spoken
    // language, that language is among the model's supported ones. With no spoken language set,
    // every chip-allowed model qualifies.
    if (!chipAllows(option)) return false;
    const auto& spoken = settings_.get().speechLanguage;
    return !spoken || option.supportedLanguages.count(*spoken) != 0;
}

void AppModel::select(const ModelOption& option) {
    // A refused choice changes no settings and only explains itself in a toast.
    if (!canSelect(option)) {
        show([option] { return L(Phrase::toastModelWrongLanguage, option.displayName()); });
        return;
    }
    // Choosing the model that is already selected does nothing: no unload and no toast.
    if (settings_.get().modelID == option.id) return;
    updateSettings([&](Settings& settings) { settings.modelID = option.id; });
    // The loaded engine belongs to the previous model; the new one is prepared at the next dictation.
    startUnload();
    show([option] { return L(Phrase::toastModelChosen, option.displayName()); });
}

void AppModel::download(const ModelOption& option) {
    const std::string id = option.id;
    // A second request for a model that already has an entry in downloads_ is ignored.
    if (downloads_.get().count(id) != 0) return;
    // Trying again, or starting something else, answers the failures shown so far.
    downloadFailures_.set({});
    downloads_.modify([&](auto& downloads) { downloads[id] = 0; });
    // The serial tells this download apart from a later one of the same model. For example,
    // download 3 is cancelled and download 4 starts: a late report or completion from 3 finds
    // serial 4 in downloadTasks_ and is dropped.
    const std::uint64_t serial = ++downloadSerial_;
    auto progress = [weak = weak(), id, serial](double fraction) {
        postTo<AppModel>(weak, [id, serial, fraction](AppModel& model) {
            // Only while this very download runs: a report that arrives after it finished or was stopped
            // must not bring its entry back (the model could not be downloaded again).
            const auto task = model.downloadTasks_.find(id);
            if (task == model.downloadTasks_.end() || task->second.serial != serial) return;
            model.downloads_.modify([&](auto& downloads) { downloads[id] = fraction; });
        });
    };
    // The lambdas capture the option by value and the model only weakly, so they may outlive this
    // call.
    platform::Task task = runOffMain(
        weak(),
        [transcriber = transcriber_, option, progress](std::stop_token stop) {
            transcriber->prefetch(option.engine, progress, stop);
        },
        [option, serial](AppModel& model, Outcome<std::monostate> outcome) {
            // Entries are removed first, whatever the outcome (ready, cancelled or failed).
            model.removeDownload(option.id, serial);
            if (!outcome.error) {
                // The revision bump tells views to read the models' state again.
                model.modelsRevision_.set(model.modelsRevision_.get() + 1);
                model.show([option] { return L(Phrase::toastModelReady, option.displayName()); });
                return;
            }
            // A stopped download shows nothing more, since cancelDownload has already shown its
            // own toast.
            if (outcome.cancelled) return;
            Log::logger().error("Загрузка не удалась: " + describe(outcome.error));
            // Beside the model's own row, until the user acts on it (a toast would vanish and cover other rows).
            model.downloadFailures_.modify([&](auto& failures) { failures[option.id] = outcome.error; });
        });
    // This replaces any earlier task of the same id, together with its serial.
    downloadTasks_[id] = DownloadTask{serial, std::move(task)};
}

// Forgets a download's entries, unless they already belong to a newer download of the same model.
void AppModel::removeDownload(const std::string& id, std::uint64_t serial) {
    const auto task = downloadTasks_.find(id);
    // A stale serial leaves the newer download's task and progress entry in place.
    if (task == downloadTasks_.end() || task->second.serial != serial) return;
    downloadTasks_.erase(task);
    downloads_.modify([&](auto& downloads) { downloads.erase(id); });
}

void AppModel::cancelDownload(const ModelOption& option) {
    if (const auto task = downloadTasks_.find(option.id); task != downloadTasks_.end()) {
        // The running task is told to stop, and its entry goes at once. Its later completion then
        // fails the serial check in removeDownload.
        task->second.task.cancel();
        downloadTasks_.erase(task);
    }
    // The progress entry is erased even when no task was found.
    downloads_.modify([&](auto& downloads) { downloads.erase(option.id); });
    modelsRevision_.set(modelsRevision_.get() + 1);
    show([] { return L(Phrase::toastDownloadStopped); });
}

std::optional<std::string> AppModel::downloadFailure(const std::string& id) const {
    const auto& failures = downloadFailures_.get();
    const auto failure = failures.find(id);
    if (failure == failures.end()) return std::nullopt;
    // The stored error is turned into user text, in the model-download context, on each read.
    return userText(failure->second, FailureContext::modelDownload);
}

void AppModel::dismissDownloadFailure(const std::string& id) {
    // When there is nothing to dismiss, the failures map is left untouched.
    if (downloadFailures_.get().count(id) == 0) return;
    downloadFailures_.modify([&](auto& failures) { failures.erase(id); });
}

void AppModel::removeFromDisk(const ModelOption& option) {
    try {
        catalogue_->removeFromDisk(option);
    } catch (const std::exception& error) {
        Log::logger().error("Удалить модель не удалось: " + describe(error));
        userMessage(std::current_exception());
        // The exception is captured as an exception_ptr so the toast text can be built later,
        // outside the catch block.
        show([error = std::current_exception()] { return L(Phrase::toastDeleteFailed, userText(error)); });
        return;
    }
    // Only when the deleted model is the selected one is its engine unloaded. Deleting another
    // model leaves the loaded engine alone.
    if (settings_.get().modelID == option.id) startUnload();
    // Settings keep the model id even after its files are gone; only the views are refreshed.
    modelsRevision_.set(modelsRevision_.get() + 1);
    show([option] { return L(Phrase::toastModelDeleted, option.displayName()); });
}

// ---- History

void AppModel::copy(const HistoryEntry& entry) {
    PasteboardItem item;
    item.plainText = entry.text;
    paste_->write(item);
    show([] { return L(Phrase::toastCopied); });
}

void AppModel::clearHistory() {
    // publishHistory must follow each store change so that observers see the new list.
    history_->clear();
    publishHistory();
    show([] { return L(Phrase::toastHistoryCleared); });
}

void AppModel::removeFromHistory(const Uuid& id) {
    history_->remove(id);
    publishHistory();
}

// ---- Terms

bool AppModel::addTerm(const std::string& heard, const std::string& written) {
    // Both sides are trimmed of horizontal whitespace before they are tested or stored.
    TermEntry entry{textedges::trimmedHorizontal(heard), textedges::trimmedHorizontal(written), true};
    // A side that is empty after trimming rejects the term. The caller learns this from the false
    // result, and settings are not touched.
    if (entry.heard.empty() || entry.written.empty()) return false;
    bool replaced = false;
    updateSettings([&](Settings& settings) {
        auto& entries = settings.terms.entries;
        // Terms are matched by id(). A match is overwritten in place and keeps its position; a new
        // term goes to the front of the list.
        const auto same = std::find_if(entries.begin(), entries.end(),
                                       [&](const TermEntry& existing) { return existing.id() == entry.id(); });
        replaced = same != entries.end();
        if (replaced) {
            *same = entry;
        } else {
            entries.insert(entries.begin(), entry);
        }
    });
    // The trimmed texts are copied into the closure, because the toast text is built later.
    show([replaced, heard = entry.heard, written = entry.written] {
        return replaced ? L(Phrase::toastTermReplaced, heard, written) : L(Phrase::toastTermAdded);
    });
    return true;
}

void AppModel::resetTerms() {
    // User terms are replaced wholesale by the defaults; nothing is merged.
    updateSettings([](Settings& settings) { settings.terms.entries = TermDictionary::defaultEntries(); });
    show([] { return L(Phrase::toastTermsRestored); });
}

// ---- Panel placement

void AppModel::beginPlacing() {
    // A repeated begin is ignored, which keeps the restore point taken by the first one.
    if (isPlacingPanel_.get()) return;
    // A snapshot of the panel settings, written back by cancelPlacing.
    placingRestorePoint_ = settings_.get().pill;
    isPlacingPanel_.set(true);
    isArrangingPanel_.set(true);
    // The panel is shown with its backdrop even when no dictation runs, so that it can be moved.
    if (auto panel = pill()) {
        panel->show();
        panel->showBackdrop();
    }
}

void AppModel::endPlacing() {
    // Once placement has ended, further calls to finish or cancel do nothing.
    if (!isPlacingPanel_.get()) return;
    isPlacingPanel_.set(false);
    isArrangingPanel_.set(false);
    placingRestorePoint_.reset();
    auto panel = pill();
    if (panel) panel->hideBackdrop();
    // A running dictation keeps its panel.
    if (phase_.get().is(Phase::Kind::listening)) return;
    if (panel) panel->orderOut();
}

void AppModel::finishPlacing() {
    endPlacing();
    show([] { return L(Phrase::toastPlacementSaved); });
}

void AppModel::cancelPlacing() {
    if (!isPlacingPanel_.get()) return;
    // The restore must happen before endPlacing, because endPlacing clears placingRestorePoint_.
    if (placingRestorePoint_) {
        const PillSettings restored = *placingRestorePoint_;
        updateSettings([&](Settings& settings) { settings.pill = restored; });
    }
    endPlacing();
}

void AppModel::resetPanelPlacement() {
    updateSettings([](Settings& settings) { settings.pill = PillSettings{}; });
    // layout re-applies the default placement to the panel at once.
    if (auto panel = pill()) panel->layout();
    show([] { return L(Phrase::toastPanelReset); });
}

// ---- Permissions and environment

void AppModel::refreshPermissions() {
    refreshPosting();
    // Permission is read on the calling thread, before the watch is armed.
    micPermission_.set(audioInputs_->permission());
    // Watched afresh each time, so a sound server that came back since is followed again; armed before the
    // list is read, so no change falls between the two.
    audioInputs_->watch([weak = weak()] { postTo<AppModel>(weak, [](AppModel& model) { model.refreshInputs(); }); });
    // publishInputs bumps inputsSerial_, so a refreshInputs read started earlier cannot overwrite
    // this list.
    publishInputs();
}

void AppModel::refreshPosting() {
    accessibilityTrusted_.set(paste_->isTrusted());
    postingReadiness_.set(paste_->postingReadiness());
}

void AppModel::publishInputs() {
    ++inputsSerial_;  // a read still under way is older than this one
    inputs_.set(audioInputs_->inputs());
}

void AppModel::refreshInputs() {
    // Each refresh takes a new serial. For example, refresh 5 is running and publishInputs raises
    // the serial to 6; result 5 then arrives and is dropped.
    const std::uint64_t serial = ++inputsSerial_;
    runOffMain(weak(), [inputs = audioInputs_](std::stop_token) { return inputs->inputs(); },
               [serial](AppModel& model, Outcome<std::vector<AudioDevices::Input>> outcome) {
                   // A failed read keeps the current list.
                   if (serial != model.inputsSerial_ || !outcome.value) return;
                   model.inputs_.set(std::move(*outcome.value));
               });
}

void AppModel::checkMicrophone() {
    const std::uint64_t serial = ++microphoneCheckSerial_;
    // The microphone is captured as it is set now; a later change needs a new check.
    const std::optional<std::string> uid = settings_.get().microphoneUID;
    runOffMain(weak(), [inputs = audioInputs_, uid](std::stop_token) { return inputs->check(uid); },
               [serial](AppModel& model, Outcome<AudioDevices::InputCheck> outcome) {
                   // Only the latest check is published. A failed check leaves the previous result
                   // in place.
                   if (serial != model.microphoneCheckSerial_ || !outcome.value) return;
                   model.microphoneCheck_.set(*outcome.value);
               });
}

void AppModel::requestMicrophoneIfNeeded(std::function<void()> done) {
    micPermission_.set(audioInputs_->permission());
    Log::logger().info("Доступ к микрофону при запуске: " + std::string(caseName(micPermission_.get())));
    // A permission already decided, granted or denied, skips the system prompt and calls done at
    // once.
    if (micPermission_.get() != AudioDevices::Permission::undetermined) {
        if (done) done();
        return;
    }
    runOffMain(weak(), [inputs = audioInputs_](std::stop_token) { return inputs->requestPermission(); },
               [done = std::move(done)](AppModel& model, Outcome<bool> outcome) {
                   // The state is re-read from the system rather than taken from the returned
                   // bool. That bool only feeds the log.
                   model.micPermission_.set(model.audioInputs_->permission());
                   model.publishInputs();
                   // A failed request counts as not granted.
                   const bool granted = outcome.value.value_or(false);
                   Log::logger().info(std::string("Ответ на запрос микрофона: ") + (granted ? "true" : "false"));
                   if (done) done();
               });
}

void AppModel::requestAccessibility() {
    // Besides asking through the paste layer, the settings pane is opened so the user can grant
    // access there.
    paste_->requestAccessibility();
    shell_->openURL(accessibilityPane);
}

std::string AppModel::currentInputName() const {
    // The name comes from the configured device if it exists. Otherwise it is the system default,
    // and with neither it is the localized "not found" phrase.
    if (const auto& uid = settings_.get().microphoneUID) {
        if (const auto device = audioInputs_->device(*uid)) return device->name;
    }
    if (const auto fallback = audioInputs_->systemDefault()) return fallback->name;
    return L(Phrase::inputNotFound);
}

void AppModel::relaunch() {
    // Holds nothing of the model: this instance ends whether or not the new one started.
    shell_->startNewInstance([shell = shell_](bool) {
        // Termination is posted to the main queue, and the bool passed to the callback is ignored.
        platform::MainQueue::shared().post([shell] { shell->terminate(); });
    });
}

std::string AppModel::currentVersion() const {
    // "0.0.0" stands in when the bundle reports no version; bundleVersion returns the optional
    // unchanged.
    return shell_->bundleVersion().value_or("0.0.0");
}

std::optional<std::string> AppModel::bundleVersion() const {
    return shell_->bundleVersion();
}

}  // namespace quendel
