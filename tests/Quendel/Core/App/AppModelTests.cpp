/*
 * Drives the application model through a harness whose collaborators are scriptable doubles
 * (hotkeys, recorder, transcriber, clock, task queue, updater, panel, shell) and checks the state
 * the model publishes. Each test builds a fresh harness, adjusts its settings or doubles before
 * calling start, then acts on the model and reads its phase, settings, entries, toasts and update
 * state. Timed work only runs when the queue is pumped, so tests first advance the fake clock and
 * then pump. Asynchronous work is awaited with pumpUntil, whose boolean result is asserted.
 * Persistence is checked apart from the in-memory value by reading the settings file back.
 */
#include "Quendel/Core/App/Wiring/SystemCollaborators.hpp"
#include "Quendel/Core/Transcription/ModelOption.hpp"

#include "Quendel/Core/App/AppModelHarness.hpp"
#include "Quendel/Core/Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

namespace quendel {
namespace {

using testing::AppModelHarness;
using Kind = AppModel::Phase::Kind;
using Seconds = platform::Clock::Seconds;

// These match the hotkeys the harness settings start with, since tests press and mark them as
// taken without ever setting them.
const std::string dictateKey = "ctrl+alt+cmd+d";
const std::string deleteKey = "ctrl+alt+cmd+x";

// The date is a fixed number of days past the epoch plus day whole days, so a larger day gives a
// later date. For example, day 2 falls exactly 24 hours after day 1, which is how the start-up
// test knows which entry is newer.
HistoryEntry entryOnDay(const std::string& text, int day) {
    return HistoryEntry{Uuid::random(), HistoryEntry::Date{} + std::chrono::hours(24 * (19000 + day)), text, {}};
}

// Reads the file on disk rather than the model, so a test can tell a persisted value from one only
// held in memory.
Settings storedSettings(const AppModelHarness& h) {
    return Settings::load(h.settingsFile());
}

// ---- Start-up

TEST(AppModelStartUp, LoadsSettingsHistoryAndPermissionsWithoutBindingOrLoading) {
    AppModelHarness h;
    {
        // The store is scoped so it is destroyed before start, leaving both entries on disk for
        // the model to load.
        HistoryStore stored(h.folder.path());
        stored.add(entryOnDay("first", 1));
        stored.add(entryOnDay("second", 2));
    }
    h.settings.autoPaste = false;
    h.paste->trusted = false;
    h.inputs->current = AudioDevices::Permission::denied;
    // Set to something other than the stored English interface language, so the check below shows
    // that start-up applies the stored language over it.
    Localization::shared().setLanguage(AppLanguage::russian);
    h.start();

    EXPECT_EQ(h.model->phase().get(), AppModel::Phase::idle());
    EXPECT_FALSE(h.model->settings().get().autoPaste);
    EXPECT_EQ(Localization::shared().language(), AppLanguage::english);
    ASSERT_EQ(h.model->entries().get().size(), 2u);
    // Entries are listed newest first, so the day 2 entry comes before the day 1 entry.
    EXPECT_EQ(h.model->entries().get()[0].text, "second");
    EXPECT_FALSE(h.model->accessibilityTrusted().get());
    EXPECT_EQ(h.model->micPermission().get(), AudioDevices::Permission::denied);
    // hotkeysBound reports true before anything is registered: registration waits for bindHotkeys,
    // and the transcriber prepares no model at start.
    EXPECT_TRUE(h.model->hotkeysBound().get());
    EXPECT_TRUE(h.hotkeys->registered.empty());
    EXPECT_TRUE(h.transcriber->prepared.empty());
    EXPECT_EQ(h.model->update().get(), UpdateState::idle());
    EXPECT_TRUE(h.toasts.empty());
}

TEST(AppModelStartUp, UnreadableSettingsGiveDefaultsAndAreRewrittenOnlyAtTheFirstChange) {
    AppModelHarness h;
    // A truncated JSON document, so loading fails and defaults are used.
    h.storedDocument = "{\"autoPaste\": fal";
    h.start();
    EXPECT_EQ(h.model->settings().get(), Settings());
    // The unreadable file is left byte for byte as it was at start-up.
    EXPECT_EQ(testing::fileText(h.settingsFile()), *h.storedDocument);

    h.model->setSettings(h.model->settings().get());  // equal: nothing is written
    EXPECT_EQ(testing::fileText(h.settingsFile()), *h.storedDocument);

    // The first real change writes the file and replaces the broken document.
    h.model->updateSettings([](Settings& settings) { settings.autoPaste = false; });
    EXPECT_FALSE(storedSettings(h).autoPaste);
}

TEST(AppModelStartUp, ModelTheChipCannotRunIsReplacedWithAToastThatExpires) {
    AppModelHarness h;
    h.settings.modelID = "ane";  // needs generation 2
    h.chipGeneration = 1;
    h.start();

    EXPECT_EQ(h.model->settings().get().modelID, "v3");
    EXPECT_EQ(storedSettings(h).modelID, "v3");
    EXPECT_EQ(h.model->toast().get(), "“Model ane” does not run on M1, so “Model v3” is now selected");

    // A toast lasts 2.4 seconds. At 2.39 s it is still shown, and after 0.01 s more it is gone.
    // The expiry only takes effect when the queue is pumped.
    h.clock->advance(Seconds(2.39));
    h.queue->pump();
    EXPECT_TRUE(h.model->toast().get());
    h.clock->advance(Seconds(0.01));
    h.queue->pump();
    EXPECT_FALSE(h.model->toast().get());
}

// A computer without an Apple chip (generation 0) runs every entry on its processor: a stored selection of any
// of them, the rebuilt-encoder Whisper among them, stays selected at start-up and can be chosen again.
TEST(AppModelStartUp, EveryCatalogueEntryStaysSelectedOnAComputerWithoutAnAppleChip) {
    testsupport::TemporaryFolder home;
    // Overrides XDG_DATA_HOME with the temporary folder until the scope ends, so any lookups under
    // it land in that folder.
    testing::ScopedEnvironment dataHome{"XDG_DATA_HOME", home.path().string()};
    const auto catalogue = modelCatalogue();
    // The real catalogue must list as many entries as ModelOption::all, so the loop covers every
    // option.
    ASSERT_EQ(catalogue->all().size(), ModelOption::all().size());
    for (const ModelOption& option : catalogue->all()) {
        SCOPED_TRACE(option.id);
        AppModelHarness h;
        h.settings.modelID = option.id;
        // No spoken language is set, so the selection cannot be swapped for a language reason
        // either.
        h.settings.speechLanguage = std::nullopt;
        h.chipGeneration = 0;
        // Puts the real catalogue in place of the harness's own and builds the model directly
        // instead of calling start. observe makes h.model and h.toasts refer to this model.
        AppModel::Collaborators parts = h.collaborators();
        parts.catalogue = catalogue;
        h.observe(AppModel::make(std::move(parts)));

        EXPECT_EQ(h.model->settings().get().modelID, option.id);
        EXPECT_EQ(storedSettings(h).modelID, option.id);
        EXPECT_TRUE(h.toasts.empty());
        EXPECT_TRUE(h.model->canSelect(option));
    }
}

TEST(AppModelStartUp, NewMarksFromAnyThreadReachTheLiveListAndThePanel) {
    AppModelHarness h;
    h.start();
    // Marks are captured on the session. The model only sees them once the queue is pumped, hence
    // pumpUntil.
    h.session->capture(ContextMark::screenshot(h.folder / "a.png", 0.2));
    h.session->capture(ContextMark::clipboard("copied", 0.4));
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->liveMarks().get().size() == 2; }));
    EXPECT_EQ(h.model->liveShots().size(), 1u);
    ASSERT_EQ(h.model->liveClips().size(), 1u);
    EXPECT_EQ(h.model->liveClips()[0], ContextMark::clipboard("copied", 0.4));
    // Each new mark lays the panel out once, so two marks give two layout calls.
    EXPECT_EQ(h.panel->calls, (std::vector<std::string>{"layout", "layout"}));
}

