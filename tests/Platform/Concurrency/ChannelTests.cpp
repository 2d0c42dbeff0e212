/*
 * Checks the blocking hand-off of Channel: send queues a value, receive waits for one, and close
 * stops new sends while values already queued still drain. A stop token or a timeout also ends a
 * receive, without closing the channel.
 */
#include "Platform/Concurrency/Channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace {

using platform::Channel;
using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderThenCloseWakesReceiversAfterDraining) {
    Channel<std::string> channel;
    auto waiting = std::async(std::launch::async, [&] { return channel.receive(); });
    EXPECT_TRUE(channel.send("a"));
    // The receive started before the send was already waiting, and it gets the value.
    EXPECT_EQ(waiting.get(), "a");

    channel.send("b");
    channel.send("c");
    channel.close();
    EXPECT_FALSE(channel.send("d"));
    EXPECT_TRUE(channel.isClosed());
    EXPECT_EQ(channel.receive(), "b");  // values sent before closing still arrive
    EXPECT_EQ(channel.tryReceive(), "c");
    // A closed channel reports the end only once its queue is empty.
    EXPECT_EQ(channel.receive(), std::nullopt);
    EXPECT_EQ(channel.receiveFor(1s), std::nullopt);  // closed: returns at once
}

TEST(Channel, CloseAndStopWakeBlockedReceivers) {
    Channel<int> closing;
    auto blocked = std::async(std::launch::async, [&] { return closing.receive(); });
    // It is still blocked after 20 ms, because the receive waits for either a value or a close.
    EXPECT_EQ(blocked.wait_for(20ms), std::future_status::timeout);
    closing.close();
    EXPECT_EQ(blocked.get(), std::nullopt);

    Channel<int> open;
    std::stop_source stop;
    auto stopped = std::async(std::launch::async, [&] { return open.receive(stop.get_token()); });
    stop.request_stop();
    EXPECT_EQ(stopped.get(), std::nullopt);
    // Stopping one receive leaves the channel open, and receiveFor on it waits out its time and
    // returns nothing.
    EXPECT_FALSE(open.isClosed());
    EXPECT_EQ(open.receiveFor(1ms), std::nullopt);
}

}  // namespace
