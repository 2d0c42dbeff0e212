/*
 * Lays out at most two items in fixed slots, leading then trailing, and decides per width whether
 * they sit side by side or the trailing one drops below. arrange computes both rectangles from an
 * inner rectangle. It serves both heightForWidth, given a zero-height rectangle, and setGeometry,
 * so the height reported and the places given agree. A hidden item counts as absent for placement
 * but still holds its slot. The layout deletes the items it holds when destroyed.
 */
#include "Quendel/UI/Design/TrailingLayout.hpp"

#include <QWidget>

#include <algorithm>

namespace quendel::ui {

namespace {

// An item's height at a width, for items whose height follows their width and for the others.
int heightAt(const QLayoutItem* item, int width) {
    // Items such as wrapping text report a height for the width; the result is never below the
    // item's minimum height.
    const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    return std::max(height, item->minimumSize().height());
}

}  // namespace

TrailingLayout::TrailingLayout(int spacing, int lineSpacing, QWidget* parent)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

TrailingLayout::~TrailingLayout() {
    for (QLayoutItem* item : items_) delete item;
}

void TrailingLayout::addItem(QLayoutItem* item) {
    // The first free slot is filled, so an item added after the leading one was taken becomes the
    // new leading one.
    for (QLayoutItem*& slot : items_) {
        if (!slot) {
            slot = item;
            invalidate();
            return;
        }
    }
    // A third item has no slot and is deleted.
    qWarning("TrailingLayout holds two views");
    delete item;
}

int TrailingLayout::count() const {
    // Indices count only occupied slots: with only the trailing slot filled, index 0 is the
    // trailing item.
    return (items_[0] ? 1 : 0) + (items_[1] ? 1 : 0);
}

QLayoutItem* TrailingLayout::itemAt(int index) const {
    int seen = 0;
    for (QLayoutItem* item : items_) {
        if (item && seen++ == index) return item;
    }
    return nullptr;
}

QLayoutItem* TrailingLayout::takeAt(int index) {
    int seen = 0;
    for (QLayoutItem*& slot : items_) {
        if (slot && seen++ == index) {
            QLayoutItem* taken = slot;
            slot = nullptr;
            invalidate();
            return taken;
        }
    }
    return nullptr;
}

QLayoutItem* TrailingLayout::leading() const {
    // A hidden item is treated as absent.
    return items_[0] && !items_[0]->isEmpty() ? items_[0] : nullptr;
}

QLayoutItem* TrailingLayout::trailing() const {
    return items_[1] && !items_[1]->isEmpty() ? items_[1] : nullptr;
}

bool TrailingLayout::wrapsAt(int width) const {
    const QLayoutItem* lead = leading();
    const QLayoutItem* trail = trailing();
    // A single view never wraps.
    if (!lead || !trail) return false;
    const QMargins margins = contentsMargins();
    const int inner = width - margins.left() - margins.right();
    // Never narrower than the leading view can be.
    const int leadWidth = leadingLeastWidth_ > 0
                              ? std::max(lead->minimumSize().width(), std::min(lead->sizeHint().width(), leadingLeastWidth_))
                              : lead->sizeHint().width();
    return leadWidth + spacing_ + trail->sizeHint().width() > inner;
}

void TrailingLayout::setLeadingLeastWidth(int width) {
    leadingLeastWidth_ = width;
    invalidate();
}

void TrailingLayout::arrange(const QRect& inner, QRect* leadingPlace, QRect* trailingPlace) const {
    const QLayoutItem* lead = leading();
    const QLayoutItem* trail = trailing();
    // The trailing view is clamped to the inner width so it never overflows a narrow line.
    const int trailWidth = trail ? std::min(trail->sizeHint().width(), inner.width()) : 0;
    const int trailHeight = trail ? heightAt(trail, trailWidth) : 0;
    if (!trail) {
        *leadingPlace = QRect(inner.topLeft(), QSize(inner.width(), lead ? heightAt(lead, inner.width()) : 0));
        return;
    }
    const int trailLeft = inner.left() + inner.width() - trailWidth;
    if (!lead) {
        *trailingPlace = QRect(trailLeft, inner.top(), trailWidth, trailHeight);
        return;
    }
    const QMargins margins = contentsMargins();
    // wrapsAt expects an outer width, so the margins are added back.
    if (!wrapsAt(inner.width() + margins.left() + margins.right())) {
        const int leadWidth = inner.width() - spacing_ - trailWidth;
        const int leadHeight = heightAt(lead, leadWidth);
        // Both views are centred on the taller one: a leading view 40 high beside a trailing one
        // 24 high puts the trailing view 8 down.
        const int line = std::max(leadHeight, trailHeight);
        *leadingPlace = QRect(inner.left(), inner.top() + (line - leadHeight) / 2, leadWidth, leadHeight);
        *trailingPlace = QRect(trailLeft, inner.top() + (line - trailHeight) / 2, trailWidth, trailHeight);
        return;
    }
    // Wrapped: the leading view gets the whole width, and the trailing one sits lineSpacing_ below
    // it.
    const int leadHeight = heightAt(lead, inner.width());
    *leadingPlace = QRect(inner.topLeft(), QSize(inner.width(), leadHeight));
    *trailingPlace = QRect(trailLeft, inner.top() + leadHeight + lineSpacing_, trailWidth, trailHeight);
}

QSize TrailingLayout::measure(QSize (QLayoutItem::*size)() const, bool sideBySide) const {
    const QLayoutItem* lead = leading();
    const QLayoutItem* trail = trailing();
    const QSize a = lead ? (lead->*size)() : QSize(0, 0);
    const QSize b = trail ? (trail->*size)() : QSize(0, 0);
    // Side by side, the widths add up with the spacing between them; otherwise the wider one
    // counts.
    const int width = sideBySide ? a.width() + b.width() + (lead && trail ? spacing_ : 0) : std::max(a.width(), b.width());
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), std::max(a.height(), b.height()) + margins.top() + margins.bottom()};
}

QSize TrailingLayout::sizeHint() const {
    return measure(&QLayoutItem::sizeHint, true);
}

QSize TrailingLayout::minimumSize() const {
    // Wrapped, the line is as narrow as the wider of the two.
    return measure(&QLayoutItem::minimumSize, false);
}

int TrailingLayout::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    // A zero-height inner rectangle at the origin makes each bottom + 1 the extent of that view. A
    // rectangle left unplaced stays null and counts as 0.
    const QRect inner(0, 0, width - margins.left() - margins.right(), 0);
    QRect a, b;
    arrange(inner, &a, &b);
    return std::max(a.isNull() ? 0 : a.bottom() + 1, b.isNull() ? 0 : b.bottom() + 1) + margins.top() +
           margins.bottom();
}

void TrailingLayout::setGeometry(const QRect& rect) {
    // The base class stores the rectangle first, so contentsRect() reflects the new geometry.
    QLayout::setGeometry(rect);
    QRect a, b;
    arrange(contentsRect(), &a, &b);
    // Hidden items get no geometry.
    if (QLayoutItem* lead = leading()) lead->setGeometry(a);
    if (QLayoutItem* trail = trailing()) trail->setGeometry(b);
}

}  // namespace quendel::ui
