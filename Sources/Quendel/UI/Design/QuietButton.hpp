#pragma once

#include <QAbstractButton>
#include <QColor>

class QVariantAnimation;

namespace quendel::ui {

// The interface's quiet button: its label on a rounded surface (radius 7) that darkens on hover and press,
// with a focus ring 1.5 outside the surface while it has keyboard focus, at 0.4 opacity when disabled.
class QuietButton : public QAbstractButton {
public:
    enum class Role { normal, destructive, prominent };

    QuietButton(const QString& text, Role role, QWidget* parent = nullptr);

    Role role() const { return role_; }
    bool hovering() const { return hovering_; }
    // The surface colour for the current state, and the one being drawn (which eases towards it).
    QColor targetSurfaceColor() const;
    QColor shownSurfaceColor() const { return shown_; }
    QColor labelColor() const;
    // Opacity of the whole button, focus ring included.
    double contentOpacity() const { return isEnabled() ? 1.0 : 0.4; }
    bool showsFocusRing() const { return hasFocus(); }
    // The surface inside the widget: the widget keeps room for the ring on every side.
    QRectF surfaceRect() const;

    QSize sizeHint() const override;
    // The size of a button with this label.
    static QSize sizeFor(const QString& text);
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr double ringRoom = 2;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void fadeToState();

    Role role_;
    bool hovering_ = false;
    QColor shown_;
    QVariantAnimation* fade_;
};

}  // namespace quendel::ui
