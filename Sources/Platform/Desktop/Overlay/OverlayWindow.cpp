/*
 * Mirrors a Qt widget that has no window of its own onto a Wayland layer surface. An event filter
 * on the widget makes the surface on Show and drops it on Hide. It also follows Move and Resize
 * and schedules a render on every UpdateRequest. Renders are coalesced by renderSoon into one
 * zero-delay timer and paint the widget into a free shared-memory buffer, but only once the
 * surface is configured and no frame is pending; frameDone renders again while dirty_ is set. The
 * nested Pointer class receives the surface's pointer events, turns surface coordinates into
 * global ones and replays them to the widget tree as Qt enter, leave, move, press and release
 * events. The blur object is shared per display connection and applied only while wantsBlur_ is
 * set.
 */
#include "Platform/Desktop/Overlay/OverlayWindow.hpp"

#include "Platform/Desktop/Wayland/KwinBlur.hpp"
#include "Platform/Desktop/Wayland/LayerSurface.hpp"
#include "Platform/Desktop/Wayland/OverlayDisplay.hpp"
#include "Platform/Desktop/Wayland/ShmBuffer.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <linux/input-event-codes.h>

#include <cmath>
#include <map>
#include <vector>

namespace platform::desktop {

namespace {

// Decided by Qt's platform plugin name, so "wayland" and names that begin with it, such as
// "wayland-egl", both count.
bool overlaySession() { return QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

// The compositor's blur on the overlays' connection, looked for once for each connection (never destroyed, as
// they are not) and kept with it.
wayland::KwinBlur* overlayBlur(wayland::OverlayDisplay& display) {
    // Keyed by the display's address; a failed bind is stored as null as well, so it is not tried
    // again for that connection. The objects released from their unique_ptr are never deleted.
    static std::map<const wayland::OverlayDisplay*, wayland::KwinBlur*> blurs;
    const auto [found, added] = blurs.try_emplace(&display, nullptr);
    if (added) found->second = wayland::KwinBlur::bind(display.display()).release();
    return found->second;
}

// The cursor theme's names for a shape, the freedesktop name first, then older ones.
std::vector<std::string> cursorNames(Qt::CursorShape shape) {
    switch (shape) {
    case Qt::OpenHandCursor: return {"openhand", "grab", "hand1"};
    case Qt::ClosedHandCursor: return {"closedhand", "grabbing", "hand1"};
    case Qt::PointingHandCursor: return {"hand2", "pointer", "hand1"};
    case Qt::IBeamCursor: return {"xterm", "text"};
    case Qt::SizeAllCursor: return {"fleur", "move"};
    default: return {"left_ptr", "default"};
    }
}

// Linux evdev button codes to Qt buttons; any other code yields NoButton, which pointerButton
// ignores.
Qt::MouseButton mouseButton(std::uint32_t code) {
    switch (code) {
    case BTN_LEFT: return Qt::LeftButton;
    case BTN_RIGHT: return Qt::RightButton;
    case BTN_MIDDLE: return Qt::MiddleButton;
    case BTN_SIDE: return Qt::BackButton;
    case BTN_EXTRA: return Qt::ForwardButton;
    default: return Qt::NoButton;
    }
}

// The screen the widget is on: the one holding its centre.
QScreen* overlayScreen(const QWidget* window) {
    // Falls back to the widget's own screen, then to the primary screen, when its centre lies on
    // no screen, such as a widget moved off every output.
    if (!window) return QGuiApplication::primaryScreen();
    if (QScreen* at = QGuiApplication::screenAt(window->geometry().center())) return at;
    return window->screen() ? window->screen() : QGuiApplication::primaryScreen();
}

// The widget's geometry on its screen's output.
wayland::LayerSurface::Placement overlayPlacement(const QWidget* window, bool fill) {
    const QScreen* on = overlayScreen(window);
    const QRect s = on ? on->geometry() : QRect();
    const QRect g = window->geometry();
    // Offsets are relative to the screen's top-left, with the output's size alongside: a widget at
    // (2000, 100) on a screen at (1920, 0) is placed at (80, 100). With no screen the rect is
    // empty and the global position is used as it is.
    return {g.x() - s.x(), g.y() - s.y(), g.width(), g.height(), s.width(), s.height(), fill};
}

}  // namespace

// The pointer over the overlay, handed to the widgets as the toolkit would: enter and leave along the widgets
// under it, moves to the one under it (or to the pressed one while a button is down), presses and releases.
class OverlayWindow::Pointer : public wayland::OverlayDisplay::PointerTarget {
public:
    explicit Pointer(OverlayWindow& owner) : owner_(owner) {}

