#pragma once

#include <QLayout>

namespace quendel::ui {

// A line of two views: the leading one takes the free width and the trailing one keeps its own width at the
// trailing edge, both centred vertically. When the leading view's preferred width and the trailing view do not
// fit side by side, the trailing view moves under the leading one, still at the trailing edge, and the leading
// view gets the whole width: a narrow window wraps the line instead of cutting it or scrolling sideways.
class TrailingLayout : public QLayout {
public:
    TrailingLayout(int spacing, int lineSpacing, QWidget* parent = nullptr);
    ~TrailingLayout() override;

    // With a least width the trailing view moves under the leading one only once the leading one would get
    // narrower than that (or than its own minimum) beside it, not as soon as its preferred width does not fit
    // (texts that wrap onto more lines beside a control). 0, the default: its preferred width.
    void setLeadingLeastWidth(int width);

    // The first view added is the leading one, the second the trailing one.
    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    // Whether the trailing view stands under the leading one at this outer width.
    bool wrapsAt(int width) const;
    // Whether it does at the width the layout has now.
    bool wraps() const { return wrapsAt(geometry().width()); }

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

private:
    QLayoutItem* leading() const;
    QLayoutItem* trailing() const;
    // The two items' sizes of one kind with the margins: side by side, or the wider of the two.
    QSize measure(QSize (QLayoutItem::*size)() const, bool sideBySide) const;
    // The two items' places within the inner rectangle.
    void arrange(const QRect& inner, QRect* leading, QRect* trailing) const;

    int spacing_;
    int lineSpacing_;
    int leadingLeastWidth_ = 0;
    QLayoutItem* items_[2] = {nullptr, nullptr};
};

}  // namespace quendel::ui
