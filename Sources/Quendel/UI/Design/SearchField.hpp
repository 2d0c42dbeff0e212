#pragma once

#include <QWidget>

#include <functional>

class QHBoxLayout;

namespace quendel::ui {

class SymbolButton;
class TextField;

// The search row of a list: a magnifying glass, a plain text field with its placeholder and, while the field holds
// any text at all (spaces count), a button that empties it. On a card it is padded 10 × 7 on a rounded rectangle
// of radius 7 in the card colour; otherwise it has neither padding nor background.
class SearchField : public QWidget {
public:
    struct Style {
        double symbolPoints;
        double fontPoints;
        bool onCard;
    };

    SearchField(const QString& placeholder, Style style, QWidget* parent = nullptr);

    // Runs with the text as typed after every change, the clear button's included.
    void onChange(std::function<void(const QString&)> changed) { changed_ = std::move(changed); }
    QString text() const;
    TextField* field() const { return field_; }
    SymbolButton* clearButton() const { return clear_; }
    // The row, for views that put more beside the field.
    QHBoxLayout* row() const { return row_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style style_;
    QHBoxLayout* row_;
    TextField* field_;
    SymbolButton* clear_;
    std::function<void(const QString&)> changed_;
};

}  // namespace quendel::ui
