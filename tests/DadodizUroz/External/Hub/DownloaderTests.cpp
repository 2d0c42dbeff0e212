/*
 * Drives Downloader against a local HttpTestServer, using a FakeClock so that retry waits pass
 * only when the test moves the clock. Each test writes the partial file, starts download(), which
 * returns a channel of DownloadState, and reads that channel with drain until it reaches completed
 * or failed. The checks cover resuming after a dropped connection, the retry limit, which resume
 * answers are accepted or refused, the Authorization header, cancellation, and Broadcaster
 * replaying the latest state to late subscribers.
 */
#include "DadodizUroz/External/Hub/Downloader.hpp"

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Files/Files.hpp"
#include "support/FakeClockHelpers.hpp"
#include "support/HttpTestServer.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace dadodizuroz {
namespace {

namespace fs = std::filesystem;
using State = Downloader::DownloadState;
using testsupport::HttpResponse;
using testsupport::HttpTestServer;

constexpr std::int64_t MiB = 1024 * 1024;

std::string patterned(std::size_t size) {
    std::string data(size, '\0');
    // Each byte depends on its position and on its 4096-byte block, so data resumed from a wrong
    // offset differs from the original and the content comparisons catch it.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    return data;
}

// Reads states until a terminal one; everything seen, in order.
std::vector<State> drain(const std::shared_ptr<platform::Channel<State>>& states) {
    std::vector<State> seen;
    // receiveFor returns an empty optional after 60 seconds with no state, which also ends the
    // loop, so a stalled download yields a list with no terminal state.
    while (auto state = states->receiveFor(std::chrono::seconds(60))) {
        seen.push_back(*state);
        if (state->kind == State::Kind::completed || state->kind == State::Kind::failed) break;
    }
    return seen;
}

// The error a failed state carries, for failure messages.
std::string errorText(const State& state) {
    // Returns an empty string for any state that is not a failure, so it can be streamed into
    // every assertion message.
    if (state.kind != State::Kind::failed || !state.error) return "";
    try {
        std::rethrow_exception(state.error);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

template <typename Error>
bool failedWith(const State& state) {
    // Rethrowing is the only way to test the type held by an exception_ptr; any other exception
    // type reports false.
    if (state.kind != State::Kind::failed) return false;
    try {
        std::rethrow_exception(state.error);
    } catch (const Error&) {
        return true;
    } catch (...) {
        return false;
    }
}

class DownloaderTest : public ::testing::Test {
protected:
    fs::path destination() const { return folder / "out" / "file.bin"; }
    // The partial file sits in the folder root while the destination is under "out", a
    // subdirectory the test never creates, yet completed downloads must produce the destination
    // there.
    fs::path partial() const { return folder / "file.bin.etag.incomplete"; }
    void writePartial(const std::string& bytes) const { platform::files::writeAtomically(partial(), bytes); }
    // Every downloader uses the default chunk size and reaches the fixture's FakeClock through its
    // Transport.
    std::unique_ptr<Downloader> make() {
        return std::make_unique<Downloader>(destination(), partial(), false, Downloader::chunkBytes,
                                            Downloader::Transport{nullptr, clock});
    }

    testsupport::TemporaryFolder folder;
    HttpTestServer server;
    // Shared, so the downloader and the test advance the same clock.
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
};

TEST_F(DownloaderTest, aDroppedConnectionResumesAfterOneSecondFromTheLastWrittenChunk) {
    const std::string data = patterned(100 * MiB);
    // The first GET is cut after 25 MiB; any later GET gets the whole file, which must be served
    // from the requested range for the content check to pass.
    server.enqueue("GET", "/file", {HttpResponse::bytes(data).droppingAfter(25 * MiB)});
    server.on("GET", "/file", HttpResponse::bytes(data));
    // download needs an existing partial file, even an empty one; the missing-file test shows it
    // fails otherwise.
    writePartial("");

    auto downloader = make();
    // A generous idle timeout: on a busy machine a hundred MiB through the test server can pause for seconds.
    auto states = downloader->download(server.url("/file"), std::nullopt, 100 * MiB, 120, 5);
    // Moves the fake clock one second once the downloader is asleep, which releases the single
    // retry wait.
    ASSERT_TRUE(testsupport::advanceWhenAsleep(*clock, std::chrono::seconds(1)));
    const auto seen = drain(states);

    ASSERT_EQ(seen.back().kind, State::Kind::completed) << errorText(seen.back());
    EXPECT_EQ(platform::files::readText(destination()), data);
    EXPECT_FALSE(fs::exists(partial()));
    const auto requests = server.requests("GET", "/file");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].header("Range"));
    // Resume starts from the last fully written chunk: with 10 MiB chunks, 25 MiB received leaves
    // two chunks, 20 × 1048576 = 20971520 bytes, so the remaining 5 MiB is fetched again.
    EXPECT_EQ(requests[1].header("Range"), "bytes=20971520-");
    // Progress once per written chunk: ten chunks of the hundred MiB, the first two before the drop.
    std::vector<double> fractions;
    for (const auto& state : seen) {
        if (state.kind == State::Kind::downloading) fractions.push_back(state.fraction);
    }
    ASSERT_GE(fractions.size(), 3u);
    // The first progress state is 0.0, before any chunk; after the first 10 MiB chunk the fraction
    // is 10 / 100 = 0.1.
    EXPECT_EQ(fractions[0], 0.0);
    EXPECT_DOUBLE_EQ(fractions[1], 0.1);
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
}

// Every response is cut after 1000 bytes, far less than one chunk, so no attempt writes a chunk.
TEST_F(DownloaderTest, theSixthFailureWithoutAWrittenChunkIsReported) {
    server.on("GET", "/file", HttpResponse::bytes(patterned(MiB)).droppingAfter(1000));
    writePartial("");
    auto downloader = make();
    auto states = downloader->download(server.url("/file"), std::nullopt, MiB, 10, 5);
    // Releases five one-second retry waits; together with the first attempt that makes the six
    // requests checked below, after which the last failure's HttpError is reported.
    for (int retry = 0; retry < 5; ++retry) ASSERT_TRUE(testsupport::advanceWhenAsleep(*clock, std::chrono::seconds(1)));
    const auto seen = drain(states);
    EXPECT_TRUE(failedWith<platform::net::HttpError>(seen.back()));
    EXPECT_EQ(server.requests("GET", "/file").size(), 6u);
    EXPECT_TRUE(fs::exists(partial()));  // kept for the next attempt
}

// What the partial file holds and how the server answers its range; the finished file must be exact.
TEST_F(DownloaderTest, resumeAnswersThatWouldCorruptTheFileRestartOrFail) {
    const std::string data = patterned(3000);
    struct Case {
        std::string name;
        std::string partialBytes;
        std::function<HttpResponse(const testsupport::HttpRequestRecord&)> answer;
        bool completes;
        std::optional<std::string> firstRange;
    };
    // Each case pairs a partial file with a server answer; completes says whether the destination
    // must end up equal to data, and firstRange is the Range header the first request must carry.
    const std::vector<Case> cases = {
        {"200 to a range rewrites from byte 0", std::string(100, 'x'),
         [&](const auto&) {
             auto whole = HttpResponse::status(200, data);
             return whole;
         },
         true, "bytes=100-"},
        {"206 that starts elsewhere is refused", data.substr(0, 100),
         [&](const auto&) {
             // The Content-Range begins at 50 while the partial holds 100 bytes, so appending
             // would misplace data; the download fails instead and leaves the partial unchanged.
             return HttpResponse::status(206, data.substr(50)).withHeader("Content-Range", "bytes 50-2999/3000");
         },
         false, "bytes=100-"},
        {"a partial at the expected size starts over", std::string(3000, 'x'),
         [&](const auto&) { return HttpResponse::bytes(data); }, true, std::nullopt},
        {"416 starts over", std::string(10, 'x'),
         [&](const testsupport::HttpRequestRecord& request) {
             // Only ranged requests get 416; the downloader then asks again without a range and
             // receives the whole body.
             if (request.header("Range")) return HttpResponse::status(416);
             return HttpResponse::bytes(data);
         },
         true, "bytes=10-"},
        {"206 continuing the partial is appended", data.substr(0, 1234),
         [&](const auto&) { return HttpResponse::bytes(data); }, true, "bytes=1234-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        // The handler is replaced and the destination removed on each round, so one case's output
        // cannot satisfy the next.
        server.on("GET", "/file", c.answer);
        fs::remove(destination());
        writePartial(c.partialBytes);
        auto downloader = make();
        // The expected size is 3000, with the remaining arguments left at their defaults.
        const auto seen = drain(downloader->download(server.url("/file"), std::nullopt, 3000));
        const auto requests = server.requests("GET", "/file");
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].header("Range"), c.firstRange);
        if (c.completes) {
            ASSERT_EQ(seen.back().kind, State::Kind::completed);
            EXPECT_EQ(platform::files::readText(destination()), data);
        } else {
            EXPECT_EQ(seen.back().kind, State::Kind::failed);
            // A refused answer must leave the partial file byte for byte as it was written.
            EXPECT_EQ(platform::files::readText(partial()), c.partialBytes);
        }
    }
}

