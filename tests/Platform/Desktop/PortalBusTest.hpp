#pragma once

#include "Platform/Desktop/Portal/PortalClient.hpp"
#include "Platform/Desktop/Portal/PortalShortcutEntry.hpp"
#include "Platform/Desktop/QtMainQueue.hpp"

#include "support/ServerProcess.hpp"
#include "support/TemporaryFolder.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A private session bus (dbus-daemon) with the test portal on it, and a connection of the test's own that
// drives the portal through its test interface.
class PortalBus {
public:
    PortalBus() {
        auto bus = testsupport::PrivateBus::start(folder_.path(), "bus", startLimit);
        if (!bus) return;
        address_ = bus->address;
        daemon_ = std::move(bus->daemon);
        static int connections = 0;
        controlName_ = QStringLiteral("portal-test-control-%1").arg(++connections);
        control_ = QDBusConnection::connectToBus(QString::fromStdString(address_), controlName_);
    }

    ~PortalBus() {
        control_.reset();
        if (!controlName_.isEmpty()) QDBusConnection::disconnectFromBus(controlName_);
    }

    bool isRunning() const { return control_ && control_->isConnected(); }
    const std::string& address() const { return address_; }

    // Starts the test portal with the given mode arguments; true once it owns the portal's name.
    bool startPortal(const std::vector<std::string>& modes) {
        if (!isRunning()) return false;
        std::vector<std::string> command{QUENDEL_PORTAL_TEST_SERVICE};
        command.insert(command.end(), modes.begin(), modes.end());
        auto environment = testsupport::minimalEnvironment();
        environment["DBUS_SESSION_BUS_ADDRESS"] = address_;
        // Ready once it owns the portal's name: the watcher is in place before the portal starts, so the owner
        // appearing cannot be missed; a portal that quits ends the wait at once.
        const QString service = QString::fromLatin1(platform::desktop::portal::portalService);
        QDBusServiceWatcher watcher(service, *control_, QDBusServiceWatcher::WatchForRegistration);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
        portal_ = testsupport::ServerProcess::spawn(command, environment, folder_ / "portal.log");
        if (!portal_) return false;
        QTimer exited;
        QObject::connect(&exited, &QTimer::timeout, &loop, [&] {
            if (!portal_->isRunning()) loop.quit();
        });
        exited.start(20);
        QTimer::singleShot(startLimit, &loop, &QEventLoop::quit);
        if (!control_->interface()->isServiceRegistered(service)) loop.exec();
        return control_->interface()->isServiceRegistered(service);
    }

    // Calls a method of the portal's test interface.
    QDBusMessage control(const QString& method, const QVariantList& arguments = {}) {
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(platform::desktop::portal::portalService),
                                                           QString::fromLatin1(platform::desktop::portal::portalObjectPath),
                                                           QStringLiteral("com.quendel.PortalTest"), method);
        call.setArguments(arguments);
        return control_->call(call, QDBus::Block, 5000);
    }

    // The keys the portal was sent, as "keycode <code> <1 pressed|0 released>".
    std::vector<std::string> keys() {
        std::vector<std::string> keys;
        for (const QString& key : control(QStringLiteral("Keys")).arguments().value(0).toStringList()) {
            keys.push_back(key.toStdString());
        }
        return keys;
    }

private:
    // Generous: a loaded machine (CI on two cores) starts a process and a bus in seconds, not milliseconds.
    static constexpr std::chrono::seconds startLimit{30};

    testsupport::TemporaryFolder folder_;
    std::string address_;
    std::optional<testsupport::ServerProcess> daemon_;
    std::optional<testsupport::ServerProcess> portal_;
    QString controlName_;
    std::optional<QDBusConnection> control_;
};

// Portal tests run with a Qt application and its main queue, as the application does.
class PortalBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QCoreApplication::instance()) app_ = std::make_unique<QCoreApplication>(argc_, argv_);
        platform::desktop::portal::PortalShortcutEntry::registerType();
        queue_ = std::make_shared<platform::QtMainQueue>();
        platform::MainQueue::setShared(queue_);
    }
    void TearDown() override { platform::MainQueue::setShared(nullptr); }

    // Runs the event loop until done() holds, at most `limit`.
    static bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done()) loop.quit();
        });
        poll.start(2);
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
        return done();
    }

    // A bus with the portal started in the given modes; the test fails when it cannot start.
    static std::unique_ptr<PortalBus> busWithPortal(const std::vector<std::string>& modes) {
        auto bus = std::make_unique<PortalBus>();
        if (!bus->startPortal(modes)) return nullptr;
        return bus;
    }

    int argc_ = 1;
    char name_[8] = "tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
    std::shared_ptr<platform::QtMainQueue> queue_;
};