TEST(AppModelState, OnboardingShowsUntilDoneWhenSomethingIsMissing) {
    AppModelHarness h;
    // With v3 installed, onboarding stays hidden.
    h.catalogue->installed = {"v3"};
    h.start();
    EXPECT_FALSE(h.model->showsOnboarding());

    // Clearing the installed set after start shows that showsOnboarding is recomputed on each call
    // rather than fixed at start-up.
    h.catalogue->installed.clear();
    EXPECT_TRUE(h.model->showsOnboarding());

    // finishOnboarding hides onboarding even while something is still missing, and it persists
    // onboardingDone.
    h.model->finishOnboarding();
    EXPECT_FALSE(h.model->showsOnboarding());
    EXPECT_TRUE(storedSettings(h).onboardingDone);
}

TEST(AppModelState, PanelAnchorFollowsTheDragAndAssignsOnlyChanges) {
    AppModelHarness h;
    h.start();
    int notified = 0;
    h.model->draggedAnchor().subscribe([&](const auto&) { ++notified; });
    EXPECT_EQ(h.model->panelAnchor(), PillAnchor::bottom);
    h.model->setDraggedAnchor(PillAnchor::left);
    // The second, identical assignment must not notify, so notified stays at 1.
    h.model->setDraggedAnchor(PillAnchor::left);
    EXPECT_EQ(h.model->panelAnchor(), PillAnchor::left);
    EXPECT_EQ(notified, 1);
}