    void pointerEntered(double x, double y) override {
        inside_ = true;
        // Entering counts as a move to the entry point, so hover and cursor are set at once.
        pointerMoved(x, y);
    }

    void pointerMoved(double x, double y) override {
        QWidget* window = owner_.window_;
        if (!window || !owner_.surface_) return;
        const auto [originX, originY] = owner_.surface_->eventOrigin();
        const QPoint screen = screenCorner();
        // Surface-local x and y, plus the surface's event origin on the output, plus the screen's
        // global corner, give the toolkit's global position.
        global_ = QPointF(screen.x() + originX + x, screen.y() + originY + y);
        owner_.pointer_ = global_;
        // While a button holds a widget, hover is frozen, so the grabbed widget gets no Leave
        // during a drag.
        if (!grabbed_) hover(under());
        QWidget* target = grabbed_ ? grabbed_.data() : hovered_.data();
        // With no button down, moves reach only widgets with mouse tracking on, as Qt does for its
        // own windows.
        if (target && (grabbed_ || target->hasMouseTracking())) {
            send(target, QEvent::MouseMove, Qt::NoButton);
        }
        showCursor();
    }

    void pointerButton(std::uint32_t code, bool pressed) override {
        const Qt::MouseButton button = mouseButton(code);
        if (button == Qt::NoButton || !owner_.window_) return;
        if (pressed) {
            buttons_ |= button;
            // The first press picks the target; presses of further buttons go to the same widget
            // until every button is up.
            if (!grabbed_) grabbed_ = hovered_ ? hovered_.data() : under();
            if (grabbed_) send(grabbed_, QEvent::MouseButtonPress, button);
        } else {
            buttons_ &= ~button;
            if (grabbed_) send(grabbed_, QEvent::MouseButtonRelease, button);
            // Only when the last button is up does the grab end, and hover is recomputed: to the
            // widget now under the pointer, or to none if the pointer left during the drag.
            if (buttons_ == Qt::NoButton) {
                grabbed_ = nullptr;
                hover(inside_ ? under() : nullptr);
            }
        }
        showCursor();
    }

    void pointerLeft() override {
        inside_ = false;
        // During a grab the hover chain is kept; the final release sends the leaves.
        if (!grabbed_) hover(nullptr);
    }

    // The overlay went: whatever the pointer held or hovered is let go.
    void reset() {
        inside_ = false;
        buttons_ = Qt::NoButton;
        grabbed_ = nullptr;
        hover(nullptr);
    }

private:
    QPoint screenCorner() const {
        const auto* screen = overlayScreen(owner_.window_);
        return screen ? screen->geometry().topLeft() : QPoint();
    }

    // The widget under the pointer now, where the widget stands now (which may be ahead of the compositor).
    QWidget* under() const {
        QWidget* window = owner_.window_;
        if (!window) return nullptr;
        // Hit-tests against the widget's current geometry, not the surface's, so a widget moved
        // ahead of the compositor is found at its new place.
        const QPoint local = (global_ - QPointF(window->geometry().topLeft())).toPoint();
        if (!window->rect().contains(local)) return nullptr;
        QWidget* child = window->childAt(local);
        // A point on the widget with no child there gives the top-level itself.
        return child ? child : window;
    }

