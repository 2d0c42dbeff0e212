#include "Platform/Net/NetworkPathMonitor.hpp"

#include "Platform/Concurrency/Channel.hpp"
#include "support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace platform::net {
namespace {

TEST(NetworkPathMonitor, aManualMonitorDeliversWhatItIsSentUntilCancelled) {
    ManualNetworkPathMonitor monitor;
    Channel<NetworkPath> seen;
    monitor.send({.satisfied = false});
    monitor.start([&](const NetworkPath& path) { seen.send(path); });
    EXPECT_EQ(seen.tryReceive(), NetworkPath{.satisfied = false});  // the last path, at start
    monitor.send({.satisfied = true});
    EXPECT_EQ(seen.tryReceive(), NetworkPath{.satisfied = true});
    monitor.cancel();
    monitor.send({.satisfied = false});
    EXPECT_FALSE(seen.tryReceive());
}

// Runs in a network namespace of its own (see the test below): with loopback only the path is unsatisfied;
// once an interface is up with an address, the routing socket's news turns it satisfied.
void checkInOwnNamespace() {
    SystemNetworkPathMonitor monitor;
    Channel<NetworkPath> seen;
    monitor.start([&](const NetworkPath& path) { seen.send(path); });
    const auto first = seen.receiveFor(std::chrono::seconds(5));
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->satisfied);
    ASSERT_EQ(std::system("ip link set lo up && ip link add q0 type veth peer name q1 && "
                          "ip addr add 10.213.0.1/24 dev q0 && ip link set q0 up"),
              0);
    bool satisfied = false;
    while (auto path = seen.receiveFor(std::chrono::seconds(5))) {
        if ((satisfied = path->satisfied)) break;
    }
    ASSERT_TRUE(satisfied);
    monitor.cancel();
}

TEST(NetworkPathMonitor, followsInterfacesInANetworkNamespace) {
    if (std::getenv("PATH_MONITOR_NAMESPACE_CHILD")) {
        checkInOwnNamespace();
        return;
    }
    if (::geteuid() != 0 || std::system("unshare -n true 2>/dev/null") != 0 || std::system("command -v ip >/dev/null") != 0) {
        GTEST_SKIP() << "needs root, unshare and ip to make a network namespace";
    }
    testsupport::ScopedEnvironment child("PATH_MONITOR_NAMESPACE_CHILD", "1");
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    // The child runs this test whatever shard of the suite the parent runs.
    const std::string command = std::string("env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX unshare -n '") + self +
                                "' --gtest_filter=NetworkPathMonitor.followsInterfacesInANetworkNamespace > /dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace platform::net