TEST_F(DownloaderTest, expectedSizeAbsentOrZeroAndTheAuthorizationHeader) {
    server.on("GET", "/file", HttpResponse::bytes("abc"));
    server.on("GET", "/empty", HttpResponse::bytes(""));

    writePartial("");
    auto noSize = make();
    auto seen = drain(noSize->download(server.url("/file"), std::string(""), std::nullopt));
    ASSERT_EQ(seen.size(), 3u);  // the latest state at subscription, the start, the end
    EXPECT_EQ(seen[1].kind, State::Kind::downloading);
    EXPECT_EQ(seen[1].fraction, 0.0);
    EXPECT_EQ(seen[2].kind, State::Kind::completed);
    EXPECT_FALSE(server.requests("GET", "/file")[0].header("Authorization"));  // an empty token sends nothing

    writePartial("");
    auto zero = make();
    // An expected size of 0 with an empty body still completes.
    seen = drain(zero->download(server.url("/empty"), std::string("tok\r\nX-Injected: 1"), 0));
    EXPECT_EQ(seen.back().kind, State::Kind::completed);
    // The CR and LF inside the token are dropped, so the rest stays inside the one Authorization
    // value and no X-Injected header reaches the server.
    EXPECT_EQ(server.requests("GET", "/empty")[0].header("Authorization"), "Bearer tokX-Injected: 1");
    EXPECT_FALSE(server.requests("GET", "/empty")[0].header("X-Injected"));

    // A subscriber that comes after the end sees the end at once.
    const auto late = zero->download(server.url("/empty"), std::nullopt, 0);
    ASSERT_TRUE(late->receiveFor(std::chrono::seconds(10)));
}