// ---- Settings effects

TEST(AppModelSettings, HotkeyChangesRebindBothOnce) {
    AppModelHarness h;
    h.start();
    // Binding registers two hotkeys, dictate and delete.
    h.model->bindHotkeys();
    ASSERT_EQ(h.hotkeys->registered.size(), 2u);

    // Changing only the delete hotkey still releases and re-registers both: two more registrations
    // (4 in all) and two releases.
    h.model->updateSettings([](Settings& settings) { settings.deleteHotkey = "f5"; });
    EXPECT_EQ(h.hotkeys->registered.size(), 4u);
    EXPECT_EQ(h.hotkeys->released, 2);

    // Two hotkey fields changed in one update rebind once, not twice. Registrations go from 4 to
    // 6, and the newest pair holds the new texts in dictate, delete order.
    h.model->updateSettings([](Settings& settings) {
        settings.dictateHotkey = "rcmd";
        settings.deleteHotkey = "f6";
    });
    ASSERT_EQ(h.hotkeys->registered.size(), 6u);
    EXPECT_EQ(h.hotkeys->registered[4].text, "rcmd");
    EXPECT_EQ(h.hotkeys->registered[5].text, "f6");
}

TEST(AppModelSettings, SpokenLanguageTheModelLacksSelectsTheFirstFittingModel) {
    AppModelHarness h;
    h.start();

    h.model->updateSettings([](Settings& settings) { settings.speechLanguage = "ja"; });
    // "ane" knows Japanese but needs a newer chip.
    EXPECT_EQ(h.model->settings().get().modelID, "japanese");
    EXPECT_EQ(storedSettings(h).modelID, "japanese");
    EXPECT_EQ(storedSettings(h).speechLanguage, "ja");
    // The old model's unload happens off the calling thread, so the test waits for the count to
    // reach 1.
    EXPECT_TRUE(h.transcriber->waitFor([&] { return h.transcriber->unloads == 1; }));
    EXPECT_EQ(h.toasts, std::vector<std::string>{"The language changed, so “Model japanese” is now selected"});

    // An unknown code and clearing the language both leave the model alone and raise no further
    // toast.
    h.model->updateSettings([](Settings& settings) { settings.speechLanguage = "xx"; });
    h.model->updateSettings([](Settings& settings) { settings.speechLanguage.reset(); });
    EXPECT_EQ(h.model->settings().get().modelID, "japanese");
    EXPECT_EQ(h.toasts.size(), 1u);
}

