/*
 * Tests the history page at two levels: its pure helpers (search matching, day grouping, day
 * titles, summary figures, activity bars, periods) are called directly on hand-made entries, and a
 * full HistoryView is then built on an AppModelHarness whose folder is first filled through
 * HistoryStore. Dates come from the helpers below, so every case is anchored to the start of the
 * current day rather than a fixed calendar date. Localization is process-wide state: each test
 * that switches language saves the previous one and sets it back at the end. Workspace's revealer
 * is swapped for a recorder in the same way and then restored.
 */
#include "Quendel/Core/History/HistoryStore.hpp"
#include "Quendel/Core/Hotkeys/Hotkey.hpp"
#include "Quendel/UI/Design/EmptyState.hpp"
#include "Quendel/UI/Design/Keycap.hpp"
#include "Quendel/UI/Design/QuietButton.hpp"
#include "Quendel/UI/Design/SearchField.hpp"
#include "Quendel/UI/Design/SymbolButton.hpp"
#include "Quendel/UI/Design/TextField.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/History/DaySection.hpp"
#include "Quendel/UI/History/EntryCard.hpp"
#include "Quendel/UI/History/HistoryView.hpp"
#include "Quendel/UI/History/SummaryStrip.hpp"
#include "Quendel/UI/Workspace.hpp"

#include "Quendel/UI/UITesting.hpp"

#include "Platform/System/Calendar.hpp"
#include "Platform/Text/DateFormat.hpp"

#include <gtest/gtest.h>

#include <QMenu>

#include <numeric>

namespace quendel::ui {
namespace {

using namespace std::chrono;
using testing::AppModelHarness;
using Date = HistoryEntry::Date;

// The current moment as a calendar Date; every other date helper starts from it, so cases follow
// the day the tests run on.
Date now() { return platform::calendar::dateOf(system_clock::now()); }
// A real image file, 160 × 100.
std::filesystem::path writeImage(const std::filesystem::path& path) {
    // A solid-colour RGB32 image; the file type comes from the path's suffix, which is how
    // QImage::save picks a format when none is given.
    QImage image(160, 100, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    image.save(QString::fromStdString(path.string()));
    return path;
}
// Offsets from the start of today, so today(0, 59) is 00:59; minutes past 59 simply roll into the
// next hour, e.g. today(0, 60) is 01:00.
Date today(int hour, int minute = 0) { return platform::calendar::startOfDay(now()) + hours(hour) + minutes(minute); }
// addingDays yields an optional and is dereferenced unchecked; the hour defaults to noon so the
// entry sits well inside its day.
Date daysAgo(int days, int hour = 12) {
    return *platform::calendar::addingDays(platform::calendar::startOfDay(now()), -days) + hours(hour);
}
// Each entry gets a fresh random id, so two entries with the same text and date are still distinct
// records.
HistoryEntry entry(std::string text, Date date, std::vector<std::filesystem::path> shots = {}) {
    return HistoryEntry{Uuid::random(), date, std::move(text), std::move(shots)};
}

// The application is made once for the suite; each test gets its own harness, and so its own
// folder and model.
class HistoryPage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureApplication(); }
    // Stores the entries (oldest first, as dictated) and starts the model on them.
    void start(const std::vector<HistoryEntry>& oldestFirst) {
        {
            // The braces end the store's lifetime before h.start(), so the model is only started
            // once the writing store is gone.
            HistoryStore store(h.folder.path());
            for (const HistoryEntry& e : oldestFirst) store.add(e);
        }
        h.start();
    }
    // Counts the cards actually built across all day sections, which is what paging limits, not
    // the number of entries in the model.
    static std::size_t cardCount(const HistoryView& page) {
        std::size_t count = 0;
        for (const DaySection* section : page.sections()) count += section->cards().size();
        return count;
    }
    AppModelHarness h;
};

// Queries are trimmed at both ends but not inside, and compared lower-cased with no other folding:
// a blank query matches all, "cafe" misses "Café", and "елка" misses "Ёлка" because Ё is not
// turned into е.
TEST(HistoryText, SearchLowersBothSidesAndNothingElse) {
    const std::vector<HistoryEntry> entries{entry("Ёлка в лесу", {}), entry("елка", {}), entry("Café au lait", {}),
                                            entry("second line\nhere", {})};
    struct Case {
        std::string query;
        std::vector<std::size_t> found;
    };
    const std::vector<Case> cases{
        {"", {0, 1, 2, 3}}, {"  \t", {0, 1, 2, 3}}, {"ЁЛКА", {0}}, {"елка", {1}}, {"CAFÉ", {2}}, {"cafe", {}},
        {" line\nhere ", {3}}, {"в ле", {0}},
    };
    // Each result is mapped back to its position in the input, so the check also covers the order
    // the matches come back in.
    for (const Case& c : cases) {
        const auto found = HistoryView::matching(entries, c.query);
        std::vector<std::size_t> indices;
        for (const HistoryEntry& e : found) {
            indices.push_back(static_cast<std::size_t>(
                std::find(entries.begin(), entries.end(), e) - entries.begin()));
        }
        EXPECT_EQ(indices, c.found) << c.query;
    }
}

// The limit of 5 keeps a to e, so f, three days ago, forms no section and only today and yesterday
// remain; b and c, which share one date, stay in their input order.
TEST(HistoryText, DaysGroupTheFirstShownNewestFirst) {
    // Newest first, as the model publishes them; two entries share one exact date.
    const Date same = today(9);
    const std::vector<HistoryEntry> entries{entry("a", today(11)), entry("b", same), entry("c", same),
                                            entry("d", daysAgo(1, 20)), entry("e", daysAgo(1, 8)),
                                            entry("f", daysAgo(3))};
    const auto days = HistoryView::days(entries, 5);
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].day, platform::calendar::startOfDay(now()));
    std::vector<std::string> texts;
    for (const auto& e : days[0].entries) texts.push_back(e.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c"}));
    // The cut falls inside yesterday: only what is shown counts.
    EXPECT_EQ(days[1].entries.size(), 2u);
    // With no entries there is nothing to group, whatever the limit.
    EXPECT_TRUE(HistoryView::days({}, 60).empty());
}