TEST_F(DownloaderTest, aMissingPartialFileOrAnErrorStatusFailsWithoutTouchingTheDestination) {
    server.on("GET", "/missing", HttpResponse::status(404));
    auto downloader = make();
    auto seen = drain(downloader->download(server.url("/missing"), std::nullopt, 10));
    EXPECT_TRUE(failedWith<platform::files::FileError>(seen.back()));  // the partial file must exist

    writePartial("");
    // This time the partial file exists, and the failure comes from the 404, reported as a
    // DownloadError of kind unexpectedError.
    seen = drain(make()->download(server.url("/missing"), std::nullopt, 10));
    ASSERT_EQ(seen.back().kind, State::Kind::failed);
    try {
        std::rethrow_exception(seen.back().error);
    } catch (const Downloader::DownloadError& error) {
        EXPECT_EQ(error.kind(), Downloader::DownloadError::Kind::unexpectedError);
    }
    // Neither failure creates the destination.
    EXPECT_FALSE(fs::exists(destination()));
}

TEST_F(DownloaderTest, cancelEndsTheTransferAndKeepsThePartialFile) {
    // The body stops after 1000 bytes without the connection closing, which keeps the transfer in
    // flight.
    server.on("GET", "/file", HttpResponse::bytes(patterned(MiB)).stallingAfter(1000));
    writePartial("");
    auto downloader = make();
    auto states = downloader->download(server.url("/file"), std::nullopt, MiB);
    ASSERT_TRUE(states->receiveFor(std::chrono::seconds(10)));
    while (server.requests("GET", "/file").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    downloader->cancel();
    const auto seen = drain(states);
    EXPECT_TRUE(failedWith<platform::CancellationError>(seen.back()));
    // wait() returns once the background work has ended, so the file checks see its final state.
    downloader->wait();
    EXPECT_TRUE(fs::exists(partial()));
    EXPECT_FALSE(fs::exists(destination()));
}

TEST(Broadcaster, aLateSubscriberGetsTheLatestStateFirst) {
    // The callback supplies the initial state, 0, which a subscriber receives before any
    // broadcast.
    Broadcaster<int> broadcaster([] { return std::optional<int>(0); });
    auto early = broadcaster.subscribe();
    EXPECT_EQ(early->tryReceive(), 0);
    broadcaster.broadcast(1);
    broadcaster.broadcast(2);
    // A late subscriber receives only the latest value, 2, and none of the earlier ones.
    auto late = broadcaster.subscribe();
    EXPECT_EQ(late->tryReceive(), 2);
    EXPECT_FALSE(late->tryReceive());
    // The early subscriber keeps every broadcast, in order, after the initial 0.
    EXPECT_EQ(early->tryReceive(), 1);
    EXPECT_EQ(early->tryReceive(), 2);
}

}  // namespace
}  // namespace dadodizuroz