TEST(AppModelSettings, InterfaceLanguageIconAndPanelVisibilityTakeEffect) {
    AppModelHarness h;
    h.start();
    // The interface language is applied to the shared Localization within updateSettings.
    h.model->updateSettings([](Settings& settings) { settings.interfaceLanguage = "de"; });
    EXPECT_EQ(Localization::shared().language(), AppLanguage::german);

    h.model->updateSettings([](Settings& settings) { settings.appIcon = AppIconVariant::light; });
    // The shell receives the icon change exactly once.
    EXPECT_EQ(h.shell->icons, std::vector<AppIconVariant>{AppIconVariant::light});

    // Expected sequence: the opacity change lays the panel out, hiding orders it out, and starting
    // while hidden shows nothing. Making it visible again during the dictation then shows it.
    h.model->updateSettings([](Settings& settings) { settings.pill.opacity = 0.5; });
    h.model->updateSettings([](Settings& settings) { settings.pill.visible = false; });
    h.model->startDictation();
    h.model->updateSettings([](Settings& settings) { settings.pill.visible = true; });
    EXPECT_EQ(h.panel->calls, (std::vector<std::string>{"layout", "orderOut", "show"}));
}

// ---- Toasts

TEST(AppModelToast, ANewToastReplacesTheOldOneAndGetsItsOwnTime) {
    AppModelHarness h;
    h.start();
    // Worked timing: "two" appears at t=1 and expires 2.4 s later, at t=3.4. At t=2.5 it is still
    // up although "one" would have expired at t=2.4, and at t=3.4 it is gone.
    h.model->show("one");
    h.clock->advance(Seconds(1));
    h.model->show("two");
    h.clock->advance(Seconds(1.5));
    h.queue->pump();
    EXPECT_EQ(h.model->toast().get(), "two");
    h.clock->advance(Seconds(0.9));
    h.queue->pump();
    EXPECT_FALSE(h.model->toast().get());
}

// A toast on screen when the interface language changes is said again in the new language, and keeps its time;
// an error's toast too, and a text given ready-made stays as it was.
TEST(AppModelToast, AToastOnScreenFollowsALanguageChange) {
    AppModelHarness h;
    h.settings.modelID = "ane";  // needs generation 2
    h.chipGeneration = 1;
    h.start();
    const std::string english = "“Model ane” does not run on M1, so “Model v3” is now selected";
    ASSERT_EQ(h.model->toast().get(), english);

    // Timing: the toast appears at t=0 and the language changes at t=1. By t=2.4 the toast is
    // gone, so the translated toast kept its original deadline rather than getting a fresh 2.4 s.
    h.clock->advance(Seconds(1));
    h.model->updateSettings([](Settings& settings) { settings.interfaceLanguage = "de"; });
    const auto german = h.model->toast().get();
    ASSERT_TRUE(german);
    EXPECT_NE(*german, english);
    // L renders the same phrase with the same arguments in the language now active.
    EXPECT_EQ(*german, L(Phrase::toastModelNeedsNewerChip, "Model ane", "M1", "Model v3"));
    h.clock->advance(Seconds(1.4));
    h.queue->pump();
    EXPECT_FALSE(h.model->toast().get());

    h.model->showError(std::make_exception_ptr(std::runtime_error("Received an invalid response")));
    const auto failure = h.model->toast().get();
    ASSERT_TRUE(failure);
    // The raw exception text is not shown; the toast carries a localized message instead.
    EXPECT_EQ(failure->find("Received"), std::string::npos) << *failure;
    h.model->updateSettings([](Settings& settings) { settings.interfaceLanguage = "en"; });
    // The error's toast is rendered again in English, so it no longer equals the German text.
    EXPECT_NE(h.model->toast().get(), failure);

    h.model->show("ready-made");
    h.model->updateSettings([](Settings& settings) { settings.interfaceLanguage = "ru"; });
    EXPECT_EQ(h.model->toast().get(), "ready-made");
}

