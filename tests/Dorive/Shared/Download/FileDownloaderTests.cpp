/*
 * Tests the resumable file download against a local hub-like HTTP server and a fake clock. A
 * download writes into model.bin.partial and keeps the response's validator, a strong ETag or else
 * Last-Modified, in a .etag side file, so a later attempt can resume with Range and If-Range; the
 * side file is removed once the partial file is complete. The fixture's start and run launch one
 * download on another thread and let retry waits pass by moving the clock, and failure returns the
 * error a run ends with. The tests cover resuming, restarting when the copy changed or a range is
 * refused, body checks, retries and their delays, stall detection, cancellation, offline mode and
 * tokens on redirects.
 */
#include "Dorive/Shared/Download/FileDownloader.hpp"
#include "Dorive/Shared/Download/RetryPolicy.hpp"
#include "HubTestSupport.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Files/Files.hpp"
#include "support/FakeClockHelpers.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace dorive;
using hubtest::payload;
using hubtest::readFile;
using hubtest::writeFile;
using testsupport::HttpResponse;
namespace fs = std::filesystem;

namespace {

// Every download the fixture starts requests this path on the test server.
const std::string resolvePath = "/Vornhall/r/resolve/main/model.bin";

// Polls on the real clock every 5 ms and returns false once the timeout passes, so a hung download
// fails the test instead of hanging it.
template <class Predicate>
bool waitUntil(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class FileDownloaderTest : public hubtest::HubTest {
protected:
    // The partial file is the download target itself; the side file next to it holds the validator
    // sent as If-Range.
    fs::path partial() const { return folder / "model.bin.partial"; }
    fs::path sideFile() const { return folder / "model.bin.partial.etag"; }

    // One download of model.bin into the partial file; retry waits are let through on the fake clock.
    std::future<fs::path> start(std::int64_t expectedSize, int maxAttempts, DownloadConfig config = DownloadConfig::defaultConfig(),
                                 std::stop_token stop = {}) {
        // The request is built on the calling thread with the config's timeout; the byte callback
        // appends to progress under progressMutex because it runs on the download thread.
        const auto request = HFClient::makeRequest(server.url(resolvePath), config.timeout);
        return std::async(std::launch::async, [=, this] {
            return FileDownloader::download(request, "model.bin", expectedSize, partial(),
                                            ByteCallback([this](std::int64_t bytes, std::int64_t total) {
                                                std::lock_guard lock(progressMutex);
                                                progress.emplace_back(bytes, total);
                                            }),
                                            maxAttempts, 1, config, configuration, stop);
        });
    }

    // Polls every 2 ms, and whenever some thread sleeps on the fake clock moves it 1 s, so retry
    // and Retry-After waits of any length eventually pass; get rethrows the download's failure.
    fs::path run(std::int64_t expectedSize, int maxAttempts = 4, DownloadConfig config = DownloadConfig::defaultConfig()) {
        auto work = start(expectedSize, maxAttempts, config);
        while (work.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
            if (clock->sleeperCount() > 0) clock->advance(std::chrono::seconds(1));
        }
        return work.get();
    }

    // Returns the error of the expected type; any other exception passes through, and a run that
    // succeeds throws runtime_error.
    template <class Error = DownloadError>
    Error failure(std::int64_t expectedSize, int maxAttempts = 1) {
        try {
            run(expectedSize, maxAttempts);
        } catch (const Error& error) {
            return error;
        }
        throw std::runtime_error("the download did not fail as expected");
    }

    // Guards progress, which collects the (bytes, total) pairs reported by the byte callback.
    std::mutex progressMutex;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
};

}  // namespace

// present.bin holds 3 bytes though 5 are listed and still counts as present, and offline mode
// shows that no request is needed for it.
TEST_F(FileDownloaderTest, EnsureSkipsPresentFilesCreatesEmptyOnesAndFetchesTheRest) {
    testsupport::TemporaryFolder hub;
    writeFile(hub / "dir/weights.bin", payload(3000));
    server.serveHubRepository("Vornhall/r", hub.path());
    testsupport::ScopedEnvironment token("HF_TOKEN", "secret");

    writeFile(folder / "present.bin", "old");
    HFClient::setOfflineMode(true);
    EXPECT_EQ(FileDownloader::ensure({"present.bin", 5}, "Vornhall/r", folder / "present.bin", false,
                                     DownloadConfig::defaultConfig(), configuration, std::nullopt),
              FileDownloader::Outcome::alreadyPresent);
    HFClient::setOfflineMode(false);
    // A listed size of 0 creates the file, with its sub folder, without any request.
    EXPECT_EQ(FileDownloader::ensure({"empty.txt", 0}, "Vornhall/r", folder / "sub/empty.txt", false,
                                     DownloadConfig::defaultConfig(), configuration, std::nullopt),
              FileDownloader::Outcome::createdEmpty);
    EXPECT_TRUE(fs::is_regular_file(folder / "sub/empty.txt"));
    EXPECT_TRUE(server.requests().empty());

    // Only this call reaches the server, fetching from a hub repository served out of a temporary
    // folder; the partial and side files are gone once the destination is in place.
    EXPECT_EQ(FileDownloader::ensure({"dir/weights.bin", 3000}, "Vornhall/r", folder / "out/dir/weights.bin", false,
                                     DownloadConfig::defaultConfig(), configuration, std::nullopt),
              FileDownloader::Outcome::downloaded);
    EXPECT_EQ(readFile(folder / "out/dir/weights.bin"), payload(3000));
    EXPECT_FALSE(fs::exists(folder / "out/dir/weights.bin.partial"));
    EXPECT_FALSE(fs::exists(folder / "out/dir/weights.bin.partial.etag"));
    const auto requests = server.requests("GET", "/Vornhall/r/resolve/main/dir/weights.bin");
    ASSERT_EQ(requests.size(), 1u);
    // The HF_TOKEN value goes out as a bearer token, and a fresh download sends no Range header.
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret");
    EXPECT_FALSE(requests[0].header("Range").has_value());
}

// The side file's trailing newline is ignored: 500 bytes on disk plus the tag produce Range
// bytes=500- with If-Range set to the tag.
TEST_F(FileDownloaderTest, ResumesWithRangeAndIfRangeAndAppendsTheRest) {
    hubtest::LogCapture log;
    const std::string file = payload(1000);
    writeFile(partial(), file.substr(0, 500));
    writeFile(sideFile(), "\"tag-1\"\n");
    server.on("GET", resolvePath, HttpResponse::bytes(file).withHeader("ETag", "\"tag-1\""));

    // download returns the partial file's path once it is complete, and removes the side file.
    EXPECT_EQ(run(1000), partial());
    EXPECT_EQ(readFile(partial()), file);
    EXPECT_FALSE(fs::exists(sideFile()));
    const auto requests = server.requests("GET", resolvePath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Range"), "bytes=500-");
    EXPECT_EQ(requests[0].header("If-Range"), "\"tag-1\"");
    EXPECT_TRUE(log.has("Resuming model.bin from byte 500 (attempt 1)"));
    ASSERT_FALSE(progress.empty());
    // Progress counts the bytes already on disk, so the first report already exceeds 500 and the
    // last is 1000 of 1000.
    EXPECT_GT(progress.front().first, 500);
    EXPECT_EQ(progress.back(), std::make_pair(std::int64_t{1000}, std::int64_t{1000}));
}

TEST_F(FileDownloaderTest, AChangedFileAnswersTheRangeWholeAndIsRewrittenWithItsNewValidator) {
    const std::string fresh = payload(1000, 'a');
    writeFile(partial(), payload(500));
    writeFile(sideFile(), "\"old\"");
    // The server's copy changed: If-Range fails, the whole new file comes, and the connection drops half way.
    server.enqueue("GET", resolvePath, {HttpResponse::bytes(fresh).withHeader("ETag", "\"new\"").droppingAfter(400)});
    server.on("GET", resolvePath, HttpResponse::bytes(fresh).withHeader("ETag", "\"new\""));

    // With one attempt, the drop after 400 bytes ends the run with an exception.
    EXPECT_THROW(run(1000, 1), std::exception);
    // The partial file holds the new bytes only, and the validator that goes with them.
    EXPECT_EQ(readFile(partial()), fresh.substr(0, 400));
    EXPECT_EQ(readFile(sideFile()), "\"new\"");

    // The second run resumes from the 400 new bytes, sending the new tag.
    run(1000, 1);
    EXPECT_EQ(readFile(partial()), fresh);
    EXPECT_EQ(server.requests("GET", resolvePath).back().header("Range"), "bytes=400-");
}

TEST_F(FileDownloaderTest, PartialFileStatesDecideTheRequest) {
    struct Row {
        const char* name;
        std::optional<std::string> side;  // none: no side file
        std::size_t partialSize;
        bool expectRequest;
        std::optional<std::string> expectRange;
    };
    // A partial file as long as the expected size is taken as complete, with no request; with no
    // usable validator, whitespace-only included, or with nothing on disk, the download starts
    // from zero without a Range header.
    const std::vector<Row> rows = {
        {"complete with validator", "\"t\"", 1000, false, std::nullopt},
        {"no validator", std::nullopt, 500, true, std::nullopt},
        {"blank validator", " \n\t", 500, true, std::nullopt},
        {"validator, empty partial", "\"t\"", 0, true, std::nullopt},
    };
    const std::string file = payload(1000);
    server.on("GET", resolvePath, HttpResponse::bytes(file).withHeader("ETag", "\"t\""));
    // Each row starts with no side file and no recorded requests, and every outcome removes the
    // side file.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.clearRequests();
        fs::remove(sideFile());
        writeFile(partial(), file.substr(0, row.partialSize));
        if (row.side) writeFile(sideFile(), *row.side);
        EXPECT_EQ(readFile(run(1000)), file);
        const auto requests = server.requests("GET", resolvePath);
        EXPECT_EQ(requests.size(), row.expectRequest ? 1u : 0u);
        if (!requests.empty()) {
            EXPECT_EQ(requests[0].header("Range"), row.expectRange);
        }
        EXPECT_FALSE(fs::exists(sideFile()));
    }
}

TEST_F(FileDownloaderTest, TheValidatorIsAStrongTagElseTheModificationDate) {
    const std::string file = payload(1000);
    struct Row {
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string> stored;
    };
    const std::vector<Row> rows = {
        {{{"ETag", "\"strong\""}, {"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"}}, "\"strong\""},
        {{{"ETag", "W/\"weak\""}, {"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"}}, "Wed, 21 Oct 2015 07:28:00 GMT"},
        {{{"ETag", "W/\"weak\""}}, std::nullopt},
    };
    // Each row starts with no partial file and a stale side file; the server ignores ranges and
    // drops after 300 bytes, so the run fails with the side file as that answer set it: a strong
    // ETag is stored, a weak one gives way to Last-Modified, and with neither the stale file is
    // deleted.
    for (const auto& row : rows) {
        fs::remove(partial());
        writeFile(sideFile(), "\"stale\"");
        auto response = HttpResponse::bytes(file).droppingAfter(300);
        response.servesRanges = false;
        for (const auto& [name, value] : row.headers) response.withHeader(name, value);
        server.on("GET", resolvePath, response);
        EXPECT_THROW(run(1000, 1), std::exception);
        if (row.stored) {
            EXPECT_EQ(readFile(sideFile()), *row.stored);
        } else {
            EXPECT_FALSE(fs::exists(sideFile()));
        }
    }
}

TEST_F(FileDownloaderTest, ServerAnswersAreCheckedRetriedOrRefused) {
    const std::string file = payload(1000);
    struct Row {
        const char* name;
        std::vector<HttpResponse> answers;
        int maxAttempts;
        std::optional<DownloadError::Kind> kind;  // none: success
        std::size_t requests;
        std::string reason;
    };
    // The HTML page is padded with 955 spaces to exactly 1000 bytes (45 + 955), so it passes the
    // size check and only the markup check can reject it.
    auto html = HttpResponse::bytes("<!DOCTYPE html><html><body>Busy</body></html>" + std::string(955, ' '));
    auto htmlType = HttpResponse::bytes(file);
    htmlType.contentType = "text/html; charset=utf-8";
    // 500 and 502 are retried until the third answer succeeds, while 404 fails at once; a body
    // without Content-Length is accepted at the listed size, and a 429 with Retry-After is
    // retried.
    const std::vector<Row> rows = {
        {"5xx retried", {HttpResponse::status(500), HttpResponse::status(502), HttpResponse::bytes(file)}, 4, std::nullopt, 3, ""},
        {"4xx not retried", {HttpResponse::status(404)}, 4, DownloadError::Kind::downloadFailed, 1, ""},
        {"html body", {html}, 1, DownloadError::Kind::invalidArtifact, 1, "response body begins with HTML markup"},
        {"html type", {htmlType}, 1, DownloadError::Kind::invalidArtifact, 1,
         "server returned Content-Type: text/html; charset=utf-8"},
        {"short body", {HttpResponse::bytes(file.substr(0, 999))}, 1, DownloadError::Kind::invalidArtifact, 1,
         "size mismatch (expected 1000 bytes, got 999)"},
        {"empty body", {HttpResponse::bytes("")}, 1, DownloadError::Kind::invalidArtifact, 1, "empty file"},
        {"chunked", {HttpResponse::bytes(file).withoutContentLength()}, 1, std::nullopt, 1, ""},
        {"rate limited then served", {HttpResponse::status(429).withHeader("Retry-After", "10"), HttpResponse::bytes(file)}, 4,
         std::nullopt, 2, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.clearRequests();
        fs::remove(partial());
        fs::remove(sideFile());
        server.on("GET", resolvePath, row.answers);
        try {
            EXPECT_EQ(readFile(run(1000, row.maxAttempts)), file);
            EXPECT_FALSE(row.kind.has_value());
        } catch (const DownloadError& error) {
            EXPECT_EQ(std::optional(error.kind()), row.kind) << error.what();
            if (!row.reason.empty()) {
                EXPECT_EQ(error.reason(), row.reason);
            }
            // An artifact refused as invalid is deleted rather than kept for resuming.
            if (error.kind() == DownloadError::Kind::invalidArtifact) {
                EXPECT_FALSE(fs::exists(partial()));
            }
        }
        EXPECT_EQ(server.requests("GET", resolvePath).size(), row.requests);
    }
}

TEST_F(FileDownloaderTest, RateLimitWaitsForTheServersDelay) {
    hubtest::LogCapture log;
    server.on("GET", resolvePath, {HttpResponse::status(503).withHeader("Retry-After", "10"), HttpResponse::bytes(payload(10))});
    auto work = start(10, 4);
    ASSERT_TRUE(testsupport::waitForSleepers(*clock));
    // A 503 with Retry-After counts as rate limiting and the retry waits the full 10 s: after 9 s
    // of fake time there has still been only one request.
    clock->advance(std::chrono::seconds(9));
    EXPECT_EQ(server.requests("GET", resolvePath).size(), 1u);
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(readFile(work.get()), payload(10));
    EXPECT_TRUE(log.has("Download attempt 1 for model.bin failed: Hugging Face rate limit encountered: Rate limited while "
                        "downloading model.bin (HTTP 503). Retrying in 10.0s (server Retry-After)."));
}

TEST_F(FileDownloaderTest, RejectedRangeStartsAgainFromByteZero) {
    const std::string file = payload(1000);
    writeFile(partial(), payload(1200));  // longer than the server's copy: the range cannot be satisfied
    writeFile(sideFile(), "\"t\"");
    server.on("GET", resolvePath, HttpResponse::bytes(file).withHeader("ETag", "\"t\""));
    // An expected size of -1 lets the 1200-byte partial through to the request; the server rejects
    // bytes=1200-, and the second request starts over without Range.
    EXPECT_EQ(readFile(run(-1)), file);
    const auto requests = server.requests("GET", resolvePath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), "bytes=1200-");
    EXPECT_FALSE(requests[1].header("Range").has_value());
}

TEST_F(FileDownloaderTest, ARangeThatDoesNotContinueThePartialFileIsNotAppended) {
    const std::string file = payload(1000);
    writeFile(partial(), file.substr(0, 500));
    writeFile(sideFile(), "\"t\"");
    server.enqueue("GET", resolvePath,
                   {HttpResponse::status(206, file.substr(300)).withHeader("Content-Range", "bytes 300-999/1000")});
    server.on("GET", resolvePath, HttpResponse::bytes(file).withHeader("ETag", "\"t\""));
    // Without a listed size nothing else would catch bytes 300.. written after byte 500.
    EXPECT_EQ(readFile(run(-1)), file);
    // The mismatched 206 is discarded, and a second request without Range fetches the whole file.
    const auto requests = server.requests("GET", resolvePath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1].header("Range").has_value());
}

