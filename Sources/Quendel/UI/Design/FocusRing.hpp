#pragma once

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace quendel::ui {

// The keyboard-focus ring over another view: a rounded outline 1.5 outside the view's bounds (reaching 0.5
// inside them), in the focus colour, that fades in and out with the state animation. It follows the view's
// geometry and lives beside it in the same parent.
class FocusRing : public QWidget {
public:
    FocusRing(QWidget* target, double cornerRadius);

    void setShown(bool shown);
    bool isShown() const { return shown_; }
    double ringOpacity() const { return opacity_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();

    QPointer<QWidget> target_;
    double cornerRadius_;
    bool shown_ = false;
    double opacity_ = 0;
    QVariantAnimation* fade_;
};

// Puts a focus ring over the view and returns it (owned by the view's parent).
FocusRing* focusRing(QWidget* view, bool shown, double cornerRadius);

}  // namespace quendel::ui
