/*
 * Offscreen Qt tests of the models page. They cover how rows and the selected model's card pick
 * their action, the presentation helpers for sizes, chips, logos and timings, the score bars, and
 * listing filtered by spoken language and by search. They also cover family sections, download
 * progress and failure notes, keyboard focus and screenshots. Each fixture test adjusts the
 * harness's fake catalogue, settings or chip generation, calls h.start(), then builds a ModelsView
 * on h.model and reads its widgets back. Tests that need a real transcriber point the data folder
 * and the registry at a temporary folder and a local server.
 */
#include "Quendel/UI/Design/LinearProgress.hpp"
#include "Quendel/UI/Design/PathRow.hpp"
#include "Quendel/UI/Design/QuietButton.hpp"
#include "Quendel/UI/Design/Row.hpp"
#include "Quendel/UI/Design/SearchField.hpp"
#include "Quendel/UI/Design/Switch.hpp"
#include "Quendel/UI/Design/SymbolButton.hpp"
#include "Quendel/UI/Design/Tag.hpp"
#include "Quendel/UI/Design/TextField.hpp"
#include "Quendel/UI/Design/Titles.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Models/FamilySection.hpp"
#include "Quendel/UI/Models/ModelCard.hpp"
#include "Quendel/UI/Models/ModelPresentation.hpp"
#include "Quendel/UI/Models/ModelRow.hpp"
#include "Quendel/UI/Models/ModelsView.hpp"
#include "Quendel/UI/Models/Scores.hpp"
#include "Quendel/UI/Workspace.hpp"

#include "Quendel/UI/Models/DownloadFailureNote.hpp"
#include "Quendel/Core/App/Wiring/SystemCollaborators.hpp"

#include "Quendel/UI/UITesting.hpp"
#include "support/HttpTestServer.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QToolButton>

#include <limits>

