/*
 * Brings a widget window, and an optional sheet over it, to the front, and reports through `done`
 * whether focus landed there. bringForward() creates a WindowActivation parented to the window. It
 * polls the focus window every 20 ms in await() until the window is in front or a patience runs
 * out. finish() then calls `done` at most once and deletes the object. Outside Wayland it raises
 * and activates the window directly. On Wayland it waits for a window closed to the tray to be
 * mapped again, and hands a given token through XDG_ACTIVATION_TOKEN. Without a token, or when the
 * token fails, it hides and reshows the window.
 */
#include "Quendel/App/WindowActivation.hpp"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <memory>

namespace quendel {

namespace {

bool onWayland() { return QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

}  // namespace

void WindowActivation::bringForward(QWidget* window, QWidget* sheet, const QString& activationToken, Done done) {
    auto* activation = new WindowActivation(window, sheet, std::move(done));
    // Even without a window, `done` hears false and the object is deleted.
    if (!window) return activation->finish(false);
    const bool wasInFront = activation->inFront();
    const bool wasShown = window->isVisible();
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    if (sheet && !sheet->isVisible()) sheet->show();
    if (wasInFront) return activation->finish(true);
    // A window closed to the tray is mapped anew by showing it.
    if (!wasShown && onWayland()) {
        return activation->await(mappingPatienceMilliseconds, [activation] { activation->finish(activation->inFront()); });
    }
    if (!onWayland()) {
        window->raise();
        window->activateWindow();
        return activation->await(tokenPatienceMilliseconds, [activation] { activation->finish(activation->inFront()); });
    }
    if (activationToken.isEmpty()) return activation->mapAnew();
    // Qt's Wayland plugin hands this variable to the compositor with the next activation request, once.
    qputenv("XDG_ACTIVATION_TOKEN", activationToken.toLatin1());
    window->activateWindow();
    activation->await(tokenPatienceMilliseconds, [activation] {
        if (activation->inFront()) return activation->finish(true);
        activation->mapAnew();
    });
}

WindowActivation::WindowActivation(QWidget* window, QWidget* sheet, Done done)
    : QObject(window), window_(window), sheet_(sheet), done_(std::move(done)), poll_(new QTimer(this)) {
    poll_->setInterval(20);
}

bool WindowActivation::inFront() const {
    const QWindow* focus = QGuiApplication::focusWindow();
    // A minimized window counts as not in front, even while it holds focus.
    if (!window_ || !focus || window_->isMinimized()) return false;
    return focus == window_->windowHandle() || (sheet_ && focus == sheet_->windowHandle());
}

void WindowActivation::await(int milliseconds, std::function<void()> then) {
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    // Drops the handler of an earlier wait: mapAnew() starts a second wait from inside the first
    // wait's callback, and both handlers would otherwise run on each tick.
    poll_->disconnect();
    QObject::connect(poll_, &QTimer::timeout, this, [this, waited, milliseconds, then = std::move(then)] {
        // Runs `then` on the first tick that finds the window in front, or on the first tick after
        // the patience has run out.
        if (!inFront() && waited->elapsed() < milliseconds) return;
        poll_->stop();
        then();
    });
    poll_->start();
}

void WindowActivation::mapAnew() {
    if (!window_) return finish(false);
    // The sheet goes and comes back with the window: its tie to the window is made as it is mapped.
    const bool withSheet = sheet_ && sheet_->isVisible();
    if (withSheet) sheet_->hide();
    window_->hide();
    window_->show();
    if (withSheet) sheet_->show();
    await(mappingPatienceMilliseconds, [this] { finish(inFront()); });
}

void WindowActivation::finish(bool inFront) {
    poll_->stop();
    if (done_) {
        // Moved out and cleared before the call, so a nested or later finish() cannot call it a
        // second time.
        const Done done = std::move(done_);
        done_ = nullptr;
        done(inFront);
    }
    // Deferred deletion, since finish() may run from this object's own timer slot.
    deleteLater();
}

}  // namespace quendel
