#include "Quendel/UI/About/AboutView.hpp"
#include "Quendel/UI/Design/BrandLogo.hpp"
#include "Quendel/UI/Design/PathRow.hpp"
#include "Quendel/UI/Design/QuietButton.hpp"
#include "Quendel/UI/Design/Row.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Main/Toast.hpp"
#include "Quendel/UI/Models/DownloadFailureNote.hpp"
#include "Quendel/UI/Onboarding/OnboardingView.hpp"
#include "Quendel/UI/Workspace.hpp"
#include "Quendel/Core/App/Wiring/SystemCollaborators.hpp"

#include "Quendel/UI/UITesting.hpp"
#include "support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QProgressBar>
#include <QSvgRenderer>

#include <fstream>

namespace quendel::ui {
namespace {

using testing::AppModelHarness;
using Permission = AudioDevices::Permission;

class Pages : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureApplication(); }
    void publish(UpdateState update) {
        const_cast<Observable<UpdateState>&>(h.model->update()).set(std::move(update));
    }
    AppModelHarness h;
};

TEST_F(Pages, AboutUpdateRowFollowsEveryUpdateState) {
    using Control = AboutView::UpdateControl;
    struct Case {
        UpdateState state;
        std::string title;
        Control control;
    };
    const Release release{"1.4.0", "", "", {}};
    const std::vector<Case> cases{
        {UpdateState::idle(), "You have the latest version", Control::check},
        {UpdateState::checking(), "Checking", Control::spinner},
        {UpdateState::current(), "You have the latest version", Control::check},
        {UpdateState::available(release), "Update 1.4.0 is available", Control::install},
        {UpdateState::downloading(release, 0), "Downloading", Control::bar},
        {UpdateState::installing(release), "Installing, the app will restart", Control::spinner},
        {UpdateState::failed("Сеть недоступна"), "Сеть недоступна", Control::check},
    };
    h.start();
    AboutView about(h.model);
    for (const auto& c : cases) {
        publish(c.state);
        EXPECT_EQ(about.updateRow()->titleLabel()->text().toStdString(), c.title);
        EXPECT_EQ(about.shownUpdateControl(), c.control) << c.title;
    }
    publish(UpdateState::downloading(release, 0));
    EXPECT_EQ(qobject_cast<QProgressBar*>(about.updateRow()->trailing())->width(), 90);
    EXPECT_EQ(qobject_cast<QProgressBar*>(about.updateRow()->trailing())->value(), 0);

    publish(UpdateState::idle());
    static_cast<QuietButton*>(about.updateRow()->trailing())->click();
    EXPECT_TRUE(h.pumpUntil([&] { return h.updater->checkCount() == 1; }));
    EXPECT_EQ(h.updater->checks[0].second, true);  // forced
    publish(UpdateState::available(release));
    auto* install = static_cast<QuietButton*>(about.updateRow()->trailing());
    EXPECT_EQ(install->role(), QuietButton::Role::prominent);
    install->click();
    EXPECT_EQ(h.model->update().get().kind, UpdateState::Kind::downloading);
    // The install runs on its own thread and posts its outcome; the test's queue must outlive that post.
    EXPECT_TRUE(h.pumpUntil([&] { return h.model->update().get().kind == UpdateState::Kind::installing; }));
}

TEST_F(Pages, AboutKeepsTheKeyboardOnTheUpdateRowThroughACheck) {
    h.start();
    AboutView about(h.model);
    QWidget* check = about.updateRow()->trailing();
    ASSERT_TRUE(testing::giveFocus(check));
    static_cast<QuietButton*>(check)->click();
    EXPECT_EQ(about.shownUpdateControl(), AboutView::UpdateControl::spinner);
    EXPECT_TRUE(about.updateRow()->isAncestorOf(QApplication::focusWidget()));
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->update().get().kind == UpdateState::Kind::current; }));
    // The answer shows, and the keyboard is back on the new Check button.
    EXPECT_EQ(about.updateRow()->titleLabel()->text(), QStringLiteral("You have the latest version"));
    EXPECT_EQ(QApplication::focusWidget(), about.updateRow()->trailing());
}

