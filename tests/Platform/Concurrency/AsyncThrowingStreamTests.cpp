/*
 * Exercises the two ends of AsyncThrowingStream: the continuation yields values and finishes, with
 * or without an error, while the stream hands them out through next. The termination handler set
 * on the continuation reports once how the stream ended. It ended either by the producer finishing
 * or by the consumer cancelling, stopping a wait or dropping the stream.
 */
#include "Platform/Concurrency/AsyncThrowingStream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

using platform::AsyncThrowingStream;
using platform::StreamTermination;

TEST(AsyncThrowingStream, BufferedValuesOutliveAFinishAndTheErrorComesOnceAfterThem) {
    auto [stream, continuation] = AsyncThrowingStream<int>::makeStream();
    std::vector<StreamTermination> endings;
    continuation.setOnTermination([&](StreamTermination how) { endings.push_back(how); });
    EXPECT_TRUE(continuation.yield(1));
    EXPECT_TRUE(continuation.yield(2));
    continuation.finish(std::make_exception_ptr(std::runtime_error("broken")));
    // Once the stream is finished, yield refuses the value and returns false.
    EXPECT_FALSE(continuation.yield(3));
    // The handler runs at the finish itself, before anything is read, and reports finished even
    // though an error was passed.
    EXPECT_EQ(endings, std::vector<StreamTermination>{StreamTermination::finished});

    EXPECT_EQ(stream.next(), 1);
    EXPECT_EQ(stream.next(), 2);
    // The error surfaces only after both buffered values, and a later next just reports the end.
    EXPECT_THROW(stream.next(), std::runtime_error);
    EXPECT_EQ(stream.next(), std::nullopt);
    stream.cancel();  // after the end: the handler does not run again
    EXPECT_EQ(endings.size(), 1u);
}

TEST(AsyncThrowingStream, TheConsumerEndsItByCancellingByAStopWhileWaitingOrByDroppingIt) {
    {
        auto [stream, continuation] = AsyncThrowingStream<int>::makeStream();
        std::atomic<int> cancelled = 0;
        continuation.setOnTermination([&](StreamTermination how) { cancelled += how == StreamTermination::cancelled; });
        continuation.yield(7);
        stream.cancel();
        EXPECT_EQ(cancelled, 1);
        EXPECT_EQ(stream.next(), std::nullopt);  // buffered values went with the cancellation
        EXPECT_FALSE(continuation.yield(8));
    }
    {
        auto [stream, continuation] = AsyncThrowingStream<int>::makeStream();
        std::atomic<int> cancelled = 0;
        continuation.setOnTermination([&](StreamTermination how) { cancelled += how == StreamTermination::cancelled; });
        // The stop comes from another thread after about 20 ms, while next is waiting on an empty
        // stream.
        std::stop_source stop;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            stop.request_stop();
        });
        EXPECT_EQ(stream.next(stop.get_token()), std::nullopt);
        stopper.join();
        // A wait ended by the stop counts as a cancellation, not as a finish.
        EXPECT_EQ(cancelled, 1);
    }
    {
        std::atomic<int> cancelled = 0;
        auto made = AsyncThrowingStream<int>::makeStream();
        made.second.setOnTermination([&](StreamTermination how) { cancelled += how == StreamTermination::cancelled; });
        { auto dropped = std::move(made.first); }
        // Destroying the moved-out stream ends it as cancelled while the continuation is still
        // alive.
        EXPECT_EQ(cancelled, 1);
        // A handler set after the end runs at once.
        bool late = false;
        made.second.setOnTermination([&](StreamTermination) { late = true; });
        EXPECT_TRUE(late);
    }
}

TEST(AsyncThrowingStream, AWaitingConsumerReceivesValuesFromAnotherThread) {
    auto [stream, continuation] = AsyncThrowingStream<int>::makeStream();
    // The continuation is copied into the producer, and the copy yields into the same stream the
    // test reads.
    std::thread producer([continuation] {
        for (int i = 0; i < 100; ++i) continuation.yield(i);
        continuation.finish();
    });
    int expected = 0;
    while (auto value = stream.next()) EXPECT_EQ(*value, expected++);
    producer.join();
    // The loop ends only when finish makes next return nullopt, so 100 here means every value
    // arrived first, in order.
    EXPECT_EQ(expected, 100);
}

}  // namespace
