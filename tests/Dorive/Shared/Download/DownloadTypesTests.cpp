/*
 * Checks the download configuration defaults, the user-facing text of each download error, and how
 * progress reporters turn byte counts into a weighted fraction. ProgressReporter builds byte
 * callbacks for a transfer that scale progress by its weight and clamp at one. ConcurrentProgress
 * tracks several files at once, reports by bytes when a total is known and by finished files
 * otherwise, and never lets the reported fraction fall. The last test drives it from eight threads
 * and checks that the reports come one at a time and in rising order.
 */
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/Shared/Download/ProgressReporter.hpp"
#include "Platform/Concurrency/DomainError.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace dorive;

TEST(DownloadTypes, DefaultsAndDescriptions) {
    // The stall window is in seconds, as the stalled message below shows, and minStallBytes is 1
    // MiB, 1024 * 1024 bytes.
    const auto& config = DownloadConfig::defaultConfig();
    EXPECT_EQ(config.timeout, 1800);
    EXPECT_EQ(config.minStallBytes, 1'048'576);
    EXPECT_EQ(config.stallWindow, 120);
    EXPECT_EQ(config.maxConcurrentFiles, 4);

    // A stalled window of 2.9 prints as 2s, so the seconds are truncated, not rounded; an empty
    // list of missing models still ends in ': '.
    const std::vector<std::pair<DownloadError, std::string>> rows = {
        {DownloadError::rateLimited(429, "slow down"), "Hugging Face rate limit encountered: slow down"},
        {DownloadError::downloadFailed("a.bin", std::make_exception_ptr(platform::DomainError("HTTP", 404))),
         "Failed to download a.bin: The operation couldn\u2019t be completed. (HTTP error 404.)"},
        {DownloadError::modelNotFound("Encoder.mlmodelc"), "Model file not found: Encoder.mlmodelc"},
        {DownloadError::htmlErrorResponse("160ms", "<html>"),
         "HuggingFace returned HTML instead of JSON for 160ms (rate limit or server issue): <html>"},
        {DownloadError::invalidArtifact("a.bin", "empty file"),
         "Downloaded artifact for a.bin is invalid (empty file); refusing to cache it."},
        {DownloadError::stalled("a.bin", 2.9),
         "Download of a.bin stalled (no meaningful progress for 2s); cancelled for retry."},
        {DownloadError::stalled("a.bin", 120), "Download of a.bin stalled (no meaningful progress for 120s); cancelled for retry."},
        {DownloadError::networkDisabled("download(x)"), "Dorive offline mode: download(x) blocked"},
        {DownloadError::modelMissing("x", {}), "Dorive offline mode: required models missing for x: "},
        {DownloadError::modelMissing("x", {"a", "b"}), "Dorive offline mode: required models missing for x: a, b"},
        {DownloadError::invalidResponse(), "Received an invalid response from Hugging Face."},
    };
    for (const auto& [error, text] : rows) EXPECT_EQ(error.errorDescription(), text);
    // The rate-limit text leaves out the status code, here 503.
    EXPECT_EQ(DownloadError::rateLimited(503, "m").errorDescription().find("503"), std::string::npos);
}

TEST(ProgressReporter, ByteCallbackScalesByTheWeightAndClampsAtOne) {
    std::vector<DownloadProgress> reports;
    // Traced numbers: (60 + 70) / 100 clamps to 1 and times the weight 0.5 gives 0.5, and (20 +
    // 30) / 100 * 0.5 gives 0.25; the call with a zero total sends no report, and the one whose
    // last argument is 0 reports the full weight 0.5.
    const ProgressReporter reporter{[&](const DownloadProgress& p) { reports.push_back(p); }, 0.5};
    (*reporter.liveBytesCallback(0, 0, 0, 3))(10, -1);
    EXPECT_TRUE(reports.empty());
    (*reporter.liveBytesCallback(0, 100, 0, 0))(10, -1);
    (*reporter.liveBytesCallback(60, 100, 2, 5))(70, -1);
    (*reporter.liveBytesCallback(20, 100, 1, 5))(30, -1);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_DOUBLE_EQ(reports[0].fractionCompleted, 0.5);
    EXPECT_DOUBLE_EQ(reports[1].fractionCompleted, 0.5);
    // The phase carries the call's last two arguments, 2 of 5.
    EXPECT_EQ(reports[1].phase, DownloadPhase::downloading(2, 5));
    EXPECT_DOUBLE_EQ(reports[2].fractionCompleted, 0.25);
    // A reporter without a handler gives no callback at all.
    EXPECT_FALSE(ProgressReporter{}.liveBytesCallback(0, 100, 0, 1).has_value());
}

