/*
 * Shows the model's toast text in a rounded capsule drawn over the bottom centre of its parent
 * widget, and lets mouse input pass through it. The constructor shows the current text and then
 * watches the model's toast value, so every change goes through showText. showText hides the
 * widget when the optional is empty; otherwise it sets the label, places the widget and raises it.
 * The widget filters its parent's events, so a parent resize moves it again while it is shown.
 */
#include "Quendel/UI/Main/Toast.hpp"

#include "Quendel/UI/Binding.hpp"
#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/Shapes.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>

namespace quendel::ui {

namespace {

// The capsule's painted bottom edge sits this far above the parent's bottom edge.
constexpr int bottomGap = 20;
constexpr int shadowRoom = 14;  // around the capsule, so its shadow is not cut

}  // namespace

Toast::Toast(std::shared_ptr<AppModel> model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(this);
    // The capsule's own padding (14 at the sides, 8 above and below) plus shadowRoom on every
    // side, which is the same inset paintEvent removes before drawing the capsule.
    layout->setContentsMargins(shadowRoom + 14, shadowRoom + 8, shadowRoom + 14, shadowRoom + 8);
    label_ = new TokenLabel({}, systemFont(12.5), &Palette::label(), this);
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignCenter);
    layout->addWidget(label_);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(blackAt(0.12));
    shadow->setBlurRadius(10 * 2);  // Qt's blur radius spans both sides of the edge
    shadow->setOffset(0, 3);
    setGraphicsEffect(shadow);

    // The parent is dereferenced here, so a Toast must be built with one. The filter lets
    // eventFilter react to the parent's resizes.
    parent->installEventFilter(this);
    // Shows the value the model holds now, before watching for later changes.
    showText(model_->toast().get());
    watch(this, model_, &AppModel::toast, [this](const std::optional<std::string>& text) { showText(text); });
}

QString Toast::text() const {
    return isHidden() ? QString() : label_->text();
}

void Toast::showText(const std::optional<std::string>& text) {
    // Set and cleared outside any animation: the capsule comes and goes at once.
    if (!text) {
        hide();
        label_->clear();
        return;
    }
    label_->setText(QString::fromStdString(*text));
    // Placed before being shown, so the first paint already has the right geometry.
    place();
    show();
    raise();
}

void Toast::place() {
    QWidget* host = parentWidget();
    if (!host) return;
    // Leaves 20 on each side of the parent but never goes below 120: a parent 100 wide gives
    // max(120, 60) = 120.
    const int maximum = std::max(120, host->width() - 40);
    setMaximumWidth(maximum);
    adjustSize();
    const QSize size = sizeHint().boundedTo(QSize(maximum, QWIDGETSIZE_MAX));
    // The label wraps its words, so the height is taken for the bounded width to fit the wrapped
    // lines.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(size.width()) : size.height();
    // Adding shadowRoom back lines up the capsule's bottom, not the widget's, with bottomGap. For
    // a parent 400 high and a height of 60, y = 334, the widget's bottom is 394 and the capsule's
    // bottom is 380.
    setGeometry((host->width() - size.width()) / 2, host->height() - bottomGap - height + shadowRoom, size.width(),
                height);
}

bool Toast::eventFilter(QObject* watched, QEvent* event) {
    // Only moves the toast while it is shown; a hidden toast is placed again by showText when it
    // next appears.
    if (watched == parentWidget() && event->type() == QEvent::Resize && !isHidden()) place();
    return QWidget::eventFilter(watched, event);
}

void Toast::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsuleRect = QRectF(rect()).adjusted(shadowRoom, shadowRoom, -shadowRoom, -shadowRoom);
    painter.fillPath(capsule(capsuleRect), Palette::card().resolve(this));
}

}  // namespace quendel::ui
