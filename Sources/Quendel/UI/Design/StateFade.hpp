#pragma once

#include "Quendel/UI/Design/Typography.hpp"

#include <QObject>
#include <QPointer>

#include <functional>

class QVariantAnimation;
class QWidget;

namespace quendel::ui {

// A number that eases from where it stands to a new target (the state animation unless told otherwise) and
// repaints its view as it goes; it jumps while the view is hidden. Hover fills, pressed states and dimming read it
// when they paint.
class StateFade : public QObject {
public:
    StateFade(QWidget* view, double initial, int milliseconds = Metrics::stateFadeMilliseconds);

    void setTarget(double target);
    // Also runs with every new value (on each step, and at once for a jump).
    void onValue(std::function<void(double)> changed) { changed_ = std::move(changed); }
    double target() const { return target_; }
    double value() const { return value_; }

private:
    QPointer<QWidget> view_;
    double value_;
    double target_;
    QVariantAnimation* animation_;
    std::function<void(double)> changed_;
};

}  // namespace quendel::ui
