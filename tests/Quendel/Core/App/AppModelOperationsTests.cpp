/*
 * Tests the application model through AppModelHarness. The cases cover downloading, selecting and
 * removing models, history and terms, panel placement, permissions and input devices, version and
 * relaunch, and how errors become user messages. The model tests share a fixture that starts the
 * model in SetUp. The other tests build a harness themselves when stored history or settings must
 * exist before start. Downloads run on worker threads, where the fake transcriber blocks each
 * prefetch, so tests wait on the transcriber and pump the main queue to see what the model
 * publishes.
 */
#include "Quendel/Core/App/AppModelHarness.hpp"
#include "Quendel/Core/App/OffMain.hpp"
#include "Quendel/Core/App/UserMessage.hpp"
#include "Quendel/Core/Support/TestEnvironment.hpp"

#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Net/HttpClient.hpp"

#include <gtest/gtest.h>

namespace quendel {
namespace {

using testing::AppModelHarness;

class AppModelModels : public ::testing::Test {
protected:
    // The model starts on the default settings and an empty temporary folder.
    void SetUp() override { h.start(); }

    const ModelOption& option(const std::string& id) { return h.catalogue->entry(id); }
    const std::map<std::string, double>& downloads() { return h.model->downloads().get(); }
    // True once the fake's prefetch of `id` is running, waiting up to ten seconds.
    bool prefetching(const std::string& id) {
        return h.transcriber->waitFor([&] { return h.transcriber->prefetching.count(id) != 0; });
    }

