#pragma once

#include <QHBoxLayout>
#include <QMargins>
#include <QPalette>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quendel::ui {

// A stack laid into a view, with its spacing and padding (none by default).
inline QVBoxLayout* verticalStack(QWidget* owner, int spacing, QMargins padding = {}) {
    auto* stack = new QVBoxLayout(owner);
    stack->setContentsMargins(padding);
    stack->setSpacing(spacing);
    return stack;
}
inline QHBoxLayout* horizontalStack(QWidget* owner, int spacing, QMargins padding = {}) {
    auto* stack = new QHBoxLayout(owner);
    stack->setContentsMargins(padding);
    stack->setSpacing(spacing);
    return stack;
}

// Takes a view out of a layout, hides it and deletes it once the events under way have returned (it may be the
// button whose click started the change). Keyboard focus inside it stays in the same place: it moves to the
// successor that takes the view's place, when that takes focus, else to the view's parent, instead of jumping on
// to the next control of the window; focus left with the parent that way goes on to the next successor that takes
// it (a button that gave way to a progress bar comes back with the focus).
inline void retireView(QLayout* layout, QWidget* view, QWidget* successor = nullptr) {
    const QWidget* focused = view->window()->focusWidget();
    QWidget* place = view->parentWidget();
    const bool takesFocus = successor && (successor->focusPolicy() & Qt::TabFocus);
    if (focused && (focused == view || view->isAncestorOf(focused) || (focused == place && takesFocus))) {
        QWidget* heir = takesFocus ? successor : place;
        if (takesFocus) successor->show();
        if (heir) heir->setFocus(Qt::OtherFocusReason);
    }
    if (layout) layout->removeWidget(view);
    view->hide();
    view->deleteLater();
}

// Lets what lies behind show through a view that would paint its own background (scroll areas do, on some
// desktop styles).
inline void clearBackground(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::transparent);
    palette.setColor(QPalette::Base, Qt::transparent);
    widget->setPalette(palette);
    widget->setAutoFillBackground(false);
}

// A thin determinate bar showing a fraction from 0 to 1 at a fixed width.
inline QProgressBar* fractionBar(double fraction, int width, QWidget* parent = nullptr) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    bar->setFixedSize(width, 6);
    bar->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000)));
    return bar;
}

}  // namespace quendel::ui