// ---- Hotkeys and the start of a dictation

TEST(AppModelHotkeys, HoldModePressStartsAndReleaseFinishes) {
    AppModelHarness h;
    h.transcriber->loaded = "v3";
    h.start();
    h.model->bindHotkeys();

    h.hotkeys->press(dictateKey);
    // The press starts listening asynchronously, hence pumpUntil.
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->phase().get().is(Kind::listening); }));
    h.hotkeys->release(dictateKey);
    // The release finishes the dictation: back to idle with one history entry.
    ASSERT_TRUE(h.pumpUntil([&] { return h.idle() && h.model->entries().get().size() == 1; }));

    // A press while listening finishes too.
    h.hotkeys->press(dictateKey);
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->phase().get().is(Kind::listening); }));
    h.hotkeys->press(dictateKey);
    ASSERT_TRUE(h.pumpUntil([&] { return h.idle() && h.model->entries().get().size() == 2; }));

    // A release after a failed start does nothing.
    h.recorder->startError = "busy";
    h.hotkeys->press(dictateKey);
    h.hotkeys->release(dictateKey);
    h.queue->pump();
    // stops is still 2 from the two earlier dictations, so the release after the failed start
    // stopped nothing. The start error's text became the toast.
    EXPECT_EQ(h.recorder->stops, 2);
    EXPECT_EQ(h.toasts.back(), "busy");
}

TEST(AppModelHotkeys, ToggleModeAlternatesAndIgnoresReleases) {
    AppModelHarness h;
    h.transcriber->loaded = "v3";
    h.settings.hotkeyMode = HotkeyMode::toggle;
    h.start();
    h.model->bindHotkeys();

    h.hotkeys->press(dictateKey);
    // In toggle mode the release is ignored, so the dictation is still listening after the pump.
    h.hotkeys->release(dictateKey);
    h.queue->pump();
    EXPECT_TRUE(h.model->phase().get().is(Kind::listening));
    h.hotkeys->press(dictateKey);
    ASSERT_TRUE(h.pumpUntil([&] { return h.idle(); }));
    EXPECT_EQ(h.recorder->stops, 1);
}

// Starts the prepared model, binds its hotkeys in `mode` and presses the dictate hotkey: listening.
bool listenThroughTheHotkey(AppModelHarness& h, HotkeyMode mode) {
    h.transcriber->loaded = "v3";
    h.settings.hotkeyMode = mode;
    h.start();
    h.model->bindHotkeys();
    h.hotkeys->press(dictateKey);
    // Returns the result of pumpUntil so callers can assert that listening was reached.
    return h.pumpUntil([&] { return h.model->phase().get().is(Kind::listening); });
}