TEST(ConcurrentProgress, NeverFallsAndCountsFinishedFiles) {
    std::vector<DownloadProgress> reports;
    // With 200 bytes over two files at weight 1, 50 bytes from each file report 50 / 200 = 0.25,
    // then 100 / 200 = 0.5.
    ConcurrentProgress progress(ProgressReporter{[&](const DownloadProgress& p) { reports.push_back(p); }, 1.0}, 200, 2);
    auto first = *progress.liveBytesCallback(0);
    auto second = *progress.liveBytesCallback(1);
    first(50, 100);
    second(50, 100);
    first(0, 100);  // a restarted transfer
    progress.completeFile(1, 100);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_DOUBLE_EQ(reports[0].fractionCompleted, 0.25);
    EXPECT_DOUBLE_EQ(reports[1].fractionCompleted, 0.5);
    // The restart drops file 0 to 0 bytes, which would give 50 / 200, but the report holds at the
    // earlier 0.5; completing file 1 at 100 bytes gives (0 + 100) / 200 = 0.5 and counts one
    // finished file in the phase.
    EXPECT_DOUBLE_EQ(reports[2].fractionCompleted, 0.5);
    EXPECT_EQ(reports[2].phase, DownloadPhase::downloading(0, 2));
    EXPECT_DOUBLE_EQ(reports[3].fractionCompleted, 0.5);
    EXPECT_EQ(reports[3].phase, DownloadPhase::downloading(1, 2));

    reports.clear();
    // With no byte total, live bytes report nothing and each finished file counts a quarter of the
    // weight: 0.5 / 4 = 0.125.
    ConcurrentProgress unsized(ProgressReporter{[&](const DownloadProgress& p) { reports.push_back(p); }, 0.5}, 0, 4);
    (*unsized.liveBytesCallback(0))(10, -1);
    unsized.completeFile(0, -1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_DOUBLE_EQ(reports[0].fractionCompleted, 0.125);

    reports.clear();
    // With no files at all, completing reports the full weight, 0.7.
    ConcurrentProgress empty(ProgressReporter{[&](const DownloadProgress& p) { reports.push_back(p); }, 0.7}, 0, 0);
    empty.completeFile(0, 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_DOUBLE_EQ(reports[0].fractionCompleted, 0.7);
}

TEST(ConcurrentProgress, ReportsFromManyThreadsArriveOneAtATimeAndRise) {
    std::mutex order;
    std::vector<double> fractions;
    bool overlapped = false;
    bool inside = false;
    // inside is set while a report is being handled, so finding it already set means two reports
    // overlapped.
    ConcurrentProgress progress(ProgressReporter{[&](const DownloadProgress& p) {
                                                     if (inside) overlapped = true;
                                                     inside = true;
                                                     fractions.push_back(p.fractionCompleted);
                                                     inside = false;
                                                 },
                                                 1.0},
                                8000, 8);
    std::vector<std::thread> threads;
    for (int file = 0; file < 8; ++file) {
        threads.emplace_back([&, file] {
            auto callback = *progress.liveBytesCallback(file);
            for (int bytes = 1; bytes <= 1000; ++bytes) callback(bytes, 1000);
            progress.completeFile(file, 1000);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(overlapped);
    // 8 files times (1000 byte reports + 1 completion) makes 8008 reports, ending at 1.0 once all
    // 8000 bytes are counted.
    ASSERT_EQ(fractions.size(), 8u * 1001u);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
}
