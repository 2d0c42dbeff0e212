/*
 * Lays out children like words in a paragraph. Every query goes through the pure arrange: sizeHint
 * passes infinite width (one row), while heightForWidth and setGeometry pass the real width. Only
 * non-empty items take part, each measured at its size hint. The layout owns its items until
 * takeAt hands one back.
 */
#include "Quendel/UI/Design/FlowLayout.hpp"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quendel::ui {

FlowLayout::FlowLayout(double spacing, double lineSpacing, QWidget* parent)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // The layout owns every item it still holds.
    for (QLayoutItem* item : items_) delete item;
}

FlowLayout::Arrangement FlowLayout::arrange(const std::vector<QSizeF>& sizes, double width, double spacing,
                                            double lineSpacing) {
    Arrangement result;
    result.spots.reserve(sizes.size());
    double x = 0, y = 0, rowHeight = 0, widest = 0;
    for (const QSizeF& size : sizes) {
        // A child that ends exactly at the width stays; one at the start of a row never moves down.
        if (x > 0 && x + size.width() > width) {
            // Take sizes 40, 40, 40 in width 100 with spacing 10. The second child starts at 50
            // and ends at 90, so it stays. The third would end at 140, so it opens a new row at 0,
            // and the first row's width, 90, is kept.
            widest = std::max(widest, x - spacing);
            y += rowHeight + lineSpacing;
            rowHeight = 0;
            x = 0;
        }
        result.spots.emplace_back(x, y);
        rowHeight = std::max(rowHeight, size.height());
        x += size.width() + spacing;
    }
    // With no children, x − spacing is negative. The check also turns NaN into 0, so an empty
    // layout measures zero by zero.
    double used = std::max(widest, x - spacing);
    if (!(used > 0)) used = 0;
    // An infinite width never wraps, and min then leaves the used width.
    result.size = QSizeF(std::min(width, used), y + rowHeight);
    return result;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.push_back(item);
}

int FlowLayout::count() const {
    return static_cast<int>(items_.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

std::vector<QLayoutItem*> FlowLayout::shownItems() const {
    // A hidden child takes no place, not even the spacing after it.
    std::vector<QLayoutItem*> shown;
    for (QLayoutItem* item : items_) {
        if (!item->isEmpty()) shown.push_back(item);
    }
    return shown;
}

std::vector<QSizeF> FlowLayout::childSizes() const {
    std::vector<QSizeF> sizes;
    for (QLayoutItem* item : shownItems()) sizes.emplace_back(item->sizeHint());
    return sizes;
}

QSize FlowLayout::sizeHint() const {
    const auto arrangement =
        arrange(childSizes(), std::numeric_limits<double>::infinity(), spacing_, lineSpacing_);
    return arrangement.size.toSize();
}

QSize FlowLayout::minimumSize() const {
    QSize widest;
    // At least as wide as the widest child and as tall as the tallest, since any child may end up
    // alone on a row.
    for (QLayoutItem* item : shownItems()) widest = widest.expandedTo(item->sizeHint());
    return {widest.width(), widest.height()};
}

int FlowLayout::heightForWidth(int width) const {
    return int(std::ceil(arrange(childSizes(), width, spacing_, lineSpacing_).size.height()));
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const auto shown = shownItems();
    const auto sizes = childSizes();
    // The bounds' width decides the rows, whatever was measured before.
    const auto arrangement = arrange(sizes, rect.width(), spacing_, lineSpacing_);
    // shown and sizes come from the same filter in the same order, so index i names the same child
    // in both.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const QPointF spot = arrangement.spots[i];
        // Spots are rounded to whole pixels, and each child keeps its hinted size.
        shown[i]->setGeometry(QRect(QPoint(rect.x() + int(std::lround(spot.x())), rect.y() + int(std::lround(spot.y()))),
                                    sizes[i].toSize()));
    }
}

}  // namespace quendel::ui
