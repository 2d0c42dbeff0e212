/*
 * Exercises HubApi snapshot downloads against a local HTTP test server that serves a two-file
 * repository, config.json and sub/weights.bin. The fixture writes the remote files, swaps the
 * shared network monitor for a manual one reporting a satisfied path, and builds fresh clients
 * over one cache folder. Tests then count the listing, HEAD and GET requests in the server's log
 * to see what each snapshot fetched. The cases cover cache reuse, an endpoint taken from the
 * environment, per-file decisions driven by commit, etag and content, folder containment, offline
 * validation, the online or offline decision, cancellation, concurrent transfers, and the reading
 * of damaged metadata and configuration files.
 */
#include "DadodizUroz/External/Hub/HubApi.hpp"

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Net/NetworkPathMonitor.hpp"
#include "Platform/System/Hash.hpp"
#include "support/HttpTestServer.hpp"
#include "support/Mutations.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include "HubTestFiles.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

namespace dadodizuroz {
namespace {

namespace fs = std::filesystem;
using Error = HubApi::EnvironmentError;
using testsupport::HttpResponse;
using testsupport::HttpTestServer;
using testsupport::ScopedEnvironment;
using hubtest::writeFile;

// This is the commit hash the served repository reports; the first test expects it back in the
// stored metadata.
const std::string commit = "0123456789abcdef0123456789abcdef01234567";

// Runs fn and returns the what() text of any std::exception it throws, or "no failure". Tests
// compare error messages as plain strings this way; exceptions not derived from std::exception
// pass through.
template <typename Fn>
std::string failureOf(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

// A hub repository on the test server, cached under a temporary download base. The shared network monitor is
// driven by hand so that no test depends on the machine's network.
class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(remote.path() / "sub");
        writeFile(remote / "config.json", "{\"model_type\": \"whisper\"}");
        // The weights file is 5000 bytes; its SHA-256 hex digest is the etag the first test
        // expects to find in the stored metadata.
        writeFile(remote / "sub" / "weights.bin", std::string(5000, 'w'));
        server.serveHubRepository("org/model", remote.path());
        // The network monitor is shared across the process, so every fixture installs its own
        // manual monitor and sends a satisfied path before any client asks for the state.
        network = std::make_shared<platform::net::ManualNetworkPathMonitor>();
        HubApi::NetworkMonitor::shared().replacePathMonitor(network);
        network->send({.satisfied = true});
    }

    // A std::nullopt offline flag leaves the online or offline choice to the monitor and the
    // environment; true forces offline mode.
    HubApi client(std::optional<bool> offline = std::nullopt) const {
        return HubApi(cache.path(), std::string(""), server.baseURL(), false, offline);
    }
    fs::path folder() const { return cache / "models" / "org" / "model"; }
    // The name can hold subfolders, so "sub/weights.bin" maps to
    // .../download/sub/weights.bin.metadata.
    fs::path metadata(const std::string& name) const {
        return folder() / ".cache" / "huggingface" / "download" / (name + ".metadata");
    }
    std::size_t count(const std::string& method, const std::string& prefix) const {
        std::size_t n = 0;
        // The bool adds 0 or 1, so the result counts the requests that match both the method and
        // the path prefix.
        for (const auto& request : server.requests()) n += request.method == method && request.path.starts_with(prefix);
        return n;
    }

