/*
 * Turns enter and leave events into a hover flag and a 0-to-1 amount eased by a StateFade, and
 * calls hoverChanged after each of them. A left press and release inside the view runs the click
 * action when one is set; without an action, presses and releases go to QWidget's own handling. A
 * right click shows the menu that makeContextMenu returns.
 */
#include "Quendel/UI/Design/HoverArea.hpp"

#include "Quendel/UI/Design/StateFade.hpp"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>

namespace quendel::ui {

HoverArea::HoverArea(QWidget* parent) : QWidget(parent), hover_(new StateFade(this, 0)) {
    // Has Qt repaint the widget as the pointer enters and leaves it.
    setAttribute(Qt::WA_Hover);
}

double HoverArea::hoverAmount() const {
    return hover_->value();
}

QMenu* HoverArea::makeContextMenu(QWidget*) {
    return nullptr;
}

void HoverArea::setHovering(bool hovering) {
    hovering_ = hovering;
    // The StateFade eases its value towards 1 or 0, so hoverAmount passes through the values in
    // between.
    hover_->setTarget(hovering ? 1 : 0);
    hoverChanged();
}

void HoverArea::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovering(true);
}

void HoverArea::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovering(false);
}

void HoverArea::mousePressEvent(QMouseEvent* event) {
    if (!click_) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Only a left press arms the click, and a press of any other button disarms an earlier one.
    pressed_ = event->button() == Qt::LeftButton;
}

void HoverArea::mouseReleaseEvent(QMouseEvent* event) {
    if (!click_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // A click needs the armed press, a left release and a release point still inside the rect:
    // pressing, dragging out and letting go runs nothing. The flag is cleared on every release.
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click) click_();
}

void HoverArea::contextMenuEvent(QContextMenuEvent* event) {
    // The menu is parented to this view. With no menu, the event goes to QWidget. An empty menu is
    // deleted and nothing is shown. A shown menu deletes itself when closed.
    QMenu* menu = makeContextMenu(this);
    if (!menu) {
        QWidget::contextMenuEvent(event);
        return;
    }
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

}  // namespace quendel::ui
