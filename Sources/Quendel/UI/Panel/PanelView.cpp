/*
 * Builds the panel settings page and the miniature screen drawn on it. The page has two cards: one
 * for placement, with the miniature, the anchor hint, a button that starts placement mode and a
 * reset row; one for appearance, with a switch, two sliders and a theme picker. Every control
 * writes through `model_->updateSettings`. `showSettings` reads the pill settings and the model's
 * panel anchor back into every control, and runs at construction and whenever the stored pill or
 * the dragged anchor changes. So a change made by a drag or by another part of the program shows
 * here as well.
 */
#include "Quendel/UI/Panel/PanelView.hpp"

#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Binding.hpp"
#include "Quendel/UI/Design/Card.hpp"
#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/QuietButton.hpp"
#include "Quendel/UI/Design/Row.hpp"
#include "Quendel/UI/Design/TrailingLayout.hpp"
#include "Quendel/UI/Design/Shapes.hpp"
#include "Quendel/UI/Design/Switch.hpp"
#include "Quendel/UI/Design/Titles.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/Panel/PanelBackdrop.hpp"
#include "Quendel/UI/Panel/PanelGeometry.hpp"
#include "Quendel/UI/Panel/PillView.hpp"
#include "Quendel/UI/Panel/PrimaryScreen.hpp"
#include "Quendel/UI/QtText.hpp"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace quendel::ui {

namespace {

// The miniature and the texts beside it, at the least: narrower, the button goes under them.
constexpr int leastWhereWidth = 132 + 14 + 140;

// Single and page steps of 1 make each key press or track click move exactly one notch, and the
// caller maps a notch to a tenth of scale or to 0.05 of opacity.
QSlider* slider(int minimum, int maximum) {
    auto* control = new QSlider(Qt::Horizontal);
    control->setRange(minimum, maximum);
    control->setSingleStep(1);
    control->setPageStep(1);
    control->setFixedWidth(180);
    return control;
}

}  // namespace

// ---- Miniature screen

ScreenIllustration::ScreenIllustration(PillSettings pill, PillAnchor anchor, QWidget* parent)
    : QWidget(parent), pill_(std::move(pill)), anchor_(anchor) {
    setFixedSize(132, 82);
}

// The settings watch fires on any pill change, so the repaint is skipped when neither the settings
// nor the anchor differ.
void ScreenIllustration::set(PillSettings pill, PillAnchor anchor) {
    if (pill == pill_ && anchor == anchor_) return;
    pill_ = std::move(pill);
    anchor_ = anchor;
    update();
}

QRectF ScreenIllustration::geometry() const {
    // The screen as far as the panel may go on it, so that the miniature shows the panel where it stands.
    return PanelGeometry::miniature(pill_, anchor_, mainUsableArea());
}

// The screen is drawn as a gradient from 10% to 4% of the label colour with corner radius 9. The
// panel is drawn on it in the theme's background at the stored opacity, with an accent dot 6 in
// from its leading end.
void ScreenIllustration::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor label = Palette::label().resolve(this);
    QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
    gradient.setColorAt(0, withOpacity(label, 0.10));
    gradient.setColorAt(1, withOpacity(label, 0.04));
    painter.fillPath(continuousRoundedRect(QRectF(rect()), 9), gradient);

    const QRectF panel = geometry();
    const PillThemeColors colors = themeColors(pill_.theme);
    painter.fillPath(continuousRoundedRect(panel, PanelGeometry::miniatureCorners(anchor_, panel.size())),
                     withOpacity(colors.background, pill_.opacity));
    QPointF dot = panel.center();
    // A standing panel gets the dot near its top, a lying one near its left end. For a standing
    // panel 40 tall, the dot's y moves by 6 − 20 = −14, which puts it 6 below the top edge (y runs
    // down here).
    if (isVertical(anchor_)) {
        dot.ry() += 6 - panel.height() / 2;
    } else {
        dot.rx() += 6 - panel.width() / 2;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.accent);
    painter.drawEllipse(dot, 1.5, 1.5);
}

// ---- Page

