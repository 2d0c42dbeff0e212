/*
 * Tests HuggingFace::downloadSnapshot against a local HTTP server: it lists a repository, fetches
 * each file into a staging folder beside the destination, and moves that folder into place only
 * when every file has arrived. The fixture installs a fake clock so retry waits pass only when a
 * test advances it, and points REGISTRY_URL at the server. The start helper runs a download on its
 * own thread, and passWait advances one wait after the server has seen a given number of requests.
 * The tests cover base address choice, progress, refused listings, retries and giving up, keeping
 * the old copy when an update fails, cancellation, and two downloads into one folder.
 */
#include "Quendel/Core/Transcription/HuggingFace.hpp"

#include "Platform/Concurrency/CancellationError.hpp"
#include "Quendel/Localization/Localization.hpp"

#include "Quendel/Core/Support/TestEnvironment.hpp"
#include "support/FakeClockHelpers.hpp"
#include "support/HttpTestServer.hpp"
#include "support/ServedMutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <future>
#include <thread>

namespace quendel {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testsupport::HttpResponse;

constexpr const char* repo = "tolvane/test-model";

// Every file under a folder, by relative path, with its content.
std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        // Keys are paths relative to the folder, so a destination and the served repository
        // compare equal when the same files hold the same bytes.
        if (item.is_regular_file()) found[fs::relative(item.path(), folder).string()] = testing::fileText(item.path());
    }
    return found;
}

class HuggingFaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Localization::shared().setLanguage(AppLanguage::english);
        HuggingFace::setClock(clock);
        fs::create_directories(repository);
    }
    void TearDown() override {
        // Wakes any download still asleep in a retry wait, so the waits below can finish.
        leftovers.request_stop();  // a test that failed half-way must not leave a download asleep
        for (auto& download : running) download.wait();
        HuggingFace::setClock(nullptr);
        Localization::shared().setLanguage(AppLanguage::russian);
    }

    void addFile(const std::string& path, const std::string& content) {
        fs::create_directories((repository / path).parent_path());
        testing::writeFile(repository / path, content);
    }
    void serve() { server.serveHubRepository(repo, repository); }
    std::string resolvePath(const std::string& path) const { return std::string("/") + repo + "/resolve/main/" + path; }
    std::string listingPath() const { return std::string("/api/models/") + repo + "/tree/main"; }

    // Runs the download on another thread so the test can move the fake clock.
    std::shared_future<void> start(std::vector<double>* progress = nullptr, std::stop_token stop = {},
                                   std::function<bool()> alreadyComplete = {}) {
        // Captures by value so the lambda keeps progress, stop and alreadyComplete after start
        // returns.
        std::shared_future<void> download = std::async(std::launch::async, [=, this] {
            std::stop_source either;
            std::stop_callback byTest(stop, [&] { either.request_stop(); });
            // Two stop callbacks feed one source, so either the test's token or TearDown can
            // cancel the download.
            std::stop_callback byTearDown(leftovers.get_token(), [&] { either.request_stop(); });
            HuggingFace::downloadSnapshot(
                repo, destination,
                [progress](double fraction) {
                    if (progress) progress->push_back(fraction);
                },
                either.get_token(), alreadyComplete);
        }).share();
        running.push_back(download);
        return download;
    }

    // Lets the downloader through one retry wait, once the server has seen `requests` requests for the path
    // (so the sleeper counted is the new one, not the one just woken).
    bool passWait(double seconds, std::size_t requests, const std::string& path) {
        // Waits up to 10 real seconds for the request to arrive.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server.requests("GET", path).size() < requests && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Fails if more requests arrived than expected, or if no sleeper took the advance.
        return server.requests("GET", path).size() == requests &&
               testsupport::advanceWhenAsleep(*clock, platform::Clock::Seconds(seconds));
    }

    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    std::stop_source leftovers;
    std::vector<std::shared_future<void>> running;
    testsupport::TemporaryFolder folder;
    fs::path repository = folder / "served";
    fs::path destination = folder / "models" / "gigaam-v3-e2e-ctc";
    // The staging folder sits beside the destination with a leading dot and a .partial suffix;
    // several tests check it is gone afterwards.
    fs::path staging = folder / "models" / ".gigaam-v3-e2e-ctc.partial";
    testsupport::HttpTestServer server;
    ScopedEnvironment registry{"REGISTRY_URL", server.baseURL()};
};

