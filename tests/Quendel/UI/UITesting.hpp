#pragma once

// What the interface's tests share: one application object with a fixed font, the model harness, and the
// screenshots saved under build/test-screens for a person to look at.

#include "Quendel/Core/App/AppModelHarness.hpp"

#include <QApplication>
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

}  // namespace quendel::ui::testing
