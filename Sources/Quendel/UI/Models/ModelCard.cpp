/*
 * Builds the large card for the selected model and keeps it in step with one entry. The
 * constructor lays out the fixed widgets once: a header with the identity and an action frame,
 * then the summary, the score bars, a wrapping row of tags, a progress block and a failure note.
 * setOption fills these from the entry and its row state, reads the install state from the
 * catalogue, and picks the action through action(). showAction replaces the action control only
 * when the chosen action changes. It wires each button or menu item to a model call on option_ as
 * it stands at the moment of the click. The card's fill blends the card and hover colours by
 * hoverAmount.
 */
#include "Quendel/UI/Models/ModelCard.hpp"

#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Design/BrandLogo.hpp"
#include "Quendel/UI/Design/FlowLayout.hpp"
#include "Quendel/UI/Design/LinearProgress.hpp"
#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/QuietButton.hpp"
#include "Quendel/UI/Design/Shapes.hpp"
#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/UI/Design/Symbols.hpp"
#include "Quendel/UI/Design/Tag.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/Design/TrailingLayout.hpp"
#include "Quendel/UI/Models/DownloadFailureNote.hpp"
#include "Quendel/UI/Models/ModelPresentation.hpp"
#include "Quendel/UI/Models/Scores.hpp"
#include "Quendel/UI/QtText.hpp"

#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include <cmath>
#include <limits>

namespace quendel::ui {

namespace {

// The logo and the names at the least (the name itself never wraps): narrower, the action goes under them.
constexpr int leastIdentityWidth = 44 + 14 + 160;

// The "ellipsis" symbol alone as a menu's label: no frame, no indicator arrow.
class EllipsisMenuButton : public QToolButton {
public:
    explicit EllipsisMenuButton(QWidget* parent) : QToolButton(parent) {
        // InstantPopup opens the menu on a press of the whole button, with no separate arrow part.
        setPopupMode(QToolButton::InstantPopup);
        setAutoRaise(true);
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(22, 22);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        Symbols::paint(painter, "ellipsis", QRectF(rect()), Palette::secondary().resolve(this), 12);
        // Reachable from the keyboard, so it shows the focus ring while it has the focus.
        if (hasFocus()) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(Palette::focusRing().resolve(this), 2));
            // The ring is inset by 1 so that the 2-wide pen stays inside the 22 by 22 widget.
            painter.drawPath(continuousRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7));
        }
    }
};

}  // namespace

int ModelCard::percent(double fraction) {
    // Truncates toward zero: 0.999 gives 99, 1.0 gives 100 and -0.005 gives 0.
    const double whole = std::trunc(fraction * 100);
    // NaN and the infinities fail isfinite, and the cast is only defined inside int's range, so
    // both cases give 0.
    if (!std::isfinite(whole) || whole > std::numeric_limits<int>::max() || whole < std::numeric_limits<int>::min()) {
        return 0;
    }
    return static_cast<int>(whole);
}

ModelCard::Action ModelCard::action(bool downloading, bool installed, bool failed) {
    // A running download wins over everything, and installed wins over failed: action(false, true,
    // true) gives menu, and action(false, false, true) gives retry.
    if (downloading) return Action::stop;
    if (installed) return Action::menu;
    return failed ? Action::retry : Action::download;
}

