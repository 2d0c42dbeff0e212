/*
 * Offscreen tests of the main window's parts: the status footer, the toast, the sidebar and page
 * switching of the main view, page rebuilds on a language change, the About row's attention dot,
 * and screenshots of every page. Each test fills in the fields of its own AppModelHarness first
 * (installed models, settings, updater, paste trust), and only then calls h.start(). It then
 * drives the model directly, setting its published observables through the publish helpers or
 * changing settings, and reads back what the widgets show. Work done off the main thread is
 * awaited with waitFor and pumpUntil, and queued work runs when the harness queue is pumped.
 */
#include "Quendel/UI/Design/Keycap.hpp"
#include "Quendel/UI/Design/Titles.hpp"
#include "Quendel/UI/Main/MainView.hpp"
#include "Quendel/UI/Main/StatusFooter.hpp"
#include "Quendel/UI/Main/Toast.hpp"

#include "Quendel/UI/UITesting.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace quendel::ui {
namespace {

using Kind = AppModel::Phase::Kind;
using testing::AppModelHarness;

// Every test gets a fresh harness, so no model state carries over between tests; the application
// object is made once for the whole suite.
class MainWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureApplication(); }
    AppModelHarness h;
};

// The model's published phase, as the dictation road would set it.
void publish(AppModelHarness& h, AppModel::Phase phase) {
    // The model hands out its phase observable only as a const reference, so the const_cast is
    // what lets a test set it; setting it notifies subscribers such as the footer at once.
    const_cast<Observable<AppModel::Phase>&>(h.model->phase()).set(phase);
}
void publish(AppModelHarness& h, UpdateState update) {
    const_cast<Observable<UpdateState>&>(h.model->update()).set(std::move(update));
}
// Only the kind is set, and false maps to taken; the other status fields keep their defaults.
void publishBound(AppModelHarness& h, bool bound) {
    HotkeyStatus status;
    status.kind = bound ? HotkeyStatus::Kind::bound : HotkeyStatus::Kind::taken;
    const_cast<Observable<HotkeyStatus>&>(h.model->hotkeyStatus()).set(status);
}

TEST_F(MainWindow, FooterDotAndStatusFollowThePhase) {
    // The model is marked installed before start, so the idle row reads "Model v3" and not "Model
    // not downloaded", which the next test shows.
    h.catalogue->installed.insert("v3");
    h.start();
    struct Case {
        AppModel::Phase phase;
        bool bound;
        const DynamicColor* dot;
        std::string line;
    };
    // The percentage is cut off, not rounded: 0.999 shows 99% and 0.426 shows 42%. An unbound
    // hotkey changes the line only while idle in this table; transcribing with bound false still
    // reads "Transcribing".
    const std::vector<Case> cases{
        {AppModel::Phase::idle(), true, &Palette::positive(), "Model v3"},
        {AppModel::Phase::idle(), false, &Palette::attention(), "Shortcut taken"},
        {AppModel::Phase::listening(), true, &Palette::negative(), "Listening"},
        {AppModel::Phase::loadingModel(0), true, &Palette::attention(), "Loading model 0%"},
        {AppModel::Phase::loadingModel(1), true, &Palette::attention(), "Loading model 100%"},
        {AppModel::Phase::loadingModel(0.999), true, &Palette::attention(), "Loading model 99%"},
        {AppModel::Phase::loadingModel(0.426), true, &Palette::attention(), "Loading model 42%"},
        {AppModel::Phase::preparingModel(), true, &Palette::attention(), "Preparing the model"},
        {AppModel::Phase::transcribing(), false, &Palette::attention(), "Transcribing"},
        {AppModel::Phase::polishing(), true, &Palette::attention(), "Editing"},
    };
    StatusFooter footer(h.model);
    for (const auto& c : cases) {
        // Both observables are set for every row, so nothing carries over from the row before.
        publishBound(h, c.bound);
        publish(h, c.phase);
        EXPECT_EQ(&footer.shownIndicator(), c.dot) << c.line;
        EXPECT_EQ(footer.shownStatus().toStdString(), c.line);
    }
    // A model identifier not in the catalogue names the first entry.
    publish(h, AppModel::Phase::idle());
    publishBound(h, true);
    // "nowhere" matches no catalogue entry, so the footer falls back to the first entry, v3.
    h.model->updateSettings([](Settings& s) { s.modelID = "nowhere"; });
    EXPECT_EQ(footer.shownStatus(), QStringLiteral("Model v3"));
    EXPECT_EQ(footer.shownHint(), QStringLiteral("to dictate"));
    EXPECT_FALSE(footer.shownHotkey().isEmpty());
}

