#pragma once

#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace quendel::ui {

class TokenLabel;

// The settings-style line inside a card: a title with an optional subtitle on the left, the trailing control
// on the right in a frame at least 132 wide (under the title, at the right, where the row is too narrow for
// both), and, when asked, a hairline inset 14 under it. A change of the
// subtitle eases the title block to its new height over 0.16 s.
class Row : public QWidget {
public:
    Row(const QString& title, std::optional<QString> subtitle, bool showsDivider, QWidget* trailing,
        QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(std::optional<QString> subtitle);
    // Replaces the trailing view (the old one is deleted).
    void setTrailing(QWidget* trailing);

    TokenLabel* titleLabel() const { return title_; }
    TokenLabel* subtitleLabel() const { return subtitle_; }
    QWidget* trailing() const { return trailing_; }
    QWidget* trailingFrame() const { return trailingFrame_; }
    QWidget* titleBlock() const { return block_; }
    bool showsDivider() const { return divider_ != nullptr; }

    static constexpr int minimumTrailingWidth = 132;
    // Narrower than this beside the trailing view, the title block takes the line and the view goes under it.
    static constexpr int leastTitleWidth = 150;
    static constexpr int subtitleAnimationMilliseconds = 160;

private:
    TokenLabel* title_;
    TokenLabel* subtitle_;
    QWidget* block_;
    QWidget* trailingFrame_;
    QWidget* trailing_ = nullptr;
    QWidget* divider_ = nullptr;
    QVariantAnimation* blockAnimation_ = nullptr;
};

}  // namespace quendel::ui
