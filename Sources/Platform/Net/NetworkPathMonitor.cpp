/*
 * Reports whether the machine has a usable network path. The system monitor reads the interfaces
 * with getifaddrs; after start() a background thread waits on a netlink routing socket and an
 * eventfd, and each burst of routing messages triggers a fresh read delivered to the current
 * handler. cancel() signals the eventfd, joins the thread and closes both descriptors, while the
 * thread keeps the shared State alive through its own copy of the pointer. The manual monitor
 * remembers the last path sent so that a later start() still receives it.
 */
#include "Platform/Net/NetworkPathMonitor.hpp"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <thread>
#include <utility>

namespace platform::net {

NetworkPath SystemNetworkPathMonitor::currentPath() {
    NetworkPath path;
    ifaddrs* list = nullptr;
    // A failed getifaddrs reports an unsatisfied path instead of throwing.
    if (getifaddrs(&list) != 0) return path;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr) continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        // One up, non-loopback interface with an IPv4 or IPv6 address is enough; with only the
        // loopback interface up, satisfied stays false.
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
        path.satisfied = true;
        break;
    }
    freeifaddrs(list);
    return path;
}

struct SystemNetworkPathMonitor::State {
    std::mutex mutex;
    UpdateHandler handler;
    std::thread thread;
    int netlink = -1;
    int wake = -1;
    bool started = false;
    bool cancelled = false;

    // The handler is copied under the lock and called without it, so start() or cancel() can take
    // the mutex while a delivery runs.
    UpdateHandler currentHandler() {
        std::lock_guard lock(mutex);
        return handler;
    }

    void deliver() {
        if (auto h = currentHandler()) h(currentPath());
    }

    // Every routing message about links or addresses may change the answer; it is read back afresh.
    void run() {
        deliver();
        std::array<char, 16384> buffer{};
        for (;;) {
            std::array<pollfd, 2> fds{{{netlink, POLLIN, 0}, {wake, POLLIN, 0}}};
            // Waits with no time limit; EINTR retries, and any other poll failure ends the thread
            // without a further update.
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // An event on the eventfd means cancel() ran, and it is checked before the routing
            // socket so that a pending change is not delivered after cancellation.
            if (fds[1].revents != 0) return;
            if (fds[0].revents == 0) continue;
            // Drain what is queued, then look once.
            while (::recv(netlink, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
            }
            deliver();
        }
    }
};

SystemNetworkPathMonitor::SystemNetworkPathMonitor() : state_(std::make_shared<State>()) {}

SystemNetworkPathMonitor::~SystemNetworkPathMonitor() { cancel(); }

void SystemNetworkPathMonitor::start(UpdateHandler handler) {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
    // A second start() only swaps the handler, which the running thread picks up at its next
    // delivery.
    if (state_->started || state_->cancelled) return;
    state_->started = true;
    state_->netlink = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    state_->wake = ::eventfd(0, EFD_CLOEXEC);
    if (state_->netlink >= 0) {
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
        // Subscribes to link and IPv4/IPv6 address changes; if binding fails the socket is dropped
        // and the one-shot report below applies.
        if (::bind(state_->netlink, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(state_->netlink);
            state_->netlink = -1;
        }
    }
    if (state_->netlink < 0 || state_->wake < 0) {
        // Without the routing socket the path is reported once and not followed.
        std::thread([state = state_] { state->deliver(); }).detach();
        return;
    }
    state_->thread = std::thread([state = state_] { state->run(); });
}

void SystemNetworkPathMonitor::cancel() {
    std::thread thread;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return;
        state_->cancelled = true;
        state_->handler = nullptr;
        // The thread is taken out under the lock but joined outside it, because run() locks the
        // same mutex in currentHandler and the join would otherwise never end.
        thread = std::move(state_->thread);
        if (state_->wake >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(state_->wake, &one, sizeof one);
        }
    }
    if (thread.joinable()) {
        // cancel() called from inside a handler runs on the monitor thread itself, which cannot
        // join itself, so the thread is detached instead.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
    std::lock_guard lock(state_->mutex);
    // std::exchange leaves -1 behind, so a later cancel() or the destructor cannot close the
    // descriptor twice.
    if (state_->netlink >= 0) ::close(std::exchange(state_->netlink, -1));
    if (state_->wake >= 0) ::close(std::exchange(state_->wake, -1));
}

void ManualNetworkPathMonitor::start(UpdateHandler handler) {
    // The last path is copied under the lock and replayed through send() outside it, which records
    // it again and waits for any delivery in progress.
    std::optional<NetworkPath> last;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        handler_ = std::move(handler);
        last = last_;
    }
    if (last) send(*last);
}

void ManualNetworkPathMonitor::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    handler_ = nullptr;
}

void ManualNetworkPathMonitor::send(const NetworkPath& path) {
    // deliveryMutex_ keeps handler calls one at a time, while mutex_ is released before the call
    // so start() and cancel() do not wait on the handler.
    std::lock_guard delivery(deliveryMutex_);
    UpdateHandler handler;
    {
        std::lock_guard lock(mutex_);
        last_ = path;
        handler = handler_;
    }
    if (handler) handler(path);
}

}  // namespace platform::net