// The footer says the truth about the chosen model: not downloaded, downloading, loading, and only then ready
// with the green dot.
TEST_F(MainWindow, FooterCallsTheModelReadyOnlyOnceItIsOnDisk) {
    h.start();
    StatusFooter footer(h.model);
    EXPECT_EQ(footer.shownStatus(), QStringLiteral("Model not downloaded"));
    EXPECT_EQ(&footer.shownIndicator(), &Palette::attention());

    // download starts a prefetch on the transcriber's side; waitFor blocks until it has arrived
    // there, and only then can progress be reported for v3.
    h.model->download(h.catalogue->option("v3"));
    ASSERT_TRUE(h.transcriber->waitFor([&] { return h.transcriber->prefetching.count("v3") == 1; }));
    h.transcriber->report("v3", 0.426);
    // The progress report reaches the footer through the harness queue, so the test pumps until
    // the text appears.
    ASSERT_TRUE(h.pumpUntil([&] { return footer.shownStatus() == QStringLiteral("Downloading model 42%"); }));
    EXPECT_EQ(&footer.shownIndicator(), &Palette::attention());

    // The model is marked installed before the prefetch ends, so once the download list empties
    // the model counts as being on disk and the dot turns positive.
    h.catalogue->installed.insert("v3");
    h.transcriber->endPrefetch("v3");
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->downloads().get().empty(); }));
    EXPECT_EQ(footer.shownStatus(), QStringLiteral("Model v3"));
    EXPECT_EQ(&footer.shownIndicator(), &Palette::positive());
    publish(h, AppModel::Phase::loadingModel(0.5));
    EXPECT_EQ(footer.shownStatus(), QStringLiteral("Loading model 50%"));

    // In Russian as well.
    publish(h, AppModel::Phase::idle());
    // Clearing the installed set brings back the not-downloaded line, which this time is checked
    // in Russian.
    h.catalogue->installed.clear();
    h.model->updateSettings([](Settings& s) { s.interfaceLanguage = "ru"; });
    EXPECT_EQ(footer.shownStatus(), QStringLiteral("Модель не скачана"));

    // A hotkey that does not work is said before the missing model.
    h.model->updateSettings([](Settings& s) { s.interfaceLanguage = "en"; });
    // A taken hotkey outranks the missing model: with both true, the footer reports the shortcut
    // and shows the attention dot.
    publishBound(h, false);
    EXPECT_EQ(footer.shownStatus(), QStringLiteral("Shortcut taken"));
    EXPECT_EQ(&footer.shownIndicator(), &Palette::attention());
}

TEST_F(MainWindow, FooterOffersAReleaseAndTurnsIntoTheDownloadBar) {
    // The preset install progress is what the updater reports once the install button has started
    // the download.
    h.updater->installProgress = {0.5};
    h.start();
    StatusFooter footer(h.model);
    for (UpdateState state : {UpdateState::idle(), UpdateState::checking(), UpdateState::current(),
                              UpdateState::failed("no network")}) {
        publish(h, state);
        EXPECT_EQ(footer.updateRow(), StatusFooter::UpdateRow::none);
        // Idle, checking, current and failed offer no release row, and the hotkey row keeps its
        // wider padding of 14.
        EXPECT_EQ(footer.hotkeyRowPadding(), 14);
    }
    publish(h, UpdateState::installing({"2.1", "", "", {}}));
    EXPECT_EQ(footer.updateRow(), StatusFooter::UpdateRow::none);
    // While installing there is still no update row, yet the padding already drops to 8.
    EXPECT_EQ(footer.hotkeyRowPadding(), 8);

    publish(h, UpdateState::available({"2.1", "https://example.invalid/q.dmg", "", {}}));
    EXPECT_EQ(footer.updateRow(), StatusFooter::UpdateRow::install);
    EXPECT_EQ(footer.hotkeyRowPadding(), 8);
    auto* button = static_cast<QAbstractButton*>(footer.installButton());
    // The click switches the row to the download bar at once; the model's move to installing
    // arrives later through the queue.
    button->click();
    EXPECT_EQ(footer.updateRow(), StatusFooter::UpdateRow::downloading);
    EXPECT_EQ(footer.downloadBar()->width(), 70);
    EXPECT_TRUE(h.pumpUntil([&] { return h.model->update().get().kind == UpdateState::Kind::installing; }));
}

