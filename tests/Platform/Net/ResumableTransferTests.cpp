/*
 * Tests ResumableTransfer::run, which resumes a partial file with a Range request from
 * resumeOffset and an If-Range validator. From the answer it decides whether the rest continues
 * the file, replaces it from the start, or is a mismatch that leaves it untouched. The cases cover
 * validators, answers that cannot be appended, the stall watchdog with and without chunk mode, a
 * callback that refuses, Content-Range parsing and mutated Content-Range headers. An
 * HttpTestServer records each request so the Range and If-Range headers sent can be checked.
 */
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Net/ResumableTransfer.hpp"

#include "support/HttpTestServer.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace {

using platform::net::ContentRange;
using platform::net::HttpClient;
using platform::net::HttpError;
using platform::net::HttpRequest;
using platform::net::ResumableTransfer;
using Fit = platform::net::ResumableTransfer::Fit;
using testsupport::HttpResponse;
using testsupport::HttpTestServer;

// Builds repeatable letter content whose pattern shifts every 26 bytes, so a misplaced slice
// differs from the expected bytes: index 0 gives a, index 1 gives h, and index 26 gives 183 mod 26
// = 1, which is b.
std::string patterned(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return data;
}

// Replaces the partial file with exactly these bytes, written in binary mode.
void writePartialFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Each test gets its own server, temporary folder and 5000 bytes of patterned data, with the
// partial file inside that folder.
class ResumableTransferTest : public ::testing::Test {
protected:
    HttpTestServer server;
    testsupport::TemporaryFolder folder;
    std::filesystem::path partial = folder.path() / "file.partial";
    const std::string data = patterned(5000);
};

// The validator decides whether the rest is appended or the file starts again: a file changed on the server
// (its ETag or Last-Modified no longer the one kept) must come whole, never glued to the old bytes.
TEST_F(ResumableTransferTest, AValidatorThatStillMatchesAppendsAndAChangedOneRestartsTheFile) {
    struct Case {
        std::string name;
        std::string validatorHeader;
        std::string served;
        std::string sentValidator;
        Fit fit;
    };
    const std::vector<Case> cases = {
        {"same ETag", "ETag", "\"v1\"", "\"v1\"", Fit::continues},
        {"changed ETag", "ETag", "\"v2\"", "\"v1\"", Fit::replaces},
        {"same Last-Modified", "Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT", "Wed, 21 Oct 2015 07:28:00 GMT",
         Fit::continues},
        {"changed Last-Modified", "Last-Modified", "Thu, 22 Oct 2015 07:28:00 GMT", "Wed, 21 Oct 2015 07:28:00 GMT",
         Fit::replaces},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        server.on("GET", "/file", HttpResponse::bytes(data).withHeader(c.validatorHeader, c.served));
        // When the file continues, the kept bytes are the true first 1200, so appending completes
        // the data; when it is replaced, the x's must be discarded, and the final file is the same
        // data.
        const std::string kept = c.fit == Fit::continues ? data.substr(0, 1200) : std::string(1200, 'x');
        writePartialFile(partial, kept);

        ResumableTransfer::Options options;
        options.resumeOffset = 1200;
        options.validator = c.sentValidator;
        int opened = 0;
        options.onOpened = [&](const platform::net::HttpResponse&) { ++opened; };
        std::pair<std::int64_t, std::int64_t> lastReport;
        options.onProgress = [&](std::int64_t bytes, std::int64_t total) { lastReport = {bytes, total}; };
        const auto result = ResumableTransfer::run(HttpClient::shared(), HttpRequest(server.url("/file")), partial, options);

        const auto request = server.requests("GET", "/file").at(0);
        // The Range header starts at the offset and stays open-ended, bytes=1200-.
        EXPECT_EQ(request.header("Range"), "bytes=1200-");
        EXPECT_EQ(request.header("If-Range"), c.sentValidator);
        EXPECT_EQ(result.fit, c.fit);
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(platform::files::readText(partial), data);
        EXPECT_EQ(result.bytesInFile, 5000);
        EXPECT_EQ(result.expectedTotal, 5000);
        // The last progress report counts the whole file, 5000 of 5000, including the 1200 bytes
        // already kept.
        EXPECT_EQ(lastReport, std::make_pair(std::int64_t{5000}, std::int64_t{5000}));
    }

    // A partial file that cannot be written is the file system's error.
    EXPECT_THROW(ResumableTransfer::run(HttpClient::shared(), HttpRequest(server.url("/file")), folder.path() / "no" / "file",
                                        {}),
                 platform::files::FileError);
}

