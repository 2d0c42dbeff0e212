/*
 * Reports the stored download failure for one model, with a button that dismisses it, and stays
 * hidden by default. showFailureOf records the identifier and asks the model for that model's
 * failure. With no failure it hides; otherwise it fills in the texts and shows itself. The dismiss
 * button calls the model with the identifier last recorded.
 */
#include "Quendel/UI/Models/DownloadFailureNote.hpp"

#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/QuietButton.hpp"
#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/QtText.hpp"

#include <QAbstractButton>

namespace quendel::ui {

DownloadFailureNote::DownloadFailureNote(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    auto* row = horizontalStack(this, 10);
    auto* column = new QWidget(this);
    auto* lines = verticalStack(column, 2);
    title_ = new TokenLabel({}, systemFont(12.5, QFont::Medium), &Palette::negative(), column);
    reason_ = new TokenLabel({}, systemFont(12), &Palette::secondary(), column);
    reason_->setWordWrap(true);
    lines->addWidget(title_);
    lines->addWidget(reason_);
    row->addWidget(column, 1, Qt::AlignTop);
    dismiss_ = new QuietButton({}, QuietButton::Role::normal, this);
    // The lambda reads id_ at click time, so it dismisses the failure of whichever model
    // showFailureOf named last.
    QObject::connect(dismiss_, &QAbstractButton::clicked, this, [this] { model_->dismissDownloadFailure(id_); });
    row->addWidget(dismiss_, 0, Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    hide();
}

void DownloadFailureNote::showFailureOf(const std::string& id) {
    // Recorded before the lookup, so the identifier is kept even when the note then hides.
    id_ = id;
    const auto failure = model_->downloadFailure(id);
    if (!failure) {
        hide();
        return;
    }
    title_->setText(q(L(Phrase::modelsDownloadFailed)));
    reason_->setText(q(*failure));
    dismiss_->setText(q(L(Phrase::modelsDismiss)));
    // The text is set after construction and changes the button's size hint, so the layout is
    // asked to measure it again.
    dismiss_->updateGeometry();
    show();
}

}  // namespace quendel::ui
