#pragma once

#include "Quendel/UI/Design/Palette.hpp"

#include <QLabel>
#include <QLineEdit>

#include <functional>

namespace quendel::ui {

// A single-line text field without a frame or background of its own (the plain style): its text in the label
// colour and its placeholder in the tertiary one, both resolved for the appearance it is drawn in. Return runs
// the submit action, when there is one.
class TextField : public QLineEdit {
public:
    TextField(const QString& placeholder, const QFont& font, QWidget* parent = nullptr);

    void onSubmit(std::function<void()> action) { submit_ = std::move(action); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> submit_;
};

// A text the user can select and copy with the pointer, wrapping to its width and never cut, in a colour token
// (and, when asked, with extra space between its lines).
class SelectableText : public QLabel {
public:
    SelectableText(const QString& text, const QFont& font, const DynamicColor* color, double extraLineSpacing = 0,
                   QWidget* parent = nullptr);

    void setPlainText(const QString& text);
    const QString& plainText() const { return plain_; }
    void setColor(const DynamicColor* color);
    const DynamicColor* color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString plain_;
    const DynamicColor* color_;
    double extraLineSpacing_;
};

// Sets a palette role of a widget to a colour when it differs (a change repaints it).
void syncPaletteColor(QWidget* widget, QPalette::ColorRole role, const QColor& color);

}  // namespace quendel::ui
