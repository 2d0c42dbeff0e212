#pragma once

#include <QWidget>

#include <string>

namespace quendel::ui {

class SymbolView;
class TokenLabel;

// What an empty list shows: its symbol on a disc, a title and a detail view under it, centred, at most 380
// wide, 52 below the top and 24 above the bottom.
class EmptyState : public QWidget {
public:
    EmptyState(std::string symbol, const QString& title, QWidget* detail, QWidget* parent = nullptr);

    TokenLabel* title() const { return title_; }
    QWidget* detail() const { return detail_; }

    static constexpr int maximumTextWidth = 380;

private:
    TokenLabel* title_;
    QWidget* detail_;
};

}  // namespace quendel::ui