namespace quendel::ui {
namespace {

using testing::AppModelHarness;
using Action = ModelRow::Action;

// The fake catalogue: v3 (ru, en, de) selected; gigaAM (ru); ane (Whisper: ru, en, ja; needs an M2); english
// (en); japanese (ja).
class ModelsPage : public ::testing::Test {
protected:
    // Widgets need a QApplication, so one is ensured once for the whole suite before any test
    // builds a view.
    static void SetUpTestSuite() { testing::ensureApplication(); }
    // Reduces options to their ids in order, so expectations check catalogue order as well as
    // membership.
    static std::vector<std::string> ids(const std::vector<ModelOption>& options) {
        std::vector<std::string> shown;
        for (const ModelOption& option : options) shown.push_back(option.id);
        return shown;
    }
    // Reads each section's family in the order the page shows them.
    static std::vector<ModelFamily> families(const ModelsView& page) {
        std::vector<ModelFamily> shown;
        for (const FamilySection* section : page.sections()) shown.push_back(section->family());
        return shown;
    }
    // A fresh harness per test. Tests change its catalogue, settings and chip generation before
    // h.start(), so the model is built from those values.
    AppModelHarness h;
};

// These tests call static functions only, so no fixture or harness is needed.
TEST(ModelText, ActionFitsTheState) {
    struct Case {
        bool downloading, needsChip, selectable, installed;
        Action action;
    };
    // The table fixes precedence. A running download shows stop even when a newer chip is needed
    // ({true, true, false, false} gives stop). A model that is installed but not selectable offers
    // nothing.
    const Case cases[] = {
        {true, true, false, false, Action::stop},       {false, true, false, true, Action::needsChip},
        {false, false, false, true, Action::none},      {false, false, true, true, Action::choose},
        {false, false, true, false, Action::download},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ModelRow::action(c.downloading, c.needsChip, c.selectable, c.installed), c.action);
    }
    // After a failed download the missing model offers to try again.
    EXPECT_EQ(ModelRow::action(false, false, true, false, true), Action::retry);
    EXPECT_EQ(ModelRow::action(true, false, true, false, true), Action::stop);
    // For the card the third argument is the failure flag; installed gives the menu and not
    // installed gives download.
    EXPECT_EQ(ModelCard::action(false, false, true), ModelCard::Action::retry);
    EXPECT_EQ(ModelCard::action(true, true), ModelCard::Action::stop);
    EXPECT_EQ(ModelCard::action(false, true), ModelCard::Action::menu);
    EXPECT_EQ(ModelCard::action(false, false), ModelCard::Action::download);
    // Percent truncates rather than rounds, so 0.999 gives 99, not 100. NaN and the out-of-range
    // 1e300 both give 0.
    EXPECT_EQ(ModelCard::percent(0.999), 99);
    EXPECT_EQ(ModelCard::percent(0), 0);
    EXPECT_EQ(ModelCard::percent(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(ModelCard::percent(1e300), 0);
}

TEST(ModelText, ChipSizeLogosAndTimings) {
    // Localization::shared() is process-wide, so the language is saved here and restored once the
    // size labels are checked.
    const AppLanguage previous = Localization::shared().language();
    ModelOption option = ModelOption::all().front();
    // needsNewerChip compares minimumChip with the computer's generation: minimum 1 on generation
    // 0 needs newer, and on generation 1 it does not.
    option.minimumChip = 0;
    EXPECT_FALSE(ModelPresentation::needsNewerChip(option, 0));
    option.minimumChip = 1;
    EXPECT_TRUE(ModelPresentation::needsNewerChip(option, 0));
    EXPECT_FALSE(ModelPresentation::needsNewerChip(option, 1));

    Localization::shared().setLanguage(AppLanguage::english);
    // With no measured size, or a size of zero, the label falls back to the estimate in megabytes
    // with "~". 1'500'000 bytes gives "1.5 MB", and Russian writes the same as "1,5 МБ".
    EXPECT_EQ(ModelPresentation::sizeLabel(std::nullopt, 740), "~740 MB");
    EXPECT_EQ(ModelPresentation::sizeLabel(0, 740), "~740 MB");
    EXPECT_EQ(ModelPresentation::sizeLabel(1'500'000, 740), "1.5 MB");
    Localization::shared().setLanguage(AppLanguage::russian);
    EXPECT_EQ(ModelPresentation::sizeLabel(1'500'000, 740), "1,5 МБ");
    EXPECT_EQ(ModelPresentation::sizeLabel(std::nullopt, 740), "~740 МБ");
    Localization::shared().setLanguage(previous);

    EXPECT_EQ(ModelPresentation::logoName(SpeechEngine::canary()), "nvidia");
    EXPECT_EQ(ModelPresentation::logoName(SpeechEngine::senseVoice()), "modelscope");
    EXPECT_EQ(ModelPresentation::logoName(SpeechEngine::gigaAM(GigaAMVariant::v3EndToEndCTC)), "sber");
    // logoName also accepts a family, and the other family has no logo.
    EXPECT_FALSE(ModelPresentation::logoName(ModelFamily::other).has_value());
    // None of these four engines gives word timings; eou does.
    for (const auto& engine : {SpeechEngine::paraformer(), SpeechEngine::canary(), SpeechEngine::senseVoice(),
                               SpeechEngine::cohere()}) {
        EXPECT_FALSE(ModelPresentation::hasWordTimings(engine)) << description(engine);
    }
    EXPECT_TRUE(ModelPresentation::hasWordTimings(SpeechEngine::eou()));
}

TEST(ModelText, ScoresClampTheBarButNotTheNumber) {
    // Scores and ScoreBar are widgets and this test has no fixture, so the application is ensured
    // here.
    testing::ensureApplication();
    // The fill is clamped to the track: score 120 on 44 gives 44, -5 gives 0, and 50 on 74 gives
    // 37.
    EXPECT_EQ(ScoreTrack::fillWidth(120, 44), 44);
    EXPECT_EQ(ScoreTrack::fillWidth(-5, 44), 0);
    EXPECT_EQ(ScoreTrack::fillWidth(50, 74), 37);
    // The number is not clamped. An estimated score (false) gets a "~" prefix, and a measured one
    // is shown bare.
    EXPECT_EQ(scoreText(120, false), QStringLiteral("~120"));
    EXPECT_EQ(scoreText(87, true), QStringLiteral("87"));

    const AppLanguage previous = Localization::shared().language();
    Localization::shared().setLanguage(AppLanguage::english);
    // Estimated scores use the secondary colour, a faded 0.3 fill and a tooltip saying they were
    // never measured.
    Scores estimated(98, 87, false);
    EXPECT_EQ(estimated.accuracyNumber()->text(), QStringLiteral("~98"));
    EXPECT_EQ(estimated.accuracyNumber()->color(), &Palette::secondary());
    EXPECT_EQ(estimated.speedTrack()->fillOpacity(), 0.3);
    EXPECT_EQ(estimated.toolTip(), QStringLiteral("Estimated from the model's own description, never measured on Russian"));
    // An estimated bar appends ", estimated" to its heading; setScore with a measured score
    // rewrites the heading without it.
    ScoreBar bar(QStringLiteral("accuracy"), 0, false);
    EXPECT_EQ(bar.heading()->text(), QStringLiteral("accuracy, estimated"));
    EXPECT_EQ(bar.number()->text(), QStringLiteral("~0"));
    bar.setScore(QStringLiteral("speed"), 70, true);
    EXPECT_EQ(bar.heading()->text(), QStringLiteral("speed"));
    Localization::shared().setLanguage(previous);
}

TEST_F(ModelsPage, ListingFollowsLanguageSwitchAndSearch) {
    // With the default settings only gigaAM and ane are listed. english and japanese are
    // candidates the spoken language excludes, and the selected v3 is never a candidate.
    h.start();
    ModelsView page(h.model);
    EXPECT_EQ(ids(page.candidates()), (std::vector<std::string>{"gigaAM", "ane", "english", "japanese"}));
    EXPECT_EQ(ids(page.listed()), (std::vector<std::string>{"gigaAM", "ane"}));
    EXPECT_EQ(families(page), (std::vector<ModelFamily>{ModelFamily::gigaAM, ModelFamily::whisper}));
    // The title counts the listed models, here 2.
    EXPECT_EQ(page.catalogTitleLabel()->text(), QStringLiteral("Other models, 2"));
    EXPECT_TRUE(page.foreignCard()->isVisibleTo(&page));
    EXPECT_EQ(page.foreignRow()->subtitleLabel()->text().toStdString(),
              "There are 2, and none can be chosen while you speak another language");

    // The others come back into their families in catalogue order.
    page.foreignSwitch()->click();
    // With the switch on, the excluded models return and the parakeet family comes first, holding
    // english and japanese.
    EXPECT_EQ(ids(page.listed()), (std::vector<std::string>{"gigaAM", "ane", "english", "japanese"}));
    EXPECT_EQ(families(page), (std::vector<ModelFamily>{ModelFamily::parakeet, ModelFamily::gigaAM, ModelFamily::whisper}));
    EXPECT_EQ(ids(page.families()[0].second), (std::vector<std::string>{"english", "japanese"}));

    // Letting the model work the language out: nothing foreign, the card stays while the switch is on.
    QComboBox* language = page.languagePicker();
    // Index 0 is the automatic choice, followed by eight languages.
    ASSERT_EQ(language->count(), 9);
    EXPECT_EQ(language->itemText(0), QStringLiteral("Let it work it out"));
    EXPECT_EQ(language->itemText(1), QStringLiteral("Русский"));
    EXPECT_EQ(language->itemText(8), QStringLiteral("Polski"));
    // Emitting activated mimics a user's pick. Choosing index 0 clears speechLanguage, so no model
    // is foreign.
    language->activated(0);
    EXPECT_FALSE(h.model->settings().get().speechLanguage.has_value());
    EXPECT_TRUE(page.foreign().empty());
    EXPECT_TRUE(page.foreignCard()->isVisibleTo(&page));
    EXPECT_EQ(page.foreignRow()->subtitleLabel()->text().toStdString(), "Every model on the list knows the language you chose");
    // A second click turns the switch off; with nothing foreign the card hides, and all four stay
    // listed.
    page.foreignSwitch()->click();
    EXPECT_FALSE(page.foreignCard()->isVisibleTo(&page));
    EXPECT_EQ(page.listed().size(), 4u);

    // A new spoken language moves the selection away from a model that does not know it.
    h.model->updateSettings([](Settings& s) { s.modelID = "gigaAM"; });
    language->activated(language->findData(QStringLiteral("en")));
    EXPECT_EQ(h.model->settings().get().speechLanguage, "en");
    EXPECT_EQ(h.model->settings().get().modelID, "v3");
    EXPECT_EQ(page.card()->option().id, "v3");

    // Search: case-insensitive, inside words, in the display name, the strength or the summary; sections all
    // open; a query that finds nothing leaves no section and a title without a count.
    language->activated(0);
    // The section is closed first to show that a matching search opens it again.
    page.toggle(ModelFamily::gigaAM);
    EXPECT_FALSE(page.isOpen(ModelFamily::gigaAM));
    // The query matches the display name "Model gigaAM" regardless of case.
    page.search()->field()->setText(QStringLiteral("MODEL GIGA"));
    EXPECT_EQ(ids(page.listed()), std::vector<std::string>{"gigaAM"});
    EXPECT_TRUE(page.isOpen(ModelFamily::gigaAM));
    // Nine characters from position 4 of the first entry's localized summary, uppercased; every
    // one of the four is found by it.
    page.search()->field()->setText(QString::fromStdString(L(ModelOption::all().front().summaryKey)).mid(4, 9).toUpper());
    EXPECT_EQ(page.listed().size(), 4u);
    // A blank query counts as no search, so gigaAM's closed state returns. The clear button still
    // shows because the field is not empty.
    page.search()->field()->setText(QStringLiteral("   "));
    EXPECT_FALSE(page.isOpen(ModelFamily::gigaAM));
    EXPECT_TRUE(page.search()->clearButton()->isVisibleTo(&page));
    page.search()->field()->setText(QStringLiteral("ru"));  // a language code is not searched
    // A query with no match leaves no sections and drops the count from the title.
    page.search()->field()->setText(QStringLiteral("zzz"));
    EXPECT_TRUE(page.sections().empty());
    EXPECT_EQ(page.catalogTitleLabel()->text(), QStringLiteral("Other models"));
}

TEST_F(ModelsPage, SectionsOpenCloseAndCountWhatIsOnDisk) {
    // Installed ids are set before start so the model reads them when it is built.
    h.catalogue->installed = {"gigaAM"};
    h.start();
    ModelsView page(h.model);
    FamilySection* giga = page.section(ModelFamily::gigaAM);
    ASSERT_NE(giga, nullptr);
    // The on-disk tag counts installed models in the family. whisper has none, so its tag is
    // hidden.
    EXPECT_TRUE(giga->header()->onDiskTag()->isVisibleTo(giga));
    EXPECT_EQ(giga->header()->onDiskTag()->text(), QStringLiteral("1 on disk"));
    EXPECT_EQ(giga->header()->countLabel()->text(), QStringLiteral("1"));
    FamilySection* whisper = page.section(ModelFamily::whisper);
    EXPECT_FALSE(whisper->header()->onDiskTag()->isVisibleTo(whisper));
    EXPECT_EQ(whisper->rows().size(), 1u);

    // Closing removes the rows rather than hiding them (rows() becomes empty); opening again
    // builds the one row anew.
    whisper->header()->click();
    EXPECT_FALSE(page.isOpen(ModelFamily::whisper));
    EXPECT_TRUE(whisper->rows().empty());
    EXPECT_FALSE(whisper->header()->isOpen());
    whisper->header()->click();
    EXPECT_EQ(whisper->rows().size(), 1u);
}

TEST_F(ModelsPage, RowsShowTheActionOfTheirState) {
    h.catalogue->installed = {"gigaAM"};
    // Generation 1 is below what ane needs, so ane shows the chip note. Foreign models are shown
    // so english gets a row.
    h.chipGeneration = 1;
    h.start();
    ModelsView page(h.model);
    page.setShowsForeign(true);

    ModelRow* giga = page.row("gigaAM");
    ASSERT_NE(giga, nullptr);
    EXPECT_EQ(giga->shownAction(), Action::choose);
    EXPECT_EQ(giga->actionButton()->role(), QuietButton::Role::prominent);
    EXPECT_TRUE(giga->installDot()->installed());
    EXPECT_EQ(giga->installIndicator()->toolTip(), QStringLiteral("Downloaded, on the disk"));
    EXPECT_EQ(giga->sizeLabel()->text(), QStringLiteral("~740 MB"));  // nothing adds up on disk: the estimate
    EXPECT_EQ(giga->contentOpacity(), 1);
    EXPECT_FALSE(giga->warningTag()->isVisibleTo(giga));

    ModelRow* ane = page.row("ane");
    EXPECT_EQ(ane->shownAction(), Action::needsChip);
    EXPECT_EQ(ane->chipNote()->text(), QStringLiteral("needs generation 2 or newer"));
    EXPECT_EQ(ane->chipNote()->toolTip(), QStringLiteral("This build was compiled for newer hardware than M1."));
    // A row that needs a newer chip is drawn faded at 0.6.
    EXPECT_EQ(ane->contentOpacity(), 0.6);
    EXPECT_EQ(ane->warningTag()->text(), QStringLiteral("needs generation 2 or newer"));

    ModelRow* english = page.row("english");
    // english is unselectable because its language is not supported, and not installed, so it
    // offers no action.
    EXPECT_EQ(english->shownAction(), Action::none);
    EXPECT_EQ(english->warningTag()->text(), QStringLiteral("language not supported"));
    EXPECT_FALSE(english->installDot()->installed());
    EXPECT_EQ(english->installIndicator()->toolTip(), QStringLiteral("Not downloaded yet"));

    // The detail opens with a click on the row and closes with the next.
    EXPECT_FALSE(english->showsDetail());
    // A left click on the row toggles its detail.
    testing::clickWith(english, Qt::LeftButton);
    EXPECT_TRUE(english->showsDetail());
    EXPECT_TRUE(english->detail()->isVisibleTo(english));
    testing::clickWith(english, Qt::LeftButton);
    EXPECT_FALSE(english->showsDetail());

    // The context menu only while the files are on disk.
    std::unique_ptr<QMenu> none(english->makeContextMenu(nullptr));
    EXPECT_TRUE(none->isEmpty());
    std::vector<std::filesystem::path> revealed;
    // setRevealer replaces the reveal hook and returns the old one. The lambda captures the local
    // vector, so the old hook is put back before the test ends.
    const auto previous = Workspace::setRevealer([&](const std::filesystem::path& path) { revealed.push_back(path); });
    std::unique_ptr<QMenu> menu(giga->makeContextMenu(nullptr));
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Delete from disk"));
    // The second action reveals the model's cache directory, and the first asks the catalogue to
    // remove it and shows a toast.
    menu->actions()[1]->trigger();
    EXPECT_EQ(revealed, std::vector<std::filesystem::path>{giga->option().cacheDirectory()});
    menu->actions()[0]->trigger();
    EXPECT_EQ(h.catalogue->removed, std::vector<std::string>{"gigaAM"});
    EXPECT_EQ(h.toasts.back(), "“Model gigaAM” deleted from the disk");
    Workspace::setRevealer(previous);

    // Choosing: the entry becomes the card and leaves the list.
    giga->actionButton()->click();
    EXPECT_EQ(h.model->settings().get().modelID, "gigaAM");
    EXPECT_EQ(page.card()->option().id, "gigaAM");
    EXPECT_EQ(page.row("gigaAM"), nullptr);
    EXPECT_NE(page.row("v3"), nullptr);
}

// The real catalogue on a computer without an Apple chip: every entry but the selected one is listed and offered
// for download, none with a chip note, and the rebuilt-encoder Whisper says it runs on the processor.
TEST_F(ModelsPage, EveryRealEntryIsOfferedOnThisComputersProcessor) {
    // The real catalogue with no spoken language, so no entry is excluded, on generation 0.
    h.catalogue->entries = ModelOption::all();
    h.settings.speechLanguage = std::nullopt;
    h.chipGeneration = 0;
    h.start();
    ModelsView page(h.model);

    // The expected list is every entry but the selected one, in catalogue order.
    std::vector<std::string> expected;
    for (const ModelOption& option : ModelOption::all()) {
        if (option.id != h.settings.modelID) expected.push_back(option.id);
    }
    EXPECT_EQ(ids(page.listed()), expected);
    for (const std::string& id : expected) {
        ModelRow* row = page.row(id);
        ASSERT_NE(row, nullptr) << id;
        EXPECT_EQ(row->shownAction(), Action::download) << id;
        // chipNote() is nullptr for every row here, so on generation 0 no row creates one.
        EXPECT_EQ(row->chipNote(), nullptr) << id;
        EXPECT_FALSE(row->warningTag()->isVisibleTo(row)) << id;
    }

    ModelRow* rebuilt = page.row("whisperTurboANE");
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->nameLabel()->text(), QStringLiteral("Whisper turbo, rebuilt encoder"));
    EXPECT_EQ(rebuilt->strengthLabel()->text(), QStringLiteral("The fastest large Whisper"));
    // The detail is shown on demand; its first TokenLabel holds the description.
    rebuilt->setShowsDetail(true);
    const auto detailTexts = rebuilt->detail()->findChildren<TokenLabel*>();
    ASSERT_FALSE(detailTexts.empty());
    EXPECT_EQ(detailTexts.front()->text(),
              QStringLiteral("The same turbo with a rebuilt encoder. It runs on this computer's processor, and it is "
                             "the fastest large Whisper here."));
}

TEST_F(ModelsPage, DownloadStopAndFinishRedrawTheRowAndTheCard) {
    h.start();
    ModelsView page(h.model);
    ModelRow* giga = page.row("gigaAM");
    // Nothing is installed in the default harness, so gigaAM offers download.
    EXPECT_EQ(giga->shownAction(), Action::download);
    EXPECT_FALSE(giga->progressBar()->isVisibleTo(giga));
    giga->actionButton()->click();
    EXPECT_EQ(giga->shownAction(), Action::stop);
    EXPECT_TRUE(giga->progressBar()->isVisibleTo(giga));
    // The click switches the row at once: stop, with the bar at zero, before the transcriber
    // reports anything.
    EXPECT_EQ(giga->progressBar()->fraction(), 0);
    EXPECT_EQ(giga->state().progress, 0.0);

    // The prefetch starts on another thread. Waiting until the fake transcriber sees it keeps the
    // progress report from coming too early.
    ASSERT_TRUE(h.transcriber->waitFor([&] { return h.transcriber->prefetching.count("gigaAM") != 0; }));
    h.transcriber->report("gigaAM", 0.4);
    // Progress reaches the row through the event queue, hence pumpUntil.
    ASSERT_TRUE(h.pumpUntil([&] { return giga->progressBar()->fraction() == 0.4; }));

    giga->actionButton()->click();  // stop
    EXPECT_EQ(giga->shownAction(), Action::download);
    EXPECT_FALSE(giga->progressBar()->isVisibleTo(giga));
    EXPECT_EQ(h.toasts.back(), "Download stopped");

    // The selected model's card: download, progress in per cent, then installed with its menu. It is only the chosen
    // model until its files are there; then it is the one running.
    ModelCard* card = page.card();
    EXPECT_EQ(page.cardTitle()->text(), QStringLiteral("Chosen model"));
    EXPECT_EQ(card->shownAction(), ModelCard::Action::download);
    EXPECT_TRUE(card->notDownloadedTag()->isVisibleTo(card));
    // The card for the selected v3 runs the same download flow.
    card->actionButton()->click();
    EXPECT_EQ(card->shownAction(), ModelCard::Action::stop);
    EXPECT_FALSE(card->notDownloadedTag()->isVisibleTo(card));
    EXPECT_TRUE(card->progressBlock()->isVisibleTo(card));
    ASSERT_TRUE(h.transcriber->waitFor([&] { return h.transcriber->prefetching.count("v3") != 0; }));
    // 0.999 shows as 99%, because percent truncates.
    h.transcriber->report("v3", 0.999);
    ASSERT_TRUE(h.pumpUntil([&] { return card->progressLabel()->text() == QStringLiteral("Downloading, 99%"); }));
    EXPECT_EQ(page.cardTitle()->text(), QStringLiteral("Chosen model"));

    // Marked installed before the prefetch ends, so the finished download finds the files on disk
    // and the card turns to its menu.
    h.catalogue->installed.insert("v3");
    h.transcriber->endPrefetch("v3");
    ASSERT_TRUE(h.pumpUntil([&] { return card->shownAction() == ModelCard::Action::menu; }));
    EXPECT_FALSE(card->progressBlock()->isVisibleTo(card));
    EXPECT_FALSE(card->notDownloadedTag()->isVisibleTo(card));
    EXPECT_EQ(h.toasts.back(), "“Model v3” is ready");
    // The title says "Running now" only once the selected model is installed.
    EXPECT_EQ(page.cardTitle()->text(), QStringLiteral("Running now"));
    ASSERT_NE(card->menu(), nullptr);
    ASSERT_EQ(card->menu()->actions().size(), 2);
    EXPECT_EQ(card->menu()->actions()[1]->text(), QStringLiteral("Show in folder"));
    // The folder of the selected model, now that it is on disk.
    EXPECT_TRUE(page.filesBlock()->isVisibleTo(&page));
    ASSERT_NE(page.folderRow(), nullptr);

    // The fake removal only records the id, so the disk state is changed by hand first.
    h.catalogue->installed.erase("v3");  // what the removal does to the disk
    card->menu()->actions()[0]->trigger();
    EXPECT_EQ(h.catalogue->removed, std::vector<std::string>{"v3"});
    EXPECT_EQ(card->shownAction(), ModelCard::Action::download);
    EXPECT_EQ(h.model->settings().get().modelID, "v3");  // it stays the selected model
    EXPECT_EQ(page.cardTitle()->text(), QStringLiteral("Chosen model"));
}

// The model hub has no such repository: the row of the model says so in the interface language, without the
// hub's address or a library's English, and keeps saying it in its own place (the rows below move down, none is
// covered) until the user tries again or dismisses it.
TEST_F(ModelsPage, AFailedDownloadStaysOnItsRowInTheUsersLanguage) {
    // A real transcriber is used. Its data goes to a temporary folder, and the registry is a local
    // server where every request gets 404.
    testsupport::TemporaryFolder home;
    testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", (home / "data").string()};
    testsupport::HttpTestServer hub;  // serves no repository: every request gets 404
    testsupport::ScopedEnvironment registry{"REGISTRY_URL", hub.baseURL() + "/"};
    h.settings.interfaceLanguage = "ru";
    h.settings.speechLanguage.reset();  // every entry can be chosen
    AppModel::Collaborators parts = h.collaborators();
    parts.transcriber = speechTranscriber();
    // The model is rebuilt from the harness collaborators with the real transcriber swapped in,
    // and the harness observes it.
    h.observe(AppModel::make(std::move(parts)));
    // The page is built on the heap and placed in a PageHost, so it is laid out at a real size.
    auto* shownPage = new ModelsView(h.model);
    ModelsView& page = *shownPage;
    testing::PageHost host(shownPage);
    host.resize(760, 1600);
    host.show();
    ModelRow* row = page.row("english");
    ASSERT_NE(row, nullptr);
    row->actionButton()->click();
    // The download is over once the downloads list empties. The extra processEvents lets the row
    // show the failure.
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->downloads().get().empty(); }));
    QCoreApplication::processEvents();

    // The row is looked up anew after the events, so the checks read whichever row the page shows
    // now.
    row = page.row("english");
    DownloadFailureNote* note = row->failureNote();
    ASSERT_TRUE(note->isVisibleTo(row));
    EXPECT_EQ(note->titleLabel()->text(), QStringLiteral("Не удалось скачать"));
    const std::string reason = note->reasonLabel()->text().toStdString();
    EXPECT_EQ(reason, L(Phrase::errorHubNoModel)) << reason;
    // The failure is shown on the row only, never as a toast.
    EXPECT_TRUE(h.toasts.empty());
    EXPECT_EQ(row->shownAction(), Action::retry);
    EXPECT_EQ(row->actionButton()->text(), QStringLiteral("Повторить"));

    // In its own row, which no other row overlaps.
    QCoreApplication::processEvents();
    // Both rectangles are mapped into page coordinates: the note must lie inside its row, and no
    // other visible row may intersect it.
    const QRect noteArea(note->mapTo(&page, QPoint(0, 0)), note->size());
    const QRect rowArea(row->mapTo(&page, QPoint(0, 0)), row->size());
    EXPECT_TRUE(rowArea.contains(noteArea));
    for (FamilySection* section : page.sections()) {
        for (QWidget* other : section->rows()) {
            if (other == row || !other->isVisibleTo(&page)) continue;
            EXPECT_FALSE(QRect(other->mapTo(&page, QPoint(0, 0)), other->size()).intersects(noteArea))
                << static_cast<ModelRow*>(other)->option().id;
        }
    }
    // heightForWidth gives the full page height at 760, so the screenshot holds every row.
    testing::saveScreen(&host, "models-download-failed", QSize(760, host.heightForWidth(760)));

    // The page made anew in another language (as the window does at a change of language) says it in that one;
    // dismissing takes it away and the row offers the download again.
    h.model->updateSettings([](Settings& s) { s.interfaceLanguage = "en"; });
    // A fresh page reads the failure from the model and shows it in the new interface language.
    ModelsView again(h.model);
    ModelRow* shown = again.row("english");
    EXPECT_EQ(shown->failureNote()->titleLabel()->text(), QStringLiteral("Could not download"));
    EXPECT_EQ(shown->failureNote()->reasonLabel()->text(),
              QStringLiteral("The model hub has no such model, or its answer could not be read"));
    // Dismissing clears the failure, and the row offers download again instead of retry.
    shown->failureNote()->dismissButton()->click();
    EXPECT_FALSE(shown->failureNote()->isVisibleTo(shown));
    EXPECT_EQ(shown->shownAction(), Action::download);
}