TEST_F(Pages, AboutSaysUpdatesAreOffInABuildWithoutThem) {
    h.updater = nullptr;  // a build without an update feed
    h.start();
    AboutView about(h.model);
    // Nothing was checked, so nothing claims to be the latest, and there is no check that could answer.
    for (const UpdateState& state : {UpdateState::idle(), UpdateState::current()}) {
        publish(state);
        EXPECT_EQ(about.updateRow()->titleLabel()->text(), QStringLiteral("Updates are off in this build"));
        EXPECT_EQ(about.shownUpdateControl(), AboutView::UpdateControl::none);
        EXPECT_EQ(about.updateRow()->trailing(), nullptr);
    }
}

TEST_F(Pages, AboutPermissionsNameTheRightAction) {
    h.inputs->current = Permission::undetermined;
    h.paste->trusted = false;
    h.start();
    AboutView about(h.model);
    about.show();
    ASSERT_NE(about.microphoneRow()->actionButton(), nullptr);
    EXPECT_EQ(about.microphoneRow()->actionButton()->text(), QStringLiteral("Allow"));
    EXPECT_EQ(about.accessibilityRow()->actionButton()->text(), QStringLiteral("Allow"));

    h.inputs->current = Permission::denied;
    h.model->refreshPermissions();
    EXPECT_EQ(about.microphoneRow()->actionButton()->text(), QStringLiteral("Open desktop settings"));
    about.microphoneRow()->actionButton()->click();
    ASSERT_FALSE(h.shell->opened.empty());
    EXPECT_NE(h.shell->opened.back().find("Privacy_Microphone"), std::string::npos);

    about.accessibilityRow()->actionButton()->click();
    EXPECT_EQ(h.paste->accessibilityRequests, 1);
    EXPECT_FALSE(about.accessibilityRow()->granted());  // read back only by the next refresh

    h.inputs->current = Permission::granted;
    h.paste->trusted = true;
    h.model->refreshPermissions();
    EXPECT_EQ(about.microphoneRow()->actionButton(), nullptr);
    EXPECT_NE(about.microphoneRow()->chip(), nullptr);
    EXPECT_TRUE(about.accessibilityRow()->granted());
}

// A no in the desktop's dialog asking whether we may type is said on the input row as the other pages say it,
// with the way to be asked again; once allowed, the row says again what the permission is for.
TEST_F(Pages, AboutSaysWhenTheDesktopsDialogRefusedTyping) {
    using Readiness = platform::desktop::PostingReadiness;
    h.paste->trusted = false;
    h.paste->readiness = Readiness::awaitingConsent;
    h.start();
    h.model->stateDesktopRoads();
    AboutView about(h.model);
    EXPECT_EQ(about.accessibilityRow()->consequence().toStdString(), L(Phrase::permAccessibilityWhy));

    h.paste->readiness = Readiness::declined;
    h.roads->changed();
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->postingReadiness().get() == Readiness::declined; }));
    EXPECT_EQ(about.accessibilityRow()->consequence().toStdString(), L(Phrase::permPasteDeclined));
    ASSERT_NE(about.accessibilityRow()->actionButton(), nullptr);
    EXPECT_EQ(about.accessibilityRow()->actionButton()->text().toStdString(), L(Phrase::permAllow));
    about.resize(700, 900);
    testing::saveScreen(&about, "about-typing-declined");

    h.paste->trusted = true;
    h.paste->readiness = Readiness::ready;
    h.roads->changed();
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->postingReadiness().get() == Readiness::ready; }));
    EXPECT_EQ(about.accessibilityRow()->consequence().toStdString(), L(Phrase::permAccessibilityWhy));
    EXPECT_TRUE(about.accessibilityRow()->granted());
}

