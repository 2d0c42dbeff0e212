#pragma once

#include <QVBoxLayout>
#include <QWidget>

namespace quendel::ui {

// The container of a group: its content stacked without spacing on the card colour, clipped to a rounded
// rectangle of radius 10. No padding, border or shadow of its own.
class Card : public QWidget {
public:
    explicit Card(QWidget* parent = nullptr);

    // Appends a view to the card's stack.
    void add(QWidget* content);
    QVBoxLayout* stack() const { return stack_; }

    static constexpr double cornerRadius = 10;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* stack_;
};

// A one-point line in the separator colour, as wide as its place, with `inset` empty space on its leading side.
class Hairline : public QWidget {
public:
    explicit Hairline(double inset = 0, QWidget* parent = nullptr);
    double inset() const { return inset_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double inset_;
};

}  // namespace quendel::ui
