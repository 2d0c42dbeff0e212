#pragma once

#include <QWidget>

#include <functional>

namespace quendel::ui {

class FocusRing;
class TextField;

// The add form's text field: plain, padded 9 × 6 on the card-hover colour in a rounded rectangle of radius 7, with
// the focus ring while it has the keyboard focus. Monospaced for the written form.
class FlatField : public QWidget {
public:
    FlatField(const QString& placeholder, bool isMonospaced, QWidget* parent = nullptr);

    TextField* field() const { return field_; }
    bool isFocused() const;
    FocusRing* ring() const { return ring_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TextField* field_;
    FocusRing* ring_ = nullptr;
};

}  // namespace quendel::ui
