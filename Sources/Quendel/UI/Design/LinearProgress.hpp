#pragma once

#include <QWidget>

namespace quendel::ui {

// A determinate progress bar as wide as its place: a track, and a fill in the accent tint up to the fraction
// (0 to 1; outside that range clamped, not a number shows none).
class LinearProgress : public QWidget {
public:
    explicit LinearProgress(double fraction = 0, QWidget* parent = nullptr);

    void setFraction(double fraction);
    double fraction() const { return fraction_; }
    QSize sizeHint() const override { return {120, 6}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_;
};

}  // namespace quendel::ui