TEST_F(MainWindow, ToastShowsTheLatestTextAndGoesAfterItsTime) {
    h.start();
    QWidget host;
    host.resize(900, 620);
    Toast toast(h.model, &host);
    host.show();
    EXPECT_TRUE(toast.isHidden());
    // The toast's life is measured on the harness clock, so time only moves when the test advances
    // it and pumps the queue.
    h.model->show("First");
    EXPECT_EQ(toast.text(), QStringLiteral("First"));
    h.clock->advance(platform::Clock::Seconds(1));
    h.queue->pump();
    h.model->show("Second, a much longer message that does not fit on one line of the capsule at all, so it wraps "
                  "onto more lines inside the capsule instead of running off the window's sides");
    EXPECT_TRUE(toast.text().startsWith(QStringLiteral("Second")));
    // The long text wraps inside a capsule at most the host width minus 40, kept centred to within
    // a pixel.
    EXPECT_LE(toast.width(), host.width() - 40);
    EXPECT_NEAR(toast.geometry().center().x(), host.width() / 2, 1);
    // This is 2 s after "Second" but 3 s after "First", so the visible toast shows that each new
    // text restarts the timer.
    h.clock->advance(platform::Clock::Seconds(2));
    h.queue->pump();
    EXPECT_FALSE(toast.isHidden());  // 2.4 s from its own arrival
    h.clock->advance(platform::Clock::Seconds(0.5));
    // Half a second more puts "Second" 2.5 s old, past its time; pumpUntil runs the hiding timer.
    EXPECT_TRUE(h.pumpUntil([&] { return toast.isHidden(); }));
    testing::saveScreen(&host, "toast");
}

TEST_F(MainWindow, OpensOnHistoryWithItsSidebarAndSwitchesPages) {
    // The language is set before start, so the view is built in Russian from the start.
    h.settings.interfaceLanguage = "ru";
    h.start();
    MainView view(h.model);
    view.resize(900, 620);
    view.show();
    EXPECT_EQ(view.section(), Section::history);
    EXPECT_TRUE(view.sidebarRow(Section::history)->isSelected());
    EXPECT_EQ(view.pageTitle()->text(), QStringLiteral("История"));
    EXPECT_EQ(view.sidebarRow(Section::about)->title(), QStringLiteral("О программе"));
    EXPECT_EQ(view.sidebarRow(Section::history)->iconColor(), Palette::label().light);
    EXPECT_EQ(view.sidebarRow(Section::models)->iconColor(), Palette::secondary().light);

    QWidget* page = view.page();
    // Selecting the current section again must not rebuild it, so the page pointer stays the same.
    view.select(Section::history);  // the selected row again: nothing changes
    EXPECT_EQ(view.page(), page);

    // A click anywhere on a row, its empty stretch included, selects it.
    SidebarRow* about = view.sidebarRow(Section::about);
    // The click point is 12 px from the row's right edge, in the stretch past its title.
    QTest::mouseClick(about, Qt::LeftButton, {}, QPoint(about->width() - 12, about->height() / 2));
    EXPECT_EQ(view.section(), Section::about);
    EXPECT_EQ(view.pageTitle()->text(), QStringLiteral("О программе"));
    EXPECT_FALSE(view.sidebarRow(Section::history)->isSelected());

    // The About row sits low in the sidebar, just above the footer, however tall the window.
    view.resize(900, 1000);
    QCoreApplication::processEvents();
    // At a height of 1000 the About row stays within 20 px of the footer and at least 18 px below
    // the Settings row.
    EXPECT_LT(view.statusFooter()->geometry().top() - about->geometry().bottom(), 20);
    EXPECT_GE(about->geometry().top() - view.sidebarRow(Section::settings)->geometry().bottom(), 18);

    // Narrowing keeps the sidebar and the hairline; only the page column gives.
    view.resize(MainView::minimumWidth, 540);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.minimumSize(), QSize(MainView::minimumWidth, 540));
    EXPECT_EQ(view.sidebar()->width(), MainView::sidebarWidth);
    EXPECT_EQ(view.hairline()->width(), 1);
    // Only the page column gets narrower: the sidebar keeps sidebarWidth and the hairline keeps 1
    // px.
    EXPECT_EQ(view.content()->width(), MainView::minimumWidth - 225);
}