// Day titles are relative for today and yesterday, a day and month within the current year, and a
// full date with year otherwise.
TEST(HistoryText, DayTitlesInTheInterfaceLanguage) {
    const AppLanguage previous = Localization::shared().language();
    const Date noon = today(12);
    // The day chosen must be this year but neither today nor yesterday, so that it falls through
    // to the plain date format rather than a relative word.
    const Date thisYear = [&] {
        // The 5th of March of this year, unless that is today or yesterday: then the 5th of January.
        const auto parts = year_month_day(floor<days>(noon));
        // year/March/5 is a chrono calendar date; adding 12 hours puts it at noon.
        Date candidate = sys_days{parts.year() / March / 5} + hours(12);
        if (platform::calendar::isSameDay(candidate, noon) ||
            platform::calendar::isSameDay(candidate, *platform::calendar::addingDays(noon, -1))) {
            candidate = sys_days{parts.year() / January / 5} + hours(12);
        }
        return candidate;
    }();
    // 400 days back is always in an earlier year, so this case always takes the format with the
    // year.
    const Date lastYear = *platform::calendar::addingDays(noon, -400);
    struct Case {
        AppLanguage language;
        Date day;
        std::string expected;
    };
    const std::vector<Case> cases{
        {AppLanguage::english, noon, "Today"},
        {AppLanguage::english, *platform::calendar::addingDays(noon, -1), "Yesterday"},
        {AppLanguage::russian, *platform::calendar::addingDays(noon, -1), "Вчера"},
        {AppLanguage::english, thisYear, platform::text::formatDate(thisYear, "dMMMM", "en")},
        {AppLanguage::english, lastYear, platform::text::formatDate(lastYear, "dMMMMyyyy", "en")},
    };
    // The language is switched before each title is asked for, because dayTitle reads it from the
    // shared Localization.
    for (const Case& c : cases) {
        Localization::shared().setLanguage(c.language);
        EXPECT_EQ(HistoryView::dayTitle(c.day, noon), c.expected);
    }
    // In the interface language's locale, whatever the system's.
    Localization::shared().setLanguage(AppLanguage::russian);
    // The date is formatted in the interface language's locale, here Russian, regardless of the
    // system locale.
    EXPECT_EQ(HistoryView::dayTitle(thisYear, noon), platform::text::formatDate(thisYear, "dMMMM", "ru"));
    Localization::shared().setLanguage(previous);
}

