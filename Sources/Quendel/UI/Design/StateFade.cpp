/*
 * Eases a number toward a target with a QVariantAnimation that this object owns. Each step stores
 * the value, runs the callback and repaints the view. When the view is gone or hidden, setTarget
 * jumps straight to the target instead of animating.
 */
#include "Quendel/UI/Design/StateFade.hpp"

#include <QVariantAnimation>
#include <QWidget>

namespace quendel::ui {

StateFade::StateFade(QWidget* view, double initial, int milliseconds)
    : QObject(view), view_(view), value_(initial), target_(initial), animation_(new QVariantAnimation(this)) {
    animation_->setDuration(milliseconds);
    animation_->setEasingCurve(Metrics::stateFadeCurve());
    QObject::connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        value_ = value.toDouble();
        if (changed_) changed_(value_);
        if (view_) view_->update();
    });
}

void StateFade::setTarget(double target) {
    // An unchanged target returns early, so a fade already under way is not restarted.
    if (target == target_) return;
    target_ = target;
    animation_->stop();
    if (!view_ || !view_->isVisible()) {
        value_ = target;
        if (changed_) changed_(value_);
        if (view_) view_->update();
        return;
    }
    // The fade starts from the current value, not the old target, so reversing halfway turns back
    // smoothly.
    animation_->setStartValue(value_);
    animation_->setEndValue(target);
    animation_->start();
}

}  // namespace quendel::ui
