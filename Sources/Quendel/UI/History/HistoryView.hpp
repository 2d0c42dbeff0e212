#pragma once

#include "Quendel/Core/App/AppModel.hpp"
#include "Quendel/UI/Design/KeyedViews.hpp"
#include "Quendel/UI/History/HistoryPeriod.hpp"

#include <QWidget>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quendel::ui {

class DaySection;
class EmptyState;
class Keycap;
class QuietButton;
class SearchField;
class SummaryStrip;
class TokenLabel;

// The history page: the summary of a chosen period over the whole history, a text search, and the dictations that
// match it newest first, grouped by calendar day, 60 at a time. Removing and clearing go through the model; the page
// redraws from the model's published entries. An empty history shows how to dictate instead: the bound
// hotkey to hold or tap, else how to set one up.
class HistoryView : public QWidget {
public:
    using Period = HistoryPeriod;
    struct Day {
        HistoryEntry::Date day;  // the start of the calendar day
        std::vector<HistoryEntry> entries;  // newest first
    };

    explicit HistoryView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    static constexpr int pageSize = 60;

    // The entries whose text holds the search text (trimmed of spaces and tabs, both sides lower-cased), in order.
    static std::vector<HistoryEntry> matching(const std::vector<HistoryEntry>& entries, const std::string& query);
    // The first `shown` entries grouped by calendar day: days newest first, each day's entries newest first (equal
    // dates keep their order).
    static std::vector<Day> days(const std::vector<HistoryEntry>& matching, std::size_t shown);
    // The heading of a day: "Today", "Yesterday", else the day and month (and the year of another year) in the
    // interface language's locale, its first letter capitalised.
    static std::string dayTitle(HistoryEntry::Date day, HistoryEntry::Date now);
    static std::string dayTitle(HistoryEntry::Date day);

    Period period() const { return period_; }
    void setPeriod(Period period);
    std::size_t shown() const { return shown_; }
    void showMore();

    EmptyState* emptyState() const { return empty_; }
    Keycap* emptyKeycap() const { return keycap_; }
    TokenLabel* emptyVerb() const { return emptyVerb_; }
    // The line that says how to set a hotkey up, shown instead of the one to hold while none is bound.
    TokenLabel* emptySetHotkey() const { return setHotkey_; }
    QWidget* emptyHoldRow() const { return holdRow_; }
    QWidget* content() const { return content_; }
    SummaryStrip* summary() const { return summary_; }
    SearchField* search() const { return search_; }
    QuietButton* clearButton() const { return clear_; }
    TokenLabel* nothingFound() const { return nothingFound_; }
    QuietButton* showMoreButton() const { return more_; }
    std::vector<DaySection*> sections() const;

private:
    // The summary and the list, or the list alone (the search never changes the summary).
    void showHistory();
    void showList();
    void showEmptyState();

    std::shared_ptr<AppModel> model_;
    Period period_ = Period::today;
    std::string query_;
    std::size_t shown_ = pageSize;

    EmptyState* empty_;
    TokenLabel* emptyVerb_;
    QWidget* holdRow_;
    TokenLabel* setHotkey_;
    Keycap* keycap_;
    QWidget* content_;
    SummaryStrip* summary_;
    SearchField* search_;
    QuietButton* clear_;
    TokenLabel* nothingFound_;
    QWidget* list_;
    std::unique_ptr<KeyedViews<HistoryEntry::Date, DaySection>> sections_;
    QuietButton* more_;
};

}  // namespace quendel::ui
