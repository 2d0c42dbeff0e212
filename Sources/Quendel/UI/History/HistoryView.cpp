/*
 * Builds the history page and decides what it shows from the model's entries. The static helpers
 * form a pipeline: matching filters entries by the search text, days groups the first shown_ of
 * them into calendar days, and dayTitle names each day. showHistory switches between the empty
 * state and the content and refreshes the summary, then calls showList, which rebuilds the day
 * sections through KeyedViews. A search edit calls showList alone, while a period change or "show
 * more" goes through showHistory. Watchers on the model's entries, settings, desktop roads and
 * hotkey status re-run these whenever the model publishes.
 */
#include "Quendel/UI/History/HistoryView.hpp"

#include "Quendel/Core/Capture/CaptureSession.hpp"
#include "Quendel/Core/Hotkeys/Hotkey.hpp"
#include "Quendel/Core/PostProcessing/TextEdges.hpp"
#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Binding.hpp"
#include "Quendel/UI/Design/Card.hpp"
#include "Quendel/UI/Design/EmptyState.hpp"
#include "Quendel/UI/Design/Keycap.hpp"
#include "Quendel/UI/Design/QuietButton.hpp"
#include "Quendel/UI/Design/SearchField.hpp"
#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/History/DaySection.hpp"
#include "Quendel/UI/History/SummaryStrip.hpp"
#include "Quendel/UI/QtText.hpp"
#include "Quendel/UI/Workspace.hpp"

#include "Platform/System/Calendar.hpp"
#include "Platform/Text/DateFormat.hpp"
#include "Platform/Text/Unicode.hpp"

#include <QHBoxLayout>

#include <algorithm>

