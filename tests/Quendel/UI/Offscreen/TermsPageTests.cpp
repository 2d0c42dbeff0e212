/*
 * Offscreen tests of the terms page. The first group calls the static text helpers of TermsView
 * directly: the status line, the search filter, the list title and the add condition. The fixture
 * tests build a live TermsView on an AppModelHarness, whose model settings hold the term
 * dictionary. Each one drives the page's fields, rows and buttons, then compares the stored
 * entries, toasts and labels. Entries are seeded either in h.settings before h.start() or through
 * updateSettings after it. Localization::shared() is process-wide, so a test that sets a language
 * puts the previous one back.
 */
#include "Quendel/UI/Design/Card.hpp"
#include "Quendel/UI/Design/EmptyState.hpp"
#include "Quendel/UI/Design/QuietButton.hpp"
#include "Quendel/UI/Design/Row.hpp"
#include "Quendel/UI/Design/SearchField.hpp"
#include "Quendel/UI/Design/Switch.hpp"
#include "Quendel/UI/Design/SymbolButton.hpp"
#include "Quendel/UI/Design/Tag.hpp"
#include "Quendel/UI/Design/TextField.hpp"
#include "Quendel/UI/Design/Titles.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Terms/FlatField.hpp"
#include "Quendel/UI/Terms/TermRow.hpp"
#include "Quendel/UI/Terms/TermsView.hpp"

#include "Quendel/UI/UITesting.hpp"

#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>

