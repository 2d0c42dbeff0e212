/*
 * Draws a row of barCount capsule bars for an input level. Lit bars are taller and coloured, and
 * the last two use the attention colour. setLevel stores the exact level and eases the shown value
 * toward it through a StateFade, with 80 as its third argument. Painting uses the eased value
 * while it moves and the stored level once they meet.
 */
#include "Quendel/UI/Settings/LevelMeter.hpp"

#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Design/Shapes.hpp"
#include "Quendel/UI/Design/StateFade.hpp"

#include <QPainter>

#include <cmath>

namespace quendel::ui {

namespace {

constexpr double meterBarWidth = 4;
constexpr double spacing = 2;
constexpr double litHeight = 13;
constexpr double unlitHeight = 11;

// The fade needs a number, so NaN becomes 0. level_ keeps the NaN, and at rest paint compares NaN
// against thresholds, which is always false, so every bar is unlit.
float shownLevel(float level) { return std::isnan(level) ? 0.0f : level; }

}  // namespace

LevelMeter::LevelMeter(float level, QWidget* parent)
    : QWidget(parent), level_(level), shown_(new StateFade(this, shownLevel(level), 80)) {
    setAccessibleName(QString::fromStdString(L(Phrase::settingsLevelMeter)));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LevelMeter::setLevel(float level) {
    level_ = level;
    shown_->setTarget(shownLevel(level));
}

bool LevelMeter::isLit(int bar, float level) {
    // The threshold in single precision: a level of exactly 1/12 as a float lights the first bar.
    return level >= static_cast<float>(bar + 1) / 12.0f;
}

int LevelMeter::litCount(float level) {
    int lit = 0;
    for (int bar = 0; bar < barCount; ++bar) lit += isLit(bar, level) ? 1 : 0;
    return lit;
}

const DynamicColor& LevelMeter::litColor(int bar) {
    // The last two bars are in the attention colour; the rest are positive.
    return bar >= barCount - 2 ? Palette::attention() : Palette::positive();
}

QSize LevelMeter::sizeHint() const {
    // The width is barCount × 4 plus (barCount − 1) × 2 of gaps; with 12 bars that is 48 + 22 =
    // 70.
    return {int(barCount * meterBarWidth + (barCount - 1) * spacing), int(litHeight)};
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // While easing, the bars follow the level on its way; at rest they show exactly the level itself.
    const float level = shown_->value() == shownLevel(level_) ? level_ : static_cast<float>(shown_->value());
    // This centres the 13-point lit height vertically; unlit bars sit one point in from each end
    // of it.
    const double top = (height() - litHeight) / 2;
    for (int bar = 0; bar < barCount; ++bar) {
        const bool lit = isLit(bar, level);
        const double h = lit ? litHeight : unlitHeight;
        const QRectF slot(bar * (meterBarWidth + spacing), top + (litHeight - h) / 2, meterBarWidth, h);
        // Unlit bars use the tertiary colour at 22% opacity.
        const QColor color = lit ? litColor(bar).resolve(this) : withOpacity(Palette::tertiary().resolve(this), 0.22);
        painter.fillPath(capsule(slot), color);
    }
}

}  // namespace quendel::ui