// The binding that would end a listening dictation (its press, or in hold mode the release of the held key) is
// dropped when the hotkeys are bound again: the dictation is finished then, not left listening.
TEST(AppModelHotkeys, BindingAgainWhileListeningFinishesTheDictation) {
    struct Case {
        const char* what;
        HotkeyMode mode;
        std::function<void(Settings&)> change;
        // Combinations the hotkey double refuses to register.
        std::set<std::string> taken;
    };
    const std::vector<Case> cases{
        {"hold mode, a new dictate hotkey", HotkeyMode::hold, [](Settings& s) { s.dictateHotkey = "rcmd"; }, {}},
        {"toggle mode, a new dictate hotkey", HotkeyMode::toggle, [](Settings& s) { s.dictateHotkey = "rcmd"; }, {}},
        {"a new dictate hotkey that cannot be bound", HotkeyMode::toggle,
         [](Settings& s) { s.dictateHotkey = "f6"; }, {"f6"}},
        {"only the delete hotkey, the held key's release lost", HotkeyMode::hold,
         [](Settings& s) { s.deleteHotkey = "f5"; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppModelHarness h;
        // Must be set before binding, so the refusal applies to the rebind the settings change
        // causes.
        h.hotkeys->taken = c.taken;
        ASSERT_TRUE(listenThroughTheHotkey(h, c.mode));

        h.model->updateSettings(c.change);
        // The rebind ends listening within updateSettings itself, with exactly one recorder stop.
        EXPECT_FALSE(h.model->phase().get().is(Kind::listening));
        EXPECT_EQ(h.recorder->stops, 1);
        ASSERT_TRUE(h.pumpUntil([&] { return h.idle() && h.model->entries().get().size() == 1; }));
        // hotkeysBound is false only in the case whose new combination was taken.
        EXPECT_EQ(h.model->hotkeysBound().get(), c.taken.empty());

        // The hotkey bound now starts the next dictation.
        const std::string now = h.model->settings().get().dictateHotkey;
        // A taken hotkey cannot start a dictation, so that case skips the press.
        if (c.taken.count(now) == 0) {
            h.hotkeys->press(now);
            EXPECT_TRUE(h.pumpUntil([&] { return h.model->phase().get().is(Kind::listening); }));
        }
    }
}

// The mode is read when the hotkey comes up: switching it leaves the dictation to the same hotkey.
TEST(AppModelHotkeys, SwitchingTheModeWhileListeningLeavesTheHotkeyInCharge) {
    AppModelHarness h;
    ASSERT_TRUE(listenThroughTheHotkey(h, HotkeyMode::hold));
    h.model->updateSettings([](Settings& s) { s.hotkeyMode = HotkeyMode::toggle; });
    // Under toggle mode this release is ignored and listening goes on; the next press finishes
    // with a single stop.
    h.hotkeys->release(dictateKey);
    h.queue->pump();
    EXPECT_TRUE(h.model->phase().get().is(Kind::listening));
    h.hotkeys->press(dictateKey);
    ASSERT_TRUE(h.pumpUntil([&] { return h.idle() && h.model->entries().get().size() == 1; }));
    EXPECT_EQ(h.recorder->stops, 1);
}

TEST(AppModelHotkeys, StartsAreIgnoredUnlessIdle) {
    AppModelHarness h;
    h.transcriber->loaded = "v3";
    h.start();
    // finishDictation moves straight to transcribing. The start and finish that follow in that
    // phase are both ignored.
    h.model->startDictation();
    h.model->finishDictation();
    EXPECT_TRUE(h.model->phase().get().is(Kind::transcribing));
    h.model->startDictation();  // the menu command while transcribing
    h.model->finishDictation();
    ASSERT_TRUE(h.pumpUntil([&] { return h.idle(); }));
    // Only one recording was started and one stopped.
    EXPECT_EQ(h.recorder->startedWith.size(), 1u);
    EXPECT_EQ(h.recorder->stops, 1);
}

TEST(AppModelHotkeys, ATakenCombinationIsReported) {
    AppModelHarness h;
    // Only the delete combination is refused, yet bindHotkeys reports the whole binding as failed.
    h.hotkeys->taken = {deleteKey};
    h.start();
    h.model->bindHotkeys();
    EXPECT_FALSE(h.model->hotkeysBound().get());
    EXPECT_EQ(h.toasts, std::vector<std::string>{"That combination belongs to another app"});
}

TEST(AppModelHotkeys, DeleteKeyTrashesTheNewestScreenshot) {
    // Collects log lines for the check at the end.
    testing::LogCapture log;
    AppModelHarness h;
    h.start();
    h.model->bindHotkeys();
    // With no dictation there is no screenshot to delete, so a toast says so.
    h.hotkeys->press(deleteKey);
    ASSERT_TRUE(h.pumpUntil([&] { return !h.toasts.empty(); }));
    EXPECT_EQ(h.toasts.back(), "There is nothing to delete");

    h.model->startDictation();
    h.session->capture(ContextMark::screenshot(h.folder / "a.png", 0.2));
    h.session->capture(ContextMark::clipboard("x", 0.3));
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->liveMarks().get().size() == 2; }));
    // Trashes only the screenshot mark; the clipboard mark stays in the live list.
    h.hotkeys->press(deleteKey);
    ASSERT_TRUE(h.pumpUntil([&] { return h.toasts.size() == 2; }));
    EXPECT_EQ(h.toasts.back(), "Screenshot moved to the Trash");
    EXPECT_EQ(h.model->liveMarks().get(), std::vector<ContextMark>{ContextMark::clipboard("x", 0.3)});
    // The move to the trash is logged at info level with the file name.
    EXPECT_TRUE(log.contains(platform::LogLevel::info, "В корзину: a.png"));
}

