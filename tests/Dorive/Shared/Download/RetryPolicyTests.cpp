/*
 * Tests the download retry policy: which failures count as retryable or as cancellation, and how
 * withRetry spaces and logs its attempts. runScripted drives withRetry on a worker thread against
 * a FakeClock and throws a scripted failure on each early attempt. The main thread moves the clock
 * forward whenever the worker sleeps, so backoff waits of several seconds finish at once.
 * LogCapture then checks the "Download attempt" lines that withRetry writes before each wait.
 */
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/Shared/Download/RetryPolicy.hpp"
#include "HubTestSupport.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Concurrency/DomainError.hpp"
#include "Platform/Net/HttpClient.hpp"
#include "support/FakeClockHelpers.hpp"

#include <gtest/gtest.h>

#include <future>

using namespace dorive;
using platform::DomainError;

namespace {

// Builds a downloadFailed error whose underlying cause is an HTTP DomainError carrying the given
// status, which is how isRetryable sees a server response code.
std::exception_ptr httpFailure(long status) {
    return std::make_exception_ptr(DownloadError::downloadFailed("f", std::make_exception_ptr(DomainError("HTTP", status))));
}

// Wraps an error in a RetryAfterHint carrying a server delay in seconds. The later cases show
// withRetry judges the wrapped error, and throws it rather than the hint.
std::exception_ptr hinted(const DownloadError& error, double delay) {
    return std::make_exception_ptr(RetryPolicy::RetryAfterHint(std::make_exception_ptr(error), delay));
}

// Runs withRetry over scripted failures on a fake clock; returns the attempts made and the failure thrown.
struct RetryRun {
    // Last attempt number the work closure saw; attempts are numbered from 1.
    int attempts = 0;
    // Null when withRetry returned normally.
    std::exception_ptr thrown;
};

// Attempt n throws failures[n-1] while n is within the list and then succeeds by returning n. An
// empty list succeeds on the first try.
RetryRun runScripted(std::vector<std::exception_ptr> failures, int maxAttempts, double minBackoff) {
    auto clock = std::make_shared<platform::FakeClock>();
    const AppLogger logger("RetryTest");
    RetryRun run;
    // Captures run, failures and logger by reference. That is sound only because the loop below
    // waits until the task has finished before returning.
    auto work = std::async(std::launch::async, [&] {
        try {
            RetryPolicy::withRetry<int>("file.bin", maxAttempts, minBackoff, logger,
                                        std::function<int(int)>([&](int attempt) -> int {
                                            run.attempts = attempt;
                                            // The cast avoids a signed/unsigned comparison;
                                            // attempt starts at 1, so index attempt-1 never goes
                                            // below zero.
                                            if (static_cast<std::size_t>(attempt) <= failures.size())
                                                std::rethrow_exception(failures[static_cast<std::size_t>(attempt) - 1]);
                                            return attempt;
                                        }),
                                        {}, clock);
        } catch (...) {
            run.thrown = std::current_exception();
        }
    });
    // Polls every millisecond, and advances the fake clock only while some thread is sleeping on
    // it, so each backoff wait is released by 100 ms steps.
    while (work.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        if (clock->sleeperCount() > 0) clock->advance(std::chrono::milliseconds(100));
    }
    return run;
}

}  // namespace

