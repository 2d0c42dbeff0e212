#pragma once

#include "Platform/Concurrency/MainQueue.hpp"

#include <functional>

class QObject;

namespace platform {

// The main queue of the application: jobs run on the Qt event loop of the thread that created the queue
// (the GUI thread). Create it after the QCoreApplication; post() and after() may be called from any thread.
class QtMainQueue : public MainQueue {
public:
    QtMainQueue();
    ~QtMainQueue() override;
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    void post(std::function<void()> fn) override;
    void after(double seconds, std::function<void()> fn) override;  // real time, through a QTimer
    bool isCurrent() const override;

private:
    QObject* context_;  // lives in the GUI thread; jobs are delivered to it
};

}  // namespace platform
