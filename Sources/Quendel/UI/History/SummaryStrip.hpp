#pragma once

#include "Quendel/Core/History/HistoryEntry.hpp"
#include "Quendel/Core/History/Statistics.hpp"
#include "Quendel/UI/History/HistoryPeriod.hpp"

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QScrollArea;

namespace quendel::ui {

class TokenLabel;

// The bars of the last fourteen days, today on the right and darker; drawn only when at least two of those days
// have a dictation.
class Activity : public QWidget {
public:
    explicit Activity(QWidget* parent = nullptr);

    void setEntries(const std::vector<HistoryEntry>& entries, HistoryEntry::Date now);

    // The dictations of each of the fourteen days up to today, oldest first, in the user's calendar.
    static std::array<int, 14> counts(const std::vector<HistoryEntry>& entries, HistoryEntry::Date now);
    // Whether at least two of the days have a dictation.
    static bool worthDrawing(const std::array<int, 14>& counts);
    // A bar's height: 3 for an empty day up to 26 for the busiest.
    static double barHeight(int count, const std::array<int, 14>& counts);

    const std::array<int, 14>& shownCounts() const { return counts_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<int, 14> counts_{};
};

// One period pill: its title on a capsule that takes the selection fill when it is the chosen period.
class PeriodPill : public QAbstractButton {
public:
    PeriodPill(HistoryPeriod period, QWidget* parent = nullptr);

    HistoryPeriod period() const { return period_; }
    void setChosen(bool chosen);
    bool isChosen() const { return chosen_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HistoryPeriod period_;
    bool chosen_ = false;
};

// The top of the history page: the period pills with the activity bars beside them and, under them, the
// dictations, words, characters, screenshots and minutes saved of the chosen period, over the whole history
// (never the search's part of it). The figures scroll sideways when they do not fit the width.
class SummaryStrip : public QWidget {
public:
    explicit SummaryStrip(std::function<void(HistoryPeriod)> choosePeriod, QWidget* parent = nullptr);

    void setSummary(const std::vector<HistoryEntry>& entries, HistoryPeriod period);

    // The five figures (value and label) for the statistics of a period.
    struct Figure {
        std::string value;
        std::string label;
    };
    static std::array<Figure, 5> figures(const Statistics& statistics);

    const std::vector<PeriodPill*>& pills() const { return pills_; }
    Activity* activity() const { return activity_; }
    std::array<Figure, 5> shownFigures() const;
    // Whether the figures are wider than the strip, so that they scroll.
    bool figuresScroll() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitFigures();

    std::function<void(HistoryPeriod)> choose_;
    std::vector<PeriodPill*> pills_;
    Activity* activity_;
    QScrollArea* scroller_;
    QWidget* metrics_;
    std::array<TokenLabel*, 5> values_{};
    std::array<TokenLabel*, 5> labels_{};
};

}  // namespace quendel::ui