TEST_F(Pages, AboutLanguageFolderClearAndRelaunch) {
    h.shell->version.reset();
    testsupport::TemporaryFolder home;
    testsupport::ScopedEnvironment environment("HOME", home.path().string());
    std::vector<std::filesystem::path> opened;
    const auto previous = Workspace::setOpener([&](const std::filesystem::path& path) { opened.push_back(path); });
    h.start();
    {
        AboutView about(h.model);
        about.show();
        EXPECT_EQ(about.nameLine(), QStringLiteral("Quendel 0.1.0"));
        EXPECT_EQ(about.updateRow()->subtitleLabel()->text(), QStringLiteral("Quendel 0.1.0"));

        QComboBox* picker = about.languagePicker();
        ASSERT_EQ(picker->count(), 8);
        EXPECT_EQ(picker->itemText(0), QStringLiteral("Русский"));
        EXPECT_EQ(picker->itemText(7), QStringLiteral("Polski"));
        EXPECT_EQ(picker->currentText(), QStringLiteral("English"));
        picker->setCurrentIndex(2);
        emit picker->activated(2);
        EXPECT_EQ(h.model->settings().get().interfaceLanguage, "de");
        EXPECT_EQ(Localization::shared().language(), AppLanguage::german);

        // No screenshot preference here: the Desktop, shown from the tilde on.
        EXPECT_EQ(about.screenshotFolderRow()->pathLabel()->text(), QStringLiteral("~/Desktop"));
        about.screenshotFolderRow()->showButton()->click();
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], home.path() / "Desktop");

        about.clearButton()->click();
        EXPECT_EQ(about.clearButton()->role(), QuietButton::Role::destructive);
        EXPECT_FALSE(h.toasts.empty());
        about.relaunchButton()->click();
        EXPECT_EQ(h.shell->launches.size(), 1u);

        h.model->updateSettings([](Settings& s) { s.interfaceLanguage = "xx"; });
        EXPECT_EQ(picker->currentIndex(), -1);  // a code of no interface language selects nothing
    }
    Workspace::setOpener(previous);
}

TEST_F(Pages, PathRowShortensThePathAndShowsWhatItHas) {
    testsupport::ScopedEnvironment environment("HOME", "/home/someone");
    h.start();  // English texts
    PathRow inside("/home/someone/Pictures/Screenshots", "Screenshots", std::nullopt, false, {});
    EXPECT_EQ(inside.pathLabel()->text(), QStringLiteral("~/Pictures/Screenshots"));
    EXPECT_EQ(inside.pathLabel()->toolTip(), QStringLiteral("/home/someone/Pictures/Screenshots"));
    EXPECT_EQ(inside.noteLabel(), nullptr);
    EXPECT_EQ(inside.showButton(), nullptr);
    EXPECT_FALSE(inside.showsDivider());

    const std::string longPath = "/srv/" + std::string(300, 'x') + "/end";
    int presses = 0;
    PathRow outside(longPath, "Models", QStringLiteral("A note"), true, [&] { ++presses; });
    EXPECT_EQ(outside.pathLabel()->text().toStdString(), longPath);
    ASSERT_NE(outside.noteLabel(), nullptr);
    ASSERT_NE(outside.showButton(), nullptr);
    EXPECT_EQ(outside.showButton()->text(), QStringLiteral("Show"));
    outside.showButton()->click();
    EXPECT_EQ(presses, 1);
    outside.resize(400, outside.sizeHint().height());
    outside.show();
    EXPECT_LE(outside.pathLabel()->height(), outside.pathLabel()->fontMetrics().height() + 2);  // one line
    testing::saveScreen(&outside, "path-row");
}