TEST_F(MainWindow, ALanguageChangeBuildsThePageAnew) {
    MainView::Pages pages = MainView::defaultPages();
    // The history page is replaced by a plain line edit, so keeping or losing the typed text shows
    // whether the page was built anew.
    pages[Section::history] = [](const std::shared_ptr<AppModel>&) { return new QLineEdit(); };
    h.start();
    MainView view(h.model, pages);
    view.show();
    auto* search = qobject_cast<QLineEdit*>(view.page());
    ASSERT_NE(search, nullptr);
    search->setText("typed");
    // A change of language swaps in a new page, so the typed text is gone and the titles are in
    // German.
    h.model->updateSettings([](Settings& s) { s.interfaceLanguage = "de"; });
    auto* rebuilt = qobject_cast<QLineEdit*>(view.page());
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_TRUE(rebuilt->text().isEmpty());
    EXPECT_EQ(view.pageTitle()->text(), QStringLiteral("Verlauf"));
    EXPECT_EQ(view.sidebarRow(Section::settings)->title(), QStringLiteral("Einstellungen"));

    // Away and back: built anew as well.
    rebuilt->setText("again");
    view.select(Section::models);
    // Leaving a section and coming back builds its page again too, so the text typed before the
    // switch is lost.
    view.select(Section::history);
    EXPECT_TRUE(qobject_cast<QLineEdit*>(view.page())->text().isEmpty());
}

// The language picker lies low on the About page: choosing a language there leaves the reader where they were,
// on the page built anew in the new language. Another section starts at its top.
TEST_F(MainWindow, ALanguageChangeKeepsThePlaceOnThePage) {
    h.start();
    MainView view(h.model);
    view.resize(900, 620);
    view.show();
    view.select(Section::about);
    QScrollBar* bar = view.content()->verticalScrollBar();
    // The About page only gets its height once it has been laid out, so the test waits for a
    // scroll range over 100 before scrolling to the end.
    ASSERT_TRUE(testing::processUntil([&] { return bar->maximum() > 100; }));
    bar->setValue(bar->maximum());
    const int place = bar->value();
    for (const char* language : {"de", "ru", "en"}) {
        SCOPED_TRACE(language);
        h.model->updateSettings([&](Settings& s) { s.interfaceLanguage = language; });
        // Restoring the scroll place takes several rounds of events, while the new page is laid
        // out.
        for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
        // The same place, or the new page's end where the page came out shorter.
        EXPECT_EQ(bar->value(), std::min(place, bar->maximum()));
        EXPECT_GT(bar->value(), 100);
    }
    view.select(Section::panel);
    for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
    // A section other than the one scrolled starts at the top.
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(MainWindow, AboutRowCarriesTheDotWhileAPermissionIsMissing) {
    using Permission = AudioDevices::Permission;
    struct Case {
        Permission microphone;
        bool autoPaste;
        bool trusted;
        bool dot;
    };
    // The dot shows when the microphone is not granted, or when auto-paste is on without trust, as
    // the five rows check case by case.
    for (const auto& c : std::vector<Case>{{Permission::granted, true, false, true},
                                           {Permission::granted, false, false, false},
                                           {Permission::granted, true, true, false},
                                           {Permission::undetermined, false, true, true},
                                           {Permission::denied, true, true, true}}) {
        EXPECT_EQ(MainView::needsAttention(c.microphone, c.autoPaste, c.trusted), c.dot);
    }
    // Paste is untrusted and auto-paste is on by default, so the dot shows as soon as the view
    // appears.
    h.paste->trusted = false;
    h.start();
    MainView view(h.model);
    view.show();  // refreshes the permissions once
    EXPECT_TRUE(view.showsAttention());
    h.model->updateSettings([](Settings& s) { s.autoPaste = false; });
    EXPECT_FALSE(view.showsAttention());
    h.inputs->current = Permission::undetermined;
    // Permissions are read again only on request, so the undetermined microphone shows only after
    // refreshPermissions.
    h.model->refreshPermissions();
    EXPECT_TRUE(view.showsAttention());
}

TEST_F(MainWindow, ScreenshotsOfEveryPageInBothAppearances) {
    h.settings.interfaceLanguage = "en";
    h.updater->offered = Release{"2.1", "", "", {}};
    h.start();
    // A published available release makes the footer show its install row in every screenshot.
    publish(h, UpdateState::available({"2.1", "", "", {}}));
    MainView view(h.model);
    view.resize(900, 620);
    view.show();
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        forceAppearance(&view, appearance);
        const std::string suffix = appearance == Appearance::dark ? "-dark" : "";
        for (Section section : allSections) {
            view.select(section);
            QCoreApplication::processEvents();
            const QImage shot = testing::saveScreen(&view, "main-" + std::string(rawValue(section)) + suffix);
            // The sidebar is drawn in its token, the page area in the content colour.
            EXPECT_NEAR(qGray(shot.pixel(5, 5)), Palette::sidebar().resolve(appearance).lightness(), 2)
                << rawValue(section);
            EXPECT_NEAR(qGray(shot.pixel(860, 3)), Palette::content().resolve(appearance).lightness(), 2)
                << rawValue(section);
        }
        view.select(Section::history);
    }
}

}  // namespace
}  // namespace quendel::ui