    AppModelHarness h;
};

TEST_F(AppModelModels, CanSelectWeighsChipAndSpokenLanguage) {
    EXPECT_TRUE(h.model->canSelect(option("gigaAM")));
    EXPECT_FALSE(h.model->canSelect(option("english")));  // the spoken language is Russian
    EXPECT_FALSE(h.model->canSelect(option("ane")));      // needs an M2

    // Without a spoken language only the chip still limits the choice.
    h.model->updateSettings([](Settings& settings) { settings.speechLanguage.reset(); });
    EXPECT_TRUE(h.model->canSelect(option("english")));
    EXPECT_FALSE(h.model->canSelect(option("ane")));
    // Read through the harness's chip callback, so no restart is needed.
    h.chipGeneration = 2;
    EXPECT_TRUE(h.model->canSelect(option("ane")));
}

TEST_F(AppModelModels, SelectStoresTheChoiceAndUnloads) {
    h.model->select(option("english"));
    // A refused choice shows a toast and leaves the default `v3` stored.
    EXPECT_EQ(h.toasts, std::vector<std::string>{"“Model english” does not know the language you chose"});
    EXPECT_EQ(h.model->settings().get().modelID, "v3");

    h.model->select(option("v3"));  // already selected: nothing at all
    EXPECT_EQ(h.toasts.size(), 1u);

    h.model->select(option("gigaAM"));
    EXPECT_EQ(h.model->settings().get().modelID, "gigaAM");
    EXPECT_EQ(Settings::load(h.settingsFile()).modelID, "gigaAM");
    // The unload happens off the main thread, hence the wait.
    EXPECT_TRUE(h.transcriber->waitFor([&] { return h.transcriber->unloads == 1; }));
    EXPECT_EQ(h.toasts.back(), "“Model gigaAM” selected");
    // Selecting only unloads; nothing is prepared until the model is needed.
    EXPECT_TRUE(h.transcriber->prepared.empty());
}

TEST_F(AppModelModels, DownloadReportsProgressAndEndsReady) {
    h.model->download(option("gigaAM"));
    h.model->download(option("gigaAM"));  // one download per model
    EXPECT_EQ(downloads(), (std::map<std::string, double>{{"gigaAM", 0.0}}));
    ASSERT_TRUE(prefetching("gigaAM"));

    h.transcriber->report("gigaAM", 0.4);
    // Progress reaches `downloads` through a job posted to the main queue, so the test pumps for
    // it.
    ASSERT_TRUE(h.pumpUntil([&] { return downloads().at("gigaAM") == 0.4; }));

    h.transcriber->endPrefetch("gigaAM");
    ASSERT_TRUE(h.pumpUntil([&] { return downloads().empty(); }));
    EXPECT_EQ(h.transcriber->prefetchCalls, 1);
    // A finished download bumps the revision once.
    EXPECT_EQ(h.model->modelsRevision().get(), 1);
    EXPECT_EQ(h.toasts, std::vector<std::string>{"“Model gigaAM” is ready"});
}

// A failure stays beside its model until the user acts on it: tries again, dismisses it, or starts another
// download. It is no toast, which would vanish and cover other rows.
TEST_F(AppModelModels, DownloadFailureStaysUntilTheUserActsOnIt) {
    // Collects log lines while it lives.
    testing::LogCapture log;
    const auto fail = [&](const std::string& id) {
        h.model->download(option(id));
        ASSERT_TRUE(prefetching(id));
        h.transcriber->endPrefetch(id, "Server said no");
        ASSERT_TRUE(h.pumpUntil([&] { return downloads().empty(); }));
    };
    fail("v3");
    EXPECT_EQ(h.model->downloadFailures().get().size(), 1u);
    EXPECT_EQ(h.model->downloadFailure("v3"), "Server said no");
    EXPECT_EQ(h.model->downloadFailure("gigaAM"), std::nullopt);
    EXPECT_TRUE(h.toasts.empty());
    // The log keeps the model's own wording, although the interface language here is English.
    EXPECT_TRUE(log.contains(platform::LogLevel::error, "Загрузка не удалась: Server said no"));
    // A failure leaves the revision untouched.
    EXPECT_EQ(h.model->modelsRevision().get(), 0);

    h.model->dismissDownloadFailure("v3");
    EXPECT_TRUE(h.model->downloadFailures().get().empty());

    fail("v3");
    // Starting again clears the failure at once, before the new prefetch ends.
    h.model->download(option("v3"));  // trying again
    EXPECT_TRUE(h.model->downloadFailures().get().empty());
    h.model->cancelDownload(option("v3"));
    // Runs the stopped download's posted end so that it does not mix into the next failure.
    ASSERT_TRUE(h.pumpNextPost());

    fail("v3");
    // A download of another model also clears the failure.
    h.model->download(option("gigaAM"));  // something else
    EXPECT_TRUE(h.model->downloadFailures().get().empty());
}

// What the user reads of a failure is a phrase of the interface language; the libraries' texts, with the hub's
// address or an HTTP status in them, go to the log only.
TEST(UserMessages, SayWhatWentWrongInTheInterfaceLanguage) {
    // Restored at the end, since the language is shared by all tests.
    const AppLanguage before = Localization::shared().language();
    Localization::shared().setLanguage(AppLanguage::russian);
    struct Case {
        const char* name;
        std::exception_ptr error;
        FailureContext context;
        Phrase said;  // none: the error's own text
    };
    const auto phrase = [](Phrase key) { return L(key); };
    // One case for each kind of error the mapping tells apart. A file error maps to the disk
    // phrase only during a model download.
    const std::vector<Case> cases{
        {"missing repository", std::make_exception_ptr(dorive::DownloadError::invalidResponse()),
         FailureContext::modelDownload, Phrase::errorHubNoModel},
        {"rate limit", std::make_exception_ptr(dorive::DownloadError::rateLimited(429, "slow down")),
         FailureContext::modelDownload, Phrase::errorHubBusy},
        {"no route", std::make_exception_ptr(platform::net::HttpError(platform::net::HttpError::Kind::cannotConnect,
                                                                     "http://127.0.0.1:1/x", "refused")),
         FailureContext::modelDownload, Phrase::errorNoConnection},
        {"damaged file", std::make_exception_ptr(dorive::DownloadError::invalidArtifact("a.bin", "bad hash")),
         FailureContext::modelDownload, Phrase::errorDownloadDamaged},
        {"full disk", std::make_exception_ptr(platform::files::FileError("write", "/x", "No space left on device")),
         FailureContext::modelDownload, Phrase::errorDiskWrite},
        {"file error elsewhere", std::make_exception_ptr(platform::files::FileError("remove", "/x", "Busy")),
         FailureContext::other, Phrase::errorUnexpected},
        {"anything else", std::make_exception_ptr(std::runtime_error("Unexpected token at 3")), FailureContext::other,
         Phrase::errorUnexpected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LogCapture log;
        EXPECT_EQ(userMessage(c.error, c.context), phrase(c.said));
        // Whatever the user reads, the error's own description is logged.
        EXPECT_TRUE(log.contains(platform::LogLevel::error, describe(c.error)));
    }
    // The application's own errors are phrases already.
    EXPECT_EQ(userMessage(std::make_exception_ptr(QuendelError::model(L(Phrase::errorNoConnection)))),
              "Нет связи с хранилищем моделей. Проверьте подключение к интернету и попробуйте ещё раз");
    Localization::shared().setLanguage(before);
}

TEST_F(AppModelModels, CancelStopsTheDownloadSilently) {
    h.model->download(option("gigaAM"));
    ASSERT_TRUE(prefetching("gigaAM"));
    h.model->cancelDownload(option("gigaAM"));
    // Cancelling clears the row at once, before the worker has ended.
    EXPECT_TRUE(downloads().empty());
    EXPECT_EQ(h.model->modelsRevision().get(), 1);
    // The end is posted from the worker; the toast appears only once it has run.
    ASSERT_TRUE(h.pumpNextPost());  // the stopped download's end
    EXPECT_EQ(h.toasts, std::vector<std::string>{"Download stopped"});

    h.model->cancelDownload(option("v3"));  // nothing running: still said
    EXPECT_EQ(h.toasts.size(), 2u);
    // Each cancel bumps the revision, even when nothing was running.
    EXPECT_EQ(h.model->modelsRevision().get(), 2);
}

TEST_F(AppModelModels, LateProgressNeverBringsAnEndedDownloadBack) {
    // Stopped: a report that comes in afterwards is dropped, and the model can be downloaded again.
    h.model->download(option("gigaAM"));
    ASSERT_TRUE(prefetching("gigaAM"));
    h.model->cancelDownload(option("gigaAM"));
    ASSERT_TRUE(h.pumpNextPost());  // the stopped download's end
    // Goes through the callback the fake kept from the stopped prefetch.
    h.transcriber->report("gigaAM", 0.9);
    h.queue->pump();
    EXPECT_TRUE(downloads().empty());

    h.model->download(option("gigaAM"));
    EXPECT_EQ(downloads(), (std::map<std::string, double>{{"gigaAM", 0.0}}));
    // The second prefetch is running, so the old one's callback is no longer the one called.
    ASSERT_TRUE(h.transcriber->waitFor([&] { return h.transcriber->prefetchCalls == 2; }));

    // Finished: the same.
    h.transcriber->endPrefetch("gigaAM");
    ASSERT_TRUE(h.pumpUntil([&] { return downloads().empty(); }));
    h.transcriber->report("gigaAM", 0.5);
    h.queue->pump();
    EXPECT_TRUE(downloads().empty());
}

TEST_F(AppModelModels, AStoppedDownloadEndingAfterARestartLeavesTheNewOneAlone) {
    h.model->download(option("gigaAM"));
    ASSERT_TRUE(prefetching("gigaAM"));
    h.model->cancelDownload(option("gigaAM"));
    h.model->download(option("gigaAM"));
    ASSERT_TRUE(h.transcriber->waitFor([&] { return h.transcriber->prefetchCalls == 2; }));
    ASSERT_TRUE(h.pumpNextPost());  // the stopped download's end, once the new one runs
    // The old download's end leaves the new one's row in place.
    EXPECT_EQ(downloads(), (std::map<std::string, double>{{"gigaAM", 0.0}}));

    h.transcriber->report("gigaAM", 0.6);
    h.queue->pump();
    EXPECT_EQ(downloads(), (std::map<std::string, double>{{"gigaAM", 0.6}}));
    h.transcriber->endPrefetch("gigaAM");
    ASSERT_TRUE(h.pumpUntil([&] { return downloads().empty(); }));
    EXPECT_EQ(h.toasts, (std::vector<std::string>{"Download stopped", "“Model gigaAM” is ready"}));
}

TEST_F(AppModelModels, RemovingTheSelectedModelUnloads) {
    // Removing a model that is not selected does not unload.
    h.model->removeFromDisk(option("gigaAM"));
    EXPECT_EQ(h.catalogue->removed, std::vector<std::string>{"gigaAM"});
    EXPECT_EQ(h.model->modelsRevision().get(), 1);
    EXPECT_EQ(h.toasts.back(), "“Model gigaAM” deleted from the disk");

    h.model->removeFromDisk(option("v3"));
    // Removing the selected model unloads it off the main thread; the selection itself stays.
    EXPECT_TRUE(h.transcriber->waitFor([&] { return h.transcriber->unloads == 1; }));
    EXPECT_EQ(h.model->settings().get().modelID, "v3");

    // The file system's own text goes to the log; the toast says it in the interface language.
    h.catalogue->removeError = "The disk is locked";
    testing::LogCapture log;
    h.model->removeFromDisk(option("v3"));
    EXPECT_EQ(h.toasts.back(), "Could not delete: Something went wrong. The details are in the log");
    EXPECT_TRUE(log.contains(platform::LogLevel::error, "The disk is locked"));
    EXPECT_EQ(h.model->modelsRevision().get(), 2);
    // A failed removal does not unload again.
    EXPECT_EQ(h.transcriber->unloadCount(), 1);
}

// ---- History and terms

TEST(AppModelHistory, CopyAndClear) {
    AppModelHarness h;
    // Written before start so the model loads it.
    HistoryStore(h.folder.path()).add(HistoryEntry{Uuid::random(), {}, "kept text", {"/shots/a.png"}});
    h.start();
    h.model->copy(h.model->entries().get().at(0));
    ASSERT_EQ(h.paste->clipboard.size(), 1u);
    EXPECT_EQ(h.paste->clipboard[0].plainText, "kept text");
    // Only plain text is copied, although the entry lists a screenshot.
    EXPECT_TRUE(h.paste->clipboard[0].html.empty());
    EXPECT_EQ(h.toasts.back(), "Copied");

    h.model->clearHistory();
    EXPECT_TRUE(h.model->entries().get().empty());
    EXPECT_TRUE(HistoryStore(h.folder.path()).all().empty());
    EXPECT_EQ(h.toasts.back(), "The list is cleared");
}

// One entry goes from the store and the published list alike, silently; the others keep their order.
TEST(AppModelHistory, RemovingOneEntryRepublishesTheRest) {
    AppModelHarness h;
    const Uuid first = Uuid::random(), second = Uuid::random(), third = Uuid::random();
    {
        HistoryStore store(h.folder.path());
        for (const Uuid& id : {first, second, third}) store.add(HistoryEntry{id, {}, "text", {}});
    }
    h.start();
    h.model->removeFromHistory(second);
    std::vector<Uuid> published;
    for (const HistoryEntry& entry : h.model->entries().get()) published.push_back(entry.id);
    // Published newest first: third, then first.
    EXPECT_EQ(published, (std::vector<Uuid>{third, first}));
    EXPECT_EQ(HistoryStore(h.folder.path()).all().size(), 2u);
    EXPECT_TRUE(h.toasts.empty());
}

TEST(AppModelTerms, AddReplacesTheSameTermAndInsertsNewOnesFirst) {
    AppModelHarness h;
    h.settings.terms.entries = {{"гитхаб", "GitHub", true}, {"ёлка", "tree", false}};
    h.start();

    // A blank heard or written side is refused without a toast.
    EXPECT_FALSE(h.model->addTerm("  \t ", "x"));
    EXPECT_FALSE(h.model->addTerm("heard", " "));
    EXPECT_TRUE(h.toasts.empty());

    // Trimmed, then matched against "ёлка" regardless of case and of ё against е. The entry is
    // replaced in place with the user's spelling and switched on.
    EXPECT_TRUE(h.model->addTerm("  ЕЛКА ", " fir\t"));
    EXPECT_EQ(h.toasts.back(), "“ЕЛКА” is now fir");
    EXPECT_TRUE(h.model->addTerm("квендел", "Quendel"));
    EXPECT_EQ(h.toasts.back(), "Term added");

    const std::vector<TermEntry> expected{{"квендел", "Quendel", true}, {"гитхаб", "GitHub", true}, {"ЕЛКА", "fir", true}};
    EXPECT_EQ(h.model->settings().get().terms.entries, expected);
    EXPECT_EQ(Settings::load(h.settingsFile()).terms.entries, expected);
}

TEST(AppModelTerms, ResetBringsTheDefaultsBackAndKeepsTheSwitch) {
    AppModelHarness h;
    h.settings.terms.isEnabled = false;
    h.settings.terms.entries.clear();
    h.start();
    // Only the entries go back to the defaults; `isEnabled` is kept.
    h.model->resetTerms();
    EXPECT_EQ(h.model->settings().get().terms.entries, TermDictionary::defaultEntries());
    EXPECT_FALSE(h.model->settings().get().terms.isEnabled);
    EXPECT_EQ(h.toasts.back(), "The default set is back");
}

// ---- Panel placement

TEST(AppModelPlacement, CancelRestoresAndFinishKeeps) {
    AppModelHarness h;
    h.start();
    h.model->beginPlacing();
    h.model->beginPlacing();
    EXPECT_TRUE(h.model->isPlacingPanel().get());
    EXPECT_TRUE(h.model->isArrangingPanel().get());
    h.model->updateSettings([](Settings& settings) { settings.pill.anchor = PillAnchor::left; });
    h.model->cancelPlacing();
    EXPECT_EQ(h.model->settings().get().pill.anchor, PillAnchor::bottom);
    EXPECT_FALSE(h.model->isPlacingPanel().get());
    EXPECT_TRUE(h.toasts.empty());
    // Changes of the panel settings while arranging show the panel at once.
    EXPECT_EQ(h.panel->calls,
              (std::vector<std::string>{"show", "showBackdrop", "show", "show", "hideBackdrop", "orderOut"}));

    h.model->beginPlacing();
    h.model->updateSettings([](Settings& settings) { settings.pill.anchor = PillAnchor::right; });
    h.model->finishPlacing();
    EXPECT_EQ(h.model->settings().get().pill.anchor, PillAnchor::right);
    EXPECT_FALSE(h.model->isArrangingPanel().get());
    EXPECT_EQ(h.toasts.back(), "Placement saved");
}

TEST(AppModelPlacement, EndingWhileListeningKeepsThePanelUp) {
    AppModelHarness h;
    h.start();
    h.model->startDictation();
    h.model->beginPlacing();
    h.panel->calls.clear();
    // While listening the panel stays up, and only the backdrop goes.
    h.model->finishPlacing();
    EXPECT_EQ(h.panel->calls, std::vector<std::string>{"hideBackdrop"});
}

TEST(AppModelPlacement, ResetPutsThePanelBack) {
    AppModelHarness h;
    h.settings.pill.anchor = PillAnchor::free;
    h.settings.pill.x = 10;
    h.settings.pill.theme = PillTheme::retro;
    h.start();
    h.model->resetPanelPlacement();
    // Every panel setting goes back to its default, the theme included.
    EXPECT_EQ(h.model->settings().get().pill, PillSettings{});
    EXPECT_EQ(h.panel->calls.back(), "layout");
    EXPECT_EQ(h.toasts.back(), "The panel is back in place");
}

// ---- Permissions and environment

TEST(AppModelEnvironment, PermissionsAreReadAndAskedForOnlyWhenUndetermined) {
    testing::LogCapture log;
    AppModelHarness h;
    h.inputs->current = AudioDevices::Permission::undetermined;
    h.inputs->answer = false;
    h.start();
    bool done = false;
    // The answer comes back through a posted job, so the test pumps until the callback runs.
    h.model->requestMicrophoneIfNeeded([&] { done = true; });
    ASSERT_TRUE(h.pumpUntil([&] { return done; }));
    EXPECT_EQ(h.model->micPermission().get(), AudioDevices::Permission::denied);
    EXPECT_TRUE(log.contains(platform::LogLevel::info, "Доступ к микрофону при запуске: undetermined"));
    EXPECT_TRUE(log.contains(platform::LogLevel::info, "Ответ на запрос микрофона: false"));

    done = false;
    // The permission is no longer undetermined, so the callback runs at once and nothing is asked
    // again.
    h.model->requestMicrophoneIfNeeded([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(h.inputs->requests, 1);

    h.paste->trusted = false;
    h.inputs->devices = {{3, "usb", "USB Mic"}};
    h.model->refreshPermissions();
    EXPECT_FALSE(h.model->accessibilityTrusted().get());
    // refreshPermissions also reads the current device list.
    EXPECT_EQ(h.model->inputs().get(), h.inputs->devices);
    EXPECT_TRUE(h.toasts.empty());
}

// What the sound server tells of its inputs (told on its own thread) reaches the list and the name of the
// default input the pages show, without a window having to be opened again.
TEST(AppModelEnvironment, TheInputsFollowTheSoundServer) {
    AppModelHarness h;
    h.inputs->devices = {{1, "built-in", "Built-in Microphone"}};
    h.inputs->defaultInput = h.inputs->devices.front();
    h.start();
    h.model->refreshPermissions();
    std::function<void()> tell;
    {
        std::lock_guard lock(h.inputs->mutex);
        ASSERT_EQ(h.inputs->watches, 1);
        // Copied under the fake's lock, then called outside it from a thread of the test.
        tell = h.inputs->tellChange;
    }
    std::vector<std::string> shownDefaults;
    // Reads the default's name whenever the list is published, which checks that the default is up
    // to date by then.
    const auto token = h.model->inputs().subscribe(
        [&](const std::vector<AudioDevices::Input>&) { shownDefaults.push_back(h.model->currentInputName()); });

    const AudioDevices::Input headset{7, "headset", "Headset"};
    {
        std::lock_guard lock(h.inputs->mutex);
        h.inputs->devices.push_back(headset);
        h.inputs->defaultInput = headset;
    }
    std::thread(tell).join();
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->inputs().get().size() == 2; }));
    EXPECT_EQ(h.model->inputs().get().back(), headset);
    // One change publishes the list once.
    EXPECT_EQ(shownDefaults, std::vector<std::string>{"Headset"});

    {
        std::lock_guard lock(h.inputs->mutex);
        h.inputs->devices.pop_back();
        h.inputs->defaultInput = h.inputs->devices.front();
    }
    std::thread(tell).join();
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->inputs().get().size() == 1; }));
    EXPECT_EQ(shownDefaults, (std::vector<std::string>{"Headset", "Built-in Microphone"}));
    h.model->inputs().unsubscribe(token);
}

