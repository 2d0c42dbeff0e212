#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QTimer;

namespace quendel {

// Brings the main window (and the sheet over it, if one is up) back on screen and to the front, and says
// afterwards whether a window of the application has the focus. On X11 the window manager's minimised state is
// undone and the window asked to be active. On Wayland no program may raise its own window: an activation token
// the desktop gave (to the later launch that asks) lets the compositor do it, and where there is none, or the
// compositor does not take it, the windows are mapped anew, which the compositors focus as any new window
// (KWin 5.27 and mutter 43 alike keep a minimised one minimised otherwise). Deletes itself once done.
class WindowActivation : public QObject {
public:
    using Done = std::function<void(bool inFront)>;
    static void bringForward(QWidget* window, QWidget* sheet, const QString& activationToken, Done done);

    // How long the compositor is given to act on a token, and to focus the windows mapped anew.
    static constexpr int tokenPatienceMilliseconds = 1500;
    static constexpr int mappingPatienceMilliseconds = 3000;

private:
    WindowActivation(QWidget* window, QWidget* sheet, Done done);
    bool inFront() const;
    // Waits until a window of the application has the focus or `milliseconds` have passed, then runs `then`.
    void await(int milliseconds, std::function<void()> then);
    void mapAnew();
    void finish(bool inFront);

    QPointer<QWidget> window_;
    QPointer<QWidget> sheet_;
    Done done_;
    QTimer* poll_;
};

}  // namespace quendel