TEST_F(Pages, OnboardingLeadsThroughPermissionsAndTheModel) {
    h.inputs->current = Permission::undetermined;
    h.paste->trusted = false;
    h.start();
    int closes = 0;
    OnboardingView sheet(h.model, [&] {
        h.model->finishOnboarding();
        ++closes;
    });
    sheet.show();
    // Nothing granted, model missing.
    EXPECT_FALSE(sheet.showsHint());
    EXPECT_EQ(sheet.headerTitle().toStdString(), std::string(phraseText(Phrase::onboardingTitle)));
    EXPECT_NE(sheet.grantButton(0), nullptr);
    EXPECT_NE(sheet.grantButton(1), nullptr);
    EXPECT_FALSE(sheet.permissionsStep()->done());
    ASSERT_NE(sheet.downloadButton(), nullptr);
    EXPECT_EQ(sheet.footerButton()->text(), QStringLiteral("Skip"));
    EXPECT_EQ(sheet.footerButton()->role(), QuietButton::Role::normal);
    testing::saveScreen(&sheet, "onboarding-start", QSize(520, 620));

    // Accessibility granted, microphone refused: step 1 stays open.
    h.paste->trusted = true;
    h.inputs->current = Permission::denied;
    h.model->refreshPermissions();
    EXPECT_NE(sheet.grantedMark(1), nullptr);
    EXPECT_EQ(sheet.grantedMark(1)->text(), QStringLiteral("granted"));
    EXPECT_NE(sheet.grantButton(0), nullptr);
    EXPECT_FALSE(sheet.permissionsStep()->done());

    // The microphone counts once the test recording started as the sheet appeared has found sound.
    h.inputs->current = Permission::granted;
    h.model->refreshPermissions();
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->microphoneCheck().get().has_value(); }));
    EXPECT_TRUE(sheet.permissionsStep()->done());
    EXPECT_DOUBLE_EQ(sheet.permissionsStep()->opacity(), 0.62);
    EXPECT_FALSE(sheet.permissionsStep()->content()->isVisibleTo(sheet.permissionsStep()));

    // The download: the button gives way to the bar at once; a second request changes nothing.
    sheet.downloadButton()->click();
    ASSERT_NE(sheet.downloadBar(), nullptr);
    EXPECT_EQ(sheet.downloadBar()->width(), 90);
    EXPECT_EQ(sheet.footerButton()->text(), QStringLiteral("Skip"));
    h.model->download(h.catalogue->option("v3"));
    ASSERT_TRUE(h.transcriber->waitFor([&] { return h.transcriber->prefetching.count("v3") == 1; }));
    EXPECT_EQ(h.transcriber->prefetchCalls, 1);
    h.catalogue->installed.insert("v3");
    h.transcriber->endPrefetch("v3");
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->downloads().get().empty(); }));
    EXPECT_TRUE(sheet.modelStep()->done());
    EXPECT_TRUE(sheet.showsHint());
    EXPECT_EQ(sheet.headerTitle(), QStringLiteral("Ready to dictate"));
    EXPECT_EQ(sheet.footerButton()->text(), QStringLiteral("Done"));
    EXPECT_EQ(sheet.footerButton()->role(), QuietButton::Role::prominent);
    testing::saveScreen(&sheet, "onboarding-done", QSize(520, 620));

    sheet.footerButton()->click();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(h.model->settings().get().onboardingDone);
    EXPECT_FALSE(h.model->showsOnboarding());
}

TEST_F(Pages, OnboardingFooterSpeaksTheInterfaceLanguage) {
    h.settings.interfaceLanguage = "de";
    h.start();
    OnboardingView sheet(h.model, [] {});
    EXPECT_EQ(sheet.footerButton()->text(), QStringLiteral("Überspringen"));
    h.catalogue->installed.insert("v3");
    h.model->refreshPermissions();
    h.model->checkMicrophone();
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->microphoneCheck().get().has_value(); }));
    const_cast<Observable<std::int64_t>&>(h.model->modelsRevision()).set(1);
    EXPECT_EQ(sheet.footerButton()->text(), QStringLiteral("Fertig"));
}

// The title counts the steps the sheet shows; once all is done, the hint says how to dictate with the hotkey
// as it is set, in the desktop's key names and in the way its mode works.
TEST_F(Pages, OnboardingTitleCountsItsStepsAndTheHintNamesTheHotkey) {
    h.start();
    OnboardingView sheet(h.model, [] {});
    const auto widgets = sheet.findChildren<QWidget*>();
    EXPECT_EQ(std::count_if(widgets.begin(), widgets.end(), [](QWidget* w) { return dynamic_cast<Step*>(w); }), 2);
    EXPECT_EQ(sheet.headerTitle(), QStringLiteral("Two steps and you can dictate"));
    h.model->updateSettings([](Settings& s) { s.interfaceLanguage = "ru"; });
    EXPECT_EQ(sheet.headerTitle(), QStringLiteral("Два шага, и можно диктовать"));

    h.catalogue->installed.insert("v3");
    h.model->refreshPermissions();
    h.model->checkMicrophone();
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->microphoneCheck().get().has_value(); }));
    const_cast<Observable<std::int64_t>&>(h.model->modelsRevision()).set(1);
    ASSERT_TRUE(sheet.showsHint());
    struct Case {
        const char* language;
        HotkeyMode mode;
        const char* hotkey;
        const char* hint;
    };
    const std::vector<Case> cases{
        {"en", HotkeyMode::hold, "ctrl+alt+cmd+d",
         "Hold Ctrl+Alt+Super+D and speak. Let go, and the text is in the active window."},
        {"en", HotkeyMode::toggle, "cmd+shift+f5",
         "Press Shift+Super+F5 and speak. Press it again, and the text is in the active window."},
        {"ru", HotkeyMode::hold, "rcmd", "Держите Правый Super и говорите. Отпустили, и текст в активном окне."},
        {"ru", HotkeyMode::toggle, "lalt", "Нажмите Левый Alt и говорите. Нажали ещё раз, и текст в активном окне."},
        {"de", HotkeyMode::hold, "ctrl+mouse4",
         "Halten Sie Ctrl+Maus 4 gedrückt und sprechen Sie. Loslassen, und der Text steht im aktiven Fenster."},
    };
    for (const auto& c : cases) {
        h.model->updateSettings([&](Settings& s) {
            s.interfaceLanguage = c.language;
            s.hotkeyMode = c.mode;
            s.dictateHotkey = c.hotkey;
        });
        EXPECT_EQ(sheet.hintText().toStdString(), c.hint) << c.hotkey;
    }
    // Unless the hotkey is bound, the sheet says of it what the sidebar and the settings page say.
    h.model->updateSettings([&](Settings& s) {
        s.interfaceLanguage = "en";
        s.hotkeyMode = cases[0].mode;
        s.dictateHotkey = cases[0].hotkey;
    });
    HotkeyStatus none;
    none.kind = HotkeyStatus::Kind::noRoad;
    const_cast<Observable<HotkeyStatus>&>(h.model->hotkeyStatus()).set(none);
    EXPECT_EQ(sheet.hintText().toStdString(), std::string(cases[0].hint) + "\nHotkey: none");
}

