#include "Quendel/App/QuendelApp.hpp"
#include "Quendel/App/QuitSignals.hpp"
#include "Quendel/App/SingleInstance.hpp"
#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Localization/ProductName.hpp"

#include "Platform/Desktop/QtMainQueue.hpp"

#include <QApplication>

#include <memory>

namespace {

// How long an instance started by a relaunch waits for the one that started it to quit.
constexpr double relaunchPatience = 10;

}  // namespace

int main(int argc, char** argv) {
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
    using Answer = quendel::SingleInstance::Answer;

    // A second instance would find the hotkeys taken: it asks the running one to show its window instead,
    // handing on the token with which the desktop lets that window come to the front.
    const bool relaunched = quendel::SingleInstance::takeRelaunchFlag();
    quendel::SingleInstance instance;
    if (!instance.claim(relaunched ? relaunchPatience : 0)) {
        const Request request = toggle ? Request{Request::Kind::toggleDictation, {}}
                                        : Request{Request::Kind::show, quendel::SingleInstance::launchActivationToken()};
        switch (instance.ask(request)) {
            case Answer::done:
                quendel::Log::logger().info(toggle ? "quendel уже запущен: диктовка переключена"
                                                   : "quendel уже запущен: его окно выведено вперёд");
                return 0;
            case Answer::notDone:
                quendel::Log::logger().error(toggle ? "quendel уже запущен, но не переключил диктовку"
                                                    : "quendel уже запущен, но рабочий стол не вывел его окно вперёд");
                return 1;
            case Answer::unreachable: break;
        }
        quendel::Log::logger().error("quendel уже запущен, но не отвечает");
        return 1;
    }

    platform::MainQueue::setShared(std::make_shared<platform::QtMainQueue>());

    int status = 0;
    {
        quendel::QuendelApp quendel;
        running = &quendel;
        instance.onRequest([&quendel](const Request& request, quendel::SingleInstance::Reply reply) {
            if (request.kind == Request::Kind::toggleDictation) {
                quendel.delegate().model()->toggleDictation();
                return reply(true);
            }
            quendel.showWindow(request.activationToken, std::move(reply));
        });
        quendel.launch();
        // Started by the command itself, with no instance running yet: the dictation starts once launched.
        if (toggle) quendel.delegate().model()->toggleDictation();
        status = QApplication::exec();
        instance.onRequest({});
        running = nullptr;
    }
    platform::MainQueue::setShared(nullptr);
    return status;
}
