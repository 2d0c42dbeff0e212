/*
 * Lays out child items in equal-width columns that wrap into rows, using one routine, arrange, for
 * both measuring and placing. heightForWidth runs it without placing to learn the height a width
 * needs, and setGeometry runs it with placing to move each item. The layout owns the items in
 * items_ and deletes them in its destructor. Hidden (empty) items take no cell.
 */
#include "Quendel/UI/Agent/AdaptiveGrid.hpp"

#include <QWidget>

#include <algorithm>

namespace quendel::ui {

AdaptiveGrid::AdaptiveGrid(int minimumColumnWidth, int columnSpacing, int rowSpacing, QWidget* parent)
    : QLayout(parent), minimumColumnWidth_(minimumColumnWidth), columnSpacing_(columnSpacing), rowSpacing_(rowSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

AdaptiveGrid::~AdaptiveGrid() {
    for (QLayoutItem* item : items_) delete item;
}

// Adding one spacing to the width lets the last column need no trailing gap: width 440, minimum
// 210 and spacing 8 give 448 / 218 = 2 columns, while width 200 gives 0, raised to 1. The inner
// max keeps the divisor at least 1.
int AdaptiveGrid::columns(int width, int minimumColumnWidth, int columnSpacing) {
    return std::max(1, (width + columnSpacing) / std::max(1, minimumColumnWidth + columnSpacing));
}

void AdaptiveGrid::addItem(QLayoutItem* item) {
    items_.push_back(item);
}

QLayoutItem* AdaptiveGrid::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* AdaptiveGrid::takeAt(int index) {
    // Out-of-range indexes return null and leave the list untouched.
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

QSize AdaptiveGrid::sizeHint() const {
    // The hint is one column wide, so its height is that of a single-column stack.
    return {minimumColumnWidth_, heightForWidth(minimumColumnWidth_)};
}

QSize AdaptiveGrid::minimumSize() const {
    return {minimumColumnWidth_, 0};
}

int AdaptiveGrid::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

void AdaptiveGrid::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int AdaptiveGrid::arrange(const QRect& rect, bool place) const {
    std::vector<QLayoutItem*> shown;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) shown.push_back(item);
    const int columnCount = columns(rect.width(), minimumColumnWidth_, columnSpacing_);
    // Spacing between columns is taken off first: 440 wide with 2 columns and spacing 8 gives (440
    // - 8) / 2 = 216. A rect narrower than its gaps gives 0.
    const int columnWidth = std::max(0, (rect.width() - (columnCount - 1) * columnSpacing_) / columnCount);
    int y = rect.y();
    for (std::size_t first = 0; first < shown.size(); first += static_cast<std::size_t>(columnCount)) {
        const std::size_t last = std::min(shown.size(), first + static_cast<std::size_t>(columnCount));
        std::vector<int> heights;
        for (std::size_t i = first; i < last; ++i) {
            const QLayoutItem* item = shown[i];
            heights.push_back(item->hasHeightForWidth() ? item->heightForWidth(columnWidth) : item->sizeHint().height());
        }
        // The row spans first to last with last > first, so heights is never empty here.
        const int rowHeight = *std::max_element(heights.begin(), heights.end());
        if (place) {
            // Each item at its own height, centred in its cell.
            for (std::size_t i = first; i < last; ++i) {
                const int column = static_cast<int>(i - first);
                const int height = heights[i - first];
                shown[i]->setGeometry(QRect(rect.x() + column * (columnWidth + columnSpacing_),
                                            y + (rowHeight - height) / 2, columnWidth, height));
            }
        }
        // Row spacing goes only between rows, not after the last, so no shown items means a height
        // of 0.
        y += rowHeight + (last < shown.size() ? rowSpacing_ : 0);
    }
    return y - rect.y();
}

}  // namespace quendel::ui