TEST(AppModelStart, StartUsesTheSettingsAndCopiesTheLevelWhileListening) {
    AppModelHarness h;
    h.settings.microphoneUID = "usb-mic";
    h.settings.captureClipboard = true;
    h.settings.captureScreenshots = false;
    h.settings.polish.isEnabled = true;
    h.settings.polish.setTool(PolishSettings::Tool::codex);
    h.start();
    // The start reads the settings at this moment: the microphone goes to the recorder, the
    // capture flags go to the session, and the polish tool is located.
    h.model->startDictation();

    EXPECT_EQ(h.recorder->startedWith, std::vector<std::optional<std::string>>{"usb-mic"});
    // Options are screenshots first, then clipboard, matching the two flags set above.
    EXPECT_EQ(h.session->begun, (std::vector<MarkCapture::Options>{{false, true}}));
    EXPECT_EQ(h.polisher->located, std::vector<std::string>{"codex"});
    // Warm-up runs asynchronously, so the test waits for it before reading warmed.
    ASSERT_TRUE(h.polisher->waitForWarmUp());
    EXPECT_EQ(h.polisher->warmed.front().dialect, WarmAgent::Dialect::codexMCP);

    // After 0.04 s of fake time the level reaches 0.5. Finishing resets it to 0 immediately.
    h.clock->advance(Seconds(0.04));
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->level().get() == 0.5f; }));
    h.model->finishDictation();
    EXPECT_EQ(h.model->level().get(), 0.0f);
}

TEST(AppModelStart, NoWarmUpWithoutPolishingOrWithoutTheTool) {
    AppModelHarness h;
    h.polisher->installed = false;
    h.settings.polish.isEnabled = true;
    h.start();
    h.model->startDictation();
    // The tool is looked up once but is not installed, so nothing warms.
    EXPECT_EQ(h.polisher->located.size(), 1u);
    h.model->finishDictation();
    ASSERT_TRUE(h.pumpUntil([&] { return h.idle(); }));

    // With polishing off the tool is not looked up again, and warming never happens.
    h.model->updateSettings([](Settings& settings) { settings.polish.isEnabled = false; });
    h.model->startDictation();
    EXPECT_EQ(h.polisher->located.size(), 1u);
    EXPECT_TRUE(h.polisher->warmed.empty());
}

TEST(AppModelStart, WithoutPermissionTheStartAsksInstead) {
    AppModelHarness h;
    // An undetermined permission turns the start into a request.
    h.inputs->current = AudioDevices::Permission::undetermined;
    h.inputs->devices = {{1, "mic", "Microphone"}};
    h.start();
    h.model->startDictation();
    ASSERT_TRUE(h.pumpUntil([&] { return !h.toasts.empty(); }));
    // Granting shows this toast, refreshes the input list and activates the app once. No recording
    // starts, and the model stays idle.
    EXPECT_EQ(h.toasts, std::vector<std::string>{"Microphone granted, you can dictate"});
    EXPECT_EQ(h.model->micPermission().get(), AudioDevices::Permission::granted);
    EXPECT_EQ(h.model->inputs().get().size(), 1u);
    EXPECT_EQ(h.shell->activations, 1);
    EXPECT_TRUE(h.recorder->startedWith.empty());
    EXPECT_TRUE(h.idle());
}

