#include "Quendel/App/QuendelApp.hpp"
#include "Quendel/App/QuitSignals.hpp"
#include "Quendel/App/SingleInstance.hpp"
#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Localization/ProductName.hpp"

#include "Platform/Desktop/QtMainQueue.hpp"

#include <QApplication>
#include <QCoreApplication>

#include <cstring>
#include <memory>

namespace {

// How long an instance started by a relaunch waits for the one that started it to quit.
constexpr double relaunchPatience = 10;

}  // namespace

namespace {

// The dictation command a desktop's shortcut runs, asked of a running instance without loading the toolkit's
// display connection: GNOME runs it again at every key repeat while the keys are held, and each run should reach
// the instance in the order, and at about the pace, the desktop started it. True when a running instance took it.
bool toggleInRunningInstance(int argc, char** argv) {
    bool toggle = false;
    for (int i = 1; i < argc; ++i) toggle = toggle || std::strcmp(argv[i], "--toggle-dictation") == 0;
    if (!toggle) return false;
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quendel"));
    quendel::SingleInstance instance;
    if (instance.claim(0)) return false;  // none runs: this process becomes the instance
    return instance.ask(quendel::SingleInstance::Request::toggleDictation);
}

}  // namespace

int main(int argc, char** argv) {
    if (toggleInRunningInstance(argc, argv)) return 0;
    QApplication application(argc, argv);
    // The name is the window class and the folders' name; people read the display name.
    QApplication::setApplicationName(QStringLiteral("quendel"));
    QApplication::setApplicationDisplayName(QStringLiteral(QUENDEL_PRODUCT_NAME));
    QApplication::setApplicationVersion(QStringLiteral(QUENDEL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.quendel.app"));

    // From here on a termination signal quits, at the latest once the event loop runs; once the application
    // is up, it first finishes the dictation under way.
    quendel::QuendelApp* running = nullptr;
    quendel::quitOnTerminationSignals([&running] {
        if (running) {
            running->quit();
        } else {
            QCoreApplication::quit();
        }
    });

    // The command a desktop's own shortcut runs: it starts or finishes a dictation in the running instance.
    const bool toggle = QApplication::arguments().contains(QStringLiteral("--toggle-dictation"));
    using Request = quendel::SingleInstance::Request;

    // A second instance would find the hotkeys taken: it shows the running one's window instead.
    const bool relaunched = quendel::SingleInstance::takeRelaunchFlag();
    quendel::SingleInstance instance;
    if (!instance.claim(relaunched ? relaunchPatience : 0)) {
        if (instance.ask(toggle ? Request::toggleDictation : Request::show)) {
            quendel::Log::logger().info(toggle ? "quendel уже запущен: диктовка переключена"
                                               : "quendel уже запущен: его окно выведено вперёд");
            return 0;
        }
        quendel::Log::logger().error("quendel уже запущен, но не отвечает");
        return 1;
    }

    platform::MainQueue::setShared(std::make_shared<platform::QtMainQueue>());

    int status = 0;
    {
        quendel::QuendelApp quendel;
        running = &quendel;
        instance.onRequest([&quendel](Request request, quendel::SingleInstance::StartedAt startedAt) {
            if (request == Request::show) quendel.showWindow();
            if (request == Request::toggleDictation) quendel.delegate().model()->toggleFromDesktopCommand(startedAt);
        });
        quendel.launch();
        // Started by the command itself, with no instance running yet: the dictation starts once launched.
        if (toggle) quendel.delegate().model()->toggleFromDesktopCommand(quendel::SingleInstance::processStart());
        status = QApplication::exec();
        instance.onShowRequest({});
        running = nullptr;
    }
    platform::MainQueue::setShared(nullptr);
    return status;
}
