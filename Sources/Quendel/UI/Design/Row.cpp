#include "Quendel/UI/Design/Row.hpp"

#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/UI/Design/Card.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/TrailingLayout.hpp"
#include "Quendel/UI/Design/Typography.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <QVariantAnimation>

namespace quendel::ui {

namespace {

// The trailing view's frame: never narrower than a row's least trailing width, nor than its view needs, so a
// narrow window scrolls the page rather than cutting the view.
class TrailingFrame : public QWidget {
public:
    explicit TrailingFrame(QWidget* parent) : QWidget(parent) {}
    QSize minimumSizeHint() const override {
        QSize size = QWidget::minimumSizeHint();
        size.setWidth(std::max(size.width(), Row::minimumTrailingWidth));
        return size;
    }
    QSize sizeHint() const override {
        QSize size = QWidget::sizeHint();
        size.setWidth(std::max(size.width(), Row::minimumTrailingWidth));
        return size;
    }
};

}  // namespace

Row::Row(const QString& title, std::optional<QString> subtitle, bool showsDivider, QWidget* trailing,
         QWidget* parent)
    : QWidget(parent) {
    auto* stack = verticalStack(this, 0);

    auto* line = new QWidget(this);
    // In a narrow window the trailing view moves under the title rather than squeezing it to a word a line.
    auto* lineLayout = new TrailingLayout(16, 8, line);
    lineLayout->setContentsMargins(14, 11, 14, 11);
    lineLayout->setLeadingLeastWidth(leastTitleWidth);

    block_ = new QWidget(line);
    auto* blockLayout = verticalStack(block_, 2);
    title_ = new TokenLabel(title, Typography::rowTitle(), &Palette::label(), block_);
    // A long title beside a wide view wraps in a narrow window rather than making the page scroll.
    title_->setWordWrap(true);
    subtitle_ = new TokenLabel(subtitle.value_or(QString()), Typography::subtitle(), &Palette::secondary(), block_);
    subtitle_->setWordWrap(true);
    subtitle_->setVisible(subtitle.has_value());
    blockLayout->addWidget(title_);
    blockLayout->addWidget(subtitle_);
    block_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    lineLayout->addWidget(block_);

    trailingFrame_ = new TrailingFrame(line);
    auto* frameLayout = horizontalStack(trailingFrame_, 0);
    // The frame's own hints, not a minimum the layout would pin on it, keep the view's needs in sight.
    frameLayout->setSizeConstraint(QLayout::SetNoConstraint);
    frameLayout->addStretch(1);
    lineLayout->addWidget(trailingFrame_);
    stack->addWidget(line);
    setTrailing(trailing);

    if (showsDivider) {
        divider_ = new Hairline(14, this);
        stack->addWidget(divider_);
    }
}

void Row::setTitle(const QString& title) {
    title_->setText(title);
}

void Row::setSubtitle(std::optional<QString> subtitle) {
    const bool wasShown = !subtitle_->isHidden();  // also while the row itself is not on screen
    if (wasShown == subtitle.has_value() && (!subtitle || *subtitle == subtitle_->text())) return;
    const int from = block_->height();
    subtitle_->setText(subtitle.value_or(QString()));
    subtitle_->setVisible(subtitle.has_value());
    if (!isVisible()) return;

    // The block eases from its old height to the one its new content wants.
    block_->setMinimumHeight(0);
    block_->setMaximumHeight(QWIDGETSIZE_MAX);
    const int to = block_->heightForWidth(block_->width()) > 0 ? block_->heightForWidth(block_->width())
                                                                : block_->sizeHint().height();
    if (blockAnimation_) blockAnimation_->stop();
    delete blockAnimation_;
    blockAnimation_ = new QVariantAnimation(this);
    blockAnimation_->setDuration(subtitleAnimationMilliseconds);
    blockAnimation_->setEasingCurve(QEasingCurve::OutQuad);
    blockAnimation_->setStartValue(from);
    blockAnimation_->setEndValue(to);
    QObject::connect(blockAnimation_, &QVariantAnimation::valueChanged, block_,
                     [this](const QVariant& value) { block_->setFixedHeight(value.toInt()); });
    QObject::connect(blockAnimation_, &QVariantAnimation::finished, block_, [this] {
        block_->setMinimumHeight(0);
        block_->setMaximumHeight(QWIDGETSIZE_MAX);
    });
    block_->setFixedHeight(from);
    blockAnimation_->start();
}

void Row::setTrailing(QWidget* trailing) {
    if (trailing_ == trailing) return;
    QWidget* old = trailing_;
    trailing_ = trailing;
    if (trailing_) {
        trailing_->setParent(trailingFrame_);
        static_cast<QHBoxLayout*>(trailingFrame_->layout())->addWidget(trailing_, 0, Qt::AlignRight | Qt::AlignVCenter);
        trailing_->show();
    }
    // Possibly from inside one of its own signals: it goes once they have returned.
    if (old) retireView(trailingFrame_->layout(), old, trailing_);
}

}  // namespace quendel::ui
