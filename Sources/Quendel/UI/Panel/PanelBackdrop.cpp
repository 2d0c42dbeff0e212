#include "Quendel/UI/Panel/PanelBackdrop.hpp"

#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Binding.hpp"
#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/Shapes.hpp"
#include "Quendel/UI/Design/Symbols.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/Panel/PrimaryScreen.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace quendel::ui {

namespace {

// Cancel and Done on the dark bar: white labels, or black on white for the prominent one.
class BarButton : public QAbstractButton {
public:
    BarButton(const QString& text, bool prominent, QWidget* parent) : QAbstractButton(parent), prominent_(prominent) {
        setText(text);
        setFont(systemFont(12, QFont::Medium));
        setFocusPolicy(Qt::NoFocus);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 28, metrics.height() + 14};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double opacity = prominent_ ? (isDown() ? 0.75 : 1.0) : (isDown() ? 0.22 : 0.13);
        painter.fillPath(continuousRoundedRect(QRectF(rect()), 8), whiteAt(opacity));
        painter.setPen(prominent_ ? Qt::black : Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool prominent_;
};

// Dims the screen and draws the snapped centre line; every click passes through it.
class DimmingWindow : public QWidget {
public:
    explicit DimmingWindow(const PanelGuide* guide)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                               Qt::NoDropShadowWindowHint),
          guide_(guide) {
        setObjectName(QStringLiteral("placementBackdrop"));
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), blackAt(0.45));
        if (*guide_ == PanelGuide::vertical) {
            painter.fillRect(QRectF(width() / 2.0 - 0.5, 0, 1, height()), whiteAt(0.45));
        } else if (*guide_ == PanelGuide::horizontal) {
            painter.fillRect(QRectF(0, height() / 2.0 - 0.5, width(), 1), whiteAt(0.45));
        }
    }

private:
    const PanelGuide* guide_;
};

}  // namespace

// ---- Controls

std::string PlacementControls::state(PillAnchor anchor) {
    switch (anchor) {
    case PillAnchor::bottom: return L(Phrase::placeStateBottom);
    case PillAnchor::left: return L(Phrase::placeStateLeft);
    case PillAnchor::right: return L(Phrase::placeStateRight);
    case PillAnchor::free: return L(Phrase::placeStateFree);
    }
    return {};
}

PlacementControls::PlacementControls(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setFixedWidth(470);
    auto* layout = horizontalStack(this, 14, {16, 12, 16, 12});
    static const DynamicColor softWhite{whiteAt(0.7), whiteAt(0.7)};
    static const DynamicColor white{Qt::white, Qt::white};
    static const DynamicColor dimWhite{whiteAt(0.6), whiteAt(0.6)};
    layout->addWidget(new SymbolView("hand.draw", 15, QFont::Normal, &softWhite, this), 0, Qt::AlignVCenter);
    auto* texts = new QWidget(this);
    auto* textLayout = verticalStack(texts, 1);
    title_ = new TokenLabel(QString::fromStdString(L(Phrase::placeDragTitle)), systemFont(13, QFont::Medium), &white, texts);
    state_ = new TokenLabel({}, systemFont(11.5), &dimWhite, texts);
    textLayout->addWidget(title_);
    textLayout->addWidget(state_);
    layout->addWidget(texts, 1, Qt::AlignVCenter);
    layout->addSpacing(18 - 14);
    cancel_ = new BarButton(QString::fromStdString(L(Phrase::placeCancel)), false, this);
    done_ = new BarButton(QString::fromStdString(L(Phrase::placeDone)), true, this);
    layout->addWidget(cancel_, 0, Qt::AlignVCenter);
    layout->addWidget(done_, 0, Qt::AlignVCenter);
    QObject::connect(cancel_, &QAbstractButton::clicked, this, [model = model_] { model->cancelPlacing(); });
    QObject::connect(done_, &QAbstractButton::clicked, this, [model = model_] { model->finishPlacing(); });

    showState();
    watch(this, model_, &AppModel::draggedAnchor, [this](const std::optional<PillAnchor>&) { showState(); });
    watch(this, model_, &AppModel::settings, [](const Settings& s) { return s.pill.anchor; },
          [this](PillAnchor) { showState(); });
}

QString PlacementControls::shownState() const { return state_->text(); }

void PlacementControls::showState() {
    state_->setText(QString::fromStdString(state(model_->panelAnchor())));
}

void PlacementControls::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath bar = continuousRoundedRect(QRectF(rect()), 14);
    painter.fillPath(bar, blackAt(0.82));
    painter.setClipPath(bar);
    painter.strokePath(bar, QPen(whiteAt(0.12), 2));
}

// ---- Backdrop

PanelBackdrop::PanelBackdrop(std::shared_ptr<AppModel> model) : model_(std::move(model)) {}

