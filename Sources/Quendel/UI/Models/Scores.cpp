/*
 * Draws scores as thin capsule bars with a number beside them. ScoreTrack paints a faint
 * full-width capsule. Over it goes a fill whose width is the value clamped to 0..100 and scaled to
 * the track, at opacity 0.7 when measured and 0.3 when estimated. Scores stacks two rows, accuracy
 * then speed, each with a title, a 44-wide track and a 36-wide number. ScoreBar puts a heading
 * over a 74-wide track and its number. Both build their widgets with empty values first and then
 * fill them through their setter.
 */
#include "Quendel/UI/Models/Scores.hpp"

#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/Shapes.hpp"
#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/QtText.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quendel::ui {

QString scoreText(long long value, bool measured) {
    // A measured 42 reads "42" and an estimate reads "~42"; 130 reads "130" while its track shows
    // full.
    return (measured ? QString() : QStringLiteral("~")) + QString::number(value);
}

// ---- Track

ScoreTrack::ScoreTrack(long long value, bool measured, double width, QWidget* parent)
    : QWidget(parent), value_(value), measured_(measured), width_(width) {
    // Fixed policy: the widget keeps its sizeHint, width_ rounded up by 4 high, whatever room the
    // row offers.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ScoreTrack::setScore(long long value, bool measured) {
    value_ = value;
    measured_ = measured;
    // Only a repaint is scheduled; paintEvent reads the new value and opacity.
    update();
}

double ScoreTrack::fillWidth(long long value, double width) {
    // Example: 50 on a 44-wide track gives 22, 130 gives 44, and -5 gives 0.
    return width * static_cast<double>(std::clamp(value, 0LL, 100LL)) / 100.0;
}

QSize ScoreTrack::sizeHint() const {
    return {int(std::ceil(width_)), 4};
}

void ScoreTrack::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centres the 4-high capsule when the widget is taller, e.g. a height of 10 gives a top of 3.
    const double top = (height() - 4) / 2.0;
    painter.fillPath(capsule(QRectF(0, top, width_, 4)), withOpacity(Palette::tertiary().resolve(this), 0.18));
    const double fill = fillWidth(value_, width_);
    // A value of 0 or below leaves only the track.
    if (fill > 0) {
        painter.fillPath(capsule(QRectF(0, top, fill, 4)), withOpacity(Palette::label().resolve(this), fillOpacity()));
    }
}

// ---- Row scores

Scores::Scores(long long accuracy, long long speed, bool measured, QWidget* parent) : QWidget(parent) {
    auto* stack = verticalStack(this, 6);
    const QString titles[] = {q(L(Phrase::modelsAccuracy)), q(L(Phrase::modelsSpeed))};
    // The titles' column is 52 wide, or as wide as the longer title where a language needs more: never cut.
    const QFont titleFont = systemFont(11);
    const QFontMetrics metrics(titleFont);
    // Example: titles 40 and 60 wide give a column of 60.
    const int titleWidth = std::max({52, metrics.horizontalAdvance(titles[0]), metrics.horizontalAdvance(titles[1])});
    for (int i = 0; i < 2; ++i) {
        auto* line = new QWidget(this);
        auto* row = horizontalStack(line, 6);
        auto* title = new TokenLabel(titles[i], titleFont, &Palette::tertiary(), line);
        title->setFixedWidth(titleWidth);
        row->addWidget(title, 0, Qt::AlignVCenter);
        // Tracks start at 0; setScores at the end of the constructor gives them their values.
        tracks_[i] = new ScoreTrack(0, measured, 44, line);
        row->addWidget(tracks_[i], 0, Qt::AlignVCenter);
        numbers_[i] = new TokenLabel({}, systemFont(12, QFont::Medium, FontDesign::rounded), &Palette::label(), line);
        numbers_[i]->setFixedWidth(36);
        numbers_[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(numbers_[i], 0, Qt::AlignVCenter);
        row->addStretch(1);
        stack->addWidget(line);
    }
    // 144 is the widget's width with the 52-wide title column; a wider column widens it by the
    // excess, e.g. 60 gives 152.
    setFixedWidth(144 + titleWidth - 52);
    setScores(accuracy, speed, measured);
}

void Scores::setScores(long long accuracy, long long speed, bool measured) {
    const long long values[] = {accuracy, speed};
    for (int i = 0; i < 2; ++i) {
        tracks_[i]->setScore(values[i], measured);
        numbers_[i]->setText(scoreText(values[i], measured));
        // Estimated numbers use the secondary colour, so they stand apart from measured ones
        // besides the "~".
        numbers_[i]->setColor(measured ? &Palette::label() : &Palette::secondary());
    }
    setToolTip(q(L(measured ? Phrase::modelsScoresMeasured : Phrase::modelsScoresEstimated)));
}

// ---- Card score

ScoreBar::ScoreBar(const QString& title, long long value, bool measured, QWidget* parent) : QWidget(parent) {
    auto* stack = verticalStack(this, 3);
    heading_ = new TokenLabel({}, systemFont(10.5), &Palette::tertiary(), this);
    stack->addWidget(heading_);
    auto* line = new QWidget(this);
    auto* row = horizontalStack(line, 5);
    track_ = new ScoreTrack(0, measured, 74, line);
    row->addWidget(track_, 0, Qt::AlignVCenter);
    number_ = new TokenLabel({}, systemFont(10.5, QFont::Normal, FontDesign::rounded), &Palette::tertiary(), line);
    row->addWidget(number_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    stack->addWidget(line);
    setScore(title, value, measured);
}

void ScoreBar::setScore(const QString& title, long long value, bool measured) {
    // An estimate's heading is the localized estimate phrase built around the title, not the bare
    // title.
    heading_->setText(measured ? title : q(L(Phrase::modelsScoreEstimate, title.toStdString())));
    track_->setScore(value, measured);
    number_->setText(scoreText(value, measured));
}

}  // namespace quendel::ui
