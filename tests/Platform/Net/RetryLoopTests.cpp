/*
 * Tests the retry loop: how a Backoff's delay grows for each growth kind, and how RetryLoop::run
 * retries, gives up or stops. The fixture fetches from a local HttpTestServer through the shared
 * HttpClient. Its judge decides for each failure whether to try again and records every wait it
 * grants. The loop runs on a worker thread from std::async and sleeps on a FakeClock. The test
 * thread moves that clock forward, so the waits cost no real time.
 */
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Net/HttpClient.hpp"
#include "Platform/Net/RetryLoop.hpp"

#include "support/FakeClockHelpers.hpp"
#include "support/HttpTestServer.hpp"

#include <gtest/gtest.h>

#include <future>

namespace {

using platform::net::Backoff;
using platform::net::HttpClient;
using platform::net::HttpError;
using platform::net::HttpRequest;
using platform::net::RetryLoop;
using testsupport::HttpResponse;
using testsupport::HttpTestServer;

// The asserted values fix the formulas. Doubling gives base * 2^(number-1): 1 at attempt 1 and 8
// at attempt 4. Linear gives base * number: 1.5 * 3 = 4.5. Constant stays at base.
TEST(Backoff, WaitsGrowAsTheirKindSays) {
    EXPECT_EQ((Backoff{1, Backoff::Growth::doubling}.delay(1)), 1);
    EXPECT_EQ((Backoff{1, Backoff::Growth::doubling}.delay(4)), 8);
    EXPECT_EQ((Backoff{1.5, Backoff::Growth::linear}.delay(3)), 4.5);
    EXPECT_EQ((Backoff{1, Backoff::Growth::constant}.delay(5)), 1);
}

// Thrown by the attempt for any status that is not a success, so the judge can tell a status
// failure from an HttpError by its type.
struct StatusFailure {
    int status;
};

// A client's judgement over the loop: server errors and time-outs come again after a doubling wait, client
// errors end the loop at once.
class RetryLoopTest : public ::testing::Test {
protected:
    HttpTestServer server;
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    // Every delay the judge returned, in order, for the tests to compare.
    std::vector<double> waits;

    // Returns the status of the first successful attempt, or rethrows the last failure through
    // running.get().
    int fetch(const std::string& path, std::stop_token stop = {}) {
        const std::function<int(int)> attempt = [&](int) {
            HttpRequest request(server.url(path));
            // A response that arrives later than this idle timeout fails as an HttpError of kind
            // timedOut, which the judge retries.
            request.idleTimeout = 0.5;
            const auto result = HttpClient::shared().data(request, stop);
            if (!result.response.isSuccess()) throw StatusFailure{result.response.statusCode};
            return result.response.statusCode;
        };
        // number is the attempt that just failed. At 4 the judge gives up, so there are at most
        // four requests. Statuses below 500 and any HttpError other than timedOut end the loop at
        // once.
        const RetryLoop::NextDelay judge = [&](const std::exception_ptr& failure, int number) -> std::optional<double> {
            if (number >= 4) return std::nullopt;
            try {
                std::rethrow_exception(failure);
            } catch (const StatusFailure& status) {
                if (status.status < 500) return std::nullopt;
            } catch (const HttpError& error) {
                if (error.kind() != HttpError::Kind::timedOut) return std::nullopt;
            }
            // Attempts 1, 2 and 3 give waits of 1, 2 and 4.
            const double wait = Backoff{1, Backoff::Growth::doubling}.delay(number);
            waits.push_back(wait);
            return wait;
        };
        auto running = std::async(std::launch::async, [&] { return RetryLoop::run<int>(attempt, judge, *clock, stop); });
        // Each pass lets the helper move the clock on while the loop sleeps, so the worker wakes
        // without real waiting.
        while (running.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            testsupport::advanceWhenAsleep(*clock, std::chrono::seconds(8), 1, std::chrono::milliseconds(20));
        }
        return running.get();
    }
};

TEST_F(RetryLoopTest, ServerErrorsAndTimeOutsAreRetriedClientErrorsAreNot) {
    // The queued responses come before the on() fallback. The 500 waits 1, the 503 waits 2, and
    // the delayed 200 times out and waits 4. The fourth request then gets "ok".
    server.enqueue("GET", "/flaky", {HttpResponse::status(500), HttpResponse::status(503),
                                     HttpResponse::status(200, "late").withDelay(2)});
    server.on("GET", "/flaky", HttpResponse::status(200, "ok"));
    EXPECT_EQ(fetch("/flaky"), 200);
    EXPECT_EQ(server.requests("GET", "/flaky").size(), 4u);
    EXPECT_EQ(waits, (std::vector<double>{1, 2, 4}));

    waits.clear();
    // 404 is below 500, so the judge returns nullopt on the first failure: one request and no
    // waits.
    server.on("GET", "/gone", HttpResponse::status(404));
    try {
        fetch("/gone");
        ADD_FAILURE() << "a 404 was retried into success";
    } catch (const StatusFailure& failure) {
        EXPECT_EQ(failure.status, 404);
    }
    EXPECT_EQ(server.requests("GET", "/gone").size(), 1u);
    EXPECT_TRUE(waits.empty());

    waits.clear();
    // Attempts 1 to 3 of the 502 are retried. Attempt 4 hits the number >= 4 limit, and its
    // StatusFailure escapes.
    server.on("GET", "/down", HttpResponse::status(502));
    EXPECT_THROW(fetch("/down"), StatusFailure);
    EXPECT_EQ(server.requests("GET", "/down").size(), 4u);
    EXPECT_EQ(waits, (std::vector<double>{1, 2, 4}));
}

// The judge always asks for 60 seconds. The stop comes once the helper reports the loop asleep,
// and run must end with CancellationError rather than another attempt.
TEST_F(RetryLoopTest, AStopDuringTheWaitEndsTheLoop) {
    std::stop_source source;
    const std::function<int(int)> attempt = [&](int) -> int { throw StatusFailure{500}; };
    auto running = std::async(std::launch::async, [&] {
        return RetryLoop::run<int>(attempt, [](const std::exception_ptr&, int) { return std::optional<double>(60); },
                                   *clock, source.get_token());
    });
    ASSERT_TRUE(testsupport::advanceWhenAsleep(*clock, std::chrono::seconds(60)));
    source.request_stop();
    EXPECT_THROW(running.get(), platform::CancellationError);
}

}  // namespace