    void send(QWidget* target, QEvent::Type type, Qt::MouseButton button) {
        QWidget* window = owner_.window_;
        // scene is the position within the top-level and local is the position within the target;
        // buttons_ is already updated for a press or release, as Qt's mouse events expect.
        const QPointF scene = global_ - QPointF(window->geometry().topLeft());
        const QPointF local = target->mapFrom(window, scene);
        QMouseEvent event(type, local, scene, global_, button, buttons_, QGuiApplication::keyboardModifiers());
        QApplication::sendEvent(target, &event);
    }

    // Leave to the widgets no longer under the pointer (innermost first), enter to the new ones (outermost
    // first), as the toolkit does for its own windows.
    void hover(QWidget* now) {
        if (now == hovered_) return;
        std::vector<QPointer<QWidget>> before, after;
        // Each chain runs from the widget up to its top-level, so common ancestors appear in both
        // chains and get neither a leave nor an enter.
        for (QWidget* w = hovered_; w; w = w->isWindow() ? nullptr : w->parentWidget()) before.emplace_back(w);
        for (QWidget* w = now; w; w = w->isWindow() ? nullptr : w->parentWidget()) after.emplace_back(w);
        const auto contains = [](const std::vector<QPointer<QWidget>>& chain, QWidget* w) {
            return std::find(chain.begin(), chain.end(), w) != chain.end();
        };
        // hovered_ changes before any event goes out. The QPointers in both chains turn null if a
        // handler deletes a widget, and null entries are skipped.
        hovered_ = now;
        for (const auto& w : before) {
            if (!w || contains(after, w)) continue;
            w->setAttribute(Qt::WA_UnderMouse, false);
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(w, &leave);
        }
        // Reverse order, so the outermost newly entered widget gets its enter first.
        for (auto it = after.rbegin(); it != after.rend(); ++it) {
            QWidget* w = *it;
            if (!w || contains(before, w)) continue;
            w->setAttribute(Qt::WA_UnderMouse, true);
            const QPointF scene = global_ - QPointF(owner_.window_->geometry().topLeft());
            QEnterEvent enter(w->mapFrom(owner_.window_, scene), scene, global_);
            QApplication::sendEvent(w, &enter);
        }
    }

    void showCursor() {
        if (!inside_ || !owner_.surface_) return;
        auto* display = wayland::OverlayDisplay::shared();
        if (!display) return;
        Qt::CursorShape shape = Qt::ArrowCursor;
        // An application-wide override cursor wins over any widget's shape; a grabbed widget's
        // shape wins over the hovered one's.
        if (const QCursor* forced = QGuiApplication::overrideCursor()) {
            shape = forced->shape();
        } else if (QWidget* w = grabbed_ ? grabbed_.data() : hovered_.data()) {
            shape = w->cursor().shape();
        }
        // Passes the surface and its scale with the theme names for the shape.
        display->setCursor(owner_.surface_->surface(), cursorNames(shape), owner_.surface_->scale());
    }