TEST(RetryPolicy, RetryableFailuresAndErrorClasses) {
    using K = platform::net::HttpError::Kind;
    // Each row pairs a failure with the expected isRetryable result. The index printed on mismatch
    // identifies the row. The hinted rate-limit row is false even though withRetry still retries
    // it, so the hint is handled inside withRetry rather than by isRetryable.
    const std::vector<std::pair<std::exception_ptr, bool>> rows = {
        {std::make_exception_ptr(platform::net::HttpError(K::timedOut, "u", "")), true},
        {std::make_exception_ptr(platform::net::HttpError(K::cannotConnect, "u", "", platform::urlError::cannotFindHost)), true},
        {std::make_exception_ptr(platform::net::HttpError(K::connectionLost, "u", "")), true},
        {std::make_exception_ptr(platform::net::HttpError(K::transport, "u", "", platform::urlError::secureConnectionFailed)), true},
        {std::make_exception_ptr(platform::net::HttpError(K::badURL, "u", "")), false},
        {std::make_exception_ptr(DomainError(platform::urlErrorDomain, platform::urlError::notConnectedToInternet)), true},
        {std::make_exception_ptr(DomainError(platform::urlErrorDomain, platform::urlError::cancelled)), false},
        {std::make_exception_ptr(DownloadError::rateLimited(429, "m")), true},
        {std::make_exception_ptr(DownloadError::stalled("p", 1)), true},
        {std::make_exception_ptr(DownloadError::invalidArtifact("p", "r")), true},
        {httpFailure(503), true},
        {httpFailure(500), true},
        {httpFailure(404), false},
        {std::make_exception_ptr(DownloadError::downloadFailed("p", nullptr)), false},
        {std::make_exception_ptr(DownloadError::modelNotFound("p")), false},
        {std::make_exception_ptr(DownloadError::htmlErrorResponse("p", "")), false},
        {std::make_exception_ptr(DownloadError::networkDisabled("o")), false},
        {std::make_exception_ptr(DownloadError::modelMissing("r", {})), false},
        {std::make_exception_ptr(DownloadError::invalidResponse()), false},
        {std::make_exception_ptr(platform::CancellationError()), false},
        {hinted(DownloadError::rateLimited(429, "m"), 1), false},
        {std::make_exception_ptr(std::runtime_error("other")), false},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(RetryPolicy::isRetryable(rows[i].first), rows[i].second) << i;
}

TEST(RetryPolicy, CancellationIsFoundAlongTheUnderlyingChain) {
    EXPECT_TRUE(RetryPolicy::isCancellation(platform::CancellationError()));
    const auto urlCancelled = std::make_exception_ptr(DomainError(platform::urlErrorDomain, platform::urlError::cancelled));
    // Cancellation nested one level down, as the underlying error of an outer DomainError, is
    // still reported.
    EXPECT_TRUE(RetryPolicy::isCancellation(DomainError("Outer", 1, std::nullopt, std::nullopt, urlCancelled)));
    const auto userCancelled = std::make_exception_ptr(DomainError(platform::cocoaErrorDomain, 3072));
    const auto middle = std::make_exception_ptr(DomainError("Middle", 2, std::nullopt, std::nullopt, userCancelled));
    // Two levels of nesting: Outer -> Middle -> the error held in userCancelled.
    EXPECT_TRUE(RetryPolicy::isCancellation(DomainError("Outer", 1, std::nullopt, std::nullopt, middle)));
    // A chain that comes back to an error already seen ends with false.
    const auto self = std::make_exception_ptr(DomainError("Loop", 1));
    EXPECT_FALSE(RetryPolicy::isCancellation(self));
    EXPECT_FALSE(RetryPolicy::isCancellation(DownloadError::stalled("p", 1)));
    EXPECT_FALSE(RetryPolicy::isCancellation(std::runtime_error("x")));
}

TEST(RetryPolicy, WaitsDoubleStretchToTheServerDelayAndStopAtTheLimit) {
    hubtest::LogCapture log;
    const auto retryable = std::make_exception_ptr(DownloadError::stalled("p", 1));
    // With minBackoff 1, the waits after attempts 1, 2 and 3 are 1s, 2s and 4s, doubling each
    // time. The fourth attempt is the limit, so its 502 is thrown without a wait. That gives three
    // log lines, not four.
    RetryRun four = runScripted({retryable, retryable, retryable, httpFailure(502)}, 4, 1);
    EXPECT_EQ(four.attempts, 4);
    ASSERT_TRUE(four.thrown);
    EXPECT_FALSE(RetryPolicy::isCancellation(four.thrown));
    EXPECT_EQ(log.count("Download attempt "), 3u);
    EXPECT_TRUE(log.has("Download attempt 2 for file.bin failed: Download of p stalled (no meaningful progress for 1s); "
                        "cancelled for retry.. Retrying in 2.0s."));
    EXPECT_TRUE(log.has("Download attempt 3 for file.bin failed: Download of p stalled (no meaningful progress for 1s); "
                        "cancelled for retry.. Retrying in 4.0s."));

    // A 10s server hint overrides the 1s backoff, and the log marks it as "(server Retry-After)".
    // The second attempt then succeeds, so nothing is thrown.
    RetryRun hint = runScripted({hinted(DownloadError::rateLimited(429, "m"), 10)}, 4, 1);
    EXPECT_EQ(hint.attempts, 2);
    EXPECT_FALSE(hint.thrown);
    EXPECT_TRUE(log.has("Download attempt 1 for file.bin failed: Hugging Face rate limit encountered: m. Retrying in "
                        "10.0s (server Retry-After)."));
    // A 100s hint is cut down to 30.0s in the log.
    runScripted({hinted(DownloadError::rateLimited(429, "long"), 100)}, 4, 1);
    EXPECT_TRUE(log.has("Download attempt 1 for file.bin failed: Hugging Face rate limit encountered: long. Retrying in "
                        "30.0s (server Retry-After)."));
    // At attempt 2 the backoff is already 2s, and a 2s hint is logged as a plain wait without the
    // server suffix.
    runScripted({retryable, hinted(DownloadError::rateLimited(429, "short"), 2)}, 4, 1);
    EXPECT_TRUE(log.has("Download attempt 2 for file.bin failed: Hugging Face rate limit encountered: short. Retrying in "
                        "2.0s."));
}

TEST(RetryPolicy, FailuresThatAreNotRetriedEndAtOnceUnwrapped) {
    hubtest::LogCapture log;
    // With maxAttempts 1 even a retryable failure ends after one attempt, and no wait is logged.
    RetryRun once = runScripted({std::make_exception_ptr(DownloadError::stalled("p", 1))}, 1, 1);
    EXPECT_EQ(once.attempts, 1);
    // The wrapped modelNotFound is not retryable, so the hint's 5s never applies. What comes out
    // is the inner DownloadError itself.
    RetryRun client = runScripted({hinted(DownloadError::modelNotFound("x"), 5)}, 4, 1);
    EXPECT_EQ(client.attempts, 1);
    try {
        std::rethrow_exception(client.thrown);
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::modelNotFound);
    } catch (...) {
        ADD_FAILURE() << "the hint itself was thrown";
    }
    RetryRun notFound = runScripted({httpFailure(404)}, 4, 1);
    EXPECT_EQ(notFound.attempts, 1);
    // None of the three runs in this test reached a wait, so no attempt line was logged.
    EXPECT_EQ(log.count("Download attempt"), 0u);
}

TEST(RetryPolicy, CancellingDuringTheWaitEndsWithoutAnotherAttempt) {
    auto clock = std::make_shared<platform::FakeClock>();
    std::stop_source stop;
    int attempts = 0;
    auto work = std::async(std::launch::async, [&] {
        return RetryPolicy::withRetry<int>("x", 4, 1, AppLogger("RetryTest"), std::function<int(int)>([&](int) -> int {
                                               ++attempts;
                                               throw DownloadError::stalled("x", 1);
                                           }),
                                           stop.get_token(), clock);
    });
    // Waits until the retry loop is asleep in its backoff. The stop request therefore lands during
    // the wait rather than during the work.
    ASSERT_TRUE(testsupport::waitForSleepers(*clock));
    stop.request_stop();
    // Stopping during the wait makes withRetry throw CancellationError instead of the stalled
    // error, and it makes no second attempt.
    EXPECT_THROW(work.get(), platform::CancellationError);
    EXPECT_EQ(attempts, 1);
}