// A row that is not granted says what is missing and how to get it, for whatever the checks report: the
// microphone's test recording (no source, only silence) and what posting the paste keystroke lacks. The
// microphone's grant button records again, and a mended input turns the row granted.
TEST_F(Pages, OnboardingRowsSayWhatIsMissing) {
    using Check = AudioDevices::InputCheck;
    using Readiness = platform::desktop::PostingReadiness;
    h.settings.microphoneUID = "usb-mic";
    h.inputs->checkAnswer = Check::silent;
    h.paste->trusted = false;
    h.start();
    OnboardingView sheet(h.model, [] {});
    sheet.resize(520, 620);
    sheet.show();
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->microphoneCheck().get().has_value(); }));
    EXPECT_EQ(h.inputs->checkedInputs, std::vector<std::optional<std::string>>{"usb-mic"});

    const auto note = [&](int row) {
        const TokenLabel* label = sheet.missingNote(row);
        return label->isVisibleTo(&sheet) ? label->text().toStdString() : std::string("(hidden)");
    };
    const struct {
        const char* language;
        Check microphone;
        Readiness posting;
        Phrase micNote;
        Phrase pasteNote;
    } cases[] = {
        {"en", Check::silent, Readiness::noDisplay, Phrase::permMicrophoneSilent, Phrase::permPasteNoDisplay},
        {"en", Check::noSource, Readiness::noXTest, Phrase::permMicrophoneNoSource, Phrase::permPasteNoXTest},
        {"ru", Check::noSource, Readiness::noDisplay, Phrase::permMicrophoneNoSource, Phrase::permPasteNoDisplay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::string(phraseKey(c.micNote)) + " " +
                     std::string(phraseKey(c.pasteNote)));
        h.model->updateSettings([&](Settings& s) { s.interfaceLanguage = c.language; });
        h.inputs->checkAnswer = c.microphone;
        h.paste->readiness = c.posting;
        h.model->refreshPermissions();
        const auto checks = h.inputs->checkedInputs.size();
        h.model->checkMicrophone();
        ASSERT_TRUE(h.pumpUntil([&] { return h.inputs->checkedInputs.size() > checks; }));
        ASSERT_TRUE(h.pumpUntil([&] { return h.model->microphoneCheck().get() == c.microphone; }));
        EXPECT_EQ(note(0), phraseText(c.micNote));
        EXPECT_EQ(note(1), phraseText(c.pasteNote));
        EXPECT_NE(sheet.grantButton(0), nullptr);
        EXPECT_NE(sheet.grantButton(1), nullptr);
    }
    testing::saveScreen(&sheet, "onboarding-missing-ru", QSize(520, 620));
    h.model->updateSettings([&](Settings& s) { s.interfaceLanguage = "en"; });

    // Paste ready in this session but not yet trusted (a paste failed): the button, and nothing claimed missing.
    h.paste->readiness = Readiness::ready;
    h.model->refreshPermissions();
    EXPECT_EQ(note(1), "(hidden)");
    EXPECT_NE(sheet.grantButton(1), nullptr);

    // The user unmutes the input and presses the microphone's button: it records again and turns granted.
    h.inputs->checkAnswer = Check::ready;
    ASSERT_NE(sheet.grantButton(0), nullptr);
    sheet.grantButton(0)->click();
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->microphoneCheck().get() == Check::ready; }));
    ASSERT_NE(sheet.grantedMark(0), nullptr);
    EXPECT_EQ(sheet.grantButton(0), nullptr);
    EXPECT_EQ(note(0), "(hidden)");
}

