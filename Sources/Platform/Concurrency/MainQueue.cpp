#include "Platform/Concurrency/MainQueue.hpp"

#include "Platform/Concurrency/PumpedMainQueue.hpp"

#include <mutex>
#include <utility>

namespace platform {

namespace {

struct Installed {
    std::mutex mutex;
    std::shared_ptr<MainQueue> queue;
};

// Never destroyed: a detached task may still post while the process exits, after static destructors have run.
Installed& installed() {
    static auto* state = new Installed;
    return *state;
}

std::shared_ptr<MainQueue> current() {
    auto& state = installed();
    std::lock_guard lock(state.mutex);
    // Until a queue is installed, a pumped one stands in: posts are kept, and run only if someone pumps it.
    if (!state.queue) state.queue = std::make_shared<PumpedMainQueue>();
    return state.queue;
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
    static auto* forwarder = new InstalledQueue;  // never destroyed, for the same reason
    return *forwarder;
}

void MainQueue::setShared(std::shared_ptr<MainQueue> queue) {
    std::shared_ptr<MainQueue> previous;  // released outside the lock: its destructor may do real work
    auto& state = installed();
    std::lock_guard lock(state.mutex);
    previous = std::exchange(state.queue, std::move(queue));
}

}  // namespace platform