std::string PanelView::hint(PillAnchor anchor, bool desktopPlaces) {
    // Where the desktop places the window, the anchor decides only the shape, so only the column
    // or bar hint is shown.
    if (desktopPlaces) return L(isVertical(anchor) ? Phrase::anchorHintColumnDesktopPlaces : Phrase::anchorHintBarDesktopPlaces);
    switch (anchor) {
    case PillAnchor::bottom: return L(Phrase::anchorHintBottom);
    case PillAnchor::left: return L(Phrase::anchorHintLeft);
    case PillAnchor::right: return L(Phrase::anchorHintRight);
    case PillAnchor::free: return L(Phrase::anchorHintFree);
    }
    // Reached only for a value outside the four enumerators.
    return {};
}

bool PanelView::desktopPlacesPanel() {
    // Placement mode's stage is the road of a desktop that lets no program place its windows.
    return PanelBackdrop::road() == PanelBackdrop::Road::stage;
}

std::string PanelView::sizeLabel(double scale) {
    // The 1e-9 lifts products such as 0.57 * 100, which comes out as 56.99999999999999, back to 57
    // before truncation.
    return L(Phrase::panelPercent, static_cast<int>(std::trunc(scale * 100 + 1e-9)));
}

std::string PanelView::opacityLabel(double opacity) {
    // The opacity slider's top notch gives 20 × 0.05 = 1.0, which shows as the opaque phrase
    // rather than "100".
    if (opacity >= 0.99) return L(Phrase::panelOpaque);
    return L(Phrase::panelPercent, static_cast<int>(std::trunc(opacity * 100 + 1e-9)));
}

