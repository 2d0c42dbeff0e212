#pragma once

#include "Quendel/UI/Design/Palette.hpp"

#include <QWidget>

namespace quendel::ui {

class StateFade;

// The microphone's level as twelve bars: bar i lights once the level reaches (i + 1) / 12, the top two in the
// attention colour. A change of level eases over 0.08 s.
class LevelMeter : public QWidget {
public:
    explicit LevelMeter(float level = 0, QWidget* parent = nullptr);

    void setLevel(float level);
    float level() const { return level_; }

    static constexpr int barCount = 12;
    // Whether bar i is lit at a level (not a number lights none), and the colour token of a lit bar.
    static bool isLit(int bar, float level);
    static int litCount(float level);
    static const DynamicColor& litColor(int bar);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float level_;
    StateFade* shown_;
};

}  // namespace quendel::ui
