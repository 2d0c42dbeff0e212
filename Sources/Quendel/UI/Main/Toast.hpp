#pragma once

#include "Quendel/Core/App/AppModel.hpp"

#include <QWidget>

#include <memory>

namespace quendel::ui {

class TokenLabel;

// The model's short message in a capsule floating 20 above the bottom centre of its parent; there only while
// the model holds a text, which it clears itself.
class Toast : public QWidget {
public:
    Toast(std::shared_ptr<AppModel> model, QWidget* parent);

    QString text() const;
    // Keeps the capsule at the bottom centre of the parent (called when the parent is resized).
    void place();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showText(const std::optional<std::string>& text);

    std::shared_ptr<AppModel> model_;
    TokenLabel* label_;
};

}  // namespace quendel::ui