TEST_F(FileDownloaderTest, ANewValidatorIsStoredOnlyOnceThePartialFileMatchesIt) {
    fs::create_directories(partial());  // the partial file cannot be opened for writing
    writeFile(sideFile(), "\"old\"");
    server.on("GET", resolvePath, HttpResponse::bytes(payload(100)).withHeader("ETag", "\"new\""));
    // The FileError ends the run, and the tag from this answer is not stored because none of its
    // bytes reached the partial file.
    EXPECT_THROW(run(100, 4), platform::files::FileError);
    EXPECT_EQ(readFile(sideFile()), "\"old\"");
}

TEST_F(FileDownloaderTest, ADroppedConnectionResumesFromTheBytesOnDisk) {
    const std::string file = payload(100'000);
    // The first answer drops after 50000 bytes; the retry asks for the rest, starting from what is
    // on disk.
    server.enqueue("GET", resolvePath, {HttpResponse::bytes(file).withHeader("ETag", "\"t\"").droppingAfter(50'000)});
    server.on("GET", resolvePath, HttpResponse::bytes(file).withHeader("ETag", "\"t\""));
    EXPECT_EQ(readFile(run(100'000)), file);
    const auto requests = server.requests("GET", resolvePath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=50000-");
}

TEST_F(FileDownloaderTest, StalledTransferIsCancelledAndTheNextAttemptResumes) {
    hubtest::LogCapture log;
    const std::string file = payload(4000);
    server.enqueue("GET", resolvePath, {HttpResponse::bytes(file).withHeader("ETag", "\"t\"").stallingAfter(1000)});
    server.on("GET", resolvePath, HttpResponse::bytes(file).withHeader("ETag", "\"t\""));
    // The arguments follow the defaults' order (timeout, stall bytes, stall window, concurrent
    // files), so fewer than 4096 bytes in 5 s counts as a stall.
    const DownloadConfig config(1800, 4096, 5, 4);
    auto work = start(4000, 2, config);
    // Waiting until 1000 bytes are on disk before moving the clock makes sure they are written
    // before the stall cancels, so the next attempt resumes from byte 1000.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(partial()) && fs::file_size(partial()) == 1000; }));
    clock->advance(std::chrono::seconds(5));
    // After the stall, the retry wait is let through with 1 s of fake time.
    ASSERT_TRUE(testsupport::advanceWhenAsleep(*clock, std::chrono::seconds(1)));
    EXPECT_EQ(readFile(work.get()), file);
    EXPECT_TRUE(log.has("Download of model.bin stalled (<4096 bytes in 5s); cancelling for retry."));
    EXPECT_EQ(server.requests("GET", resolvePath).back().header("Range"), "bytes=1000-");
}

// Headers arrive but no body; with a 1-byte threshold and a 5 s window, the only attempt fails as
// stalled once 5 s of fake time pass, and the error reports window 5.
TEST_F(FileDownloaderTest, HeadersThenSilenceStallsAfterOneWindow) {
    server.on("GET", resolvePath, HttpResponse::bytes(payload(100)).stallingAfter(0));
    const DownloadConfig config(1800, 1, 5, 4);
    auto work = start(100, 1, config);
    ASSERT_TRUE(waitUntil([&] { return !server.requests("GET", resolvePath).empty(); }));
    clock->advance(std::chrono::seconds(5));
    try {
        work.get();
        FAIL() << "a silent transfer was not stopped";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::stalled);
        EXPECT_EQ(error.window(), 5);
    }
}

// Stopping the token ends the download with CancellationError and no retry, keeping the 1000 bytes
// and the tag for a later resume.
TEST_F(FileDownloaderTest, CancellationEndsAtOnceAndKeepsThePartialFile) {
    server.on("GET", resolvePath, HttpResponse::bytes(payload(4000)).withHeader("ETag", "\"t\"").stallingAfter(1000));
    std::stop_source stop;
    auto work = start(4000, 4, DownloadConfig::defaultConfig(), stop.get_token());
    ASSERT_TRUE(waitUntil([&] { return fs::exists(partial()) && fs::file_size(partial()) == 1000; }));
    stop.request_stop();
    EXPECT_THROW(work.get(), platform::CancellationError);
    EXPECT_EQ(fs::file_size(partial()), 1000u);
    EXPECT_EQ(readFile(sideFile()), "\"t\"");
    EXPECT_EQ(server.requests("GET", resolvePath).size(), 1u);
}

TEST_F(FileDownloaderTest, ARedirectToAnotherOriginLosesTheToken) {
    // The second test server has its own port, so the redirect crosses origins and the token is
    // sent to the hub server only.
    testsupport::HttpTestServer storage;
    storage.on("GET", "/blob", HttpResponse::bytes(payload(2000)));
    server.on("GET", resolvePath, HttpResponse::redirect(storage.url("/blob")));
    testsupport::ScopedEnvironment token("HF_TOKEN", "secret");
    const auto request = HFClient::makeRequest(server.url(resolvePath), 1800);
    // Called on this thread with no byte callback and one attempt.
    const auto finished = FileDownloader::download(request, "model.bin", 2000, partial(), std::nullopt, 1, 1,
                                                   DownloadConfig::defaultConfig(), configuration);
    EXPECT_EQ(readFile(finished), payload(2000));
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer secret");
    ASSERT_EQ(storage.requests().size(), 1u);
    EXPECT_FALSE(storage.requests()[0].header("Authorization").has_value());
}

TEST_F(FileDownloaderTest, OfflineAndUnwritableAttemptsAreNotRetried) {
    HFClient::setOfflineMode(true);
    // In offline mode the attempt fails with the operation download(model.bin) and no request is
    // made, though four attempts are allowed.
    EXPECT_EQ(failure(10, 4).operation(), "download(model.bin)");
    HFClient::setOfflineMode(false);
    EXPECT_TRUE(server.requests().empty());

    server.on("GET", resolvePath, HttpResponse::bytes(payload(10)));
    const auto request = HFClient::makeRequest(server.url(resolvePath), 1800);
    // With the partial file's folder missing, one request is made and the FileError is not
    // retried.
    EXPECT_THROW(FileDownloader::download(request, "model.bin", 10, folder / "missing-folder/model.bin.partial",
                                          std::nullopt, 4, 1, DownloadConfig::defaultConfig(), configuration),
                 platform::files::FileError);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(FileDownloaderTest, SmallFilesInMemoryAreCheckedAndRetried) {
    // fetchData returns the body in memory; after the 503, 1 s of fake time lets the second
    // attempt through.
    server.on("GET", "/vocab.json", {HttpResponse::status(503), HttpResponse::json(R"({"a":1})")});
    server.on("GET", "/empty.json", HttpResponse::json(""));
    std::vector<std::uint8_t> body;
    auto work = std::async(std::launch::async, [&] {
        return FileDownloader::fetchData(server.url("/vocab.json"), "vocab.json", 3, 1, configuration);
    });
    ASSERT_TRUE(testsupport::advanceWhenAsleep(*clock, std::chrono::seconds(1)));
    body = work.get();
    EXPECT_EQ(std::string(body.begin(), body.end()), R"({"a":1})");

    // An empty body fails all three attempts, with waits of 1 s and then 2 s between them, and the
    // final error keeps the reason empty file.
    auto empty = std::async(std::launch::async, [&] {
        return FileDownloader::fetchData(server.url("/empty.json"), "empty.json", 3, 1, configuration);
    });
    ASSERT_TRUE(testsupport::advanceWhenAsleep(*clock, std::chrono::seconds(1)));
    ASSERT_TRUE(testsupport::advanceWhenAsleep(*clock, std::chrono::seconds(2)));
    try {
        empty.get();
        FAIL() << "an empty body was accepted";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.reason(), "empty file");
    }
    EXPECT_EQ(server.requests("GET", "/empty.json").size(), 3u);
}
