#pragma once

#include <QLayout>
#include <QPointF>
#include <QSizeF>

#include <vector>

namespace quendel::ui {

// Places its children left to right in rows, like words in a paragraph, starting a new row whenever the next
// child would not fit the width; every child keeps its own ideal size.
class FlowLayout : public QLayout {
public:
    struct Arrangement {
        QSizeF size;
        std::vector<QPointF> spots;  // each child's top-left corner, in the order given
    };

    FlowLayout(double spacing, double lineSpacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    // The arrangement of children of these sizes in the available width (infinity: one row). Pure.
    static Arrangement arrange(const std::vector<QSizeF>& sizes, double width, double spacing, double lineSpacing);

    double flowSpacing() const { return spacing_; }
    double lineSpacing() const { return lineSpacing_; }

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return {}; }

private:
    std::vector<QLayoutItem*> shownItems() const;
    std::vector<QSizeF> childSizes() const;

    double spacing_;
    double lineSpacing_;
    std::vector<QLayoutItem*> items_;
};

}  // namespace quendel::ui