PanelBackdrop::~PanelBackdrop() {
    delete dimming_.data();
    delete controls_.data();
}

void PanelBackdrop::make() {
    auto* window = new DimmingWindow(&guide_);
    const auto screen = mainScreen();
    window->setGeometry(screen ? primaryScreenGeometry() : QRect());
    dimming_ = window;
}

void PanelBackdrop::makeControls() {
    auto* window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window->setObjectName(QStringLiteral("placementControls"));
    window->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    controlsView_ = new PlacementControls(model_, window);
    layout->addWidget(controlsView_);
    // Escape and Return reach the buttons while the controls are the key window.
    auto* cancel = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    QObject::connect(cancel, &QShortcut::activated, controlsView_->cancelButton(), &QAbstractButton::click);
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* done = new QShortcut(QKeySequence(key), window);
        QObject::connect(done, &QShortcut::activated, controlsView_->doneButton(), &QAbstractButton::click);
    }
    window->resize(layout->sizeHint());
    controls_ = window;
}

bool PanelBackdrop::onScreen() const {
    return dimming_ && dimming_->isVisible();
}

QRectF PanelBackdrop::controlsFrame() const {
    if (!controls_) return {};
    return PanelGeometry::upward(controls_->geometry(), primaryScreenGeometry());
}

void PanelBackdrop::placeControls(const QRectF& screen, const std::optional<QRectF>& clearOf) {
    if (!controls_) return;
    const QPointF origin = PanelGeometry::controlsOrigin(screen, QSizeF(controls_->size()), clearOf);
    const QPoint target =
        PanelGeometry::downward(QRectF(origin, QSizeF(controls_->size())), primaryScreenGeometry()).topLeft();
    if (controls_->pos() != target) controls_->move(target);
}

void PanelBackdrop::show(std::optional<QRectF> clearOf) {
    const auto screen = mainScreen();
    if (!screen) return;
    if (!dimming_) make();
    // A show during a hide's fade-out brings everything back rather than leaving a dimming about to vanish.
    if (onScreen() && !fadingOut_) {
        placeControls(*screen, clearOf);
        return;
    }
    fadingOut_ = false;
    ++revision_;
    dimming_->setGeometry(primaryScreenGeometry());
    dimming_->setWindowOpacity(0);
    dimming_->show();
    hideAppWindows();

    if (!controls_) makeControls();
    controls_->adjustSize();
    placeControls(*screen, clearOf);
    controls_->show();
    controls_->raise();
    controls_->activateWindow();

    if (fade_) fade_->stop();
    fade_ = new QPropertyAnimation(dimming_.data(), "windowOpacity", dimming_.data());
    fade_->setDuration(fadeMilliseconds);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    fade_->start(QAbstractAnimation::DeleteWhenStopped);
}

void PanelBackdrop::update(Guide guide, std::optional<QRectF> clearOf) {
    if (guide_ != guide) {
        guide_ = guide;
        if (dimming_) dimming_->update();
    }
    const auto screen = mainScreen();
    if (screen && onScreen()) placeControls(*screen, clearOf);
}

void PanelBackdrop::keepControlsClear(const QRectF& of) {
    const auto screen = mainScreen();
    if (screen && onScreen()) placeControls(*screen, of);
}

void PanelBackdrop::hideAppWindows() {
    std::vector<QPointer<QWidget>> found;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        // Panels (the floating one, the dimming window, the controls) are never put away.
        if ((window->windowFlags() & Qt::WindowType_Mask) == Qt::Tool) continue;
        found.emplace_back(window);
    }
    hidden_ = std::move(found);
    for (const auto& window : hidden_) window->hide();
}

void PanelBackdrop::restoreAppWindows() {
    if (hidden_.empty()) return;
    for (const auto& window : hidden_) {
        if (!window) continue;
        window->show();
        window->raise();
        window->activateWindow();
    }
    hidden_.clear();
}

void PanelBackdrop::hide() {
    if (guide_ != Guide::none) {
        guide_ = Guide::none;
        if (dimming_) dimming_->update();
    }
    if (controls_) controls_->hide();
    restoreAppWindows();
    if (!onScreen() || fadingOut_) return;
    const long token = ++revision_;
    fadingOut_ = true;
    if (fade_) fade_->stop();
    fade_ = new QPropertyAnimation(dimming_.data(), "windowOpacity", dimming_.data());
    fade_->setDuration(fadeMilliseconds);
    fade_->setStartValue(dimming_->windowOpacity());
    fade_->setEndValue(0.0);
    fade_->start(QAbstractAnimation::DeleteWhenStopped);
    // A show or a later hide in the meantime changes the revision, and this order-out is skipped.
    QTimer::singleShot(fadeMilliseconds, dimming_.data(), [this, token] {
        if (revision_ != token || !dimming_) return;
        fadingOut_ = false;
        dimming_->hide();
    });
}

}  // namespace quendel::ui
