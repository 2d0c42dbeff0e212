// The road of one dictation through the application model: hotkeys, start, finish, producing the text and
// delivering it, and the clean-up that always ends in the idle phase.

#include "Quendel/Core/App/AppModel.hpp"

#include "Quendel/Core/App/OffMain.hpp"
#include "Quendel/Core/App/UserMessage.hpp"
#include "Quendel/Core/History/HistoryStore.hpp"
#include "Quendel/Core/Hotkeys/HotkeyBinding.hpp"
#include "Quendel/Core/Paste/Paste.hpp"
#include "Quendel/Core/Paste/Paster.hpp"
#include "Quendel/Core/Polishing/Polisher.hpp"
#include "Quendel/Core/PostProcessing/TranscriptSplicer.hpp"
#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Core/Support/Uuid.hpp"
#include "Quendel/Core/Transcription/SpeechSdk.hpp"
#include "Quendel/Localization/Localization.hpp"

#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

namespace quendel {

namespace {

constexpr double levelInterval = 0.04;  // seconds between two level reads while listening
constexpr double bindingInterval = 0.5;  // seconds between two reads of the desktop's answer to a binding
constexpr float silencePeak = 0.002f;   // a recording whose loudest sample stays below this is silence
constexpr const char* microphonePane = "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";

bool hasAlphanumeric(const std::string& text) {
    const auto points = platform::text::codePoints(text);
    return std::any_of(points.begin(), points.end(), [](char32_t point) { return platform::text::isAlphanumeric(point); });
}

std::vector<std::filesystem::path> screenshotFiles(const std::vector<ContextMark>& marks) {
    std::vector<std::filesystem::path> files;
    for (const auto& mark : marks) {
        if (const auto* file = mark.screenshotFile()) files.push_back(*file);
    }
    return files;
}

// The one clipboard item that leaves a result on the clipboard: the rich text when there is one, and the plain.
PasteboardItem clipboardItem(const std::optional<RichText>& rich, const std::string& plain) {
    return Paste::items(rich, plain).front();
}

}  // namespace

// ---- Hotkeys

void AppModel::bindHotkeys() {
    // A listening dictation ends with a press of its hotkey or, in hold mode, the release of the held key; the
    // binding that would hear them goes now, so the dictation is finished rather than left listening.
    if (dictateHotkey_) finishDictation();
    dictateHotkey_.reset();
    deleteHotkeyBinding_.reset();
    const Settings& current = settings_.get();
    dictateHotkey_ = hotkeys_->bind(
        current.dictateHotkey,
        [weak = weak()] {
            postTo<AppModel>(weak, [](AppModel& model) { model.toggleDictation(); });
        },
        [weak = weak()] { postTo<AppModel>(weak, [](AppModel& model) { model.hotkeyReleased(); }); });
    deleteHotkeyBinding_ = hotkeys_->bind(
        current.deleteHotkey,
        [weak = weak()] { postTo<AppModel>(weak, [](AppModel& model) { model.deleteLatestShot(); }); }, {});
    const bool bound = dictateHotkey_ && dictateHotkey_->isBound() && deleteHotkeyBinding_ &&
                       deleteHotkeyBinding_->isBound();
    hotkeysBound_.set(bound);
    refreshHotkeyStatus();
    // Without a road for hotkeys the combination is not taken: the session lacks what would hear it.
    if (!bound) {
        const auto refusedMonitor = [](const auto& binding, const std::string& text) {
            return !(binding && binding->isBound()) && HotkeyBinding::needsInputMonitor(text);
        };
        const bool forMonitor = refusedMonitor(dictateHotkey_, current.dictateHotkey) ||
                                refusedMonitor(deleteHotkeyBinding_, current.deleteHotkey);
        show(closedRoadStep(platform::desktop::Capability::hotkey, forMonitor).value_or(L(Phrase::toastHotkeyTaken)));
    }
}

// Asked again every half second while the desktop has not answered: its dialog may take the user a while.
void AppModel::refreshHotkeyStatus() {
    // The desktop's custom shortcut as last read: asking its settings tool here would hold the window.
    HotkeyStatus status = HotkeyStatus::of(hotkeysBound_.get(), desktopRoads_.get(),
                                           hotkeyOnDesktopShortcut() ? desktopShortcut_ : desktopBinding());
    addDesktopSteps(status);
    const bool awaiting = status.kind == HotkeyStatus::Kind::awaitingConfirmation;
    if (!(status == hotkeyStatus_.get())) hotkeyStatus_.set(std::move(status));
    if (awaiting && !bindingTimer_) {
        bindingTimer_ = clock_->scheduleRepeating(platform::Clock::Seconds(bindingInterval), [weak = weak()] {
            postTo<AppModel>(weak, [](AppModel& model) { model.refreshHotkeyStatus(); });
        });
    } else if (!awaiting && bindingTimer_) {
        bindingTimer_->cancel();
        bindingTimer_.reset();
    }
}

void AppModel::hotkeyReleased() {
    if (phase_.get().is(Phase::Kind::listening) && settings_.get().hotkeyMode == HotkeyMode::hold) finishDictation();
}

// ---- Start

void AppModel::startDictation() {
    if (!phase_.get().is(Phase::Kind::idle)) return;
    if (micPermission_.get() != AudioDevices::Permission::granted) {
        onMain([](AppModel& model) { model.requestMicrophone(); });
        return;
    }
    const Settings& current = settings_.get();
    try {
        recorder_->start(current.microphoneUID);
    } catch (const std::exception&) {
        showError(std::current_exception());
        return;
    }
    warmUpAgent();
    liveMarks_.set({});
    session_->begin(MarkCapture::Options{current.captureScreenshots, current.captureClipboard});
    phase_.set(Phase::listening());
    if (current.pill.visible) {
        if (auto panel = pill()) panel->show();
    }
    levelTimer_ = clock_->scheduleRepeating(platform::Clock::Seconds(levelInterval), [weak = weak()] {
        postTo<AppModel>(weak, [](AppModel& model) {
            // A recording that ended on its own hears nothing more: the dictation ends now, not at the next press.
            if (model.recorder_->isInterrupted()) {
                model.finishDictation();
                return;
            }
            model.level_.set(model.recorder_->level());
        });
    });
}

void AppModel::requestMicrophone(std::function<void()> done) {
    if (micPermission_.get() == AudioDevices::Permission::denied) {
        shell_->openURL(microphonePane);
        if (done) done();
        return;
    }
    shell_->activate();
    runOffMain(weak(), [inputs = audioInputs_](std::stop_token) { return inputs->requestPermission(); },
               [done = std::move(done)](AppModel& model, Outcome<bool>) {
                   model.micPermission_.set(model.audioInputs_->permission());
                   model.publishInputs();
                   if (model.micPermission_.get() == AudioDevices::Permission::granted) {
                       model.show([] { return L(Phrase::toastMicrophoneGranted); });
                   }
                   if (done) done();
               });
}

void AppModel::warmUpAgent() {
    const PolishSettings& polish = settings_.get().polish;
    if (!polish.isEnabled) return;
    const auto tool = polisher_->locate(rawValue(polish.tool()));
    if (!tool) return;
    // Built as the polisher builds it, so the process started now is the one the polisher finds.
    WarmAgent::Key key = Polisher::warmKey(polish, *tool);
    platform::Task::run([polisher = polisher_, key = std::move(key)](std::stop_token) { polisher->prepare(key); });
}

// ---- Finish

void AppModel::finishDictation() {
    if (!phase_.get().is(Phase::Kind::listening)) return;
    if (levelTimer_) {
        levelTimer_->cancel();
        levelTimer_.reset();
    }
    level_.set(0.0f);
    std::vector<float> samples;
    std::exception_ptr cutOff;
    try {
        samples = recorder_->stop();
    } catch (const std::exception&) {
        cutOff = std::current_exception();
    }
    std::vector<ContextMark> marks = session_->end();
    phase_.set(Phase::transcribing());
    if (cutOff) {
        // Only the beginning of what was said was heard: it is not passed on as the whole. What was captured
        // beside it goes on as after a failed recognition.
        showError(cutOff);
        onMain([marks = std::move(marks)](AppModel& model) { model.postProcess({}, marks, true); });
        return;
    }
    onMain([samples = std::move(samples), marks = std::move(marks)](AppModel& model) {
        model.produce(samples, marks);
    });
}

bool AppModel::isDictating() const { return !phase_.get().is(Phase::Kind::idle); }

// ---- Produce

void AppModel::produce(std::vector<float> samples, std::vector<ContextMark> marks) {
    if (samples.empty()) {
        postProcess({}, std::move(marks), false);
        return;
    }
    float peak = 0;
    for (float sample : samples) peak = std::max(peak, std::fabs(sample));
    if (peak < silencePeak) {
        Log::logger().error("Микрофон отдал тишину");
        show([] { return L(Phrase::toastMicrophoneSilent); });
        postProcess({}, std::move(marks), true);
        return;
    }
    recognise(std::move(samples), std::move(marks));
}

// Makes sure the selected model's engine is the loaded one (downloading and loading it when not), then
// transcribes.
void AppModel::recognise(std::vector<float> samples, std::vector<ContextMark> marks) {
    const SpeechEngine engine = catalogue_->option(settings_.get().modelID).engine;
    // A spoken language the engines do not know reaches them as none.
    const auto& spoken = settings_.get().speechLanguage;
    std::optional<std::string> language = spoken ? speechsdk::language(*spoken) : std::nullopt;
    runOffMain(
        weak(),
        [transcriber = transcriber_, engine, samples = std::move(samples), language = std::move(language),
         weak = weak()](std::stop_token) {
            if (!transcriber->isLoaded(engine)) {
                postTo<AppModel>(weak, [](AppModel& model) { model.phase_.set(Phase::loadingModel(0)); });
                transcriber->prepare(engine, [weak](double fraction) {
                    postTo<AppModel>(weak, [fraction](AppModel& model) { model.applyModelProgress(fraction); });
                });
                postTo<AppModel>(weak, [](AppModel& model) {
                    model.modelsRevision_.set(model.modelsRevision_.get() + 1);
                    model.phase_.set(Phase::transcribing());
                });
            }
            return transcriber->transcribe(samples, language);
        },
        [marks = std::move(marks)](AppModel& model, Outcome<RecognizedText> outcome) {
            if (outcome.error) {
                Log::logger().error("Распознавание не удалось: " + describe(outcome.error));
                model.showError(outcome.error);
                model.postProcess({}, marks, true);
                return;
            }
            model.postProcess(std::move(*outcome.value), marks, false);
        });
}

void AppModel::applyModelProgress(double fraction) {
    if (!phase_.get().is(Phase::Kind::loadingModel)) return;
    if (fraction < 1) {
        phase_.set(Phase::loadingModel(fraction));
    } else {
        phase_.set(Phase::preparingModel());
        show([] { return L(Phrase::toastPreparingModel); });
    }
}

// `emptinessReported`: the user has already been told why this dictation has no text (silence, a failed
// recognition); that message is the useful one and stays on screen.
void AppModel::postProcess(RecognizedText recognized, std::vector<ContextMark> marks, bool emptinessReported) {
    std::string plain;
    std::string masked;
    try {
        const Settings& current = settings_.get();
        const TermDictionary::WordTest isWord = wordTest_();
        const auto words = TermDictionary::apply(current.terms, recognized.words, isWord);
        const auto text = TermDictionary::apply(current.terms, recognized.text, isWord);
        plain = TranscriptSplicer::splice(words, marks, text, TranscriptSplicer::plainRender);
        masked = TranscriptSplicer::splice(words, marks, text, Polisher::render);
    } catch (const std::exception& error) {
        // Not expected of these pure steps; the dictation still ends cleanly.
        Log::logger().error("Обработка текста не удалась: " + describe(error));
        showError(std::current_exception());
        cleanUp();
        return;
    }
    const PolishSettings& polish = settings_.get().polish;
    // Nothing recognised and nothing captured: there is nothing for the agent to edit, and its answer to an
    // empty text would only stand in for the real news (silence, a failed recognition, no speech).
    if (!polish.isEnabled || (!hasAlphanumeric(plain) && marks.empty())) {
        finishProduction(std::move(plain), std::move(masked), std::move(marks), emptinessReported);
        return;
    }
    phase_.set(Phase::polishing());
    runOffMain(weak(),
               [polisher = polisher_, masked, marks, polish](std::stop_token) {
                   return polisher->polished(masked, marks, polish);
               },
               [plain, masked, marks, emptinessReported](AppModel& model, Outcome<std::string> outcome) {
                   if (outcome.error) {
                       Log::logger().error("Обработка текста не удалась: " + describe(outcome.error));
                       model.showError(outcome.error);
                       model.finishProduction(plain, masked, marks, emptinessReported);
                       return;
                   }
                   model.finishProduction(Polisher::restore(*outcome.value, marks), *outcome.value, marks,
                                          emptinessReported);
               });
}

void AppModel::finishProduction(std::string plain, std::string masked, std::vector<ContextMark> marks,
                                bool emptinessReported) {
    if (!hasAlphanumeric(plain) && marks.empty()) {
        if (!emptinessReported) show([] { return L(Phrase::toastNoSpeech); });
        cleanUp();
        return;
    }
    // Stored before delivery, so a failed paste still leaves the dictation in the history.
    history_->add(HistoryEntry{Uuid::random(), platform::calendar::dateOf(clock_->date()), plain, screenshotFiles(marks)});
    publishHistory();
    deliver(plain, masked, marks, [weak = weak()] {
        if (auto model = weak.lock()) model->cleanUp();
    });
}

// ---- Deliver

void AppModel::deliver(const std::string& plain, const std::string& masked, const std::vector<ContextMark>& marks,
                       std::function<void()> done) {
    const Settings& current = settings_.get();
    const bool attached = current.screenshots == ScreenshotPaste::attach && !screenshotFiles(marks).empty();
    std::optional<RichText> rich;
    if (attached) rich = RichTranscript::rich(masked, marks);

    // Where the desktop runs our command for the hotkey it repeats it while the keys are held (a finishing press
    // held on): the keys would reach the window with the paste, so the paste waits until the commands stop.
    if (current.autoPaste && !hotkeyHearsReleases() && lastDesktopCommandArrival_) {
        const int looks = static_cast<int>(std::lround(desktopCommandQuietLimit / Paster::keysUpPoll));
        whenDesktopCommandsStop(
            [weak = weak(), plain, masked, marks, done = std::move(done)]() mutable {
                if (auto model = weak.lock()) {
                    model->lastDesktopCommandArrival_.reset();
                    model->deliver(plain, masked, marks, std::move(done));
                } else {
                    done();
                }
            },
            looks);
        return;
    }
    if (current.autoPaste) {
        // The plain text alone is one text step: written to the clipboard, then Ctrl+V, once the keys still
        // held from the hotkey are up.
        auto steps = attached ? RichTranscript::steps(masked, marks)
                              : std::vector<RichTranscript::Step>{RichTranscript::Step::makeText(plain)};
        paste_->pasteInOrder(std::move(steps),
                             [rich, plain, done = std::move(done), weak = weak()](std::exception_ptr error) {
                                 auto model = weak.lock();
                                 if (model && error) model->leaveOnClipboard(rich, plain, error);
                                 done();
                             },
                             // The panel, where the desktop gave it the keyboard focus, hands it back.
                             FocusHolder{[weak = weak()] {
                                             const auto model = weak.lock();
                                             const auto panel = model ? model->pill() : nullptr;
                                             return panel && panel->holdsKeyboardFocus();
                                         },
                                         [weak = weak()] {
                                             if (auto model = weak.lock()) model->orderPanelOut();
                                         }});
        return;
    }
    paste_->write(clipboardItem(rich, plain));
    show([attached] { return L(attached ? Phrase::toastClipboardNoShots : Phrase::toastCopiedToClipboard); });
    done();
}

void AppModel::whenDesktopCommandsStop(std::function<void()> then, int looksLeft) {
    const bool quiet = !lastDesktopCommandArrival_ ||
                       clock_->now() - *lastDesktopCommandArrival_ >= std::chrono::duration<double>(desktopCommandQuiet);
    if (quiet || looksLeft <= 0) {
        then();
        return;
    }
    platform::MainQueue::shared().after(Paster::keysUpPoll, [weak = weak(), then = std::move(then), looksLeft]() mutable {
        if (auto model = weak.lock()) model->whenDesktopCommandsStop(std::move(then), looksLeft - 1);
    });
}

// After a failed paste: the text stays on the clipboard and the user learns why it was not pasted: the missing
// permission to post input, else the paste's own failure. The main window, where toasts show, is usually closed
// while the user dictates: the desktop shows the message too, where the user looks.
void AppModel::leaveOnClipboard(const std::optional<RichText>& rich, const std::string& plain,
                                const std::exception_ptr& error) {
    paste_->write(clipboardItem(rich, plain));
    refreshPosting();
    // While the desktop's dialog asks whether we may type, the paste's own error says to answer it.
    if (!accessibilityTrusted_.get() &&
        postingReadiness_.get() != platform::desktop::PostingReadiness::awaitingConsent) {
        // A Wayland session without a road for keys: the first time, the one step that opens one.
        const auto step = toldTextRoadStep_ ? std::nullopt : closedRoadStep(platform::desktop::Capability::textDelivery);
        toldTextRoadStep_ = toldTextRoadStep_ || step.has_value();
        const std::string told = step.value_or(L(Phrase::toastNeedsAccessibility));
        show(told);
        shell_->notify(told);
        return;
    }
    Log::logger().error("Вставка не удалась: " + describe(error));
    showError(error);
    shell_->notify(userText(error));
}

// ---- Clean-up

void AppModel::cleanUp() {
    phase_.set(Phase::idle());
    liveMarks_.set({});
    orderPanelOut();
}

}  // namespace quendel