    OverlayWindow& owner_;
    QPointF global_;
    bool inside_ = false;
    Qt::MouseButtons buttons_ = Qt::NoButton;
    QPointer<QWidget> grabbed_;
    QPointer<QWidget> hovered_;
};

// Needs both a Wayland platform plugin and a shared overlay display that exists.
bool OverlayWindow::offered() { return overlaySession() && wayland::OverlayDisplay::shared() != nullptr; }

OverlayWindow::OverlayWindow(QWidget* window, Options options)
    : window_(window), options_(std::move(options)), pointerTarget_(std::make_unique<Pointer>(*this)) {
    // The filter catches the widget's Show, Hide, Move, Resize and UpdateRequest events from now
    // on.
    window_->setAttribute(Qt::WA_DontShowOnScreen);
    window_->installEventFilter(this);
    // A widget already visible gets its surface now, since its Show event has passed.
    if (window_->isVisible()) makeSurface();
}

OverlayWindow::~OverlayWindow() {
    // window_ is a QPointer, so a widget deleted first is skipped here.
    if (window_) window_->removeEventFilter(this);
    dropSurface();
}

void OverlayWindow::makeSurface() {
    auto* display = wayland::OverlayDisplay::shared();
    // Returns without a display, without the widget, or when a surface already exists, so repeated
    // Show events make only one surface.
    if (!display || !window_ || surface_) return;
    const QScreen* on = overlayScreen(window_);
    outputName_ = on ? on->name().toStdString() : std::string();
    const auto* output = display->output(outputName_);
    // The output's own scale wins; otherwise the screen's device pixel ratio is rounded up, with
    // at least 1: a ratio of 1.25 gives 2.
    const int scale = output ? output->scale : std::max(1, int(std::ceil(on ? on->devicePixelRatio() : 1.0)));
    wayland::LayerSurface::Events events;
    // The first configure leads to the first picture. frameDone renders again only if something
    // changed while a frame was pending, since render() returns while awaitsFrame().
    events.configured = [this] { renderSoon(); };
    events.frameDone = [this] {
        if (dirty_) renderSoon();
    };
    // Made anew, on whichever output the widget is on then; not within the compositor's event.
    events.closed = [this] {
        // Deferred through the event loop, so the surface is not destroyed inside its own
        // callback.
        QTimer::singleShot(0, this, [this] {
            dropSurface();
            if (window_ && window_->isVisible()) makeSurface();
        });
    };
    // front picks the overlay layer over the top layer; a spanning overlay is placed as filling
    // its screen.
    surface_ = std::make_unique<wayland::LayerSurface>(
        *display, output, options_.front ? wayland::LayerSurface::Layer::overlay : wayland::LayerSurface::Layer::top,
        options_.role, options_.passesClicks, overlayPlacement(window_, options_.fillsScreen || spans_), scale, pointerTarget_.get(), std::move(events));
    if (wantsBlur_) {
        if (auto* blur = overlayBlur(*display)) blur->blurBehind(surface_->surface());
    }
    // A spanning surface takes the pointer only within the widget's own rectangle.
    if (spans_) takePointerWhereTheWidgetIs();
    dirty_ = true;
    // A new surface always needs a first picture, and a resize in progress belonged to the old
    // surface.
    resizing_ = false;
}

void OverlayWindow::dropSurface() {
    // The pointer is reset before the early return, so hover and grab are dropped even with no
    // surface.
    pointerTarget_->reset();
    if (!surface_) return;
    // A blur exists only while one is wanted: no other overlay needs the compositor asked for its blur.
    if (auto* display = wantsBlur_ ? wayland::OverlayDisplay::shared() : nullptr) {
        if (auto* blur = overlayBlur(*display)) blur->release(surface_->surface());
    }
    surface_.reset();
}

bool OverlayWindow::hasShown() const { return surface_ && surface_->hasShown(); }

void OverlayWindow::setSpansScreen(bool spans) {
    // Spanning and fitted overlays need different surfaces, so a change rebuilds a shown one;
    // while hidden, only the flag changes and the next makeSurface uses it.
    if (spans == spans_) return;
    spans_ = spans;
    if (!surface_) return;
    dropSurface();
    makeSurface();
}

void OverlayWindow::takePointerWhereTheWidgetIs() {
    const auto place = overlayPlacement(window_, false);
    surface_->takePointerWithin(place.x, place.y, place.width, place.height);
}

void OverlayWindow::setOpacity(double opacity) {
    // Clamped before the comparison, so a value outside 0..1 that clamps to the current opacity
    // causes no render.
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == opacity_) return;
    opacity_ = opacity;
    renderSoon();
}

bool OverlayWindow::blurBehind() {
    auto* display = wayland::OverlayDisplay::shared();
    auto* blur = display ? overlayBlur(*display) : nullptr;
    if (!blur) return false;
    // Set only when the compositor offers blur; makeSurface then applies it to every later surface
    // too.
    wantsBlur_ = true;
    if (surface_) {
        blur->blurBehind(surface_->surface());
        renderSoon();
    }
    return true;
}

void OverlayWindow::releaseBlurBehind() {
    if (!wantsBlur_) return;
    wantsBlur_ = false;
    auto* display = wayland::OverlayDisplay::shared();
    // wantsBlur_ is already false here, so a later dropSurface does not release the blur again.
    if (auto* blur = display ? overlayBlur(*display) : nullptr; blur && surface_) blur->release(surface_->surface());
}

bool OverlayWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_) return false;
    switch (event->type()) {
    case QEvent::Show: makeSurface(); break;
    case QEvent::Hide: dropSurface(); break;
    case QEvent::Move:
    case QEvent::Resize: follow(); break;
    // The widget is about to paint what changed; the picture is taken once it has.
    case QEvent::UpdateRequest: renderSoon(); break;
    default: break;
    }
    // Never consumes the event: the widget still handles every one of them itself.
    return false;
}

