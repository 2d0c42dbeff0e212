#pragma once

#include <QWidget>

namespace quendel::ui {

// A key or key combination as shown on a key cap: keycap font, label colour, padding 6 × 2 on a rounded
// rectangle of radius 5 in the card-hover colour.
class Keycap : public QWidget {
public:
    explicit Keycap(const QString& text, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

}  // namespace quendel::ui