namespace quendel::ui {
namespace {

using testing::AppModelHarness;

class TermsPage : public ::testing::Test {
protected:
    // Runs once for the suite, so that an application object exists before any widget is created.
    static void SetUpTestSuite() { testing::ensureApplication(); }
    // Reads the model's current settings on every call, so each check sees the latest update and
    // not a copy taken earlier.
    const std::vector<TermEntry>& stored() const { return h.model->settings().get().terms.entries; }
    // The two heard overloads reduce stored entries and page rows to their heard forms, so both
    // can be compared as plain string lists.
    static std::vector<std::string> heard(const std::vector<TermEntry>& entries) {
        std::vector<std::string> shown;
        for (const TermEntry& entry : entries) shown.push_back(entry.heard);
        return shown;
    }
    static std::vector<std::string> heard(const std::vector<TermRow*>& rows) {
        std::vector<std::string> shown;
        for (const TermRow* row : rows) shown.push_back(row->entry().heard);
        return shown;
    }
    // The fixture is rebuilt for every test, so each test starts with its own harness and
    // settings.
    AppModelHarness h;
};

// The Russian cases show the count choosing the noun form: 21 takes "термин", 3 takes "термина",
// and 12 takes "терминов" even though it ends in 2. With the dictionary off, the count is ignored.
TEST(TermsText, StatusLineCountsTheEntriesOnInEachLanguage) {
    // Saved here and restored at the end, because the language setting outlives this test.
    const AppLanguage previous = Localization::shared().language();
    struct Case {
        AppLanguage language;
        bool enabled;
        std::size_t on;
        std::string expected;
    };
    const std::vector<Case> cases{
        {AppLanguage::english, false, 80, "The text goes through as the model heard it"},
        {AppLanguage::english, true, 0, "No terms are switched on, so nothing gets changed"},
        {AppLanguage::english, true, 80, "80 terms in use"},
        {AppLanguage::english, true, 1, "1 term in use"},
        {AppLanguage::russian, true, 80, "Работает 80 терминов"},
        {AppLanguage::russian, true, 21, "Работает 21 термин"},
        {AppLanguage::russian, true, 3, "Работает 3 термина"},
        {AppLanguage::russian, true, 12, "Работает 12 терминов"},
    };
    for (const Case& c : cases) {
        Localization::shared().setLanguage(c.language);
        TermDictionary terms;
        terms.isEnabled = c.enabled;
        // Switches on the first c.on entries of a default dictionary and switches off the rest.
        // The case for 80 expects all 80 in use.
        for (std::size_t i = 0; i < terms.entries.size(); ++i) terms.entries[i].isEnabled = i < c.on;
        // Streams the count so that a failing case names itself.
        EXPECT_EQ(TermsView::switchSubtitle(terms), c.expected) << c.on;
    }
    Localization::shared().setLanguage(previous);
}

// The query "ЁЛКА" finds "елка" and "Ёлка" but not "пихта", whose written side is "ёлка". So ё is
// folded to е on the heard side only, and case is folded on both sides. The query "лка" still
// reaches "пихта" through its written side.
TEST(TermsText, SearchFoldsYoOnTheHeardSideOnly) {
    const std::vector<TermEntry> entries{
        {"елка", "fir", true}, {"Ёлка", "Fir", true}, {"пихта", "ёлка", true}, {"дуб", "oak", true}};
    struct Case {
        std::string query;
        std::vector<std::string> found;
    };
    const std::vector<Case> cases{
        {"", {"елка", "Ёлка", "пихта", "дуб"}},
        {" \t ", {"елка", "Ёлка", "пихта", "дуб"}},  // spaces only: no search
        {"ЁЛКА", {"елка", "Ёлка"}},                    // the written "ёлка" is not folded
        {"лка", {"елка", "Ёлка", "пихта"}},
        {"FIR", {"елка", "Ёлка"}},
        {" ду ", {"дуб"}},
        {"липа", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> found;
        // Results keep the entries' original order.
        for (const TermEntry& entry : TermsView::found(entries, c.query)) found.push_back(entry.heard);
        EXPECT_EQ(found, c.found) << c.query;
    }
}

TEST(TermsText, ListTitleAndAddCondition) {
    const AppLanguage previous = Localization::shared().language();
    Localization::shared().setLanguage(AppLanguage::english);
    // listTitle takes the query, the found count and the total. A blank query shows only the
    // total, and a total of 0 drops the number. Any other query shows "found of total", even "0 of
    // 0".
    EXPECT_EQ(TermsView::listTitle("", 80, 80), "Terms, 80");
    EXPECT_EQ(TermsView::listTitle("  ", 80, 80), "Terms, 80");
    EXPECT_EQ(TermsView::listTitle("", 0, 0), "Terms");
    EXPECT_EQ(TermsView::listTitle("git", 3, 80), "3 of 80 found");
    EXPECT_EQ(TermsView::listTitle("x", 0, 0), "0 of 0 found");
    Localization::shared().setLanguage(previous);

    // canAdd needs both sides to be non-blank after trimming.
    EXPECT_TRUE(TermsView::canAdd("юз эффект", "useEffect"));
    EXPECT_FALSE(TermsView::canAdd(" \t", "useEffect"));
    EXPECT_FALSE(TermsView::canAdd("юз", "\u00a0"));  // a no-break space is a space too
    EXPECT_FALSE(TermsView::canAdd("", ""));
}

TEST_F(TermsPage, AddingNewAndReplacingBuiltInTerms) {
    h.start();
    TermsView page(h.model);
    page.show();
    page.activateWindow();
    // The window must be active, or the focus checks and key clicks below would not reach the
    // fields.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    TextField* heardField = page.heardField()->field();
    TextField* writtenField = page.writtenField()->field();
    EXPECT_FALSE(page.addButton()->isEnabled());

    // Return in the heard field moves on to the written one.
    heardField->setFocus();
    // The surrounding spaces are trimmed, so the entry is stored as "Редис".
    heardField->setText(QStringLiteral(" Редис "));
    QTest::keyClick(heardField, Qt::Key_Return);
    EXPECT_TRUE(writtenField->hasFocus());
    writtenField->setText(QStringLiteral("Redis"));
    EXPECT_TRUE(page.addButton()->isEnabled());
    QTest::keyClick(writtenField, Qt::Key_Return);

    // The default 80 plus the new one. A new term goes to the front of the list.
    ASSERT_EQ(stored().size(), 81u);
    EXPECT_EQ(stored().front(), (TermEntry{"Редис", "Redis", true}));
    EXPECT_EQ(h.toasts.back(), "Term added");
    EXPECT_TRUE(heardField->text().isEmpty());
    EXPECT_TRUE(writtenField->text().isEmpty());
    EXPECT_TRUE(heardField->hasFocus());
    ASSERT_FALSE(page.rows().empty());
    EXPECT_TRUE(page.rows().front()->isCustom());
    EXPECT_TRUE(page.rows().front()->ownTag()->isVisibleTo(page.rows().front()));
    EXPECT_EQ(page.listTitleLabel()->text(), QStringLiteral("Terms, 81"));
    EXPECT_EQ(page.enableRow()->subtitleLabel()->text(), QStringLiteral("81 terms in use"));

    // A heard form the built-in set has (in another case): replaced where it stands, no "yours" tag.
    const auto builtIn = std::find_if(stored().begin(), stored().end(), [](const TermEntry& e) { return e.id() == "деплой"; });
    ASSERT_NE(builtIn, stored().end());
    // The position is kept as an index, because the settings update may replace the vector that
    // the iterator points into.
    const auto position = builtIn - stored().begin();
    heardField->setText(QStringLiteral("Деплой"));
    writtenField->setText(QStringLiteral("deployment"));
    page.addButton()->click();
    EXPECT_EQ(stored()[static_cast<std::size_t>(position)], (TermEntry{"Деплой", "deployment", true}));
    EXPECT_EQ(stored().size(), 81u);
    EXPECT_EQ(h.toasts.back(), "“Деплой” is now deployment");
    EXPECT_FALSE(page.rows()[static_cast<std::size_t>(position)]->isCustom());

    // Return in the written field with a blank heard field does nothing at all.
    const std::size_t toasts = h.toasts.size();
    heardField->setText(QStringLiteral("  "));
    writtenField->setText(QStringLiteral("kept"));
    writtenField->setFocus();
    QTest::keyClick(writtenField, Qt::Key_Return);
    EXPECT_EQ(writtenField->text(), QStringLiteral("kept"));
    EXPECT_EQ(stored().size(), 81u);
    EXPECT_EQ(h.toasts.size(), toasts);
    EXPECT_FALSE(page.addButton()->isEnabled());
}

TEST_F(TermsPage, RowsSwitchDeleteAndDimWithTheDictionary) {
    h.start();
    // Two entries of one identity cannot come from the stored document (reading it drops the second), but the
    // page must cope with them all the same.
    h.model->updateSettings([](Settings& s) {
        // "гит" and "Гит" share one identity.
        s.terms.entries = {{"гит", "git", true}, {"Гит", "Git", false}, {"пул", "pull", true}, {"мой", "mine", true}};
    });
    TermsView page(h.model);
    auto rows = page.rows();
    ASSERT_EQ(rows.size(), 4u);
    // Hairlines only between rows; the user's own entries carry the tag, the built-in ones do not.
    EXPECT_FALSE(rows[0]->hairline()->isVisibleTo(rows[0]));
    EXPECT_TRUE(rows[1]->hairline()->isVisibleTo(rows[1]));
    EXPECT_FALSE(rows[0]->isCustom());
    EXPECT_TRUE(rows[3]->isCustom());

    // An entry switched off: dim, an empty circle and the texts that offer to switch it on.
    EXPECT_EQ(rows[1]->contentOpacity(), 0.45);
    EXPECT_EQ(rows[1]->stateButton()->symbol(), "circle");
    EXPECT_EQ(rows[1]->stateButton()->toolTip(), QStringLiteral("Switch this entry on"));
    // The menu is built now, while "Гит" is off, and triggered only later, after row 0 has been
    // switched off.
    std::unique_ptr<QMenu> menu(rows[1]->makeContextMenu(nullptr));
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Switch on"));
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Delete"));

    // The trash shows only while the pointer is over the row, keeping its place.
    EXPECT_EQ(rows[2]->trashButton()->opacity(), 0);
    const QRect trashPlace = rows[2]->trashButton()->geometry();
    testing::hover(rows[2], true);
    EXPECT_EQ(rows[2]->trashButton()->opacity(), 1);
    EXPECT_EQ(rows[2]->trashButton()->geometry(), trashPlace);
    testing::hover(rows[2], false);
    EXPECT_EQ(rows[2]->trashButton()->opacity(), 0);

    // A click on the row switches the first stored entry of that identity (the row's own state, flipped).
    testing::clickWith(rows[0], Qt::LeftButton);
    EXPECT_FALSE(stored()[0].isEnabled);
    EXPECT_FALSE(stored()[1].isEnabled);
    rows[2]->stateButton()->click();
    EXPECT_FALSE(stored()[2].isEnabled);
    menu->actions()[0]->trigger();  // the "Гит" row: finds "гит" first and switches it on
    EXPECT_TRUE(stored()[0].isEnabled);

    // Deleting removes every entry of the identity, without a toast.
    const std::size_t toasts = h.toasts.size();
    // page.rows() is fetched again because the rows may have been rebuilt. Row 1 is "Гит", and
    // deleting it removes "гит" too.
    page.rows()[1]->trashButton()->click();
    EXPECT_EQ(heard(stored()), (std::vector<std::string>{"пул", "мой"}));
    EXPECT_EQ(h.toasts.size(), toasts);
    EXPECT_EQ(heard(page.rows()), (std::vector<std::string>{"пул", "мой"}));

    // Switched off, the lower half dims to half and stays usable.
    page.enableSwitch()->click();
    EXPECT_FALSE(h.model->settings().get().terms.isEnabled);
    EXPECT_EQ(page.lowerOpacity(), 0.5);
    EXPECT_EQ(page.enableRow()->subtitleLabel()->text(), QStringLiteral("The text goes through as the model heard it"));
    // "пул" was switched off earlier, so this click shows that rows stay usable while the
    // dictionary is off.
    page.rows()[0]->stateButton()->click();
    EXPECT_TRUE(stored()[0].isEnabled);

    // Restoring brings the 80 back and leaves the switch off.
    page.restoreButton()->click();
    EXPECT_EQ(stored(), TermDictionary::defaultEntries());
    EXPECT_FALSE(h.model->settings().get().terms.isEnabled);
    EXPECT_EQ(h.toasts.back(), "The default set is back");
    EXPECT_EQ(page.rows().size(), 80u);
    for (const TermRow* row : page.rows()) EXPECT_FALSE(row->isCustom()) << row->entry().heard;
}

TEST_F(TermsPage, SearchAndEmptyStates) {
    // Seeded before start(), so the page opens on these two entries.
    h.settings.terms.entries = {{"ёлка", "tree", true}, {"пихта", "fir", true}};
    h.start();
    TermsView page(h.model);
    // "ЕЛКА" finds "ёлка" through the folding of ё and of case.
    page.search()->field()->setText(QStringLiteral("ЕЛКА"));
    EXPECT_EQ(heard(page.rows()), (std::vector<std::string>{"ёлка"}));
    EXPECT_EQ(page.listTitleLabel()->text(), QStringLiteral("1 of 2 found"));

    page.search()->field()->setText(QStringLiteral("липа"));
    EXPECT_TRUE(page.rows().empty());
    // With no rows, the list hides and the empty state takes its place.
    EXPECT_FALSE(page.list()->isVisibleTo(&page));
    EXPECT_TRUE(page.emptyState()->isVisibleTo(&page));
    EXPECT_EQ(page.emptyState()->title()->text(), QStringLiteral("Nothing found"));
    // The cast assumes that the empty state's detail view is a TokenLabel.
    EXPECT_EQ(static_cast<TokenLabel*>(page.emptyState()->detail())->text().toStdString(),
              "The search covers both sides of an entry, what was heard and what gets written");
    EXPECT_EQ(page.listTitleLabel()->text(), QStringLiteral("0 of 2 found"));

    // Spaces only: no search, yet the clear button shows; it empties the field.
    page.search()->field()->setText(QStringLiteral("   "));
    EXPECT_EQ(page.rows().size(), 2u);
    EXPECT_EQ(page.listTitleLabel()->text(), QStringLiteral("Terms, 2"));
    EXPECT_TRUE(page.search()->clearButton()->isVisibleTo(&page));
    page.search()->clearButton()->click();
    EXPECT_TRUE(page.search()->text().isEmpty());
    EXPECT_FALSE(page.search()->clearButton()->isVisibleTo(&page));

    // The page follows a settings change made outside it: the title, the empty-state text and the
    // subtitle all update.
    h.model->updateSettings([](Settings& s) { s.terms.entries.clear(); });
    EXPECT_EQ(page.listTitleLabel()->text(), QStringLiteral("Terms"));
    EXPECT_EQ(page.emptyState()->title()->text(), QStringLiteral("The dictionary is empty"));
    EXPECT_EQ(page.enableRow()->subtitleLabel()->text(), QStringLiteral("No terms are switched on, so nothing gets changed"));
}

// Four custom entries, one of them off, give the picture both row states.
TEST_F(TermsPage, Screenshots) {
    h.settings.terms.entries = {{"юз эффект", "useEffect", true}, {"гит ребейз", "git rebase", false},
                                {"пул реквест", "pull request", true}, {"квендел", "Quendel", true}};
    h.start();
    auto* page = new TermsView(h.model);
    testing::PageHost host(page);
    host.resize(700, 900);
    // Hovering row 2 shows its trash button in the saved picture.
    testing::hover(page->rows()[2], true);
    testing::saveInBothAppearances(&host, "terms-page");
}

}  // namespace
}  // namespace quendel::ui