// Figure 4 is the minutes saved at 40 words a minute: 20 words are 0.5 minutes, shown as "~1" with
// the singular label; 19 are 0.475, shown as a plain "0"; 60 are 1.5, shown as "~2".
TEST(HistoryText, SummaryFiguresInTheInterfaceLanguage) {
    const AppLanguage previous = Localization::shared().language();
    Localization::shared().setLanguage(AppLanguage::english);
    // Minutes at 40 words a minute, an estimate after a tilde; none saved is a plain 0.
    struct Case {
        std::int64_t words;
        std::string minutes;
        std::string label;
    };
    for (const Case& c : {Case{20, "~1", "minute saved"}, Case{19, "0", "minutes saved"}, Case{60, "~2", "minutes saved"},
                          Case{0, "0", "minutes saved"}}) {
        Statistics s;
        s.words = c.words;
        EXPECT_EQ(SummaryStrip::figures(s)[4].value, c.minutes) << c.words;
        EXPECT_EQ(SummaryStrip::figures(s)[4].label, c.label) << c.words;
    }
    // Here figure 0 carries the singular "dictation" for a count of 1, figure 1 groups 12345 with
    // a comma, and figure 3 is plural for 2.
    Statistics s{1, 12345, 70, 2};
    const auto english = SummaryStrip::figures(s);
    EXPECT_EQ(english[0].label, "dictation");
    EXPECT_EQ(english[1].value, "12,345");
    EXPECT_EQ(english[1].label, "words");
    EXPECT_EQ(english[3].label, "screenshots");

    // The counted labels take each language's plural forms, the minutes saved included.
    struct Plural {
        AppLanguage language;
        std::int64_t count;
        std::string dictations;
        std::string minutes;
    };
    // Russian takes the singular form for 1 and 21, the few form for 2 and 22, and the many form
    // for 0, 5, 11 and 14; French treats 0 like 1.
    const std::vector<Plural> plurals{
        {AppLanguage::russian, 0, "диктовок", "минут сэкономлено"},
        {AppLanguage::russian, 1, "диктовка", "минута сэкономлена"},
        {AppLanguage::russian, 2, "диктовки", "минуты сэкономлены"},
        {AppLanguage::russian, 5, "диктовок", "минут сэкономлено"},
        {AppLanguage::russian, 11, "диктовок", "минут сэкономлено"},
        {AppLanguage::russian, 14, "диктовок", "минут сэкономлено"},
        {AppLanguage::russian, 21, "диктовка", "минута сэкономлена"},
        {AppLanguage::russian, 22, "диктовки", "минуты сэкономлены"},
        {AppLanguage::polish, 1, "dyktowanie", "zaoszczędzona minuta"},
        {AppLanguage::polish, 2, "dyktowania", "zaoszczędzone minuty"},
        {AppLanguage::polish, 5, "dyktowań", "zaoszczędzonych minut"},
        {AppLanguage::polish, 11, "dyktowań", "zaoszczędzonych minut"},
        {AppLanguage::polish, 22, "dyktowania", "zaoszczędzone minuty"},
        {AppLanguage::english, 0, "dictations", "minutes saved"},
        {AppLanguage::english, 1, "dictation", "minute saved"},
        {AppLanguage::english, 21, "dictations", "minutes saved"},
        {AppLanguage::german, 1, "Diktat", "Minute gespart"},
        {AppLanguage::german, 2, "Diktate", "Minuten gespart"},
        {AppLanguage::french, 0, "dictée", "minute gagnée"},
        {AppLanguage::french, 1, "dictée", "minute gagnée"},
        {AppLanguage::french, 2, "dictées", "minutes gagnées"},
    };
    // The words are set to 40 per dictation so the minutes saved equal the count, letting one
    // number drive both plural labels: 21 dictations give 840 words, 21 minutes, "минута".
    for (const Plural& p : plurals) {
        Localization::shared().setLanguage(p.language);
        Statistics counted;
        counted.dictations = p.count;
        counted.words = 40 * p.count;
        const auto figures = SummaryStrip::figures(counted);
        EXPECT_EQ(figures[0].label, p.dictations) << rawValue(p.language) << " " << p.count;
        EXPECT_EQ(figures[4].label, p.minutes) << rawValue(p.language) << " " << p.count;
    }
    Localization::shared().setLanguage(previous);
}

