#include "Quendel/App/QuendelApp.hpp"
#include "Quendel/App/QuitSignals.hpp"

#include "Platform/Desktop/QtMainQueue.hpp"

#include <QApplication>

#include <memory>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quendel"));
    QApplication::setApplicationVersion(QStringLiteral(QUENDEL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.quendel.app"));
    platform::MainQueue::setShared(std::make_shared<platform::QtMainQueue>());
    quendel::quitOnTerminationSignals();

    int status = 0;
    {
        quendel::QuendelApp quendel;
        quendel.launch();
        status = QApplication::exec();
    }
    platform::MainQueue::setShared(nullptr);
    return status;
}
