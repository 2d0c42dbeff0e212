#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

namespace quendel::ui {

class QuietButton;
class TokenLabel;

// A folder or file of the user's disk as a card row: its file-manager icon, a title, the path from "~" on
// (shortened in the middle, whole on hover), an optional note and an optional Show button.
class PathRow : public QWidget {
public:
    PathRow(std::filesystem::path url, const QString& title, std::optional<QString> note, bool showsDivider,
            std::function<void()> action, QWidget* parent = nullptr);

    TokenLabel* titleLabel() const { return title_; }
    TokenLabel* pathLabel() const { return path_; }
    TokenLabel* noteLabel() const { return note_; }
    QuietButton* showButton() const { return button_; }
    bool showsDivider() const { return divider_ != nullptr; }

private:
    TokenLabel* title_;
    TokenLabel* path_;
    TokenLabel* note_ = nullptr;
    QuietButton* button_ = nullptr;
    QWidget* divider_ = nullptr;
};

}  // namespace quendel::ui