// Entries on today alone are not worth a chart, since all of them would land in one bar.
TEST(HistoryText, ActivityBarsOfTheLastFourteenDays) {
    const std::vector<HistoryEntry> onlyToday{entry("a", today(9)), entry("b", today(10))};
    EXPECT_FALSE(Activity::worthDrawing(Activity::counts(onlyToday, now())));

    // The window is the last 14 days up to today: the entry 13 days ago is the leftmost bar, while
    // 14 days ago and tomorrow fall outside it.
    const std::vector<HistoryEntry> spread{entry("a", today(9)), entry("b", today(10)), entry("c", daysAgo(13)),
                                           entry("d", daysAgo(14)), entry("e", *platform::calendar::addingDays(now(), 1))};
    const auto counts = Activity::counts(spread, now());
    EXPECT_EQ(counts.back(), 2);   // today on the right
    EXPECT_EQ(counts.front(), 1);  // 13 days ago on the left; 14 days ago and tomorrow are left out
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0), 3);
    EXPECT_TRUE(Activity::worthDrawing(counts));
    // Bar heights run from 3 for zero to 26 for the largest count; a count of 1 against a maximum
    // of 2 gives 3 + 23 × 0.5 = 14.5.
    EXPECT_EQ(Activity::barHeight(2, counts), 26);
    EXPECT_EQ(Activity::barHeight(0, counts), 3);
    EXPECT_NEAR(Activity::barHeight(1, counts), 14.5, 1e-9);
}

// The week starts six days before today's start, so it spans seven calendar days including today;
// "all" has no start at all.
TEST(HistoryText, PeriodsStartAtCalendarDays) {
    const Date at = today(15);
    EXPECT_EQ(since(HistoryPeriod::today, at), platform::calendar::startOfDay(at));
    EXPECT_EQ(since(HistoryPeriod::week, at), platform::calendar::addingDays(platform::calendar::startOfDay(at), -6));
    EXPECT_FALSE(since(HistoryPeriod::all, at).has_value());
    // An entry at the very start of today counts for today, one a moment before does not.
    const std::vector<HistoryEntry> edge{entry("a", platform::calendar::startOfDay(at)),
                                         entry("b", platform::calendar::startOfDay(at) - milliseconds(1))};
    // The start of today is counted in, and one millisecond earlier is left out.
    EXPECT_EQ(Statistics::from(edge, since(HistoryPeriod::today, at)).dictations, 1);
    EXPECT_EQ(fromRawValue<HistoryPeriod>("week"), HistoryPeriod::week);
    // Raw values are matched exactly, so a capital letter is not accepted.
    EXPECT_FALSE(fromRawValue<HistoryPeriod>("Week").has_value());
}

// With no entries the page shows the empty state and, by default, the verb and keycap for holding
// the default hotkey.
TEST_F(HistoryPage, EmptyHistoryShowsHowToDictate) {
    h.start();
    HistoryView page(h.model);
    EXPECT_TRUE(page.emptyState()->isVisibleTo(&page));
    EXPECT_FALSE(page.content()->isVisibleTo(&page));
    EXPECT_TRUE(page.emptyHoldRow()->isVisibleTo(&page));
    EXPECT_FALSE(page.emptySetHotkey()->isVisibleTo(&page));
    EXPECT_EQ(page.emptyKeycap()->text().toStdString(), Hotkey::display("ctrl+alt+cmd+d"));
    EXPECT_EQ(page.emptyVerb()->text(), QStringLiteral("Hold"));
    // In tap mode the key is tapped, not held.
    h.model->updateSettings([](Settings& s) { s.hotkeyMode = HotkeyMode::toggle; });
    EXPECT_EQ(page.emptyVerb()->text(), QStringLiteral("Tap"));
    h.model->updateSettings([](Settings& s) { s.dictateHotkey = "rcmd"; });
    EXPECT_EQ(page.emptyKeycap()->text(), QStringLiteral("Right Super"));
    // Held where the road hears the release; on GNOME's custom shortcut, which hears presses only, tapped.
    h.model->updateSettings([](Settings& s) { s.hotkeyMode = HotkeyMode::hold; });
    EXPECT_EQ(page.emptyVerb()->text(), QStringLiteral("Hold"));
    using platform::desktop::Capability;
    using platform::desktop::Road;
    // A Wayland-only session whose one hotkey road is a desktop command, with the portal reporting
    // the combination as bound.
    h.roads->sessionKind = platform::desktop::SessionKind::waylandOnly;
    h.roads->roads = {platform::desktop::RoadChoice{Capability::hotkey, {{Road::desktopCommand, true, ""}}, Road::desktopCommand,
                                                    platform::desktop::Remedy::none}};
    h.roads->binding = platform::desktop::PortalHotkeys::Binding{platform::desktop::PortalHotkeys::Binding::State::bound, {},
                                                                 {"Right Super"}};
    h.model->stateDesktopRoads();
    // The hotkey status is published asynchronously, so the events are pumped until it reports
    // bound before the verb is checked.
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->hotkeyStatus().get().isBound(); }));
    EXPECT_EQ(page.emptyVerb()->text(), QStringLiteral("Tap"));
    EXPECT_TRUE(page.emptyHoldRow()->isVisibleTo(&page));
}

