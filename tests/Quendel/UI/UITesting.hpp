#pragma once

// What the interface's tests share: one application object with a fixed font, the model harness, and the
// screenshots saved under build/test-screens for a person to look at.

#include "Quendel/Core/App/AppModelHarness.hpp"

#include "Quendel/UI/Design/Palette.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QLayout>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>

namespace quendel::ui::testing {

using quendel::testing::AppModelHarness;

// One application for the whole test program (never destroyed: Qt's own globals would go first at exit),
// with the interface font fixed so that sizes do not depend on the machine.
inline void ensureApplication(const char* platform = "offscreen") {
    ::setenv("QT_QPA_PLATFORM", platform, 0);
    static int argc = 1;
    static char name[] = "QuendelUITests";
    static char* argv[] = {name, nullptr};
    [[maybe_unused]] static QApplication* application = [] {
        auto* created = new QApplication(argc, argv);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(13);
        QApplication::setFont(font);
        return created;
    }();
}

// Runs Qt's events until the condition holds (the bound only keeps a broken run from hanging).
inline bool processUntil(const std::function<bool()>& condition, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Shows the widget's window as the active one and gives the widget the keyboard focus; false when that fails.
inline bool giveFocus(QWidget* widget) {
    QWidget* window = widget->window();
    window->show();
    window->activateWindow();
    if (!processUntil([&] { return window->isActiveWindow(); })) return false;
    widget->setFocus();
    return processUntil([&] { return widget->hasFocus(); });
}

// Lays the widget out at a size, grabs it and saves the picture as build/test-screens/<name>.png.
inline QImage saveScreen(QWidget* widget, const std::string& name, QSize size = {}) {
    if (size.isValid()) widget->resize(size);
    widget->ensurePolished();
    if (widget->layout()) widget->layout()->activate();
    const QImage image = widget->grab().toImage();
    const std::filesystem::path folder(QUENDEL_TEST_SCREENS);
    std::filesystem::create_directories(folder);
    image.save(QString::fromStdString((folder / (name + ".png")).string()));
    return image;
}

// A physical key as the desktop reports it: Qt's key, the X hardware key code and the keysym.
struct PhysicalKey {
    int qtKey;
    quint32 scanCode;
    quint32 keysym;
};

// Presses (or releases) a key with modifiers held, delivered as the application delivers a key to the focus
// widget (shortcut overrides first).
inline bool sendKey(QWidget* to, const PhysicalKey& key, Qt::KeyboardModifiers modifiers = {}, bool release = false) {
    QKeyEvent event(release ? QEvent::KeyRelease : QEvent::KeyPress, key.qtKey, modifiers, key.scanCode, key.keysym, 0);
    return QApplication::sendEvent(to, &event);
}

// A press and release of a mouse button in the middle of a widget.
inline void clickWith(QWidget* widget, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = {}) {
    const QPointF centre = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(centre);
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, button, button, modifiers);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, button, Qt::NoButton, modifiers);
    QApplication::sendEvent(widget, &release);
}

// The pointer moving onto a widget, or off it.
inline void hover(QWidget* widget, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), widget->mapToGlobal(QPointF(1, 1)));
        QApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &leave);
    }
}

// A page on the content colour with the main window's margins around it, for screenshots of one page whole.
class PageHost : public QWidget {
public:
    explicit PageHost(QWidget* page) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(26, 20, 26, 24);
        layout->addWidget(page);
        layout->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Palette::content().resolve(this));
    }
};

// Saves a view in the light and the dark appearance (name and name + "-dark").
// With no size given, the view's own height for a width of 700.
inline void saveInBothAppearances(QWidget* widget, const std::string& name, QSize size = {}) {
    if (!size.isValid()) {
        // Shown and laid out once first: wrapped texts know their height only then.
        widget->resize(700, 2000);
        widget->show();
        QCoreApplication::processEvents();
        const int height = widget->hasHeightForWidth() ? widget->heightForWidth(700) : widget->sizeHint().height();
        size = QSize(700, std::max(height, 100));
    }
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        forceAppearance(widget, appearance);
        QCoreApplication::processEvents();
        saveScreen(widget, appearance == Appearance::dark ? name + "-dark" : name, size);
    }
    inheritAppearance(widget);
}

}  // namespace quendel::ui::testing