TEST_F(ModelsPage, KeyboardFocusStaysWithTheActionThroughADownload) {
    h.start();
    ModelsView page(h.model);

    // A row: Download, then Stop while it runs, then Choose, all in the same place under the keyboard.
    ModelRow* giga = page.row("gigaAM");
    // giveFocus reports whether focus could be given; without it the focus checks below would mean
    // nothing.
    ASSERT_TRUE(testing::giveFocus(giga->actionButton()));
    giga->actionButton()->click();
    ASSERT_EQ(giga->shownAction(), Action::stop);
    // The button changes its action but keeps keyboard focus.
    EXPECT_EQ(QApplication::focusWidget(), giga->actionButton());
    ASSERT_TRUE(h.transcriber->waitFor([&] { return h.transcriber->prefetching.count("gigaAM") != 0; }));
    h.catalogue->installed.insert("gigaAM");
    h.transcriber->endPrefetch("gigaAM");
    ASSERT_TRUE(h.pumpUntil([&] { return giga->shownAction() == Action::choose; }));
    EXPECT_EQ(QApplication::focusWidget(), giga->actionButton());

    // The card: Download, Stop, then the menu of the downloaded model.
    ModelCard* card = page.card();
    ASSERT_TRUE(testing::giveFocus(card->actionButton()));
    card->actionButton()->click();
    ASSERT_EQ(card->shownAction(), ModelCard::Action::stop);
    EXPECT_EQ(QApplication::focusWidget(), card->actionButton());
    ASSERT_TRUE(h.transcriber->waitFor([&] { return h.transcriber->prefetching.count("v3") != 0; }));
    h.catalogue->installed.insert("v3");
    h.transcriber->endPrefetch("v3");
    ASSERT_TRUE(h.pumpUntil([&] { return card->shownAction() == ModelCard::Action::menu; }));
    // Once the model is installed the card shows its menu, and focus moves to the menu button.
    EXPECT_EQ(QApplication::focusWidget(), card->menuButton());
}