TEST_F(HuggingFaceTest, BaseAddressComesFromTheRegistryVariables) {
    // REGISTRY_URL wins when set, and a trailing slash is added when missing.
    EXPECT_EQ(HuggingFace::baseAddress(), server.baseURL() + "/");
    {
        ScopedEnvironment slash{"REGISTRY_URL", "http://mirror.example/hub/"};
        EXPECT_EQ(HuggingFace::baseAddress(), "http://mirror.example/hub/");
    }
    ::unsetenv("REGISTRY_URL");
    {
        ScopedEnvironment second{"MODEL_REGISTRY_URL", "http://second.example"};
        EXPECT_EQ(HuggingFace::baseAddress(), "http://second.example/");
    }
    // With neither variable set, the address falls back to the public Hugging Face hub.
    EXPECT_EQ(HuggingFace::baseAddress(), "https://huggingface.co/");
}

// The second registry variable alone moves the listing and every file: no request of the download goes anywhere
// but the mirror.
TEST_F(HuggingFaceTest, TheRegistryMirrorCarriesTheListingAndEveryFile) {
    ::unsetenv("REGISTRY_URL");
    ScopedEnvironment mirror{"MODEL_REGISTRY_URL", server.baseURL()};
    addFile("a.bin", std::string(30, 'a'));
    addFile("nested/b.json", "{}");
    addFile("nested/deeper/c.txt", "c");
    serve();
    HuggingFace::downloadSnapshot(repo, destination, {});

    EXPECT_EQ(contents(destination), contents(repository));
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) paths.push_back(request.path);
    // One listing plus three files. The listing is always first, but the file order is not fixed,
    // so the rest are sorted before comparing.
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0], listingPath());
    std::sort(paths.begin() + 1, paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{listingPath(), resolvePath("a.bin"), resolvePath("nested/b.json"),
                                                resolvePath("nested/deeper/c.txt")}));
}

TEST_F(HuggingFaceTest, DownloadsEveryFileWithProgressAndMovesTheFolderIntoPlace) {
    addFile("a.bin", std::string(300, 'a'));
    addFile("sub folder/b c.txt", std::string(100, 'b'));
    serve();
    std::vector<double> progress;
    HuggingFace::downloadSnapshot(repo, destination, [&](double fraction) { progress.push_back(fraction); });

    EXPECT_EQ(contents(destination), contents(repository));
    // 400 bytes in all: after the 300-byte a.bin 300/400 = 0.75, after the 100-byte file 1.0, then
    // a closing 1.0.
    EXPECT_EQ(progress, (std::vector<double>{0.75, 1.0, 1.0}));
    EXPECT_FALSE(fs::exists(staging));
    // The space travels percent-encoded and lands unencoded.
    ASSERT_EQ(server.requests("GET", resolvePath("sub folder/b c.txt")).size(), 1u);
    bool encoded = false;
    for (const auto& request : server.requests()) encoded |= request.path.find("b c.txt") != std::string::npos;
    EXPECT_TRUE(encoded);
}