TEST_F(ResumableTransferTest, AnswersThatCannotFollowTheFileLeaveItAsItWas) {
    const std::string kept = data.substr(0, 100);
    struct Case {
        std::string name;
        HttpResponse answer;
        int status;
        std::optional<Fit> fit;
    };
    // A 206 that starts at 50 instead of 100, or one with no Content-Range, cannot be placed and
    // is a mismatch, while 404 and 503 get no fit at all; in every case the kept 100 bytes stay.
    const std::vector<Case> cases = {
        {"range from elsewhere", HttpResponse::status(206, data.substr(50)).withHeader("Content-Range", "bytes 50-4999/5000"),
         206, Fit::mismatch},
        {"partial answer without a range", HttpResponse::status(206, data), 206, Fit::mismatch},
        {"not found", HttpResponse::status(404, "<html>missing</html>"), 404, std::nullopt},
        {"server error", HttpResponse::status(503, "busy"), 503, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("GET", "/file", c.answer);
        writePartialFile(partial, kept);
        bool told = false;
        ResumableTransfer::Options options;
        options.resumeOffset = 100;
        // told records whether onResponse saw a mismatch, which must happen exactly for the two
        // 206 cases.
        options.onResponse = [&](const platform::net::HttpResponse&, Fit fit) { told = fit == Fit::mismatch; };
        const auto result = ResumableTransfer::run(HttpClient::shared(), HttpRequest(server.url("/file")), partial, options);
        EXPECT_EQ(result.response.statusCode, c.status);
        EXPECT_EQ(result.fit, c.fit);
        EXPECT_EQ(told, c.fit == Fit::mismatch);
        EXPECT_EQ(platform::files::readText(partial), kept);
    }
}

// A stalled transfer keeps what arrived, so the next attempt resumes; in chunk mode only whole chunks stay, and
// a callback that refuses the answer stops it before the file is touched.
TEST_F(ResumableTransferTest, TheStallWatchdogEndsATransferAndTheFileKeepsWhatArrived) {
    // The server sends 2500 bytes and then holds the connection open.
    server.on("GET", "/stall", HttpResponse::bytes(data).stallingAfter(2500));
    auto clock = std::make_shared<platform::FakeClock>();
    HttpClient::Configuration configuration;
    configuration.clock = clock;
    const HttpClient client(configuration);

    // A chunk size of 0 writes bytes as they arrive, while 1000 keeps only whole 1000-byte chunks.
    for (const std::int64_t chunk : {std::int64_t{0}, std::int64_t{1000}}) {
        SCOPED_TRACE(chunk);
        std::filesystem::remove(partial);
        HttpRequest request(server.url("/stall"));
        request.idleTimeout = 0;
        ResumableTransfer::Options options;
        // The watchdog wants 4000 bytes per 60-second window; the 61-second advance, once 2000
        // bytes are reported, closes a window short of that.
        options.stall = platform::net::StallWatchdog{4000, 60, 0};
        options.chunkBytes = chunk;
        std::int64_t reported = 0;
        options.onProgress = [&](std::int64_t bytes, std::int64_t) {
            reported = bytes;
            if (bytes >= 2000) clock->advance(std::chrono::seconds(61));
        };
        try {
            ResumableTransfer::run(client, request, partial, options);
            ADD_FAILURE() << "no stall";
        } catch (const HttpError& error) {
            EXPECT_EQ(error.kind(), HttpError::Kind::stalled);
        }
        const std::string kept = platform::files::readText(partial);
        // The file holds exactly the bytes last reported, and they are the true prefix of the
        // data.
        EXPECT_EQ(static_cast<std::int64_t>(kept.size()), reported);
        EXPECT_EQ(kept, data.substr(0, kept.size()));
        if (chunk > 0) {
            // With 2500 bytes sent before the stall, whole 1000-byte chunks of at least 2000 leave
            // exactly 2000 in the file.
            EXPECT_EQ(kept.size() % 1000, 0u);
        }
        EXPECT_GE(kept.size(), 2000u);
    }

    writePartialFile(partial, "keep");
    ResumableTransfer::Options refusing;
    // onResponse throws before anything is written, so the four bytes already in the file remain.
    refusing.onResponse = [](const platform::net::HttpResponse&, Fit) { throw std::runtime_error("refused"); };
    server.on("GET", "/file", HttpResponse::bytes(data));
    EXPECT_THROW(ResumableTransfer::run(HttpClient::shared(), HttpRequest(server.url("/file")), partial, refusing),
                 std::runtime_error);
    EXPECT_EQ(platform::files::readText(partial), "keep");
}

// parse reads first and total separately, so when one part cannot be read the other may still be:
// a wildcard total keeps first 100, and a first too large for 64 bits keeps total 2.
TEST(ContentRange, HeadersOfEveryShape) {
    struct Case {
        std::string header;
        std::optional<std::int64_t> first;
        std::optional<std::int64_t> total;
    };
    const std::vector<Case> cases = {
        {"bytes 100-4999/5000", 100, 5000},
        {"bytes 0-0/1", 0, 1},
        {"bytes 100-4999/*", 100, std::nullopt},
        {"bytes */5000", std::nullopt, 5000},
        {"bytes 100-4999/5000/", 100, 5000},
        {"bytes -5-10/20", std::nullopt, 20},
        {"bytes 99999999999999999999-1/2", std::nullopt, 2},
        {"items 1-2/3", std::nullopt, 3},
        {"bytes 100", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const auto range = ContentRange::parse(c.header);
        EXPECT_EQ(range.first, c.first);
        EXPECT_EQ(range.total, c.total);
    }
}

// Damaged Content-Range headers over HTTP: a resumed file is appended only at its own end, never elsewhere.
TEST_F(ResumableTransferTest, MutatedRangeAnswersNeverWriteBytesOutOfPlace) {
    const std::string kept = data.substr(0, 1000);
    std::string header;
    std::mutex lock;
    // The handler reads header under the mutex because it runs apart from the loop that rewrites
    // it.
    server.on("GET", "/file", [&](const testsupport::HttpRequestRecord&) {
        std::lock_guard guard(lock);
        return HttpResponse::status(206, data.substr(1000)).withHeader("Content-Range", header);
    });
    testsupport::ReadingDeadline deadline("Content-Range mutations");
    // Each mutation of a valid header is served with the last 4000 bytes of the data.
    for (const auto& mutated : testsupport::mutationsOf("bytes 1000-4999/5000", 57, 150)) {
        deadline.begin(mutated);
        {
            std::lock_guard guard(lock);
            header = mutated;
        }
        writePartialFile(partial, kept);
        ResumableTransfer::Options options;
        options.resumeOffset = 1000;
        try {
            const auto result = ResumableTransfer::run(HttpClient::shared(), HttpRequest(server.url("/file")), partial, options);
            const std::string now = platform::files::readText(partial);
            // Continues must append to the kept 1000 to give all 5000 bytes, replaces writes the
            // body from the start, and any other fit leaves the kept bytes as they were.
            if (result.fit == Fit::continues) {
                EXPECT_EQ(now, data);
            } else if (result.fit == Fit::replaces) {
                EXPECT_EQ(now, data.substr(1000));  // a range said to start at 0: written from the start
            } else {
                EXPECT_EQ(now, kept);
            }
        } catch (const HttpError&) {
            // a header the client itself refuses is a transport failure, never a crash
        }
        deadline.end();
    }
}

}  // namespace