void OverlayWindow::follow() {
    if (!surface_ || !window_) return;
    const QScreen* on = overlayScreen(window_);
    // Outputs are compared by name; moving onto another screen rebuilds the surface there.
    if ((on ? on->name().toStdString() : std::string()) != outputName_) {
        // Onto another output: a layer surface stays on the one it was made for.
        dropSurface();
        makeSurface();
        return;
    }
    if (spans_) {
        // The overlay stays; the widget is drawn at its new place, which takes the pointer from then on.
        takePointerWhereTheWidgetIs();
        renderSoon();
        return;
    }
    const auto wanted = overlayPlacement(window_, options_.fillsScreen);
    // A size change sets resizing_ until the next render; a filling surface never changes size
    // with the widget.
    if (!wanted.fill && (wanted.width != surface_->width() || wanted.height != surface_->height())) resizing_ = true;
    surface_->place(wanted);
    if (resizing_) {
        // The place goes with the next picture, of the new size.
        renderSoon();
    } else {
        // A pure move, with no size change, is committed at once without a new picture.
        surface_->commitPlace();
    }
}

void OverlayWindow::renderSoon() {
    dirty_ = true;
    // Any number of requests within one turn of the event loop lead to one render.
    if (renderQueued_) return;
    renderQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before render(), so a render that returns early still lets a later request queue
        // another; dirty_ stays set for frameDone.
        renderQueued_ = false;
        render();
    });
}

void OverlayWindow::render() {
    // Skipped while the surface is unconfigured or a frame callback is pending; dirty_ stays true,
    // so the configured or frameDone callback schedules the picture later.
    if (!surface_ || !window_ || !surface_->isConfigured() || surface_->awaitsFrame()) return;
    wayland::ShmBuffer* buffer = surface_->freeBuffer();
    if (!buffer) return;
    const int scale = surface_->scale();
    // The QImage wraps the buffer's memory, so painting writes straight into the shared buffer.
    QImage picture(buffer->pixels(), buffer->width(), buffer->height(), buffer->stride(),
                   QImage::Format_ARGB32_Premultiplied);
    // With the device pixel ratio set, painting stays in logical coordinates: a 200×100 widget
    // drawn at scale 2 covers 400×200 pixels.
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::transparent);
    {
        // Scoped so the painter has finished before the buffer is presented.
        QPainter painter(&picture);
        if (spans_) {
            const auto place = overlayPlacement(window_, false);
            // On a spanning surface the widget is drawn at its place on the screen, not at the
            // surface's corner.
            painter.translate(place.x, place.y);
        }
        // Translucent widgets skip their background, so the transparent fill, and any blur, shows
        // through.
        const bool seeThrough = window_->testAttribute(Qt::WA_TranslucentBackground);
        window_->render(&painter, QPoint(), QRegion(),
                        seeThrough ? QWidget::DrawChildren : QWidget::DrawChildren | QWidget::DrawWindowBackground);
        if (opacity_ < 1.0) {
            // Premultiplied pixels: every component scales with the alpha.
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            // DestinationIn multiplies every pixel by the source alpha: opacity 0.5 gives alpha
            // 128, scaling colour and alpha alike.
            painter.fillRect(window_->rect(), QColor(0, 0, 0, qRound(opacity_ * 255)));
        }
    }
    // Cleared just before presenting, so a change made afterwards marks the overlay dirty again.
    dirty_ = false;
    resizing_ = false;
    surface_->present(buffer);
}

}  // namespace platform::desktop
