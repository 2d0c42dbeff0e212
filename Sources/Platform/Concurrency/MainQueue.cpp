#include "Platform/Concurrency/MainQueue.hpp"

#include "Platform/Concurrency/PumpedMainQueue.hpp"

#include <mutex>
#include <utility>

namespace platform {

namespace {

std::mutex installedMutex;
std::shared_ptr<MainQueue> installed;

std::shared_ptr<MainQueue> current() {
    std::lock_guard lock(installedMutex);
    // Until a queue is installed, a pumped one stands in: posts are kept, and run only if someone pumps it.
    if (!installed) installed = std::make_shared<PumpedMainQueue>();
    return installed;
}

// shared() hands out this forwarder rather than the installed queue itself, so a reference kept by a caller
// stays valid when another queue is installed (each call reaches whichever queue is installed at that moment).
class InstalledQueue : public MainQueue {
public:
    void post(std::function<void()> fn) override { current()->post(std::move(fn)); }
    void after(double seconds, std::function<void()> fn) override { current()->after(seconds, std::move(fn)); }
    bool isCurrent() const override { return current()->isCurrent(); }
};

}  // namespace

MainQueue& MainQueue::shared() {
    static InstalledQueue forwarder;
    return forwarder;
}

void MainQueue::setShared(std::shared_ptr<MainQueue> queue) {
    std::shared_ptr<MainQueue> previous;  // released outside the lock: its destructor may do real work
    std::lock_guard lock(installedMutex);
    previous = std::exchange(installed, std::move(queue));
}

}  // namespace platform
