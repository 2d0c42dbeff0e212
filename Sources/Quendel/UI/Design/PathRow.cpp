/*
 * Builds a row with one horizontal line, and optionally a hairline under it, stacked with no
 * spacing. The line holds a 26 × 26 file icon, a text column (title, the path shortened from "~",
 * and an optional wrapping note) and, when an action is given, a Show button. The child pointers
 * are kept for the accessors, and the ones for optional parts stay null when those parts are not
 * made.
 */
#include "Quendel/UI/Design/PathRow.hpp"

#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Design/Card.hpp"
#include "Quendel/UI/Design/QuietButton.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/Workspace.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quendel::ui {

PathRow::PathRow(std::filesystem::path url, const QString& title, std::optional<QString> note, bool showsDivider,
                 std::function<void()> action, QWidget* parent)
    : QWidget(parent) {
    auto* stack = verticalStack(this, 0);
    auto* line = new QWidget(this);
    // Spacing 10 between items, with margins of 14 left and right and 11 top and bottom.
    auto* lineLayout = horizontalStack(line, 10, {14, 11, 14, 11});

    auto* icon = new QLabel(line);
    icon->setFixedSize(26, 26);
    // The pixmap is asked for at the screen's pixel ratio so it stays sharp on dense screens, and
    // scaled contents fit it to the 26 × 26 label.
    icon->setPixmap(Workspace::iconForFile(url).pixmap(QSize(26, 26), devicePixelRatioF()));
    icon->setScaledContents(true);
    lineLayout->addWidget(icon, 0, Qt::AlignVCenter);

    auto* texts = new QWidget(line);
    auto* textLayout = verticalStack(texts, 2);
    title_ = new TokenLabel(title, Typography::rowTitle(), &Palette::label(), texts);
    path_ = new TokenLabel(QString::fromStdString(Workspace::abbreviatingWithTilde(url)), Typography::subtitle(),
                           &Palette::secondary(), texts);
    // The full path is shown in the tooltip. An ignored horizontal policy lets a long path take
    // only the width it is given rather than widening the row.
    path_->setElidesInMiddle(true);
    path_->setToolTip(QString::fromStdString(url.string()));
    path_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    textLayout->addWidget(title_);
    textLayout->addWidget(path_);
    if (note) {
        note_ = new TokenLabel(*note, Typography::caption(), &Palette::tertiary(), texts);
        note_->setWordWrap(true);
        textLayout->addWidget(note_);
    }
    // Stretch 1 gives the text column all spare width, pushing the button to the right.
    lineLayout->addWidget(texts, 1, Qt::AlignVCenter);
    // Adds 2 of extra space between the text column and the button.
    lineLayout->addSpacing(12 - 10);

    if (action) {
        auto* frame = new QWidget(line);
        // A least width of 132 with a leading stretch places the button at the right edge of a
        // column at least that wide.
        frame->setMinimumWidth(132);
        auto* frameLayout = new QHBoxLayout(frame);
        frameLayout->setContentsMargins(0, 0, 0, 0);
        frameLayout->addStretch(1);
        button_ = new QuietButton(QString::fromStdString(L(Phrase::pathRowShow)), QuietButton::Role::normal, frame);
        // The action is moved into the lambda. With this row as the connection's context, the
        // lambda is dropped along with the row.
        QObject::connect(button_, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
        frameLayout->addWidget(button_);
        lineLayout->addWidget(frame, 0, Qt::AlignVCenter);
    }
    stack->addWidget(line);
    if (showsDivider) {
        // A hairline inset 14, the same as the line's side margins.
        divider_ = new Hairline(14, this);
        stack->addWidget(divider_);
    }
}

}  // namespace quendel::ui