// While the desktop's dialog asks whether we may type, the input row says to answer it there and the first step
// stays open. The answer needs nothing from the sheet: the desktop session tells the model, and a yes turns the
// step done, a refusal leaves it open and says that the next start asks again.
TEST_F(Pages, OnboardingWaitsForTheDesktopsAnswerToTyping) {
    using Readiness = platform::desktop::PostingReadiness;
    for (const bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "allowed" : "refused");
        AppModelHarness harness;
        harness.inputs->current = Permission::granted;
        harness.paste->trusted = false;
        harness.paste->readiness = Readiness::awaitingConsent;
        harness.start();
        harness.model->stateDesktopRoads();  // as at launch
        OnboardingView sheet(harness.model, [] {});
        sheet.resize(520, 620);
        sheet.show();
        ASSERT_TRUE(harness.pumpUntil([&] { return harness.model->microphoneCheck().get().has_value(); }));
        const TokenLabel* note = sheet.missingNote(1);
        EXPECT_FALSE(sheet.permissionsStep()->done());
        EXPECT_TRUE(note->isVisibleTo(&sheet));
        EXPECT_EQ(note->text().toStdString(), phraseText(Phrase::permPasteAnswerDialog));
        if (allowed) {
            for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
            testing::saveScreen(&sheet, "onboarding-typing-dialog", QSize(520, 620));
        }

        harness.paste->trusted = allowed;
        harness.paste->readiness = allowed ? Readiness::ready : Readiness::declined;
        harness.roads->changed();
        if (allowed) {
            ASSERT_TRUE(harness.pumpUntil([&] { return sheet.permissionsStep()->done(); }));
            EXPECT_NE(sheet.grantedMark(1), nullptr);
        } else {
            ASSERT_TRUE(harness.pumpUntil([&] {
                return note->text().toStdString() == phraseText(Phrase::permPasteDeclined);
            }));
            EXPECT_FALSE(sheet.permissionsStep()->done());
            EXPECT_NE(sheet.grantButton(1), nullptr);
            for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
            testing::saveScreen(&sheet, "onboarding-typing-declined", QSize(520, 620));
        }
    }
}

// Once the desktop has given access to the microphone, the row never asks for it again (the About page says it
// is granted): while the test recording runs it reads "granted", and where the recording finds the input silent
// it says so and offers to record again, which asks for no access.
TEST_F(Pages, OnboardingMicrophoneRowNeverAsksForAccessItHas) {
    h.settings.interfaceLanguage = "ru";
    h.inputs->current = Permission::granted;
    h.inputs->checkAnswer = AudioDevices::InputCheck::silent;
    h.start();
    ASSERT_EQ(h.model->micPermission().get(), Permission::granted);
    OnboardingView sheet(h.model, [] {});
    // No test recording yet.
    ASSERT_NE(sheet.grantedMark(0), nullptr);
    EXPECT_EQ(sheet.grantedMark(0)->text(), QStringLiteral("выдан"));
    EXPECT_EQ(sheet.grantButton(0), nullptr);
    EXPECT_FALSE(sheet.permissionsStep()->done());  // not until the recording has found sound

    sheet.resize(520, 620);
    sheet.show();
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->microphoneCheck().get().has_value(); }));
    ASSERT_NE(sheet.grantButton(0), nullptr);
    EXPECT_EQ(sheet.grantButton(0)->text(), QStringLiteral("Проверить снова"));
    EXPECT_TRUE(sheet.missingNote(0)->isVisibleTo(&sheet));
    for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
    testing::saveScreen(&sheet, "onboarding-microphone-silent-ru", QSize(520, 620));

    const auto checks = h.inputs->checkedInputs.size();
    h.inputs->checkAnswer = AudioDevices::InputCheck::ready;
    sheet.grantButton(0)->click();
    ASSERT_TRUE(h.pumpUntil([&] { return h.inputs->checkedInputs.size() > checks; }));
    ASSERT_TRUE(h.pumpUntil([&] { return sheet.grantedMark(0) != nullptr; }));
    EXPECT_EQ(h.inputs->requests, 0);
    EXPECT_FALSE(sheet.missingNote(0)->isVisibleTo(&sheet));
}

