// A Wayland client for the tests: one focused line of text. It prints "ready" once its window has the keyboard
// focus, "focus:out" and "focus:in" when it loses and regains it after that, and "text:" with the line's
// contents whenever the text has not changed for a moment, so a test reads back what was typed or pasted into it.
// With QUENDEL_TEXT_CLIENT_FILLS set it fills the screen, a plain light ground under what other programs show
// above it.
#include <QApplication>
#include <QGuiApplication>
#include <QWindow>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // A steady caret: pictures of the screen taken a moment apart differ only where something else changed.
    QApplication::setCursorFlashTime(0);
    QLineEdit edit;
    edit.setWindowTitle(QStringLiteral("Quendel test client"));
    edit.resize(400, 40);
    if (std::getenv("QUENDEL_TEXT_CLIENT_FILLS")) {
        edit.showMaximized();
    } else {
        edit.show();
    }
    edit.activateWindow();
    edit.setFocus();

    QTimer quiet;
    quiet.setSingleShot(true);
    quiet.setInterval(300);
    QObject::connect(&edit, &QLineEdit::textChanged, &quiet, qOverload<>(&QTimer::start));
    QObject::connect(&quiet, &QTimer::timeout, [&] {
        std::printf("text:%s\n", edit.text().toUtf8().constData());
        std::fflush(stdout);
    });

    bool ready = false;
    QTimer focusCheck;
    focusCheck.setInterval(20);
    QObject::connect(&focusCheck, &QTimer::timeout, [&] {
        if (ready || !edit.isActiveWindow() || !edit.hasFocus()) return;
        ready = true;
        focusCheck.stop();
        std::printf("ready\n");
        std::fflush(stdout);
    });
    focusCheck.start();
    QObject::connect(&application, &QGuiApplication::focusWindowChanged, [&](QWindow* window) {
        if (!ready) return;
        std::printf(window ? "focus:in\n" : "focus:out\n");
        std::fflush(stdout);
    });
    return application.exec();
}
