/*
 * Builds the page and group title labels on TokenLabel, each with a fixed font token and colour
 * token. Both expand horizontally but keep a fixed height.
 */
#include "Quendel/UI/Design/Titles.hpp"

#include "Quendel/UI/Design/Typography.hpp"

namespace quendel::ui {

namespace {

QFont tightened(QFont font) {
    // Absolute spacing: every pair of letters moves 0.2 pixels closer.
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.2);
    return font;
}

}  // namespace

PageTitle::PageTitle(const QString& text, QWidget* parent)
    : TokenLabel(text, tightened(Typography::pageTitle()), &Palette::label(), parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
}

GroupTitle::GroupTitle(const QString& text, QWidget* parent)
    : TokenLabel(text, Typography::groupTitle(), &Palette::secondary(), parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    setContentsMargins(4, 10, 0, 0);
}

}  // namespace quendel::ui