// Offline, the download started from the sheet fails: the model's step says so, in the interface language,
// without the network library's text or the hub's address (those go to the log), and keeps saying it until the
// user tries again.
TEST_F(Pages, OnboardingShowsAFailedDownloadOnTheSheetInTheUsersLanguage) {
    testsupport::TemporaryFolder home;
    testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", (home / "data").string()};
    testsupport::ScopedEnvironment registry{"REGISTRY_URL", std::string("http://127.0.0.1:1/")};
    h.settings.interfaceLanguage = "ru";
    AppModel::Collaborators parts = h.collaborators();
    parts.transcriber = speechTranscriber();
    h.observe(AppModel::make(std::move(parts)));
    OnboardingView sheet(h.model, [] {});
    sheet.resize(520, 620);
    sheet.show();

    ASSERT_NE(sheet.downloadButton(), nullptr);
    sheet.downloadButton()->click();
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->downloads().get().empty(); }));
    QCoreApplication::processEvents();
    DownloadFailureNote* note = sheet.failureNote();
    ASSERT_TRUE(note->isVisibleTo(&sheet));
    EXPECT_EQ(note->titleLabel()->text(), QStringLiteral("Не удалось скачать"));
    EXPECT_EQ(note->reasonLabel()->text().toStdString(),
              "Нет связи с хранилищем моделей. Проверьте подключение к интернету и попробуйте ещё раз");
    EXPECT_FALSE(sheet.toast()->isVisibleTo(&sheet));
    ASSERT_NE(sheet.downloadButton(), nullptr);  // the user can try again
    EXPECT_TRUE(sheet.downloadButton()->isVisibleTo(&sheet));
    EXPECT_EQ(sheet.downloadButton()->text(), QStringLiteral("Повторить"));
    testing::saveScreen(&sheet, "onboarding-offline", QSize(520, 620));

    // Trying again answers it: the step shows the download running (and fails anew, offline).
    sheet.downloadButton()->click();
    EXPECT_FALSE(note->isVisibleTo(&sheet));
    ASSERT_NE(sheet.downloadBar(), nullptr);
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->downloads().get().empty(); }));
}

// The sheet grows to hold both steps in every interface language, up to its greatest height, and the download's
// progress bar is in sight whole.
TEST_F(Pages, OnboardingSheetFitsItsStepsInEveryLanguage) {
    // The microphone's test recording finds silence: its note comes once the sheet is on screen.
    h.inputs->current = Permission::granted;
    h.inputs->checkAnswer = AudioDevices::InputCheck::silent;
    h.paste->trusted = false;
    h.start();
    // Whole: inside the steps' visible area, with no scroll bar needed.
    const auto inSight = [](const QWidget* widget, const OnboardingView* view) {
        const QWidget* viewport = view->modelStep()->parentWidget()->parentWidget();
        return viewport->rect().contains(QRect(widget->mapTo(viewport, QPoint(0, 0)), widget->size()));
    };
    for (const char* language : {"ru", "en", "de", "fr", "es", "it", "pt", "pl"}) {
        SCOPED_TRACE(language);
        h.model->updateSettings([&](Settings& s) { s.interfaceLanguage = language; });
        OnboardingSheet sheet(h.model, [] {}, nullptr);
        sheet.show();
        OnboardingView* view = sheet.view();
        ASSERT_TRUE(h.pumpUntil([&] { return view->missingNote(0)->isVisibleTo(view); }));
        QCoreApplication::processEvents();
        EXPECT_LE(sheet.height(), 620);
        EXPECT_TRUE(inSight(view->modelStep(), view)) << sheet.height();

        // During a download the bar is shown whole, not cut off at the sheet's edge.
        h.model->download(h.catalogue->option("v3"));
        ASSERT_TRUE(h.transcriber->waitFor([&] { return h.transcriber->prefetching.count("v3") == 1; }));
        h.transcriber->report("v3", 0.5);
        ASSERT_TRUE(h.pumpUntil([&] { return view->downloadBar() && view->downloadBar()->fraction() == 0.5; }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(inSight(view->modelStep(), view)) << sheet.height();
        EXPECT_TRUE(inSight(view->downloadBar(), view));
        EXPECT_EQ(view->downloadBar()->height(), 6);
        if (std::string(language) == "ru") testing::saveScreen(&sheet, "onboarding-downloading");
        h.transcriber->endPrefetch("v3", "stopped by the test");
        ASSERT_TRUE(h.pumpUntil([&] { return h.model->downloads().get().empty(); }));
        h.model->dismissDownloadFailure("v3");
    }
}

// A step that collapses to its header gives its height back: the sheet shrinks to what it shows, leaving no empty
// area between the last step and the footer.
TEST_F(Pages, OnboardingSheetShrinksWhenTheFirstStepCollapses) {
    h.inputs->current = Permission::granted;
    h.paste->trusted = false;
    h.start();
    OnboardingSheet sheet(h.model, [] {}, nullptr);
    sheet.show();
    OnboardingView* view = sheet.view();
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->microphoneCheck().get().has_value(); }));
    QCoreApplication::processEvents();
    ASSERT_FALSE(view->permissionsStep()->done());
    const int open = sheet.height();
    const int rows = view->permissionsStep()->content()->height();
    ASSERT_GT(rows, 40);

    h.paste->trusted = true;
    h.model->refreshPermissions();
    ASSERT_TRUE(view->permissionsStep()->done());
    QCoreApplication::processEvents();
    // Shrunk by the rows' height to what it shows, the collapsed step as tall as its header.
    EXPECT_LE(sheet.height(), open - rows) << open;
    EXPECT_EQ(sheet.height(), view->sizeHint().height());
    EXPECT_EQ(view->permissionsStep()->height(), view->permissionsStep()->sizeHint().height());
    testing::saveScreen(&sheet, "onboarding-collapsed");
}