// A hotkey that is not bound is not offered to be held: the empty page says to set one up, and why it is not
// bound, in the words of the status bar.
TEST_F(HistoryPage, EmptyHistoryOffersOnlyABoundHotkey) {
    using platform::desktop::Capability;
    using platform::desktop::Road;
    using platform::desktop::RoadChoice;
    // Each case builds its own harness, so a taken hotkey or a set of roads from one case does not
    // leak into the next.
    struct Case {
        const char* name;
        bool taken;                       // another program holds the combination
        std::vector<RoadChoice> roads;    // the session's roads
    };
    const Case cases[] = {
        {"taken by another program", true, {}},
        {"GNOME's shortcut not set up yet", false,
         {RoadChoice{Capability::hotkey, {{Road::desktopCommand, true, ""}}, Road::desktopCommand, platform::desktop::Remedy::none}}},
        {"no road in this session", false,
         {RoadChoice{Capability::hotkey, {{Road::inputDevices, false, "no access"}}, std::nullopt,
                     platform::desktop::Remedy::joinInputGroup}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppModelHarness harness;
        // Marks the settings' default dictate hotkey as held by someone else in the fake hotkey
        // service.
        if (c.taken) harness.hotkeys->taken.insert(harness.settings.dictateHotkey);
        // With no roads the session is X11; otherwise it is Wayland-only with the case's roads.
        harness.roads->sessionKind = c.roads.empty() ? platform::desktop::SessionKind::x11 : platform::desktop::SessionKind::waylandOnly;
        harness.roads->roads = c.roads;
        harness.start();
        harness.model->stateDesktopRoads();
        // Roads are stated before binding, in the same order as at launch.
        harness.model->bindHotkeys();  // as at launch
        HistoryView page(harness.model);
        ASSERT_TRUE(harness.pumpUntil([&] { return !harness.model->hotkeyStatus().get().isBound(); }));
        EXPECT_FALSE(page.emptyHoldRow()->isVisibleTo(&page));
        ASSERT_TRUE(page.emptySetHotkey()->isVisibleTo(&page));
        // The button text is the fixed phrase, a line break, and then the status bar's summary of
        // why the hotkey is not bound.
        EXPECT_EQ(page.emptySetHotkey()->text().toStdString(),
                  L(Phrase::historyEmptySetHotkey) + "\n" + harness.model->hotkeyStatus().get().summary());
    }
}

// 61 entries one minute apart, all today; a page holds 60 cards until "show more" adds the rest.
TEST_F(HistoryPage, PagingBySixtyAndBackToSixtyOnSearchOrPeriod) {
    std::vector<HistoryEntry> entries;
    for (int i = 0; i < 61; ++i) entries.push_back(entry("dictation number " + std::to_string(i), today(0, i)));
    start(entries);
    HistoryView page(h.model);
    EXPECT_EQ(cardCount(page), 60u);
    EXPECT_TRUE(page.showMoreButton()->isVisibleTo(&page));
    page.showMoreButton()->click();
    EXPECT_EQ(cardCount(page), 61u);
    EXPECT_FALSE(page.showMoreButton()->isVisibleTo(&page));

    // A new search sets the shown count back to 60 even after all 61 were revealed.
    page.search()->field()->setText(QStringLiteral("dictation"));
    EXPECT_EQ(page.shown(), 60u);
    EXPECT_EQ(cardCount(page), 60u);
    // More is revealed again before the period is changed, so the reset to 60 by the period change
    // can be seen.
    page.showMore();
    page.summary()->pills()[1]->click();
    EXPECT_EQ(page.period(), HistoryPeriod::week);
    EXPECT_EQ(page.shown(), 60u);
    // The search does not narrow the summary.
    page.search()->field()->setText(QStringLiteral("number 1"));
    // The summary counts all 61 entries of the week even though the search leaves only 11 cards:
    // 1, then 10 to 19.
    EXPECT_EQ(page.summary()->shownFigures()[0].value, "61");
    EXPECT_EQ(cardCount(page), 11u);  // 1, 10 to 19
}

// Four entries across three days; the 08:00 entry has one real screenshot and one path that does
// not exist.
TEST_F(HistoryPage, DaysCardsAndWhatTheyDo) {
    const auto shot = writeImage(h.folder / "shot.png");
    start({entry("older one", daysAgo(3)), entry("yesterday's", daysAgo(1)),
           entry("word, another — 42 more", today(8), {shot, h.folder / "gone.png"}), entry("latest", today(9))});
    std::vector<std::filesystem::path> revealed;
    // setRevealer returns the revealer it replaced, which is put back at the end of the test.
    const auto previous = Workspace::setRevealer([&](const std::filesystem::path& path) { revealed.push_back(path); });
    HistoryView page(h.model);

    const auto sections = page.sections();
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0]->titleLabel()->text(), QStringLiteral("Today"));
    EXPECT_EQ(sections[0]->countLabel()->text(), QStringLiteral("2"));
    EXPECT_EQ(sections[1]->titleLabel()->text(), QStringLiteral("Yesterday"));
    const auto cards = sections[0]->cards();
    EXPECT_EQ(cards[0]->entry().text, "latest");

    // A card with screenshots: the word count skips the lone dash, the camera counts the missing file too,
    // and only the readable image has a preview, which reveals its file.
    EntryCard* card = cards[1];
    // The tokens are "word,", "another", "—", "42" and "more"; the lone dash is not counted,
    // leaving 4.
    EXPECT_EQ(card->wordsLabel()->text(), QStringLiteral("4"));
    EXPECT_TRUE(card->shotsItem()->isVisibleTo(card));
    EXPECT_EQ(card->shotsLabel()->text(), QStringLiteral("2"));
    const auto thumbnails = card->thumbnailViews();
    ASSERT_EQ(thumbnails.size(), 2u);
    EXPECT_TRUE(thumbnails[0]->hasImage());
    EXPECT_FALSE(thumbnails[1]->hasImage());
    EXPECT_FALSE(thumbnails[1]->isVisibleTo(card));
    EXPECT_EQ(thumbnails[0]->toolTip(), QStringLiteral("Show in folder: shot.png"));
    thumbnails[0]->click();
    EXPECT_EQ(revealed, std::vector<std::filesystem::path>{shot});
    EXPECT_FALSE(cards[0]->shotsItem()->isVisibleTo(cards[0]));
    EXPECT_FALSE(cards[0]->thumbnailRow()->isVisibleTo(cards[0]));
    // The time is formatted by EntryCard's own helper, so the check does not depend on the
    // locale's clock style.
    EXPECT_EQ(card->timeLabel()->text().toStdString(), EntryCard::timeText(today(8)));

    // The buttons show with the pointer over the card.
    EXPECT_EQ(card->copyButton()->opacity(), 0);
    testing::hover(card, true);
    EXPECT_EQ(card->copyButton()->opacity(), 1);
    EXPECT_EQ(card->removeButton()->toolTip(), QStringLiteral("Remove from the list"));

    card->copyButton()->click();
    EXPECT_EQ(h.paste->clipboard.back().plainText, "word, another — 42 more");
    EXPECT_EQ(h.toasts.back(), "Copied");

    // Removing: out of the list and the file at once, no toast, the screenshot stays.
    const std::size_t toasts = h.toasts.size();
    // The menu holds Copy and, second, the remove action; removal takes effect at once, with no
    // undo toast, and leaves the screenshot file on disk.
    std::unique_ptr<QMenu> menu(card->makeContextMenu(nullptr));
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Copy"));
    menu->actions()[1]->trigger();
    EXPECT_EQ(HistoryStore(h.folder.path()).all().size(), 3u);
    EXPECT_EQ(h.toasts.size(), toasts);
    EXPECT_TRUE(std::filesystem::exists(shot));
    EXPECT_EQ(page.sections()[0]->countLabel()->text(), QStringLiteral("1"));

    // Nothing found: the text with the query as typed, the strip and search stay.
    page.search()->field()->setText(QStringLiteral(" zebra "));
    EXPECT_TRUE(page.nothingFound()->isVisibleTo(&page));
    EXPECT_EQ(page.nothingFound()->text(), QStringLiteral("Nothing matches “ zebra ”"));
    EXPECT_TRUE(page.sections().empty());
    EXPECT_TRUE(page.summary()->isVisibleTo(&page));

    // Clearing: at once, the empty state, and the toast.
    page.clearButton()->click();
    EXPECT_TRUE(h.model->entries().get().empty());
    EXPECT_TRUE(page.emptyState()->isVisibleTo(&page));
    EXPECT_EQ(h.toasts.back(), "The list is cleared");
    Workspace::setRevealer(previous);
}

