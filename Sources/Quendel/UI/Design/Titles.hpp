#pragma once

#include "Quendel/UI/Design/TokenLabel.hpp"

namespace quendel::ui {

// The title over a page: the page-title font with a slightly tightened spacing, as wide as the page.
class PageTitle : public TokenLabel {
public:
    explicit PageTitle(const QString& text, QWidget* parent = nullptr);
};

// The title over a group's card: group-title font in the secondary colour, 4 in from the leading edge and
// 10 below what comes before.
class GroupTitle : public TokenLabel {
public:
    explicit GroupTitle(const QString& text, QWidget* parent = nullptr);
};

}  // namespace quendel::ui
