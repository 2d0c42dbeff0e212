#pragma once

#include <QLayout>

#include <vector>

namespace quendel::ui {

// A grid of as many equal columns as fit at a minimum width each, sharing the whole width, filled row by row;
// each row is as tall as its tallest item at the column width, the others centred in their cells.
class AdaptiveGrid : public QLayout {
public:
    AdaptiveGrid(int minimumColumnWidth, int columnSpacing, int rowSpacing, QWidget* parent = nullptr);
    ~AdaptiveGrid() override;

    // The number of columns at a width (at least one).
    static int columns(int width, int minimumColumnWidth, int columnSpacing);

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

private:
    int arrange(const QRect& rect, bool place) const;

    int minimumColumnWidth_;
    int columnSpacing_;
    int rowSpacing_;
    std::vector<QLayoutItem*> items_;
};

}  // namespace quendel::ui
