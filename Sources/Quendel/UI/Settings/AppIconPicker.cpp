/*
 * Builds the settings row that picks the app icon variant: one fixed 40 × 40 button per variant,
 * each showing its icon and a ring while it is the current choice. The picker reads the choice
 * through the `choice` callback and writes it through `choose`. A click only calls `choose`, so
 * the ring moves only when the owner calls refresh afterwards.
 */
#include "Quendel/UI/Settings/AppIconPicker.hpp"

#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Design/AppIcon.hpp"
#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/Shapes.hpp"
#include "Quendel/UI/Design/Stacks.hpp"

#include <QPainter>

namespace quendel::ui {

// Light maps to the light phrase; every other variant gets the dark phrase.
std::string title(AppIconVariant variant) {
    return L(variant == AppIconVariant::light ? Phrase::iconLight : Phrase::iconDark);
}

// The icon is drawn once at 128 and kept; each paint scales it down into the 34 × 34 box, which is
// why smooth pixmap scaling is turned on.
AppIconChoice::AppIconChoice(AppIconVariant variant, QWidget* parent)
    : QAbstractButton(parent), variant_(variant), image_(AppIcon::draw(128, variant)) {
    const QString name = QString::fromStdString(title(variant));
    setToolTip(name);
    setAccessibleName(name);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AppIconChoice::setChosen(bool chosen) {
    // Setting the same state again skips the repaint.
    if (chosen_ == chosen) return;
    chosen_ = chosen;
    update();
}

void AppIconChoice::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(3, 3, 34, 34), image_);
    if (!chosen_) return;
    // Stroked inside the outline: a 2-point band along the edge of the 40 × 40 box.
    painter.setPen(QPen(Palette::borderStrong().resolve(this), 2));
    painter.setBrush(Qt::NoBrush);
    // The 1-point inset centres the 2-point pen so that all of it stays inside the widget.
    painter.drawPath(continuousRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 11));
}

AppIconPicker::AppIconPicker(std::function<AppIconVariant()> choice, std::function<void(AppIconVariant)> choose,
                             QWidget* parent)
    : QWidget(parent), choice_(std::move(choice)) {
    auto* row = horizontalStack(this, 10);
    for (AppIconVariant variant : allAppIconVariants) {
        auto* button = new AppIconChoice(variant, this);
        // The lambda keeps its own copy of `choose`, because the constructor's parameter is gone
        // once construction ends.
        QObject::connect(button, &QAbstractButton::clicked, this, [choose, variant] { choose(variant); });
        row->addWidget(button, 0, Qt::AlignVCenter);
        buttons_.push_back(button);
    }
    // Buttons start unringed, so the first refresh shows the choice as it stands now.
    refresh();
}

void AppIconPicker::refresh() {
    const AppIconVariant chosen = choice_();
    for (AppIconChoice* button : buttons_) button->setChosen(button->variant() == chosen);
}

}  // namespace quendel::ui
