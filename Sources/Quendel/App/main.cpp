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
#include <optional>

namespace {

// How long an instance started by a relaunch waits for the one that started it to quit.
constexpr double relaunchPatience = 10;

using Request = quendel::SingleInstance::Request;

// A later launch, which could not claim the instance, asks the running one: to toggle the dictation (the
// command a desktop's own shortcut runs, with when this process started), else to show its window, handing on
// the token with which the desktop lets that window come to the front. The process's exit status.
int askRunningInstance(const quendel::SingleInstance& instance, bool toggle) {
    using quendel::SingleInstance;
    const Request request = toggle ? Request{Request::Kind::toggleDictation, {}, SingleInstance::processStart()}
                                   : Request{Request::Kind::show, SingleInstance::launchActivationToken().toStdString(), std::nullopt};
    return request.report(instance.ask(request));
}

// The dictation command, where the program a launch starts found no instance to ask: one may be between taking
// its lock and listening. Asked without loading the toolkit's display connection. The exit status when an
// instance runs, or when it cannot tell whether one does (a second instance would dictate on its own, and GNOME
// would start one at every repeat); nothing when none does, and this process is to become it.
std::optional<int> toggleInRunningInstance(int argc, char** argv) {
    bool toggle = false;
    for (int i = 1; i < argc; ++i) toggle = toggle || std::strcmp(argv[i], "--toggle-dictation") == 0;
    if (!toggle) return std::nullopt;
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quendel"));
    const auto search = quendel::SingleInstance::findRunning();
    if (search.running) return askRunningInstance(*search.running, true);
    if (search.doubt.empty()) return std::nullopt;
    quendel::Log::logger().error(search.doubt + ": не могу узнать, запущен ли уже quendel, и диктовку не переключаю");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = toggleInRunningInstance(argc, argv)) return *status;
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

    // A second instance would find the hotkeys taken: it asks the running one instead.
    const bool relaunched = quendel::SingleInstance::takeRelaunchFlag();
    quendel::SingleInstance instance;
    if (!instance.claim(relaunched ? relaunchPatience : 0)) return askRunningInstance(instance, toggle);

    platform::MainQueue::setShared(std::make_shared<platform::QtMainQueue>());

    int status = 0;
    {
        quendel::QuendelApp quendel;
        running = &quendel;
        instance.onRequest([&quendel](const Request& request, quendel::SingleInstance::Reply reply) {
            quendel.answer(request, std::move(reply));
        });
        quendel.launch();
        // Started by the command itself, with no instance running yet: the dictation starts once launched.
        if (toggle) quendel.delegate().model()->toggleFromDesktopCommand(quendel::SingleInstance::processStart());
        status = QApplication::exec();
        instance.onRequest({});
        running = nullptr;
    }
    platform::MainQueue::setShared(nullptr);
    return status;
}