TEST(AppModelStart, RefusedPermissionOpensThePrivacySettings) {
    AppModelHarness h;
    h.inputs->current = AudioDevices::Permission::denied;
    h.start();
    h.model->startDictation();
    h.queue->pump();
    // A refused permission opens the system privacy pane for the microphone without asking again
    // or recording.
    EXPECT_EQ(h.shell->opened,
              std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"});
    EXPECT_EQ(h.inputs->requests, 0);
    EXPECT_TRUE(h.recorder->startedWith.empty());
}

// ---- Updates

TEST(AppModelUpdates, ChecksReportFailuresOnlyWhenForced) {
    AppModelHarness h;
    h.updater->checkError = "feed down";
    h.start();
    // A background check that fails leaves the state idle and shows nothing.
    h.model->checkForUpdate(false);
    ASSERT_TRUE(h.pumpUntil([&] { return h.updater->checkCount() == 1; }));
    h.queue->pump();
    EXPECT_EQ(h.model->update().get(), UpdateState::idle());

    // A forced check shows checking at once, then failed with the updater's error text.
    h.model->checkForUpdate(true);
    EXPECT_EQ(h.model->update().get(), UpdateState::checking());
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->update().get() == UpdateState::failed("feed down"); }));

    h.updater->checkError.reset();
    h.model->checkForUpdate(true);
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->update().get() == UpdateState::current(); }));
    // The updater receives a version string and the forced flag.
    EXPECT_EQ(h.updater->checks.back(), (std::pair<std::string, bool>{"1.4.2", true}));
}

TEST(AppModelUpdates, AnOfferedReleaseDownloadsAndInstalls) {
    AppModelHarness h;
    // A release whose fields are a version, a download address, a short hash string and no further
    // value.
    const Release release{"2.0", "https://example.org/quendel-2.0.dmg", "ab", std::nullopt};
    h.updater->offered = release;
    h.updater->installProgress = {0.5, 1.0};
    h.start();
    h.model->installUpdate();  // nothing offered yet
    EXPECT_EQ(h.updater->installs, 0);

    h.model->checkForUpdate(false);
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->update().get() == UpdateState::available(release); }));
    h.model->checkForUpdate(true);  // a release is on offer: no new check
    EXPECT_EQ(h.updater->checks.size(), 1u);

    std::vector<UpdateState> states;
    // From here the subscription records each published state, so the states vector starts with
    // installUpdate's first step.
    h.model->update().subscribe([&](const UpdateState& state) { states.push_back(state); });
    h.model->installUpdate();
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->update().get().kind == UpdateState::Kind::installing; }));
    // Downloading starts at 0, then follows each installProgress value in turn, and ends in
    // installing.
    EXPECT_EQ(states, (std::vector<UpdateState>{UpdateState::downloading(release, 0),
                                                 UpdateState::downloading(release, 0.5),
                                                 UpdateState::downloading(release, 1.0),
                                                 UpdateState::installing(release)}));
}

TEST(AppModelUpdates, AFailedInstallationIsReported) {
    AppModelHarness h;
    h.updater->offered = Release{"2.0", "https://example.org/q.dmg", "ab", std::nullopt};
    h.updater->installError = "The download arrived damaged. Try again.";
    h.start();
    h.model->checkForUpdate(false);
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->update().get().kind == UpdateState::Kind::available; }));
    h.model->installUpdate();
    ASSERT_TRUE(h.pumpUntil([&] {
        // The updater's install error text becomes the failed state unchanged.
        return h.model->update().get() == UpdateState::failed("The download arrived damaged. Try again.");
    }));
}

}  // namespace
}  // namespace quendel
