/*
 * Provides a frameless text field and a selectable text label, both of which re-resolve their
 * colour tokens into the palette just before every paint so they follow the current appearance.
 * syncPaletteColor is the shared step. It writes the palette only when the colour differs, because
 * setting a palette repaints the widget, and an unconditional write inside paintEvent would
 * schedule paint after paint. The field turns Return and Enter into its submit action. The label
 * switches to rich text only when extra line spacing is asked for.
 */
#include "Quendel/UI/Design/TextField.hpp"

#include <QKeyEvent>

#include <cmath>

namespace quendel::ui {

void syncPaletteColor(QWidget* widget, QPalette::ColorRole role, const QColor& color) {
    if (widget->palette().color(role) == color) return;
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

TextField::TextField(const QString& placeholder, const QFont& font, QWidget* parent) : QLineEdit(parent) {
    setPlaceholderText(placeholder);
    setFont(font);
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = this->palette();
    // A transparent base and no auto-fill let whatever lies behind the field show through.
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    setAutoFillBackground(false);
    setTextMargins(0, 0, 0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TextField::paintEvent(QPaintEvent* event) {
    // The appearance may have changed since the last paint: the colours follow it.
    syncPaletteColor(this, QPalette::Text, Palette::label().resolve(this));
    syncPaletteColor(this, QPalette::PlaceholderText, Palette::tertiary().resolve(this));
    QLineEdit::paintEvent(event);
}

void TextField::keyPressEvent(QKeyEvent* event) {
    // Without a submit action the key goes on to QLineEdit as usual.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && submit_) {
        submit_();
        // The key is consumed here, so QLineEdit never sees it.
        return;
    }
    QLineEdit::keyPressEvent(event);
}

SelectableText::SelectableText(const QString& text, const QFont& font, const DynamicColor* color,
                               double extraLineSpacing, QWidget* parent)
    : QLabel(parent), color_(color), extraLineSpacing_(extraLineSpacing) {
    setFont(font);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setCursor(Qt::IBeamCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setPlainText(text);
}

void SelectableText::setPlainText(const QString& text) {
    plain_ = text;
    if (extraLineSpacing_ <= 0) {
        setTextFormat(Qt::PlainText);
        setText(text);
        return;
    }
    // Rich text only for the line spacing: the text itself is escaped and its line breaks kept.
    const QFontMetricsF metrics(font());
    // The line height is the font's line spacing plus the extra, rounded: 17 + 3.5 gives 20.5,
    // which rounds to 21 px.
    const int lineHeight = int(std::lround(metrics.lineSpacing() + extraLineSpacing_));
    setTextFormat(Qt::RichText);
    setText(QStringLiteral("<div style=\"line-height: %1px; white-space: pre-wrap;\">%2</div>")
                .arg(lineHeight)
                .arg(text.toHtmlEscaped()));
}

void SelectableText::setColor(const DynamicColor* color) {
    if (color_ == color) return;
    color_ = color;
    update();
}

void SelectableText::paintEvent(QPaintEvent* event) {
    // Without a colour token the label keeps whatever text colour its palette already has.
    if (color_) syncPaletteColor(this, QPalette::WindowText, color_->resolve(this));
    QLabel::paintEvent(event);
}

}  // namespace quendel::ui
