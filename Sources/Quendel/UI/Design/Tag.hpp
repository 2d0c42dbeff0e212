#pragma once

#include "Quendel/UI/Design/Palette.hpp"

#include <QWidget>

namespace quendel::ui {

// A short text on a capsule coloured by its tone: the on-disk count of a model family, a model's languages, size,
// licence and warnings, and the user's own entries of the term dictionary.
class Tag : public QWidget {
public:
    enum class Tone { neutral, positive, attention };

    Tag(const QString& text, Tone tone, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    Tone tone() const { return tone_; }
    // The opacity it is drawn at (a dimmed row).
    void setOpacity(double opacity);
    static const DynamicColor& textColor(Tone tone);
    // The capsule's fill in an appearance.
    static QColor fill(Tone tone, Appearance appearance);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Tone tone_;
    double opacity_ = 1;
};

}  // namespace quendel::ui
