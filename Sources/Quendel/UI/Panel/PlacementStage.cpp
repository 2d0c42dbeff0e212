#include "Quendel/UI/Panel/PlacementStage.hpp"

#include "Quendel/UI/Panel/PrimaryScreen.hpp"

#include <QApplication>
#include <QMouseEvent>

namespace quendel::ui {

PlacementStage::PlacementStage() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("placementStage"));
    // Translucent, for a compositor that shows what lies below a full-screen window. Mutter does not: it draws
    // black behind one that is not opaque, and the controls and the panel show on black.
    setAttribute(Qt::WA_TranslucentBackground);
}

PlacementStage::~PlacementStage() { qApp->removeEventFilter(this); }

void PlacementStage::holdDimming(QWidget* dimming) {
    dimming_ = dimming;
    dimming_->setParent(this);
    dimming_->setGeometry(rect());
    dimming_->lower();
}

void PlacementStage::cover() {
    origin_ = primaryScreenGeometry().topLeft();
    setGeometry(primaryScreenGeometry());
    showFullScreen();
    raise();
    activateWindow();
}

bool PlacementStage::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != this || !event->spontaneous()) break;
        // Its place in the window, which covers the screen from its corner: the toolkit's global positions
        // assume a place for the window that Wayland never tells.
        pointer_ = QPointF(origin_) + static_cast<QMouseEvent*>(event)->scenePosition();
        break;
    }
    default: break;
    }
    return false;
}

// While it is shown the pointer is read from every mouse event inside it before its receiver sees it: the panel's
// drag asks for the pointer while it handles one.
void PlacementStage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    qApp->installEventFilter(this);
}

void PlacementStage::hideEvent(QHideEvent* event) {
    qApp->removeEventFilter(this);
    QWidget::hideEvent(event);
}

void PlacementStage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (dimming_) dimming_->setGeometry(rect());
}

}  // namespace quendel::ui