ModelCard::ModelCard(std::shared_ptr<AppModel> model, QWidget* parent)
    : HoverArea(parent), model_(std::move(model)),
      option_(model_->catalogue().option(model_->settings().get().modelID)) {
    auto* stack = verticalStack(this, 9, {16, 16, 16, 16});

    header_ = new QWidget(this);
    // In a narrow window the action moves under the model's name rather than past the card's edge.
    auto* headerRow = new TrailingLayout(14, 8, header_);
    // The identity is given leastIdentityWidth (44 + 14 + 160 = 218) as the least width it keeps
    // beside the action.
    headerRow->setLeadingLeastWidth(leastIdentityWidth);
    identity_ = new QWidget(header_);
    auto* identityRow = horizontalStack(identity_, 14);
    auto* names = new QWidget(identity_);
    auto* nameStack = verticalStack(names, 3);
    name_ = new TokenLabel({}, systemFont(18, QFont::DemiBold), &Palette::label(), names);
    strength_ = new TokenLabel({}, systemFont(13), &Palette::tertiary(), names);
    strength_->setWordWrap(true);
    nameStack->addWidget(name_);
    nameStack->addWidget(strength_);
    // The names take the stretch; setOption later inserts the logo ahead of them.
    identityRow->addWidget(names, 1, Qt::AlignVCenter);
    headerRow->addWidget(identity_);
    actionFrame_ = new QWidget(header_);
    horizontalStack(actionFrame_, 0);
    headerRow->addWidget(actionFrame_);
    stack->addWidget(header_);

    summary_ = new TokenLabel({}, systemFont(13.5), &Palette::secondary(), this);
    summary_->setWordWrap(true);
    stack->addWidget(summary_);

    auto* scores = new QWidget(this);
    auto* scoreRow = horizontalStack(scores, 18, {0, 1, 0, 0});
    accuracy_ = new ScoreBar({}, 0, true, scores);
    speed_ = new ScoreBar({}, 0, true, scores);
    scoreRow->addWidget(accuracy_, 0, Qt::AlignVCenter);
    scoreRow->addWidget(speed_, 0, Qt::AlignVCenter);
    scoreRow->addStretch(1);
    stack->addWidget(scores);

    // The tags wrap onto another line when the card is narrow.
    auto* tags = new QWidget(this);
    auto* tagFlow = new FlowLayout(5, 5, tags);
    languages_ = new Tag({}, Tag::Tone::neutral, tags);
    size_ = new Tag({}, Tag::Tone::neutral, tags);
    license_ = new Tag({}, Tag::Tone::neutral, tags);
    noTimings_ = new Tag(q(L(Phrase::modelsNoTimingsTag)), Tag::Tone::attention, tags);
    // Both warning tags have fixed texts; setOption only toggles whether they are visible.
    notDownloaded_ = new Tag(q(L(Phrase::modelsNotDownloadedTag)), Tag::Tone::attention, tags);
    for (Tag* tag : {languages_, size_, license_, noTimings_, notDownloaded_}) tagFlow->addWidget(tag);
    stack->addWidget(tags);

    progressBlock_ = new QWidget(this);
    auto* progressStack = verticalStack(progressBlock_, 4);
    progress_ = new LinearProgress(0, progressBlock_);
    percent_ = new TokenLabel({}, systemFont(11), &Palette::tertiary(), progressBlock_);
    progressStack->addWidget(progress_);
    progressStack->addWidget(percent_);
    stack->addWidget(progressBlock_);

    failure_ = new DownloadFailureNote(model_, this);
    stack->addWidget(failure_);

    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ModelCard::setOption(const ModelOption& option, const ModelRow::State& state) {
    // A same entry also needs an existing logo, so the first call always makes one, even when the
    // id matches the entry from the settings.
    const bool sameEntry = option.id == option_.id && logo_;
    option_ = option;
    if (!sameEntry) {
        // On the first call logo_ is null, and deleting null does nothing.
        delete logo_;
        logo_ = new BrandLogo(ModelPresentation::logoName(option.engine), 44, identity_);
        // Index 0 puts the logo ahead of the names in the identity row.
        static_cast<QHBoxLayout*>(identity_->layout())->insertWidget(0, logo_, 0, Qt::AlignVCenter);
    }
    name_->setText(q(option.displayName()));
    strength_->setText(q(L(option.strengthKey)));
    summary_->setText(q(L(option.summaryKey)));
    accuracy_->setScore(q(L(Phrase::modelsAccuracy)), option.accuracy, option.isMeasured);
    speed_->setScore(q(L(Phrase::modelsSpeed)), option.speed, option.isMeasured);

    // Read from disk at every drawing.
    const bool installed = model_->catalogue().isInstalled(option);
    // A download counts as running exactly when the state carries a progress value.
    const bool downloading = state.progress.has_value();
    languages_->setText(q(L(option.languagesKey)));
    size_->setText(q(ModelPresentation::sizeLabel(option)));
    license_->setText(q(option.license));
    noTimings_->setVisible(!ModelPresentation::hasWordTimings(option.engine));
    // The tag shows only when the files are neither on disk nor being downloaded.
    notDownloaded_->setVisible(!installed && !downloading);

    progressBlock_->setVisible(downloading);
    // With no progress, the bar and the percent fall back to 0; the block is hidden in that case
    // anyway.
    progress_->setFraction(state.progress.value_or(0));
    percent_->setText(q(L(Phrase::modelsDownloading, percent(state.progress.value_or(0)))));
    // The entry has failed when the model's failure map holds its id.
    showAction(action(downloading, installed, model_->downloadFailures().get().count(option.id) != 0));
    failure_->showFailureOf(option.id);
}

void ModelCard::showAction(Action next) {
    // An unchanged action keeps the existing control. actionShown_ makes the first call build one
    // even though action_ starts as download.
    if (actionShown_ && next == action_) return;
    actionShown_ = true;
    action_ = next;
    // After each call exactly one of button_ and menuButton_ is set, so old is whichever control
    // was on show.
    QWidget* old = button_ ? static_cast<QWidget*>(button_) : menuButton_;
    button_ = nullptr;
    menuButton_ = nullptr;
    // menu_ is parented to the menu button, so it goes with that control.
    menu_ = nullptr;
    auto* row = static_cast<QHBoxLayout*>(actionFrame_->layout());
    // The buttons act on the entry the card shows at the moment of the click.
    switch (next) {
    case Action::stop:
        button_ = new QuietButton(q(L(Phrase::modelsStop)), QuietButton::Role::normal, actionFrame_);
        // The lambdas capture this and not the option, so they act on option_ as it is at click
        // time.
        QObject::connect(button_, &QAbstractButton::clicked, this, [this] { model_->cancelDownload(option_); });
        break;
    case Action::download:
    case Action::retry:
        button_ = new QuietButton(q(L(next == Action::retry ? Phrase::modelsTryAgain : Phrase::modelsDownload)),
                                  QuietButton::Role::prominent, actionFrame_);
        QObject::connect(button_, &QAbstractButton::clicked, this, [this] { model_->download(option_); });
        break;
    case Action::menu:
        menuButton_ = new EllipsisMenuButton(actionFrame_);
        menu_ = new QMenu(menuButton_);
        // The actions use the card as their context, so they are dropped together with the card.
        menu_->addAction(q(L(Phrase::modelsDeleteFromDisk)), this, [this] { model_->removeFromDisk(option_); });
        menu_->addAction(q(L(Phrase::modelsShowInFolder)), this, [this] { ModelPresentation::revealFiles(option_); });
        menuButton_->setMenu(menu_);
        break;
    }
    QWidget* shown = button_ ? static_cast<QWidget*>(button_) : menuButton_;
    row->addWidget(shown, 0, Qt::AlignVCenter);
    // The keyboard focus the old control had stays with the card's action.
    if (old) retireView(row, old, shown);
}

QColor ModelCard::fillColor() const {
    // Blends the card colour toward the hover colour by the HoverArea's hoverAmount.
    return mixed(Palette::card().resolve(this), Palette::cardHover().resolve(this), hoverAmount());
}

void ModelCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Fills the whole widget as one rounded shape with a radius of 10, repainted with the current
    // hover blend.
    painter.fillPath(continuousRoundedRect(QRectF(rect()), 10), fillColor());
}

}  // namespace quendel::ui
