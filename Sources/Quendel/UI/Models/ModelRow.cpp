/*
 * Builds and updates one catalogue entry's row on the models page, together with the small install
 * dot it uses. The constructor lays out every widget once. setState is then called with the page's
 * State at each drawing: it rereads the install state from the catalogue, picks the single action
 * through action(), and shows or hides the progress bar, warning tag and dimming. showAction
 * replaces the action widget only when the kind of action changes. A click on the row toggles the
 * detail block, and the context menu acts only on installed entries.
 */
#include "Quendel/UI/Models/ModelRow.hpp"

#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Design/BrandLogo.hpp"
#include "Quendel/UI/Design/FlowLayout.hpp"
#include "Quendel/UI/Design/LinearProgress.hpp"
#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/QuietButton.hpp"
#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/UI/Design/Tag.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/TrailingLayout.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/Models/DownloadFailureNote.hpp"
#include "Quendel/UI/Models/ModelPresentation.hpp"
#include "Quendel/UI/Models/Scores.hpp"
#include "Quendel/UI/QtText.hpp"

#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QPainter>

#include <algorithm>

namespace quendel::ui {

// ---- Install dot

InstallDot::InstallDot(QWidget* parent) : QWidget(parent) {
    // Matches sizeHint, so layouts never stretch the dot.
    setFixedSize(7, 7);
}

void InstallDot::setInstalled(bool installed) {
    // setState calls this at every drawing, so an unchanged state skips the repaint.
    if (installed_ == installed) return;
    installed_ = installed;
    update();
}

void InstallDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (installed_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::positive().resolve(this));
        painter.drawEllipse(QRectF(rect()));
        return;
    }
    // A 1-point ring drawn inside the circle's edge.
    painter.setPen(QPen(withOpacity(Palette::tertiary().resolve(this), 0.5), 1));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen width: the stroke is centred on the path, so without the inset its
    // outer half would be clipped by the 7×7 widget.
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// ---- Row

ModelRow::Action ModelRow::action(bool downloading, bool needsNewerChip, bool selectable, bool installed,
                                  bool failed) {
    // The order sets the priority. A running download always shows stop, even on an old chip or an
    // unselectable entry, and the chip check comes before selectability. For example, installed
    // and unselectable gives none, not choose, and `failed` only matters for an entry that is not
    // installed.
    if (downloading) return Action::stop;
    if (needsNewerChip) return Action::needsChip;
    if (!selectable) return Action::none;
    if (installed) return Action::choose;
    return failed ? Action::retry : Action::download;
}