PanelView::PanelView(std::shared_ptr<AppModel> model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
    auto* page = verticalStack(this, 10);
    const PillSettings& pill = model_->settings().get().pill;

    page->addWidget(new GroupTitle(q(L(Phrase::panelPlacementGroup)), this));
    auto* placement = new Card(this);
    auto* where = new QWidget(placement);
    // In a narrow window the button moves under the miniature and its texts rather than past the card's edge.
    auto* whereLayout = new TrailingLayout(14, 8, where);
    whereLayout->setContentsMargins(14, 12, 14, 12);
    // 286 = miniature 132 + spacing 14 + 140 for the texts; below that width the trailing button
    // wraps under them.
    whereLayout->setLeadingLeastWidth(leastWhereWidth);
    auto* shown = new QWidget(where);
    auto* shownLayout = horizontalStack(shown, 14);
    illustration_ = new ScreenIllustration(pill, model_->panelAnchor(), shown);
    shownLayout->addWidget(illustration_, 0, Qt::AlignVCenter);
    auto* texts = new QWidget(shown);
    auto* textLayout = verticalStack(texts, 3);
    textLayout->addWidget(new TokenLabel(q(L(Phrase::panelWhere)), Typography::rowTitle(), &Palette::label(), texts));
    hint_ = new TokenLabel(q(hint(pill.anchor, desktopPlacesPanel())), Typography::subtitle(), &Palette::secondary(), texts);
    hint_->setWordWrap(true);
    textLayout->addWidget(hint_);
    note_ = new TokenLabel(q(L(desktopPlacesPanel() ? Phrase::panelDragNoteDesktopPlaces : Phrase::panelDragNote)),
                           Typography::caption(), &Palette::tertiary(), texts);
    note_->setWordWrap(true);
    textLayout->addWidget(note_);
    shownLayout->addWidget(texts, 1, Qt::AlignVCenter);
    whereLayout->addWidget(shown);
    arrange_ = new QuietButton(q(L(Phrase::panelArrange)), QuietButton::Role::prominent, where);
    // The lambda holds its own copy of the model pointer rather than `this`.
    QObject::connect(arrange_, &QAbstractButton::clicked, this, [model = model_] { model->beginPlacing(); });
    whereLayout->addWidget(arrange_);
    placement->add(where);
    placement->add(new Hairline(14));
    reset_ = new QuietButton(q(L(Phrase::panelReset)), QuietButton::Role::normal);
    QObject::connect(reset_, &QAbstractButton::clicked, this, [model = model_] { model->resetPanelPlacement(); });
    placement->add(new Row(q(L(Phrase::panelResetTitle)), q(L(Phrase::panelResetHint)), false, reset_));
    page->addWidget(placement);

    page->addWidget(new GroupTitle(q(L(Phrase::panelAppearanceGroup)), this));
    auto* appearance = new Card(this);
    show_ = new Switch();
    // The write triggers the settings watch, which sets the switch again with signals blocked, so
    // the change does not loop.
    QObject::connect(show_, &QAbstractButton::toggled, this, [this](bool on) {
        model_->updateSettings([&](Settings& settings) { settings.pill.visible = on; });
    });
    appearance->add(new Row(q(L(Phrase::panelShow)), q(L(Phrase::panelShowHint)), true, show_));
    // Notch n stands for a scale of n / 10. `showSettings` maps back with `lround(scale * 10)`, so
    // a stored 1.25 shows at notch 13.
    size_ = slider(8, 18);  // 0.8 to 1.8 in steps of 0.1
    QObject::connect(size_, &QSlider::valueChanged, this, [this](int value) {
        model_->updateSettings([&](Settings& settings) { settings.pill.scale = value / 10.0; });
    });
    sizeRow_ = new Row(q(L(Phrase::panelSize)), q(sizeLabel(pill.scale)), true, size_);
    appearance->add(sizeRow_);
    // Notch n stands for an opacity of n × 0.05. Reading back, 0.73 / 0.05 = 14.6 rounds to notch
    // 15.
    opacity_ = slider(10, 20);  // 0.5 to 1.0 in steps of 0.05
    QObject::connect(opacity_, &QSlider::valueChanged, this, [this](int value) {
        model_->updateSettings([&](Settings& settings) { settings.pill.opacity = value * 0.05; });
    });
    opacityRow_ = new Row(q(L(Phrase::panelOpacity)), q(opacityLabel(pill.opacity)), true, opacity_);
    appearance->add(opacityRow_);
    theme_ = new QComboBox();
    for (PillTheme theme : allPillThemes) theme_->addItem(q(title(theme)), static_cast<int>(theme));
    theme_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // `activated` comes only from a user's choice, not from `setCurrentIndex`. Each item's data
    // holds the theme's value, so the order of items does not matter.
    QObject::connect(theme_, &QComboBox::activated, this, [this](int index) {
        const auto theme = static_cast<PillTheme>(theme_->itemData(index).toInt());
        model_->updateSettings([&](Settings& settings) { settings.pill.theme = theme; });
    });
    appearance->add(new Row(q(L(Phrase::panelTheme)), std::nullopt, false, theme_));
    page->addWidget(appearance);

    // Watching `draggedAnchor` as well lets the miniature and hint follow an anchor that changes
    // during a drag, before anything is stored.
    showSettings();
    watch(this, model_, &AppModel::settings, [](const Settings& s) { return s.pill; },
          [this](const PillSettings&) { showSettings(); });
    watch(this, model_, &AppModel::draggedAnchor, [this](const std::optional<PillAnchor>&) { showSettings(); });
}

PanelView::~PanelView() {
    // Leaving the page ends a placement still under way (placement mode puts the window away without
    // destroying the page, so that alone never ends it).
    model_->cancelPlacing();
}

void PanelView::showSettings() {
    const PillSettings& pill = model_->settings().get().pill;
    illustration_->set(pill, model_->panelAnchor());
    hint_->setText(q(hint(pill.anchor, desktopPlacesPanel())));
    // Without the blockers, `setValue` would emit `valueChanged` and write the rounded notch back.
    // For example, a stored scale of 1.25 would be overwritten with 1.3.
    const QSignalBlocker blockShow(show_), blockSize(size_), blockOpacity(opacity_), blockTheme(theme_);
    show_->setChecked(pill.visible);
    size_->setValue(static_cast<int>(std::lround(pill.scale * 10)));
    opacity_->setValue(static_cast<int>(std::lround(pill.opacity / 0.05)));
    // If the theme is not among the items, `findData` gives −1 and the picker shows no selection.
    theme_->setCurrentIndex(theme_->findData(static_cast<int>(pill.theme)));
    // The subtitles come from the stored values, not from the notches, so a scale of 1.25 reads
    // 125% even though the slider sits at 13.
    sizeRow_->setSubtitle(q(sizeLabel(pill.scale)));
    opacityRow_->setSubtitle(q(opacityLabel(pill.opacity)));
}

}  // namespace quendel::ui