namespace quendel::ui {

// ---- What the page shows

std::vector<HistoryEntry> HistoryView::matching(const std::vector<HistoryEntry>& entries, const std::string& query) {
    // Lower-casing both sides makes the search case-insensitive. A query of only spaces or tabs
    // trims to empty and returns every entry unfiltered.
    const std::string lowered = platform::text::lowercased(textedges::trimmedHorizontal(query));
    if (lowered.empty()) return entries;
    std::vector<HistoryEntry> result;
    for (const HistoryEntry& entry : entries) {
        // This is a plain substring test: "ten" matches "Often" once both are lower-cased.
        if (platform::text::lowercased(entry.text).find(lowered) != std::string::npos) result.push_back(entry);
    }
    return result;
}

std::vector<HistoryView::Day> HistoryView::days(const std::vector<HistoryEntry>& matching, std::size_t shown) {
    std::vector<Day> result;
    // Only the first `shown` entries are grouped: with 200 matches and shown 60, only 60 are
    // grouped, and fewer matches are grouped in full.
    const std::size_t count = std::min(shown, matching.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Entries are keyed by the start of their calendar day, so entries at 09:00 and 21:30 on
        // one day fall into one group.
        const HistoryEntry::Date day = platform::calendar::startOfDay(matching[i].date);
        auto group = std::find_if(result.begin(), result.end(), [&](const Day& d) { return d.day == day; });
        if (group == result.end()) {
            result.push_back({day, {}});
            // push_back can reallocate, so the iterator is taken again from the new end rather
            // than kept from before.
            group = std::prev(result.end());
        }
        group->entries.push_back(matching[i]);
    }
    for (Day& day : result) {
        // A stable sort keeps entries with equal dates in their input order.
        std::stable_sort(day.entries.begin(), day.entries.end(),
                         [](const HistoryEntry& a, const HistoryEntry& b) { return a.date > b.date; });
    }
    // Groups are built in first-seen order, which need not be chronological, so the days are
    // sorted newest first at the end.
    std::stable_sort(result.begin(), result.end(), [](const Day& a, const Day& b) { return a.day > b.day; });
    return result;
}

std::string HistoryView::dayTitle(HistoryEntry::Date day, HistoryEntry::Date now) {
    // Yesterday is `now` minus one day. If the calendar cannot make that date, the check is
    // skipped and the date is written out instead.
    if (platform::calendar::isSameDay(day, now)) return L(Phrase::historyToday);
    if (const auto yesterday = platform::calendar::addingDays(now, -1);
        yesterday && platform::calendar::isSameDay(day, *yesterday)) {
        return L(Phrase::historyYesterday);
    }
    // The date uses the interface language's locale, not the system's. The year is added only when
    // the day lies in a different year from `now`.
    const std::string locale(rawValue(Localization::shared().language()));
    const std::string written =
        platform::text::formatDate(day, platform::calendar::isSameYear(day, now) ? "dMMMM" : "dMMMMyyyy", locale);
    // An empty result is returned as is, which also means front() below always has a first cluster
    // to read.
    if (written.empty()) return written;
    // The first character in upper case ("марта" starts a heading as "Марта"); the rest as written.
    const std::vector<std::string> characters = platform::text::graphemeClusters(written);
    // Only the first grapheme cluster is upper-cased, so a letter with combining marks stays
    // whole; the rest is appended unchanged.
    std::string title = platform::text::uppercased(characters.front(), locale.c_str());
    for (std::size_t i = 1; i < characters.size(); ++i) title += characters[i];
    return title;
}

std::string HistoryView::dayTitle(HistoryEntry::Date day) {
    // Takes `now` from the system clock. The two-argument form lets a caller fix `now` instead.
    return dayTitle(day, platform::calendar::dateOf(std::chrono::system_clock::now()));
}

// ---- Page

HistoryView::HistoryView(std::shared_ptr<AppModel> model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
    // The page stacks the empty state above the content, and showHistory makes exactly one of them
    // visible.
    auto* page = verticalStack(this, 0);

    // The empty history: how to dictate.
    auto* detail = new QWidget();
    auto* detailStack = verticalStack(detail, 10);
    auto* hold = new QWidget(detail);
    auto* holdRow = horizontalStack(hold, 6);
    holdRow->addStretch(1);
    emptyVerb_ = new TokenLabel({}, Typography::subtitle(), &Palette::secondary(), hold);
    holdRow->addWidget(emptyVerb_, 0, Qt::AlignVCenter);
    keycap_ = new Keycap({}, hold);
    holdRow->addWidget(keycap_, 0, Qt::AlignVCenter);
    holdRow->addWidget(
        new TokenLabel(text(Phrase::historyEmptyAndSpeak), Typography::subtitle(), &Palette::secondary(), hold), 0,
        Qt::AlignVCenter);
    holdRow->addStretch(1);
    detailStack->addWidget(hold);
    holdRow_ = hold;
    // Without a bound hotkey there is nothing to hold: the way to one instead.
    setHotkey_ = new TokenLabel({}, Typography::subtitle(), &Palette::secondary(), detail);
    setHotkey_->setWordWrap(true);
    setHotkey_->setAlignment(Qt::AlignHCenter);
    detailStack->addWidget(setHotkey_);
    // The folder named is the one watched for new screenshots, as the About page shows it.
    const std::string watched = Workspace::abbreviatingWithTilde(CaptureSession::systemScreenshotFolder());
    auto* shots =
        new TokenLabel(q(L(Phrase::historyEmptyShots, watched)), Typography::subtitle(), &Palette::tertiary(), detail);
    shots->setWordWrap(true);
    shots->setAlignment(Qt::AlignHCenter);
    detailStack->addWidget(shots);
    empty_ = new EmptyState("waveform", text(Phrase::historyEmptyTitle), detail, this);
    page->addWidget(empty_);

    content_ = new QWidget(this);
    auto* stack = verticalStack(content_, 10);
    // Choosing a pill calls setPeriod, which ignores the period that is already chosen.
    summary_ = new SummaryStrip([this](Period period) { setPeriod(period); }, content_);
    stack->addWidget(summary_);

    auto* searchBlock = new QWidget(content_);
    auto* searchStack = verticalStack(searchBlock, 7, {4, 0, 4, 0});
    search_ = new SearchField(text(Phrase::historySearch), {12, 13, false}, searchBlock);
    search_->row()->addSpacing(8);
    clear_ = new QuietButton(text(Phrase::historyClear), QuietButton::Role::normal, search_);
    // Clearing goes through the model; the entries watcher below then redraws the page.
    QObject::connect(clear_, &QAbstractButton::clicked, this, [this] { model_->clearHistory(); });
    search_->row()->addWidget(clear_, 0, Qt::AlignVCenter);
    // A new query starts again at one page and redraws only the list, so the summary keeps its
    // figures for the period.
    search_->onChange([this](const QString& typed) {
        query_ = typed.toStdString();
        shown_ = pageSize;
        showList();
    });
    searchStack->addWidget(search_);
    searchStack->addWidget(new Hairline(14, searchBlock));
    stack->addWidget(searchBlock);

    nothingFound_ = new TokenLabel({}, Typography::subtitle(), &Palette::tertiary(), content_);
    nothingFound_->setAlignment(Qt::AlignCenter);
    nothingFound_->setWordWrap(true);
    nothingFound_->setContentsMargins(0, 40, 0, 40);
    stack->addWidget(nothingFound_);

    list_ = new QWidget(content_);
    auto* listStack = verticalStack(list_, 18);
    // Sections are keyed by each day's start date; showList hands these keys to sync.
    sections_ = std::make_unique<KeyedViews<HistoryEntry::Date, DaySection>>(listStack);
    stack->addWidget(list_);

    more_ = new QuietButton(text(Phrase::historyShowMore), QuietButton::Role::normal, content_);
    more_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QObject::connect(more_, &QAbstractButton::clicked, this, [this] { showMore(); });
    auto* moreHolder = new QWidget(content_);
    verticalStack(moreHolder, 0, {0, 4, 0, 0})->addWidget(more_);
    stack->addWidget(moreHolder);
    page->addWidget(content_);

    // Both states are filled once before any watcher fires. The empty state is prepared even when
    // entries exist, so it is ready if the history is cleared.
    showEmptyState();
    showHistory();
    watch(this, model_, &AppModel::entries, [this](const std::vector<HistoryEntry>&) { showHistory(); });
    // The selector narrows the settings to the dictate hotkey and its mode, the only settings the
    // empty text uses.
    watch(this, model_, &AppModel::settings,
          [](const Settings& s) { return std::make_pair(s.dictateHotkey, s.hotkeyMode); },
          [this](const auto&) { showEmptyState(); });
    // The hotkey's road decides whether it is held or tapped, and whether it is bound at all.
    watch(this, model_, &AppModel::desktopRoads, [this](const auto&) { showEmptyState(); });
    watch(this, model_, &AppModel::hotkeyStatus, [this](const HotkeyStatus&) { showEmptyState(); });
}

void HistoryView::setPeriod(Period period) {
    // Choosing the current period again does nothing and keeps the current page count.
    if (period == period_) return;
    period_ = period;
    // A new period goes back to the first page.
    shown_ = pageSize;
    showHistory();
}

void HistoryView::showMore() {
    // Grows by one page, so showList groups 60, then 120, then 180 entries.
    shown_ += pageSize;
    showHistory();
}

std::vector<DaySection*> HistoryView::sections() const {
    std::vector<DaySection*> shown;
    for (const auto& [day, section] : sections_->views()) shown.push_back(section);
    return shown;
}

void HistoryView::showEmptyState() {
    const Settings& settings = model_->settings().get();
    // Held or tapped, as the key behaves.
    const bool holds = model_->effectiveHotkeyMode() == HotkeyMode::hold;
    emptyVerb_->setText(text(holds ? Phrase::historyEmptyHold : Phrase::historyEmptyTap));
    keycap_->setText(q(Hotkey::display(settings.dictateHotkey)));
    const HotkeyStatus& hotkeys = model_->hotkeyStatus().get();
    // Exactly one of the two lines shows: the hold row when a hotkey is bound, otherwise the
    // set-up text with the status summary on its own line.
    holdRow_->setVisible(hotkeys.isBound());
    setHotkey_->setVisible(!hotkeys.isBound());
    if (!hotkeys.isBound()) setHotkey_->setText(q(L(Phrase::historyEmptySetHotkey) + "\n" + hotkeys.summary()));
}

void HistoryView::showHistory() {
    const std::vector<HistoryEntry>& entries = model_->entries().get();
    empty_->setVisible(entries.empty());
    content_->setVisible(!entries.empty());
    // With no entries nothing more is drawn; the summary and list keep their last contents while
    // hidden.
    if (entries.empty()) return;

    // The summary counts over all entries for the chosen period, never over the search results.
    summary_->setSummary(entries, period_);
    showList();
}

void HistoryView::showList() {
    const std::vector<HistoryEntry>& entries = model_->entries().get();
    // The search callback can fire while the history is empty, and then there is no list to draw.
    if (entries.empty()) return;
    const std::vector<HistoryEntry> found = matching(entries, query_);
    const std::vector<Day> shownDays = days(found, shown_);
    nothingFound_->setVisible(shownDays.empty());
    // The text is set on every pass but shows only when no day matched.
    nothingFound_->setText(q(L(Phrase::historyNothingFound, query_)));
    list_->setVisible(!shownDays.empty());

    // One `now` serves every heading in this pass, so all sections are titled against the same
    // day.
    const auto now = platform::calendar::dateOf(std::chrono::system_clock::now());
    std::vector<HistoryEntry::Date> keys;
    for (const Day& day : shownDays) keys.push_back(day.day);
    sections_->sync(
        keys, [this](const HistoryEntry::Date&) { return new DaySection(model_); },
        [&](DaySection& section, const HistoryEntry::Date&, std::size_t position) {
            // `position` indexes shownDays, since the keys were built from it in the same order.
            section.setDay(dayTitle(shownDays[position].day, now), shownDays[position].entries);
        });
    // The whole holder is hidden so that its top margin goes with the button. It shows while
    // matches remain beyond shown_: with 75 matches it shows at shown_ 60 and hides at 120.
    more_->parentWidget()->setVisible(!shownDays.empty() && shown_ < found.size());
}

}  // namespace quendel::ui
