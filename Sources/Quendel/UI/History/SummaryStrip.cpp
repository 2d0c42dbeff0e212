/*
 * Draws the history summary: a row of period pills with a fourteen-day activity chart, above five
 * figures for the chosen period. SummaryStrip builds the pills and figures once. setSummary,
 * called by the page, marks the chosen pill, gives the chart every entry, and fills the figures
 * from Statistics for the period's start. Activity counts entries per calendar day and hides
 * itself unless at least two days have any. The figure row sits in a scroll area with no bars, so
 * a narrow strip clips the row instead of squeezing it; fitFigures sizes that area after each fill
 * and resize.
 */
#include "Quendel/UI/History/SummaryStrip.hpp"

#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/Shapes.hpp"
#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/QtText.hpp"

#include "Platform/System/Calendar.hpp"

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <map>
#include <utility>

namespace quendel::ui {

namespace {

// Bar geometry in pixels: 14 bars 4 wide with 3 between them make the chart 95 wide, and the bars
// are at most 26 high.
constexpr double activityBarWidth = 4;
constexpr double barSpacing = 3;
constexpr double barsHeight = 26;

// The line between two figures: 1 × 30 with 13 on either side.
class FigureDivider : public QWidget {
public:
    explicit FigureDivider(QWidget* parent) : QWidget(parent) { setFixedSize(27, 30); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRectF(13, 0, 1, 30), Palette::separator().resolve(this));
    }
};

}  // namespace

// ---- Activity

Activity::Activity(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The tooltip is given the day count 14, matching the fixed size of the counts array.
    setToolTip(q(L(Phrase::historyActivityHelp, 14)));
}

std::array<int, 14> Activity::counts(const std::vector<HistoryEntry>& entries, HistoryEntry::Date now) {
    // Days are compared by their start, so each counted entry maps to one of the 14 slots, with
    // slot 13 being today.
    const HistoryEntry::Date today = platform::calendar::startOfDay(now);
    // Only the fourteen days are worked out in the calendar; a long history is mostly older than that.
    const auto oldest = platform::calendar::addingDays(today, -13);
    const auto tomorrow = platform::calendar::addingDays(today, 1);
    std::map<HistoryEntry::Date, int> tally;
    for (const HistoryEntry& entry : entries) {
        // Entries outside [oldest, tomorrow) are skipped before startOfDay is worked out. A bound
        // the calendar cannot make is not applied, and entries it would have excluded then find no
        // slot below.
        if ((oldest && entry.date < *oldest) || (tomorrow && entry.date >= *tomorrow)) continue;
        ++tally[platform::calendar::startOfDay(entry.date)];
    }
    std::array<int, 14> result{};
    for (int k = 0; k < 14; ++k) {
        // Slot k is today minus (13 − k) days: k = 0 is thirteen days ago and k = 13 is today.
        const auto day = platform::calendar::addingDays(today, k - 13);
        // A day the calendar cannot make leaves its slot at 0.
        if (!day) continue;
        const auto found = tally.find(*day);
        result[static_cast<std::size_t>(k)] = found == tally.end() ? 0 : found->second;
    }
    return result;
}

bool Activity::worthDrawing(const std::array<int, 14>& counts) {
    // The chart is drawn only when at least two of the 14 days have activity, so a single busy day
    // alone gives no chart.
    return std::count_if(counts.begin(), counts.end(), [](int c) { return c > 0; }) > 1;
}

double Activity::barHeight(int count, const std::array<int, 14>& counts) {
    const int busiest = *std::max_element(counts.begin(), counts.end());
    // Heights run from 3 for an empty day to 26 for the busiest. With a busiest count of 8, a
    // count of 4 gives 4 × 23 / 8 + 3 = 14.5. max(…, 1) keeps all-zero counts from dividing by
    // zero.
    return count * 23.0 / std::max(busiest, 1) + 3;
}

void Activity::setEntries(const std::vector<HistoryEntry>& entries, HistoryEntry::Date now) {
    counts_ = counts(entries, now);
    // A hidden chart still keeps its counts and is repainted when shown again.
    setVisible(worthDrawing(counts_));
    update();
}

QSize Activity::sizeHint() const {
    // 14 × 4 + 13 × 3 = 95 wide and 26 high, the same size paintEvent fills.
    return {int(14 * activityBarWidth + 13 * barSpacing), int(barsHeight)};
}

void Activity::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor label = Palette::label().resolve(this);
    for (std::size_t k = 0; k < counts_.size(); ++k) {
        const double h = barHeight(counts_[k], counts_);
        // Bars stand on the bottom edge, oldest on the left, each starting 7 after the one before.
        const QRectF bar(double(k) * (activityBarWidth + barSpacing), barsHeight - h, activityBarWidth, h);
        // The last bar, today, is drawn at 0.8 opacity and the others at 0.28.
        painter.fillPath(capsule(bar), withOpacity(label, k + 1 == counts_.size() ? 0.8 : 0.28));
    }
}

// ---- Period pill

PeriodPill::PeriodPill(HistoryPeriod period, QWidget* parent) : QAbstractButton(parent), period_(period) {
    setText(q(title(period)));
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFont(systemFont(12));
}

void PeriodPill::setChosen(bool chosen) {
    chosen_ = chosen;
    // The weight changes, but sizeHint stays the same because it always measures the medium
    // weight.
    setFont(systemFont(12, chosen ? QFont::Medium : QFont::Normal));
    updateGeometry();
    update();
}

QSize PeriodPill::sizeHint() const {
    // Measured in the medium weight, so that choosing a pill does not move its neighbours.
    const QFontMetrics metrics(systemFont(12, QFont::Medium));
    // Adds 20 of horizontal and 8 of vertical padding around the text.
    return {metrics.horizontalAdvance(text()) + 20, metrics.height() + 8};
}

void PeriodPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (chosen_) painter.fillPath(capsule(QRectF(rect())), Palette::selection().resolve(this));
    painter.setPen((chosen_ ? Palette::label() : Palette::secondary()).resolve(this));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

// ---- Strip

std::array<SummaryStrip::Figure, 5> SummaryStrip::figures(const Statistics& s) {
    // An estimate, hence the tilde; none saved is no estimate and reads as a plain 0.
    const std::int64_t minutes = s.minutesSaved();
    std::string minutesFigure = minutes != 0 ? "~" : "";
    minutesFigure += formatted(minutes);
    // Each label comes from plural, which picks the one, few or many form by the figure's number.
    // The characters figure keeps one label whatever its count, and the minutes figure uses its
    // statMinutesSaved phrase as the many form.
    return {{
        {formatted(s.dictations),
         std::string(plural(s.dictations, Phrase::countDictationOne, Phrase::countDictationFew, Phrase::countDictationMany))},
        {formatted(s.words), std::string(plural(s.words, Phrase::countWordOne, Phrase::countWordFew, Phrase::countWordMany))},
        {formatted(s.characters), L(Phrase::statCharacters)},
        {formatted(s.screenshots),
         std::string(plural(s.screenshots, Phrase::countShotOne, Phrase::countShotFew, Phrase::countShotMany))},
        {std::move(minutesFigure),
         std::string(
             plural(minutes, Phrase::countMinuteSavedOne, Phrase::countMinuteSavedFew, Phrase::statMinutesSaved))},
    }};
}

SummaryStrip::SummaryStrip(std::function<void(HistoryPeriod)> choosePeriod, QWidget* parent)
    : QWidget(parent), choose_(std::move(choosePeriod)) {
    auto* stack = verticalStack(this, 14, {4, 0, 4, 4});

    auto* top = new QWidget(this);
    auto* topRow = horizontalStack(top, 12);
    auto* pills = new QWidget(top);
    auto* pillRow = horizontalStack(pills, 2);
    for (HistoryPeriod period : allHistoryPeriods) {
        auto* pill = new PeriodPill(period, pills);
        // A click only reports the period to the page. The pill is marked when the page calls
        // setSummary again.
        QObject::connect(pill, &QAbstractButton::clicked, this, [this, period] { choose_(period); });
        pillRow->addWidget(pill);
        pills_.push_back(pill);
    }
    topRow->addWidget(pills, 0, Qt::AlignVCenter);
    topRow->addStretch(1);
    activity_ = new Activity(top);
    topRow->addWidget(activity_, 0, Qt::AlignVCenter);
    stack->addWidget(top);

    // Created without a parent, because setWidget on the scroll area below takes it over.
    metrics_ = new QWidget();
    auto* metricsRow = horizontalStack(metrics_, 0);
    for (std::size_t i = 0; i < 5; ++i) {
        if (i > 0) metricsRow->addWidget(new FigureDivider(metrics_), 0, Qt::AlignTop);
        auto* figure = new QWidget(metrics_);
        auto* figureStack = verticalStack(figure, 2);
        values_[i] = new TokenLabel({}, systemFont(21, QFont::DemiBold, FontDesign::rounded), &Palette::label(), figure);
        labels_[i] = new TokenLabel({}, systemFont(11, QFont::Normal, FontDesign::rounded), &Palette::tertiary(), figure);
        figureStack->addWidget(values_[i]);
        figureStack->addWidget(labels_[i]);
        figure->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        metricsRow->addWidget(figure, 0, Qt::AlignTop);
    }
    metricsRow->addStretch(1);

    scroller_ = new QScrollArea(this);
    scroller_->setFrameShape(QFrame::NoFrame);
    // A resizable scroll area stretches the row to the viewport when the viewport is wider, and
    // the trailing stretch takes up the extra space.
    scroller_->setWidgetResizable(true);
    scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setWidget(metrics_);
    for (QWidget* layer : {static_cast<QWidget*>(scroller_), scroller_->viewport(), metrics_}) clearBackground(layer);
    stack->addWidget(scroller_);
}

void SummaryStrip::setSummary(const std::vector<HistoryEntry>& entries, HistoryPeriod period) {
    const auto now = platform::calendar::dateOf(std::chrono::system_clock::now());
    // Exactly one pill is marked: the one whose period matches.
    for (PeriodPill* pill : pills_) pill->setChosen(pill->period() == period);
    // The chart always gets every entry, because its 14 days do not depend on the chosen period.
    activity_->setEntries(entries, now);
    // since gives the period's start, or no bound for all time.
    const auto shown = figures(Statistics::from(entries, since(period, now)));
    for (std::size_t i = 0; i < shown.size(); ++i) {
        values_[i]->setText(q(shown[i].value));
        labels_[i]->setText(q(shown[i].label));
    }
    // Refits after the new text, since longer numbers can widen the row.
    fitFigures();
}

std::array<SummaryStrip::Figure, 5> SummaryStrip::shownFigures() const {
    std::array<Figure, 5> shown;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        shown[i] = {values_[i]->text().toStdString(), labels_[i]->text().toStdString()};
    }
    return shown;
}

bool SummaryStrip::figuresScroll() const {
    // True when the row's narrowest layout is wider than the visible area.
    return metrics_->minimumSizeHint().width() > scroller_->viewport()->width();
}

void SummaryStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitFigures();
}

// Placed directly when the figures fit; otherwise they scroll sideways, without scroll indicators.
void SummaryStrip::fitFigures() {
    metrics_->adjustSize();
    // The scroll area is fixed to the row's height, so the strip is exactly as tall as the
    // figures.
    scroller_->setFixedHeight(metrics_->sizeHint().height());
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

}  // namespace quendel::ui