TEST_F(Pages, LogosComeFromTheBundleOnceAndFitTheirBox) {
    testsupport::TemporaryFolder bundle;
    std::filesystem::create_directories(bundle / "Logos");
    const auto svg = [](const std::filesystem::path& path, int width, int height) {
        std::ofstream(path) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
                            << "\"><rect width=\"" << width << "\" height=\"" << height << "\" fill=\"#123456\"/></svg>";
    };
    svg(bundle / "Logos" / "square.svg", 64, 64);
    svg(bundle / "Logos" / "square-dark.svg", 64, 64);
    svg(bundle / "Logos" / "lightonly.svg", 64, 64);
    svg(bundle / "toplevel.svg", 64, 64);
    svg(bundle / "Logos" / "wide.svg", 161, 100);
    svg(bundle / "Logos" / "edge.svg", 160, 100);
    ResourceBundle::useFolder(bundle.path());

    BrandLogo missing("nobody", 28);
    EXPECT_EQ(missing.chosen(), nullptr);
    EXPECT_EQ(missing.sizeHint(), QSize(28, 28));
    svg(bundle / "Logos" / "nobody.svg", 64, 64);  // appears later: the absence is remembered
    EXPECT_EQ(BrandLogo("nobody", 28).chosen(), nullptr);

    EXPECT_NE(BrandLogo("toplevel", 26).chosen(), nullptr);
    EXPECT_EQ(BrandLogo("edge", 44).sizeHint(), QSize(44, 44));  // exactly 1.6: square box
    EXPECT_EQ(BrandLogo::boxSize({161, 100}, 44), QSizeF(1.61 * 0.66 * 44, 0.66 * 44));
    EXPECT_DOUBLE_EQ(BrandLogo::opticalScale("openai"), 1.3);
    EXPECT_DOUBLE_EQ(BrandLogo::opticalScale("nvidia"), 1.0);

    QWidget dark;
    forceAppearance(&dark, Appearance::dark);
    auto* darkLogo = new BrandLogo("square", 28, &dark);
    auto* fallback = new BrandLogo("lightonly", 28, &dark);
    EXPECT_EQ(darkLogo->chosen(), BrandLogo::load("square-dark"));
    EXPECT_EQ(fallback->chosen(), BrandLogo::load("lightonly"));
    EXPECT_EQ(BrandLogo("square", 28).chosen(), BrandLogo::load("square"));
    ResourceBundle::useFolder(QUENDEL_RESOURCE_FOLDER_FOR_TESTS);
}

}  // namespace
}  // namespace quendel::ui