TEST(AppModelEnvironment, InputNameFallsBackToTheDefaultThenToNotFound) {
    AppModelHarness h;
    h.settings.microphoneUID = "gone";
    h.inputs->devices = {{3, "usb", "USB Mic"}};
    h.start();
    // An unknown uid with no system default gives "not found".
    EXPECT_EQ(h.model->currentInputName(), "not found");
    h.inputs->defaultInput = AudioDevices::Input{1, "built-in", "Built-in Microphone"};
    EXPECT_EQ(h.model->currentInputName(), "Built-in Microphone");
    h.model->updateSettings([](Settings& settings) { settings.microphoneUID = "usb"; });
    EXPECT_EQ(h.model->currentInputName(), "USB Mic");
}

TEST(AppModelEnvironment, VersionAndRelaunch) {
    AppModelHarness h;
    h.start();
    EXPECT_EQ(h.model->currentVersion(), "1.4.2");
    h.shell->version.reset();
    // Without a bundle version the model reports "0.0.0".
    EXPECT_EQ(h.model->currentVersion(), "0.0.0");

    h.model->relaunch();
    ASSERT_EQ(h.shell->launches.size(), 1u);
    h.shell->launches[0](false);  // even a failed launch ends this instance
    // The termination is posted, so it shows only after the pump.
    h.queue->pump();
    EXPECT_EQ(h.shell->terminations, 1);

    h.model->requestAccessibility();
    EXPECT_EQ(h.paste->accessibilityRequests, 1);
    // Asking for accessibility both asks the paste service and opens a settings page through the
    // shell.
    EXPECT_EQ(h.shell->opened.back(), "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
}

}  // namespace
}  // namespace quendel