// The strip starts on pill 0, today, which holds only "six": 1 dictation, singular label.
TEST_F(HistoryPage, SummaryFollowsThePeriod) {
    start({entry("one two three", daysAgo(10)), entry("four five", daysAgo(3), {"/a.png"}), entry("six", today(7))});
    HistoryView page(h.model);
    SummaryStrip* strip = page.summary();
    EXPECT_TRUE(strip->pills()[0]->isChosen());
    EXPECT_EQ(strip->shownFigures()[0].value, "1");
    EXPECT_EQ(strip->shownFigures()[0].label, "dictation");
    // The week pill takes the entries from 3 days ago and today: 2 dictations, 3 words, and 1
    // screenshot with the singular label.
    strip->pills()[1]->click();
    EXPECT_EQ(strip->shownFigures()[0].value, "2");
    EXPECT_EQ(strip->shownFigures()[1].value, "3");
    EXPECT_EQ(strip->shownFigures()[3].value, "1");
    EXPECT_EQ(strip->shownFigures()[3].label, "screenshot");
    strip->pills()[2]->click();
    // For all time the characters are 13 + 9 + 3 = 25, spaces included.
    EXPECT_EQ(strip->shownFigures()[2].value, "25");  // characters
    // Entries on three different days within the last 14 make the activity chart worth drawing.
    EXPECT_TRUE(strip->activity()->isVisibleTo(strip));
    EXPECT_EQ(strip->activity()->toolTip(), QStringLiteral("Dictations over the last 14 days, today on the right"));

    // Narrow: the figures scroll sideways; wide: they fit.
    SummaryStrip alone([](HistoryPeriod) {});
    alone.setSummary(h.model->entries().get(), HistoryPeriod::all);
    alone.resize(240, alone.sizeHint().height());
    alone.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(alone.figuresScroll());
    alone.resize(900, alone.sizeHint().height());
    QCoreApplication::processEvents();
    EXPECT_FALSE(alone.figuresScroll());
}

// Renders a page with mixed languages, a symbol and one screenshot in both appearances, for visual
// inspection of the saved images.
TEST_F(HistoryPage, Screenshots) {
    const auto shot = writeImage(h.folder / "shot.png");
    start({entry("Fixed the login form: the error message now shows under the field.", daysAgo(2, 16)),
           entry("Открой файл настроек и посмотри, что там с таймаутом", daysAgo(1, 10)),
           entry("Look at this ⌘ shortcut in the screenshot, it breaks on the second press", today(9, 41), {shot}),
           entry("Ship it", today(11, 5))});
    auto* page = new HistoryView(h.model);
    testing::PageHost host(page);
    testing::saveInBothAppearances(&host, "history-page");
}

}  // namespace
}  // namespace quendel::ui
