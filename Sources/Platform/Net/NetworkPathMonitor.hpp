#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::net {

// One state of the machine's network path.
struct NetworkPath {
    bool satisfied = false;    // a usable path exists
    bool isExpensive = false;  // never set here: Linux has no such notion for a path
    bool isConstrained = false;
    bool operator==(const NetworkPath&) const = default;
};

// Watches the network path and calls the update handler with the current path when started and again on
// every change, one call at a time. start() on a running monitor only replaces the handler; cancel() stops
// the updates (a handler call in progress finishes first) and the monitor cannot be started again.
class NetworkPathMonitor {
public:
    using UpdateHandler = std::function<void(const NetworkPath&)>;
    virtual ~NetworkPathMonitor() = default;
    virtual void start(UpdateHandler handler) = 0;
    virtual void cancel() = 0;
};

// The machine's own path: satisfied while a non-loopback interface is up and has an address. Changes are
// learnt from the kernel's routing socket (links and addresses) and read back with getifaddrs.
class SystemNetworkPathMonitor : public NetworkPathMonitor {
public:
    SystemNetworkPathMonitor();
    ~SystemNetworkPathMonitor() override;
    void start(UpdateHandler handler) override;
    void cancel() override;

    // The path as it is now.
    static NetworkPath currentPath();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A monitor driven by hand (tests): send() delivers a path to the handler on the calling thread, and start()
// delivers the last path sent, if any.
class ManualNetworkPathMonitor : public NetworkPathMonitor {
public:
    void start(UpdateHandler handler) override;
    void cancel() override;
    void send(const NetworkPath& path);

private:
    std::mutex deliveryMutex_;  // one delivery at a time
    std::mutex mutex_;
    UpdateHandler handler_;
    std::optional<NetworkPath> last_;
    bool cancelled_ = false;
};

}  // namespace platform::net
