/*
 * Wraps a TextField in a padded widget that paints a rounded background and shows a focus ring
 * while the inner field has focus. The wrapper watches the field's focus events through its own
 * event filter, creates the ring on the first of them and shows or hides it on each one.
 */
#include "Quendel/UI/Terms/FlatField.hpp"

#include "Quendel/UI/Design/FocusRing.hpp"
#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/Shapes.hpp"
#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/UI/Design/TextField.hpp"
#include "Quendel/UI/Design/Typography.hpp"

#include <QEvent>
#include <QPainter>

namespace quendel::ui {

FlatField::FlatField(const QString& placeholder, bool isMonospaced, QWidget* parent) : QWidget(parent) {
    auto* layout = horizontalStack(this, 0, {9, 6, 9, 6});
    field_ = new TextField(placeholder, isMonospaced ? Typography::mono() : systemFont(12.5), this);
    layout->addWidget(field_);
    // Routes the inner field's focus events to eventFilter, as the wrapper itself never takes
    // focus.
    field_->installEventFilter(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Focus given to the wrapper passes on to the field.
    setFocusProxy(field_);
}

bool FlatField::isFocused() const {
    return field_->hasFocus();
}

bool FlatField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // Made on first focus: the ring lives beside the field in its parent.
        if (!ring_ && parentWidget()) ring_ = focusRing(this, false, 7);
        if (ring_) ring_->setShown(event->type() == QEvent::FocusIn);
    }
    // The event is only watched, never consumed, so the field still handles its own focus change.
    return QWidget::eventFilter(watched, event);
}

void FlatField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(continuousRoundedRect(QRectF(rect()), 7), Palette::cardHover().resolve(this));
}

}  // namespace quendel::ui