TEST_F(ModelsPage, CardMarksEnginesWithoutTimings) {
    h.start();
    // A standalone card built on the model, outside any page.
    ModelCard card(h.model);
    ModelOption canary = h.catalogue->entry("english");
    // A copy of english with the canary engine, which has no word timings, so the card shows the
    // no-timings tag.
    canary.engine = SpeechEngine::canary();
    card.setOption(canary, {});
    EXPECT_TRUE(card.noTimingsTag()->isVisibleTo(&card));
    EXPECT_EQ(card.noTimingsTag()->text(), QStringLiteral("no timings, insertions at the end"));
    card.setOption(h.catalogue->entry("english"), {});
    EXPECT_FALSE(card.noTimingsTag()->isVisibleTo(&card));
    EXPECT_EQ(card.sizeTag()->text(), QStringLiteral("~740 MB"));
    // The fill is the card palette colour resolved for this widget's appearance.
    EXPECT_EQ(card.fillColor(), Palette::card().resolve(&card));
}

TEST_F(ModelsPage, Screenshots) {
    // Two installed models and a running japanese download, so the screenshots show both states.
    // The download is cancelled at the end so it does not outlive the test.
    h.catalogue->installed = {"gigaAM", "v3"};
    h.start();
    // Heap-allocated because the PageHost below hosts it.
    auto* page = new ModelsView(h.model);
    page->setShowsForeign(true);
    page->row("english")->setShowsDetail(true);
    h.model->download(h.catalogue->entry("japanese"));
    testing::PageHost host(page);
    testing::saveInBothAppearances(&host, "models-page");
    h.model->cancelDownload(h.catalogue->entry("japanese"));
}

}  // namespace
}  // namespace quendel::ui