TEST_F(HuggingFaceTest, FilesWithoutSizeAddNothingUntilTheEnd) {
    server.on("GET", listingPath(), HttpResponse::json(R"([{"type":"directory","path":"d"},
                                                         {"type":"file","path":"d/x.json","extra":1}])"));
    // The listing entry has no size, so the file adds nothing to the known total.
    server.on("GET", resolvePath("d/x.json"), HttpResponse::text("{}"));
    std::vector<double> progress;
    HuggingFace::downloadSnapshot(repo, destination, [&](double fraction) { progress.push_back(fraction); });
    // With no sizes known, the first report is 0.0 and nothing moves until the closing 1.0.
    EXPECT_EQ(progress, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(testing::fileText(destination / "d" / "x.json"), "{}");
}

TEST_F(HuggingFaceTest, BadListingsFailWithoutWritingAnything) {
    const auto failure = [&](HttpResponse listing) -> std::string {
        server.on("GET", listingPath(), std::move(listing));
        try {
            HuggingFace::downloadSnapshot(repo, destination, {});
        } catch (const HuggingFace::Failure& error) {
            return error.localizedDescription();
        } catch (const HuggingFace::DecodingError&) {
            return "decoding";
        }
        return "no failure";
    };
    // A non-success listing status and a listing with only directories each get their own
    // localized failure.
    EXPECT_EQ(failure(HttpResponse::status(404)), "Could not read the file list for tolvane/test-model");
    EXPECT_EQ(failure(HttpResponse::json(R"([{"type":"directory","path":"x"}])")),
              "tolvane/test-model holds no model files");
    // A JSON object instead of an array, HTML, a file entry without a path, or a size given as a
    // string all fail as DecodingError, not as Failure.
    EXPECT_EQ(failure(HttpResponse::json(R"({"error":"Repository not found"})")), "decoding");
    EXPECT_EQ(failure(HttpResponse::text("<html>")), "decoding");
    EXPECT_EQ(failure(HttpResponse::json(R"([{"type":"file"}])")), "decoding");
    EXPECT_EQ(failure(HttpResponse::json(R"([{"type":"file","path":"a","size":"12"}])")), "decoding");
    // Sizes that cannot be added up, before anything is fetched.
    EXPECT_EQ(failure(HttpResponse::json(R"([{"type":"file","path":"a","size":9223372036854775807},
                                              {"type":"file","path":"b","size":1}])")),
              "decoding");

    // Paths that would lead outside the destination are refused before anything is fetched.
    for (const char* hostile : {"../escaped.bin", "/tmp/absolute.bin", "a/../../escaped.bin", "a//b", "./a"}) {
        const std::string listing =
            std::string(R"([{"type":"file","path":"ok.bin","size":1},{"type":"file","path":")") + hostile + R"("}])";
        EXPECT_EQ(failure(HttpResponse::json(listing)), "Could not read the file list for tolvane/test-model")
            << hostile;
    }
    // The valid ok.bin listed before each hostile path is never requested, and nothing is written,
    // not even the models folder.
    EXPECT_TRUE(server.requests("GET", resolvePath("ok.bin")).empty());
    EXPECT_FALSE(fs::exists(folder / "escaped.bin"));
    EXPECT_FALSE(fs::exists(folder / "models"));
}

// Damaged listings over HTTP fail with the downloader's own errors only; the listed files are not served, so
// a listing that passes fails on its first file.
TEST_F(HuggingFaceTest, MutatedListingsFailOnlyWithTheDownloadersErrors) {
    // Valid on its own, but its files are not served, so a mutation that still parses fails on its
    // first file, and a near-maximum size keeps small mutations close to overflowing.
    const std::string valid = R"([{"type":"file","path":"config.json","size":10},{"type":"directory","path":"m"},
                                  {"type":"file","path":"m/weights.bin","size":9223372036854775000},
                                  {"type":"file","path":"vocab.json"}])";
    testsupport::MutationRun run;
    run.name = "application listings over HTTP";
    run.seed = 48;
    run.count = 120;
    const auto outcome = testsupport::runServedMutationsFailingOnlyWith<HuggingFace::Failure, HuggingFace::DecodingError>(
        server, listingPath(), testsupport::HttpTestServer::Match::exact, run, valid,
        [&] { HuggingFace::downloadSnapshot(repo, destination, {}); });
    // No mutated listing may lead to a finished download.
    EXPECT_EQ(outcome.accepted, 0);
    EXPECT_GT(outcome.rejected, 0);
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(HuggingFaceTest, RetryableAnswersAndDroppedConnectionsAreRetriedAfterGrowingWaits) {
    addFile("model.bin", std::string(5000, 'm'));
    serve();
    // A 429, a 500, then a body cut off after 1000 bytes, each retried, so four requests in all.
    server.enqueue("GET", resolvePath("model.bin"),
                   {HttpResponse::status(429), HttpResponse::status(500),
                    HttpResponse::bytes(std::string(5000, 'm')).droppingAfter(1000)});
    auto download = start();
    // Each wait is 1.5 s longer than the one before: 1.5, 3.0, 4.5.
    ASSERT_TRUE(passWait(1.5, 1, resolvePath("model.bin")));
    ASSERT_TRUE(passWait(3.0, 2, resolvePath("model.bin")));
    ASSERT_TRUE(passWait(4.5, 3, resolvePath("model.bin")));
    download.get();
    EXPECT_EQ(testing::fileText(destination / "model.bin"), std::string(5000, 'm'));
    EXPECT_EQ(server.requests("GET", resolvePath("model.bin")).size(), 4u);
}

TEST_F(HuggingFaceTest, FourRetryableFailuresGiveUpAndOtherStatusesFailAtOnce) {
    testing::LogCapture log;
    addFile("model.bin", "m");
    serve();
    server.enqueue("GET", resolvePath("model.bin"), std::vector<HttpResponse>(4, HttpResponse::status(503)));
    auto download = start();
    ASSERT_TRUE(passWait(1.5, 1, resolvePath("model.bin")));
    ASSERT_TRUE(passWait(3.0, 2, resolvePath("model.bin")));
    ASSERT_TRUE(passWait(4.5, 3, resolvePath("model.bin")));
    // The fourth 503 ends the download with fileFailed, and neither the staging folder nor the
    // destination is left behind.
    ASSERT_TRUE(passWait(6.0, 4, resolvePath("model.bin")));
    try {
        download.get();
        FAIL() << "no failure";
    } catch (const HuggingFace::Failure& error) {
        EXPECT_EQ(error.kind(), HuggingFace::Failure::Kind::fileFailed);
        EXPECT_EQ(error.localizedDescription(), "The file model.bin did not download");
    }
    // The log names the file and the last status received.
    EXPECT_TRUE(log.contains(platform::LogLevel::error, "Hugging Face не отдал model.bin, последний ответ 503"));
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_FALSE(fs::exists(staging));

    // 404: no wait at all (the fake clock never moves).
    server.enqueue("GET", resolvePath("model.bin"), {HttpResponse::status(404)});
    EXPECT_THROW(HuggingFace::downloadSnapshot(repo, destination, {}), HuggingFace::Failure);
    // A 404 is not retried, so no one ever sleeps on the clock.
    EXPECT_EQ(clock->sleeperCount(), 0u);
}

TEST_F(HuggingFaceTest, AFailedUpdateKeepsTheOldCopyAndASuccessfulOneReplacesIt) {
    fs::create_directories(destination);
    testing::writeFile(destination / "old.bin", "old");
    addFile("a.bin", "new a");
    addFile("b.bin", "new b");
    serve();
    // b.bin is refused once, so the update fails while the earlier destination still holds
    // old.bin.
    server.enqueue("GET", resolvePath("b.bin"), {HttpResponse::status(403)});
    EXPECT_THROW(HuggingFace::downloadSnapshot(repo, destination, {}), HuggingFace::Failure);
    EXPECT_EQ(contents(destination), (std::map<std::string, std::string>{{"old.bin", "old"}}));
    EXPECT_FALSE(fs::exists(staging));

    // A staging folder left behind by a killed process does not get in the way.
    fs::create_directories(staging / "junk");
    HuggingFace::downloadSnapshot(repo, destination, {});
    EXPECT_EQ(contents(destination), contents(repository));
    std::vector<std::string> beside;  // no staging folder, no set-aside copy
    for (const auto& item : fs::directory_iterator(folder / "models")) beside.push_back(item.path().filename());
    // After the swap only the destination remains in the models folder: no staging folder and no
    // set-aside copy.
    EXPECT_EQ(beside, std::vector<std::string>{"gigaam-v3-e2e-ctc"});
}

TEST_F(HuggingFaceTest, CancellingDuringAWaitEndsAtOnce) {
    addFile("model.bin", "m");
    serve();
    server.enqueue("GET", resolvePath("model.bin"), {HttpResponse::status(503)});
    std::stop_source stop;
    auto download = start(nullptr, stop.get_token());
    // The 503 puts the download in its retry wait, and cancelling there throws CancellationError
    // without any clock advance.
    ASSERT_TRUE(testsupport::waitForSleepers(*clock));
    stop.request_stop();
    EXPECT_THROW(download.get(), platform::CancellationError);
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(HuggingFaceTest, ASecondDownloadIntoTheSameFolderWaitsAndFindsItDone) {
    addFile("model.bin", std::string(2000, 'm'));
    serve();
    server.enqueue("GET", resolvePath("model.bin"), {HttpResponse::status(503)});
    // Used as alreadyComplete by both downloads, so the second can skip its work once the first
    // has put model.bin in place.
    const auto complete = [&] { return fs::exists(destination / "model.bin"); };
    std::vector<double> firstProgress, secondProgress;
    auto first = start(&firstProgress, {}, complete);
    ASSERT_TRUE(testsupport::waitForSleepers(*clock));  // the first is in its retry wait
    auto second = start(&secondProgress, {}, complete);
    // Give the second time to reach the folder; were it not held back, it would clear the first's staging.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Ends the first download's retry wait so it can finish.
    clock->advance(platform::Clock::Seconds(1.5));
    first.get();
    second.get();
    EXPECT_EQ(testing::fileText(destination / "model.bin"), std::string(2000, 'm'));
    // One listing shows the second download never fetched anything; it only reports 1.0.
    EXPECT_EQ(server.requests("GET", listingPath()).size(), 1u);
    EXPECT_EQ(secondProgress, (std::vector<double>{1.0}));
}

}  // namespace
}  // namespace quendel
