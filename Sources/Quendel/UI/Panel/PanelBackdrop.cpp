#include "Quendel/UI/Panel/PanelBackdrop.hpp"

#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Binding.hpp"
#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/Shapes.hpp"
#include "Quendel/UI/Design/Symbols.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/Panel/PlacementStage.hpp"
#include "Quendel/UI/Panel/PrimaryScreen.hpp"

#include "Platform/Desktop/Overlay/OverlayWindow.hpp"
#include "Platform/Desktop/WindowHints.hpp"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPropertyAnimation>
#include <QRegion>
#include <QScreen>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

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

// Dims the screen and draws the centre line the panel snapped to; every click passes through it. Where the
// session lets the screen be read (X11), it shows a blurred still of the screen, dimmed, drawn opaque: that
// needs no compositor. Otherwise it dims by translucency, which needs one: without a compositor nothing
// translucent can be shown (it would come out as a black screen), and the window is cut down to a frame round
// the screen and the guide line, drawn opaque, the rest of the screen, the panel among it, in plain sight.
class DimmingWindow : public QWidget {
public:
    // A window of its own, or a child of the stage.
    DimmingWindow(const PanelGuide* guide, QWidget* parent)
        : QWidget(parent, parent ? Qt::Widget
                                 : Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                       Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                                       Qt::NoDropShadowWindowHint),
          guide_(guide) {
        setObjectName(QStringLiteral("placementBackdrop"));
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // Before each show: whether the desktop composites, and the centre of the usable area (whose centre lines
    // the panel snaps to) in this window's coordinates.
    void prepare(bool composited, QPointF centre, QImage still) {
        composited_ = composited;
        centre_ = centre;
        still_ = std::move(still);
        refresh();
    }
    bool showsStill() const { return !still_.isNull(); }

    // After a change of the guide.
    void refresh() {
        if (composited_ || showsStill()) {
            if (!mask().isEmpty()) clearMask();
        } else {
            const int f = uncompositedFrame;
            QRegion visible = QRegion(rect()) - QRegion(rect().adjusted(f, f, -f, -f));
            setMask(visible + guideLine().toAlignedRect());
        }
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRectF line = guideLine();
        if (showsStill()) {
            painter.drawImage(QRect(QPoint(0, 0), size()), still_);
            painter.fillRect(rect(), blackAt(0.45));
            if (!line.isEmpty()) painter.fillRect(line.toAlignedRect(), whiteAt(0.45));
        } else if (composited_) {
            painter.fillRect(rect(), blackAt(0.45));
            if (!line.isEmpty()) painter.fillRect(line, whiteAt(0.45));
        } else {
            // Opaque: the frame and the line in the shades the dimming and the line take over a mid grey.
            painter.fillRect(rect(), QColor(70, 70, 70));
            if (!line.isEmpty()) painter.fillRect(line.toAlignedRect(), QColor(153, 153, 153));
        }
    }

private:
    static constexpr int uncompositedFrame = 8;

    QRectF guideLine() const {
        switch (*guide_) {
        // Two points wide where it stands alone over the screen without dimming, to be seen clearly.
        case PanelGuide::vertical: return {centre_.x() - guideHalf(), 0, 2 * guideHalf(), double(height())};
        case PanelGuide::horizontal: return {0, centre_.y() - guideHalf(), double(width()), 2 * guideHalf()};
        case PanelGuide::none: break;
        }
        return {};
    }

    double guideHalf() const { return composited_ || showsStill() ? 0.5 : 1.0; }

    const PanelGuide* guide_;
    bool composited_ = true;
    QPointF centre_;
    QImage still_;
};

// A soft blur of a screen still: scaled down in steps and back up, each step smoothed.
QImage softenedStill(const QImage& image) {
    if (image.isNull()) return image;
    QImage small = image;
    for (int step = 0; step < 3 && small.width() > 16 && small.height() > 16; ++step) {
        small = small.scaled(small.size() / 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QImage result = small;
    while (result.width() * 3 <= image.width() && result.height() * 3 <= image.height()) {
        result = result.scaled(result.size() * 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return result.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Only the application's ordinary windows are put away: never its panels (the floating one, the dimming
// window, the controls), nor a window outside the window manager's care such as the tray icon, which lives in
// the taskbar's tray and would come back from being hidden as a blank space.
bool isOrdinaryWindow(const QWidget* window) {
    const Qt::WindowType type = window->windowType();
    const bool ordinary = type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet;
    return ordinary && !window->windowFlags().testFlag(Qt::BypassWindowManagerHint);
}

// Qt's Wayland plugin cannot change a window's opacity, and says so on every try: there the dimming comes and
// goes without fading.
bool windowsFade() { return !QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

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

PanelBackdrop::PanelBackdrop(std::shared_ptr<AppModel> model) : model_(std::move(model)), road_(road()) {}

PanelBackdrop::~PanelBackdrop() {
    releaseDesktopBlur();
    dimmingOverlay_.reset();
    controlsOverlay_.reset();
    delete dimming_.data();
    delete controls_.data();
    delete stage_.data();
}

PanelBackdrop::Road PanelBackdrop::road() {
    if (!QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) return Road::windows;
    return platform::desktop::OverlayWindow::offered() ? Road::overlays : Road::stage;
}

PlacementStage* PanelBackdrop::stage() const { return road_ == Road::stage ? stage_.data() : nullptr; }

QPoint PanelBackdrop::stageOrigin() const { return stage_ ? stage_->origin() : QPoint(); }

void PanelBackdrop::make() {
    if (road_ == Road::stage) {
        stage_ = new PlacementStage();
        auto* window = new DimmingWindow(&guide_, stage_);
        stage_->holdDimming(window);
        dimming_ = window;
        return;
    }
    auto* window = new DimmingWindow(&guide_, nullptr);
    if (road_ == Road::overlays) {
        // Above ordinary windows and below the panel and the controls, which lie on the overlays' own level.
        dimmingOverlay_ = std::make_unique<platform::desktop::OverlayWindow>(
            window, platform::desktop::OverlayWindow::Options{.role = "quendel-placement-backdrop",
                                                              .front = false,
                                                              .passesClicks = true,
                                                              .fillsScreen = true});
    }
    const auto screen = mainScreen();
    window->setGeometry(screen ? primaryScreenGeometry() : QRect());
    dimming_ = window;
}

bool PanelBackdrop::takesStills() {
    return QGuiApplication::platformName() == QStringLiteral("xcb");
}

QImage PanelBackdrop::takeStill() {
    if (!takesStills()) return {};
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    // The windows just put away leave the screen, and what they covered is drawn again by its owners.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < stillSettleMilliseconds) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        QThread::msleep(10);
    }
    const QRect primary = primaryScreenGeometry();
    return softenedStill(screen->grabWindow(0, primary.x(), primary.y(), primary.width(), primary.height()).toImage());
}

void PanelBackdrop::prepareDimming(QImage still) {
    const QRect primary = primaryScreenGeometry();
    const auto usable = mainUsableArea().value_or(PanelGeometry::upward(primary, primary));
    // Upward screen coordinates into the window's, which covers the primary screen from its top-left corner.
    const QPointF centre(PanelGeometry::midX(usable) - primary.x(), primary.height() - PanelGeometry::midY(usable));
    composited_ = platform::desktop::compositingActive();
    static_cast<DimmingWindow*>(dimming_.data())->prepare(composited_, centre, std::move(still));
}

void PanelBackdrop::makeControls() {
    auto* window = stage_ ? new QWidget(stage_)
                          : new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window->setObjectName(QStringLiteral("placementControls"));
    window->setAttribute(Qt::WA_TranslucentBackground);
    if (road_ == Road::overlays) {
        controlsOverlay_ = std::make_unique<platform::desktop::OverlayWindow>(
            window, platform::desktop::OverlayWindow::Options{.role = "quendel-placement-controls"});
    }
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

bool PanelBackdrop::dimmingShown() const {
    if (!dimming_ || !dimming_->isVisible()) return false;
    if (dimmingOverlay_) return dimmingOverlay_->hasShown();
    return dimming_->window()->windowHandle() && dimming_->window()->windowHandle()->isExposed();
}

bool PanelBackdrop::controlsShown() const {
    if (!controls_ || !controls_->isVisible()) return false;
    if (controlsOverlay_) return controlsOverlay_->hasShown();
    return controls_->window()->windowHandle() && controls_->window()->windowHandle()->isExposed();
}

bool PanelBackdrop::showsStill() const {
    return dimming_ && static_cast<DimmingWindow*>(dimming_.data())->showsStill();
}

bool PanelBackdrop::onScreen() const {
    return dimming_ && dimming_->isVisible();
}

QRectF PanelBackdrop::controlsFrame() const {
    if (!controls_) return {};
    return PanelGeometry::upward(controls_->geometry().translated(stageOrigin()), primaryScreenGeometry());
}

void PanelBackdrop::placeControls(const std::optional<QRectF>& clearOf) {
    const auto screen = mainUsableArea();
    if (!screen || !controls_) return;
    const QPointF origin = PanelGeometry::controlsOrigin(*screen, QSizeF(controls_->size()), clearOf);
    const QPoint target =
        PanelGeometry::downward(QRectF(origin, QSizeF(controls_->size())), primaryScreenGeometry()).topLeft() -
        stageOrigin();
    if (controls_->pos() != target) controls_->move(target);
}

void PanelBackdrop::show(std::optional<QRectF> clearOf) {
    const auto screen = mainScreen();
    if (!screen) return;
    if (!dimming_) make();
    // A show during a hide's fade-out brings everything back rather than leaving a dimming about to vanish.
    if (onScreen() && !fadingOut_) {
        placeControls(clearOf);
        return;
    }
    fadingOut_ = false;
    ++revision_;
    // Put away first, so that the still behind the dimming shows the screen without them.
    hideAppWindows();
    QImage still = dimming_->isVisible() ? QImage() : takeStill();
    const bool dimmingHidden = !dimming_->isVisible();
    if (stage_) {
        stage_->cover();
    } else {
        dimming_->setGeometry(primaryScreenGeometry());
    }
    if (!still.isNull() || dimmingHidden) prepareDimming(std::move(still));
    if (windowsFade()) dimming_->setWindowOpacity(0);
    // On every desktop and never in the taskbar, asked before each show (a hidden window's states are forgotten).
    if (!dimming_->isVisible() && dimming_->isWindow()) platform::desktop::keepAsFloatingIndicator(dimming_->winId());
    dimming_->show();
    // Where the compositor blurs on request (it alone can read the screen on Wayland), what lies behind the
    // dimming is blurred too; the request reaches it with the window's next frame.
    if (!desktopBlurs_ && !stage_ &&
        (dimmingOverlay_ ? dimmingOverlay_->blurBehind() : platform::desktop::blurBehind(dimming_->windowHandle()))) {
        desktopBlurs_ = true;
        dimming_->update();
    }

    if (!controls_) makeControls();
    controls_->adjustSize();
    fitControlsShape();
    placeControls(clearOf);
    if (!controls_->isVisible() && controls_->isWindow()) platform::desktop::keepAsFloatingIndicator(controls_->winId());
    controls_->show();
    controls_->raise();
    // Keys reach Cancel and Done where the controls' window may take the focus: never an overlay's.
    if (!controlsOverlay_) controls_->activateWindow();

    fadeDimming(0.0, 1.0);
}

void PanelBackdrop::fadeDimming(double from, double to) {
    if (fade_) fade_->stop();
    if (!windowsFade()) return;
    fade_ = new QPropertyAnimation(dimming_.data(), "windowOpacity", dimming_.data());
    fade_->setDuration(fadeMilliseconds);
    fade_->setStartValue(from);
    fade_->setEndValue(to);
    fade_->start(QAbstractAnimation::DeleteWhenStopped);
}

void PanelBackdrop::setGuide(Guide guide) {
    if (guide_ == guide) return;
    guide_ = guide;
    if (dimming_) static_cast<DimmingWindow*>(dimming_.data())->refresh();
}

void PanelBackdrop::update(Guide guide, std::optional<QRectF> clearOf) {
    setGuide(guide);
    if (mainScreen() && onScreen()) placeControls(clearOf);
}

void PanelBackdrop::keepControlsClear(const QRectF& of) {
    if (mainScreen() && onScreen()) placeControls(of);
}

void PanelBackdrop::fitControlsShape() {
    if (composited_) {
        if (!controls_->mask().isEmpty()) controls_->clearMask();
        return;
    }
    // Cut to the bar's outline, as its see-through corners would come out black.
    controls_->setMask(QRegion(continuousRoundedRect(QRectF(controls_->rect()), 14).toFillPolygon().toPolygon()));
}

void PanelBackdrop::hideAppWindows() {
    std::vector<PutAway> found;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && isOrdinaryWindow(window) && window != stage_) found.push_back({window, window->geometry().topLeft()});
    }
    hidden_ = std::move(found);
    for (const auto& away : hidden_) away.window->hide();
}

void PanelBackdrop::restoreAppWindows() {
    if (hidden_.empty()) return;
    for (const auto& away : hidden_) {
        if (!away.window) continue;
        // Where it was, asked for even when Qt still knows that place: a window manager would otherwise place
        // the returning window anew.
        if (QWindow* handle = away.window->windowHandle()) handle->setPosition(away.position);
        away.window->show();
        away.window->raise();
        away.window->activateWindow();
    }
    hidden_.clear();
}

void PanelBackdrop::hide() {
    setGuide(Guide::none);
    if (controls_) controls_->hide();
    restoreAppWindows();
    if (!onScreen() || fadingOut_) return;
    const long token = ++revision_;
    fadingOut_ = true;
    fadeDimming(dimming_->windowOpacity(), 0.0);
    // A show or a later hide in the meantime changes the revision, and this order-out is skipped.
    QTimer::singleShot(fadeMilliseconds, dimming_.data(), [this, token] {
        if (revision_ != token || !dimming_) return;
        fadingOut_ = false;
        releaseDesktopBlur();
        dimming_->hide();
        if (stage_) stage_->hide();
    });
}

void PanelBackdrop::releaseDesktopBlur() {
    if (!desktopBlurs_) return;
    desktopBlurs_ = false;
    if (dimmingOverlay_) {
        dimmingOverlay_->releaseBlurBehind();
    } else if (dimming_) {
        platform::desktop::releaseBlurBehind(dimming_->windowHandle());
    }
}

}  // namespace quendel::ui
