#pragma once

#include "Quendel/Core/App/AppModel.hpp"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>

namespace quendel::ui {

class QuietButton;
class TokenLabel;

// A failed download, told beside its model until the user acts on it: "Could not download" with what went
// wrong on a second line, and a button that dismisses it. Trying again is the model's own download action.
// Hidden while the model has no failure.
class DownloadFailureNote : public QWidget {
public:
    DownloadFailureNote(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    // Shows the failure of the model with this identifier, or hides the note when it has none.
    void showFailureOf(const std::string& id);
    bool shown() const { return !isHidden(); }

    TokenLabel* titleLabel() const { return title_; }
    TokenLabel* reasonLabel() const { return reason_; }
    QuietButton* dismissButton() const { return dismiss_; }

private:
    std::shared_ptr<AppModel> model_;
    std::string id_;
    TokenLabel* title_;
    TokenLabel* reason_;
    QuietButton* dismiss_;
};

}  // namespace quendel::ui
