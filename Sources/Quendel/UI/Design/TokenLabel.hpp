#pragma once

#include "Quendel/UI/Design/Palette.hpp"

#include <QLabel>

namespace quendel::ui {

// A text in a font token and a colour token, drawn in the colour its appearance resolves to. It wraps when
// asked to (its height then never cuts a line) or elides in the middle when asked to.
class TokenLabel : public QLabel {
public:
    TokenLabel(const QString& text, const QFont& font, const DynamicColor* color, QWidget* parent = nullptr);

    void setColor(const DynamicColor* color);
    const DynamicColor* color() const { return color_; }
    // The colour's opacity multiplied (chips and dimmed texts).
    void setOpacity(double opacity);
    // One line, shortened in the middle; the full text as help on hover.
    void setElidesInMiddle(bool elides);
    // One line, cut at its end with an ellipsis.
    void setElidesAtEnd(bool elides);
    // Whether the text is made to be shortened with an ellipsis where it does not fit.
    bool elides() const { return elision_ != Qt::ElideNone; }
    // The colour as it is drawn now.
    QColor resolvedColor() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const DynamicColor* color_;
    double opacity_ = 1;
    Qt::TextElideMode elision_ = Qt::ElideNone;
};

}  // namespace quendel::ui