ModelRow::ModelRow(const ModelOption& option, std::shared_ptr<AppModel> model, QWidget* parent)
    : HoverArea(parent), option_(option), model_(std::move(model)), dimming_(new QGraphicsOpacityEffect(this)) {
    auto* stack = verticalStack(this, 8, {14, 13, 14, 13});

    // The main line: logo and names on the leading side; install state, scores and action at the trailing edge,
    // under the names when the row is too narrow for both.
    auto* main = new QWidget(this);
    mainLine_ = new TrailingLayout(14, 8, main);
    auto* identity = new QWidget(main);
    auto* identityRow = horizontalStack(identity, 14);
    identityRow->addWidget(new BrandLogo(ModelPresentation::logoName(option.engine), 28, identity), 0, Qt::AlignVCenter);
    auto* names = new QWidget(identity);
    auto* nameStack = verticalStack(names, 3);
    name_ = new TokenLabel(q(option.displayName()), systemFont(15, QFont::Medium), &Palette::label(), names);
    name_->setElidesAtEnd(true);
    nameStack->addWidget(name_);
    auto* strengthLine = new QWidget(names);
    auto* strengthRow = horizontalStack(strengthLine, 7);
    strength_ = new TokenLabel(q(L(option.strengthKey)), systemFont(12.5), &Palette::tertiary(), strengthLine);
    // Wrapped rather than cut in a narrow window.
    strength_->setWordWrap(true);
    strengthRow->addWidget(strength_, 0, Qt::AlignVCenter);
    atEnd_ = new Tag(q(L(Phrase::modelsAtEndTag)), Tag::Tone::attention, strengthLine);
    atEnd_->setToolTip(q(L(Phrase::modelsAtEndHelp)));
    // Set once here, since the row's option, and so its engine, never changes after construction.
    atEnd_->setVisible(!ModelPresentation::hasWordTimings(option.engine));
    strengthRow->addWidget(atEnd_, 0, Qt::AlignVCenter);
    strengthRow->addStretch(1);
    nameStack->addWidget(strengthLine);
    identityRow->addWidget(names, 1, Qt::AlignVCenter);
    mainLine_->addWidget(identity);

    auto* status = new QWidget(main);
    // Narrower still, the action moves under the install state and the scores.
    auto* statusLine = new TrailingLayout(14, 6, status);
    auto* facts = new QWidget(status);
    auto* statusRow = horizontalStack(facts, 14);
    indicator_ = new QWidget(facts);
    // A fixed width lets the dot and size line up across rows, whatever the length of the size
    // text.
    indicator_->setFixedWidth(92);
    auto* indicatorRow = horizontalStack(indicator_, 7);
    indicatorRow->addStretch(1);
    dot_ = new InstallDot(indicator_);
    indicatorRow->addWidget(dot_, 0, Qt::AlignVCenter);
    size_ = new TokenLabel({}, systemFont(13, QFont::Normal, FontDesign::rounded), &Palette::secondary(), indicator_);
    indicatorRow->addWidget(size_, 0, Qt::AlignVCenter);
    statusRow->addWidget(indicator_, 0, Qt::AlignVCenter);

    scores_ = new Scores(option.accuracy, option.speed, option.isMeasured, facts);
    statusRow->addWidget(scores_, 0, Qt::AlignVCenter);
    statusLine->addWidget(facts);

    // As wide as the widest of the buttons it may hold, so that the columns of the rows stay aligned.
    actionFrame_ = new QWidget(status);
    // Starts at the indicator's 92 and grows to the widest localized title. If "Try again"
    // measured 110, for example, the frame would reserve 110 even while it shows "Stop".
    int actionWidth = 92;
    for (Phrase title : {Phrase::modelsStop, Phrase::modelsDownload, Phrase::modelsChoose, Phrase::modelsTryAgain}) {
        actionWidth = std::max(actionWidth, QuietButton::sizeFor(q(L(title))).width());
    }
    actionFrame_->setMinimumWidth(actionWidth);
    auto* actionRow = horizontalStack(actionFrame_, 0);
    // The stretch keeps the action at the trailing edge; showAction appends its widget after it.
    actionRow->addStretch(1);
    statusLine->addWidget(actionFrame_);
    mainLine_->addWidget(status);
    stack->addWidget(main);

    progress_ = new LinearProgress(0, this);
    auto* progressHolder = new QWidget(this);
    // Uses the same 44 inset as the failure note, summary and tags.
    horizontalStack(progressHolder, 0, {44, 0, 0, 0})->addWidget(progress_);
    stack->addWidget(progressHolder);

    // Inside the row, so that it moves the rows below down instead of covering them.
    failure_ = new DownloadFailureNote(model_, this);
    failure_->setContentsMargins(44, 0, 0, 0);
    stack->addWidget(failure_);

    detail_ = new QWidget(this);
    auto* detailStack = verticalStack(detail_, 8);
    auto* summary = new TokenLabel(q(L(option.summaryKey)), systemFont(13), &Palette::secondary(), detail_);
    summary->setWordWrap(true);
    summary->setContentsMargins(44, 0, 0, 0);
    detailStack->addWidget(summary);
    // The tags, 44 in from the leading edge (under the name, past the logo), wrapping when the row is narrow.
    auto* tags = new QWidget(detail_);
    tags->setContentsMargins(44, 0, 0, 0);
    auto* tagFlow = new FlowLayout(5, 5, tags);
    tagFlow->addWidget(new Tag(q(L(option.languagesKey)), Tag::Tone::neutral, tags));
    tagFlow->addWidget(new Tag(q(option.license), Tag::Tone::neutral, tags));
    warning_ = new Tag({}, Tag::Tone::attention, tags);
    tagFlow->addWidget(warning_);
    detailStack->addWidget(tags);
    // Starts hidden; the click handler below toggles it through setShowsDetail.
    detail_->hide();
    stack->addWidget(detail_);

    // 0.6 matches contentOpacity(). The effect stays off until setState finds the entry
    // unselectable.
    dimming_->setOpacity(0.6);
    dimming_->setEnabled(false);
    setGraphicsEffect(dimming_);
    onClick([this] { setShowsDetail(!showsDetail_); });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ModelRow::setState(const State& state) {
    state_ = state;
    // Read from disk at every drawing: a download, a removal or a change made by hand shows at once.
    installed_ = model_->catalogue().isInstalled(option_);
    dot_->setInstalled(installed_);
    size_->setText(q(ModelPresentation::sizeLabel(option_)));
    indicator_->setToolTip(q(L(installed_ ? Phrase::modelsInstalledHelp : Phrase::modelsNotInstalledHelp)));

    const bool needsChip = ModelPresentation::needsNewerChip(option_, model_->chipGeneration());
    // An entry counts as failed while its id has an entry in the model's failure map.
    const bool failed = model_->downloadFailures().get().count(option_.id) != 0;
    showAction(action(state.progress.has_value(), needsChip, state.selectable, installed_, failed));
    failure_->showFailureOf(option_.id);

    // Hides the holder rather than the bar alone, so no empty inset line remains when nothing
    // downloads.
    progress_->parentWidget()->setVisible(state.progress.has_value());
    // value_or(0) resets the bar to empty once a download is gone.
    progress_->setFraction(state.progress.value_or(0));

    // The chip text takes precedence over the language tag when both apply. When neither applies,
    // the text is left as it was and the tag is hidden just below.
    if (needsChip) {
        warning_->setText(q(L(Phrase::modelsNeedsChip, option_.minimumChip)));
    } else if (!state.selectable) {
        warning_->setText(q(L(Phrase::modelsLanguageUnsupportedTag)));
    }
    warning_->setVisible(needsChip || !state.selectable);
    dimming_->setEnabled(!state.selectable);
}

void ModelRow::showAction(Action next) {
    // An action of the same kind that is already built is kept, so the button keeps its focus and
    // hover. Action::none needs no widget, so it counts as built, and the first call with none
    // returns here. Only the chip tooltip is refreshed.
    if (next == action_ && (button_ || chipNote_ || next == Action::none)) {
        if (chipNote_) chipNote_->setToolTip(q(L(Phrase::modelsChipHelp, model_->chipName())));
        return;
    }
    action_ = next;
    // Whichever of the two widgets currently stands in the frame; at most one exists at a time.
    QWidget* old = button_ ? static_cast<QWidget*>(button_) : chipNote_;
    button_ = nullptr;
    chipNote_ = nullptr;
    auto* row = static_cast<QHBoxLayout*>(actionFrame_->layout());
    auto button = [&](Phrase title, QuietButton::Role role, void (AppModel::*operation)(const ModelOption&)) {
        button_ = new QuietButton(q(L(title)), role, actionFrame_);
        // The lambda captures the shared model and a copy of the option, not the row's members,
        // and calls the given AppModel member through the pointer-to-member.
        QObject::connect(button_, &QAbstractButton::clicked, this,
                         [model = model_, option = option_, operation] { ((*model).*operation)(option); });
        row->addWidget(button_, 0, Qt::AlignVCenter);
    };
    switch (next) {
    case Action::stop: button(Phrase::modelsStop, QuietButton::Role::normal, &AppModel::cancelDownload); break;
    case Action::download: button(Phrase::modelsDownload, QuietButton::Role::normal, &AppModel::download); break;
    // Retry runs the same download operation under a different title.
    case Action::retry: button(Phrase::modelsTryAgain, QuietButton::Role::normal, &AppModel::download); break;
    case Action::choose: button(Phrase::modelsChoose, QuietButton::Role::prominent, &AppModel::select); break;
    case Action::needsChip:
        chipNote_ = new TokenLabel(q(L(Phrase::modelsNeedsChip, option_.minimumChip)), systemFont(12),
                                   &Palette::attention(), actionFrame_);
        chipNote_->setToolTip(q(L(Phrase::modelsChipHelp, model_->chipName())));
        row->addWidget(chipNote_, 0, Qt::AlignVCenter);
        break;
    case Action::none: break;
    }
    // Possibly from inside the old button's own click: it goes once that has returned, and the keyboard focus it
    // had stays with this row's action.
    if (old) retireView(row, old, button_);
}

bool ModelRow::statusWraps() const {
    // The main line wraps when the status block moves under the names.
    return mainLine_->wraps();
}

void ModelRow::setShowsDetail(bool shows) {
    showsDetail_ = shows;
    detail_->setVisible(shows);
}

QMenu* ModelRow::makeContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    // A non-installed entry still gets a menu, with no actions in it; the menu belongs to the
    // given parent.
    if (!model_->catalogue().isInstalled(option_)) return menu;
    menu->addAction(q(L(Phrase::modelsDeleteFromDisk)), this,
                    [model = model_, option = option_] { model->removeFromDisk(option); });
    menu->addAction(q(L(Phrase::modelsShowInFolder)), this, [option = option_] { ModelPresentation::revealFiles(option); });
    return menu;
}

void ModelRow::paintEvent(QPaintEvent*) {
    // Draws nothing at rest. The fill's opacity follows hoverAmount, so the highlight fades in and
    // out with it.
    if (hoverAmount() <= 0) return;
    QPainter painter(this);
    painter.setOpacity(hoverAmount());
    painter.fillRect(rect(), Palette::cardHover().resolve(this));
}

}  // namespace quendel::ui
