#pragma once

#include <functional>
#include <memory>

namespace platform {

// The main thread's work queue: the application model, every view and all pasting run here. The
// application installs a Qt-backed queue (Platform/Desktop/QtMainQueue); tests install a PumpedMainQueue.
class MainQueue {
public:
    virtual ~MainQueue() = default;

    // Runs fn on the main thread, after everything posted before it.
    virtual void post(std::function<void()> fn) = 0;
    // Runs fn on the main thread once the given number of seconds has passed (on the queue's clock).
    virtual void after(double seconds, std::function<void()> fn) = 0;
    // True when called on the thread this queue runs on.
    virtual bool isCurrent() const = 0;

    // The queue installed for the process; set once at start-up (or per test).
    static MainQueue& shared();
    static void setShared(std::shared_ptr<MainQueue> queue);
};

}  // namespace platform
