#pragma once

#include <QAbstractButton>

namespace quendel::ui {

// An on/off switch: a capsule with a knob, green-free and quiet, in the accent fill while on.
class Switch : public QAbstractButton {
public:
    explicit Switch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {34, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quendel::ui