    // std::nullopt keeps the variable from forcing online mode, so the manual monitor decides for
    // these tests.
    ScopedEnvironment monitorSwitch{"CI_DISABLE_NETWORK_MONITOR", std::nullopt};
    testsupport::TemporaryFolder remote;
    testsupport::TemporaryFolder cache;
    HttpTestServer server;
    std::shared_ptr<platform::net::ManualNetworkPathMonitor> network;
    const HubApi::Repo repo{"org/model", HubApi::RepoType::models};
};

TEST_F(SnapshotTest, downloadsOnceThenCostsOneHeadPerFile) {
    std::vector<double> fractions;
    // The callback records the completed fraction of each progress report; the last report must
    // read 1.0.
    const auto result = client().snapshot(repo, "main", {}, [&](const platform::Progress& progress) {
        fractions.push_back(progress.fractionCompleted());
    });
    EXPECT_EQ(result, folder());
    EXPECT_EQ(platform::files::readText(folder() / "sub" / "weights.bin"), std::string(5000, 'w'));
    const auto stored = client().readDownloadMetadata(metadata("sub/weights.bin"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->commitHash, commit);
    EXPECT_EQ(stored->etag, platform::Sha256::hexDigest(std::string(5000, 'w')));
    // The stored filename is the last path component, not "sub/weights.bin".
    EXPECT_EQ(stored->filename, "weights.bin");
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);

    // A second snapshot over a full cache costs one listing plus one HEAD per file, two in all,
    // and no file GET, because both files are found to be current.
    server.clearRequests();
    client().snapshot(repo, "main", {});
    EXPECT_EQ(count("GET", "/api/"), 1u);
    EXPECT_EQ(count("HEAD", "/org/model/resolve/"), 2u);
    EXPECT_EQ(count("GET", "/org/model/resolve/"), 0u);

    // Patterns that match nothing: one progress call with a total of 0, and no folder made.
    testsupport::TemporaryFolder emptyCache;
    int calls = 0;
    const HubApi other(emptyCache.path(), std::string(""), server.baseURL(), false, std::nullopt);
    // A pattern that matches nothing gives exactly one progress call, with a total of 0, and the
    // repository folder is never created.
    other.snapshot(repo, "main", {"*.nothing"}, [&](const platform::Progress& progress) {
        ++calls;
        EXPECT_EQ(progress.totalUnitCount(), 0);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(fs::exists(other.repositoryFolder(repo)));
}

// With no endpoint given, HF_ENDPOINT moves every request of a snapshot: the listing, each file's metadata and
// each file.
TEST_F(SnapshotTest, theEndpointVariableCarriesEveryRequest) {
    ScopedEnvironment endpoint("HF_ENDPOINT", server.baseURL());
    // Passing std::nullopt as the endpoint makes the client read HF_ENDPOINT.
    const HubApi fromEnvironment(cache.path(), std::string(""), std::nullopt, false, std::nullopt);
    EXPECT_EQ(fromEnvironment.snapshot(repo, "main", {}), folder());
    EXPECT_EQ(platform::files::readText(folder() / "sub" / "weights.bin"), std::string(5000, 'w'));
    // Each request is either the one listing or a resolve request on revision main; none goes to
    // any other path.
    std::size_t listings = 0;
    for (const auto& request : server.requests()) {
        if (request.path.starts_with("/api/models/org/model")) {
            ++listings;
        } else {
            EXPECT_TRUE(request.path.starts_with("/org/model/resolve/main/")) << request.method << " " << request.path;
        }
    }
    EXPECT_EQ(listings, 1u);
    EXPECT_EQ(count("HEAD", "/org/model/resolve/main/"), 2u);
    // The cache starts empty, so each of the two files costs one HEAD and one GET.
    EXPECT_EQ(count("GET", "/org/model/resolve/main/"), 2u);
}

TEST_F(SnapshotTest, fileDecisionsFollowCommitEtagAndContent) {
    const std::string path = "/org/model/resolve/main/config.json";
    const std::string body = "{\"model_type\": \"whisper\"}";
    const std::string sha = platform::Sha256::hexDigest(body);
    // The file is already in place before the first snapshot, but it has no metadata yet.
    writeFile(folder() / "config.json", body);

    // No metadata, SHA-256 etag equal to the file's digest: metadata written, nothing fetched.
    client().snapshot(repo, "main", {"config.json"});
    // The default etag equals the file's SHA-256 digest, so the content is accepted without a GET,
    // and only the metadata file is written.
    EXPECT_EQ(count("GET", path), 0u);
    EXPECT_TRUE(fs::exists(metadata("config.json")));

    // A 40-digit etag is no digest: without matching metadata the file is fetched again.
    fs::remove(metadata("config.json"));
    const std::string gitEtag(40, 'a');
    // The replaced handler sends a 40-digit X-Linked-Etag; the stored metadata keeps that value as
    // the etag.
    server.on("GET", path, [&](const testsupport::HttpRequestRecord&) {
        return HttpResponse::bytes(body).withHeader("X-Linked-Etag", gitEtag).withHeader("X-Repo-Commit", commit);
    });
    client().snapshot(repo, "main", {"config.json"});
    EXPECT_EQ(count("GET", path), 1u);
    EXPECT_EQ(client().readDownloadMetadata(metadata("config.json"))->etag, gitEtag);

    // The hub sends no commit: invalid metadata, even with the file present.
    server.on("GET", path, [&](const testsupport::HttpRequestRecord&) { return HttpResponse::bytes(body).withHeader("ETag", sha); });
    EXPECT_EQ(failureOf([&] { client().snapshot(repo, "main", {"config.json"}); }),
              "Invalid metadata: File metadata must have been retrieved from server");

    // A new etag gets a new partial file; a failed transfer leaves it for the next attempt.
    server.on("HEAD", path, HttpResponse::status(200).withHeader("X-Repo-Commit", std::string(40, 'b'))
                                 .withHeader("ETag", "\"e1\"").withHeader("Content-Length", "26"));
    // The GET fails with status 500, so the partial file stays behind for a later attempt.
    server.on("GET", path, HttpResponse::status(500));
    EXPECT_NE(failureOf([&] { client().snapshot(repo, "main", {"config.json"}); }), "no failure");
    EXPECT_TRUE(fs::exists(metadata("config.json").parent_path() / "config.json.e1.incomplete"));
    // A weak etag W/"e2" loses both the W/ prefix and the quotes, and gives
    // config.json.e2.incomplete; the older e1 partial is left in place.
    server.on("HEAD", path, HttpResponse::status(200).withHeader("X-Repo-Commit", std::string(40, 'b'))
                                 .withHeader("ETag", "W/\"e2\"").withHeader("Content-Length", "26"));
    EXPECT_NE(failureOf([&] { client().snapshot(repo, "main", {"config.json"}); }), "no failure");
    EXPECT_TRUE(fs::exists(metadata("config.json").parent_path() / "config.json.e2.incomplete"));
    EXPECT_TRUE(fs::exists(metadata("config.json").parent_path() / "config.json.e1.incomplete"));
}

TEST_F(SnapshotTest, listedNamesAndEtagsNeverWriteOutside) {
    // A listed name that climbs out with ".." is refused before anything is written.
    server.on("GET", "/api/models/org/model/revision/main",
              HttpResponse::json(R"({"siblings": [{"rfilename": "../escape.txt"}]})"));
    EXPECT_EQ(failureOf([&] { client().snapshot(repo, "main", {}); }),
              "Failed to write file: Refusing to write the listed file \"../escape.txt\" outside the repository folder");
    // An absolute name fails as well; the next check confirms nothing appeared next to the
    // repository folder.
    server.on("GET", "/api/models/org/model/revision/main", HttpResponse::json(R"({"siblings": [{"rfilename": "/etc/x"}]})"));
    EXPECT_NE(failureOf([&] { client().snapshot(repo, "main", {}); }), "no failure");
    EXPECT_FALSE(fs::exists(cache / "models" / "org" / "escape.txt"));

    server.on("GET", "/api/models/org/model/revision/main", HttpResponse::json(R"({"siblings": [{"rfilename": "a.bin"}]})"));
    // An etag that contains path segments would name a file outside the download folder, so it is
    // rejected as invalid metadata.
    server.on("HEAD", "/org/model/resolve/main/a.bin",
              HttpResponse::status(200).withHeader("X-Repo-Commit", commit).withHeader("ETag", "\"../../../x\"").withHeader("Content-Length", "1"));
    EXPECT_EQ(failureOf([&] { client().snapshot(repo, "main", {}); }),
              "Invalid metadata: The etag of a.bin cannot name a file: ../../../x");
}

TEST_F(SnapshotTest, offlineValidationTable) {
    const std::string weights(5000, 'w');
    const std::string sha = platform::Sha256::hexDigest(weights);
    const auto validMetadata = [&](const std::string& name, const std::string& etag) {
        // The metadata file has three lines: the commit, the etag and a timestamp.
        writeFile(metadata(name), commit + "\n" + etag + "\n1700000000.5\n");
    };
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::vector<std::string> patterns;
        std::string outcome;
    };
    // The cases show the order of the offline checks: the folder must exist, then at least one
    // real file, then a file that matches the patterns, then metadata for each file. An etag that
    // is a SHA-256 digest is checked against the content; a 40-digit etag is not, so a changed
    // file still passes. Metadata with CRLF line endings counts as absent.
    const std::vector<Case> cases = {
        {"missing folder", [] {}, {}, "Offline mode error: Repository not available locally"},
        {"only metadata", [&] { validMetadata("a.bin", sha); }, {}, "Offline mode error: No files available locally for this repository"},
        {"no match", [&] { writeFile(folder() / "a.bin", weights); validMetadata("a.bin", sha); }, {"*.json"},
         "Offline mode error: No files matching the requested patterns are available locally"},
        {"valid", [&] { writeFile(folder() / "a.bin", weights); validMetadata("a.bin", sha); }, {"*.bin"}, "ok"},
        {"40-digit etag not hashed", [&] { writeFile(folder() / "a.bin", "changed"); validMetadata("a.bin", std::string(40, 'f')); }, {}, "ok"},
        {"hash mismatch", [&] { writeFile(folder() / "a.bin", "changed"); validMetadata("a.bin", sha); }, {},
         "File integrity check failed: Hash mismatch for a.bin"},
        {"no metadata", [&] { writeFile(folder() / "a.bin", weights); }, {}, "Offline mode error: Metadata not available for a.bin"},
        {"CRLF metadata is dropped", [&] { writeFile(folder() / "a.bin", weights); writeFile(metadata("a.bin"), commit + "\r\n" + sha + "\r\n1.0\r\n"); },
         {}, "Offline mode error: Metadata not available for a.bin"},
        {"escaping link", [&] {
             writeFile(cache / "outside.bin", weights);
             fs::create_directories(folder());
             // The link points outside the repository folder, and the snapshot reports it as a
             // file without metadata.
             fs::create_symlink(cache / "outside.bin", folder() / "link.bin");
         }, {}, "Offline mode error: Metadata not available for link.bin"},
        {"escaping link dropped by patterns", [&] {
             writeFile(cache / "outside.bin", weights);
             writeFile(folder() / "a.bin", weights);
             validMetadata("a.bin", sha);
             // The same escaping link is present here, but the "*.bin" pattern leaves it out, so
             // validation succeeds.
             fs::create_symlink(cache / "outside.bin", folder() / "link.bin");
         }, {"*.bin"}, "ok"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty models folder with no outside file, so earlier cases
        // cannot change its outcome.
        fs::remove_all(cache / "models");
        fs::remove(cache / "outside.bin");
        c.prepare();
        server.clearRequests();
        // client(true) forces offline mode, and "no failure" is reported as "ok" to match the
        // table.
        const std::string outcome = failureOf([&] { client(true).snapshot(repo, "main", c.patterns); });
        EXPECT_EQ(outcome == "no failure" ? "ok" : outcome, c.outcome) << c.name;
        // Offline mode must not send a single request, whether it succeeds or fails.
        EXPECT_TRUE(server.requests().empty()) << c.name;
    }
}

TEST_F(SnapshotTest, networkDecisionTable) {
    struct Case {
        bool satisfied;
        std::optional<bool> useOfflineMode;
        std::optional<std::string> monitorSwitch;
        bool online;
    };
    // A satisfied path means online and an unsatisfied one offline. An explicit useOfflineMode
    // flag overrides the monitor either way. The environment switch forces online mode only when
    // it is exactly "1"; "true", "01" and "" leave the monitor in charge.
    const std::vector<Case> cases = {
        {true, std::nullopt, std::nullopt, true},   {false, std::nullopt, std::nullopt, false},
        {false, false, std::nullopt, true},          {true, true, std::nullopt, false},
        {false, std::nullopt, "1", true},            {false, std::nullopt, "true", false},
        {false, std::nullopt, "01", false},          {false, std::nullopt, "", false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        ScopedEnvironment monitor("CI_DISABLE_NETWORK_MONITOR", c.monitorSwitch);
        // The path is marked expensive and constrained in every case, yet the first case stays
        // online, so these flags alone do not force offline mode.
        network->send({.satisfied = c.satisfied, .isExpensive = true, .isConstrained = true});
        server.clearRequests();
        // "*.nothing" lets an online run make its listing request without downloading any file.
        const std::string outcome = failureOf([&] { client(c.useOfflineMode).snapshot(repo, "main", {"*.nothing"}); });
        // A case counts as online exactly when at least one request reached the server.
        EXPECT_EQ(!server.requests().empty(), c.online) << i;
        if (!c.online) {
            EXPECT_EQ(outcome, "Offline mode error: Repository not available locally") << i;
        }
    }
    // Before any path update, the state says connected.
    HubApi::NetworkMonitor::shared().replacePathMonitor(std::make_shared<platform::net::ManualNetworkPathMonitor>());
    EXPECT_FALSE(HubApi::NetworkMonitor::shared().state().shouldUseOfflineMode());
}

TEST_F(SnapshotTest, aCancelledSnapshotEndsWithTheCancellationErrorAndKeepsEarlierFiles) {
    // The second file answers late, so the stop surely arrives while it is in transfer.
    const std::string data(5000, 'w');
    const std::string path = "/org/model/resolve/main/sub/weights.bin";
    const auto headers = [&](HttpResponse response) {
        return response.withHeader("X-Repo-Commit", commit).withHeader("ETag", "\"" + platform::Sha256::hexDigest(data) + "\"");
    };
    server.on("HEAD", path, headers(HttpResponse::status(200)).withHeader("Content-Length", std::to_string(data.size())));
    // Only the weights GET is delayed, long enough that waiting it out would break the 30-second
    // bound below.
    server.on("GET", path, headers(HttpResponse::bytes(data)).withDelay(60));

    std::stop_source stop;
    const auto run = [&] {
        client().snapshot(repo, "main", {}, [&](const platform::Progress& progress) {
            // The stop is requested once one file is complete, which is config.json because the
            // weights transfer is held back.
            if (progress.completedUnitCount() >= 1) stop.request_stop();
        }, stop.get_token());
    };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(run(), platform::CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));  // the transfer was cut short
    // Files that finished before the stop stay in the cache; the interrupted file is not placed in
    // the folder.
    EXPECT_TRUE(fs::exists(folder() / "config.json"));
    EXPECT_FALSE(fs::exists(folder() / "sub" / "weights.bin"));
}

TEST_F(SnapshotTest, twoTransfersOfOneFileNeverWriteAtOnce) {
    // 3 MiB served with a delay makes the two threads' snapshots overlap in time.
    const std::string data(3 * 1024 * 1024, 'z');
    const std::string path = "/org/model/resolve/main/sub/weights.bin";
    const auto headers = [&](HttpResponse response) {
        return response.withHeader("X-Repo-Commit", commit).withHeader("ETag", "\"" + platform::Sha256::hexDigest(data) + "\"");
    };
    server.on("HEAD", path, headers(HttpResponse::status(200)).withHeader("Content-Length", std::to_string(data.size())));
    server.on("GET", path, headers(HttpResponse::bytes(data)).withDelay(0.5));

    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            try {
                client().snapshot(repo, "main", {"sub/*"});
            } catch (const std::exception& error) {
                // A failure is reported from the worker thread, and it is also counted so the main
                // thread can check the total.
                ADD_FAILURE() << error.what();
                ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(count("GET", path), 1u);  // the second waited, looked again and found the file current
    EXPECT_EQ(platform::files::readText(folder() / "sub" / "weights.bin"), data);
}

TEST_F(SnapshotTest, metadataFilesAreReadWithSelfRepair) {
    const HubApi hub = client();
    const fs::path file = metadata("x.bin.metadata");  // x.bin.metadata.metadata
    // The metadata is written through the client, and its first line must be the commit.
    hub.writeDownloadMetadata(commit, "etag", file);
    const std::string text = platform::files::readText(file);
    EXPECT_EQ(text.substr(0, text.find('\n')), commit);
    EXPECT_TRUE(text.ends_with(".0\n") || text.find('.') != std::string::npos);
    const auto read = hub.readDownloadMetadata(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->filename, "x.bin");
    EXPECT_EQ(read->etag, "etag");

    // Lines after the third are ignored; the file still reads as valid metadata.
    writeFile(file, commit + "\netag\n12.5\nextra\nlines\n");
    EXPECT_TRUE(hub.readDownloadMetadata(file));
    // A timestamp past what the clock holds (years 1677 to 2262) is as broken as one that is no number.
    for (const std::string broken : {"only\ntwo", "a\nb\nnot-a-number\n", "a\nb\n\n", "a\nb\n\xff\xfe\n", "a\nb\n1e12\n", "a\nb\n-9.3e9\n"}) {
        writeFile(file, broken);
        EXPECT_FALSE(hub.readDownloadMetadata(file)) << broken;
        EXPECT_FALSE(fs::exists(file)) << broken;
    }
    // Hashing a file that does not exist throws HubClientError.
    EXPECT_THROW(hub.computeFileHash(file.parent_path() / "none"), Hub::HubClientError);
}

// The metadata and configuration readers meet files written by anyone: mutated inputs give an answer or an
// error, never a crash or a hang.
TEST_F(SnapshotTest, mutatedMetadataAndConfigurationFilesAreHandled) {
    const HubApi hub = client();
    // One seed is a valid metadata file and the other is tokenizer configuration JSON; the rounds
    // alternate between them.
    const std::vector<std::string> seeds = {
        commit + "\n" + std::string(64, 'a') + "\n1700000000.25\n",
        R"({"tokenizer_class": "WhisperTokenizer", "added_tokens_decoder": {"1": {"content": "<|x|>"}}, "n": [1, 2.5, true, null]})",
    };
    // A fixed seed makes every run apply the same edits.
    std::mt19937 random(24);
    const fs::path file = cache / "mutated";
    // Each round is marked with deadline.begin and deadline.end under its own label.
    testsupport::ReadingDeadline deadline("damaged metadata and configuration files");
    for (int round = 0; round < 400; ++round) {
        std::string bytes = seeds[static_cast<std::size_t>(round) % seeds.size()];
        // Each round applies 1 to 6 edits, and stops early if the text becomes empty.
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            const std::size_t at = random() % bytes.size();
            // An edit replaces one byte, erases 1 to 8 bytes, or inserts one random byte.
            switch (random() % 3) {
                case 0: bytes[at] = static_cast<char>(random() & 0xFF); break;
                case 1: bytes.erase(at, 1 + random() % 8); break;
                default: bytes.insert(at, 1, static_cast<char>(random() & 0xFF)); break;
            }
        }
        // The file is written again before each reader, because readDownloadMetadata can delete a
        // file it finds broken.
        const auto put = [&] { std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes; };
        deadline.begin("round " + std::to_string(round));
        put();
        try {
            hub.readDownloadMetadata(file);
        } catch (const platform::LocalizedError&) {
        }
        put();
        try {
            hub.configuration(file);
        } catch (const platform::LocalizedError&) {
        }
        deadline.end();
    }
    SUCCEED();
}

}  // namespace
}  // namespace dadodizuroz
