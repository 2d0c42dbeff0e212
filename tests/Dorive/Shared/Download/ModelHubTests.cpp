/*
 * Drives ModelHub end to end against the local HTTP hub set up by HubTest: repository and sub-path
 * downloads, include rules, log and progress messages, offline mode, authenticated fetches,
 * loading with recovery and compiled model loading. Most tests lay out a fake repository in the
 * hub folder, serve it with serveHubRepository or hand-written listings, run a ModelHub call into
 * models(), and then inspect files on disk, recorded requests, captured log lines and the progress
 * reports gathered by handler. Offline mode is a process-wide switch, so tests that turn it on
 * rely on HubTest's destructor or reset it themselves.
 */
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/ModelRegistry.hpp"
#include "HubTestSupport.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Net/HttpClient.hpp"
#include "support/OnnxBuilder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <thread>

using namespace dorive;
using hubtest::payload;
using hubtest::readFile;
using hubtest::writeFile;
using testsupport::HttpResponse;
namespace fs = std::filesystem;

namespace {

// Adds a second temporary folder whose contents the server publishes as the repository, plus a
// handler that records progress reports.
class ModelHubTest : public hubtest::HubTest {
protected:
    fs::path models() const { return folder / "models"; }
    testsupport::TemporaryFolder hub;
    std::mutex reportsMutex;
    std::vector<DownloadProgress> reports;
    // Guarded by the mutex because reports may come from download worker threads, as in the
    // concurrent sub-folder download.
    ProgressHandler handler = [this](const DownloadProgress& progress) {
        std::lock_guard lock(reportsMutex);
        reports.push_back(progress);
    };
};

// Lays out a minimal compiled bundle: an empty coremldata.bin marker and a weight file of the
// given size, so the weight is the only file with bytes to fetch.
void writeWeightedBundle(const fs::path& at, std::size_t weightBytes) {
    writeFile(at / "coremldata.bin", "");
    writeFile(at / "weights/weight.bin", payload(weightBytes));
}

}  // namespace

TEST(ModelHubRule, IncludeRuleWithAndWithoutSubPath) {
    const auto flat = ModelHub::repoIncludeRule(std::nullopt, {"Encoder.mlmodelc/", "vocab.json/"});
    const auto nested = ModelHub::repoIncludeRule(std::string("160ms"), {"160ms/Encoder.mlmodelc/"});
    const auto open = ModelHub::repoIncludeRule(std::string("160ms"), {});
    struct Row {
        const ModelHub::IncludeRule* rule;
        const char* path;
        bool directory;
        bool kept;
    };
    const std::vector<Row> rows = {
        {&flat, "Encoder.mlmodelc", true, true},
        {&flat, "Encoder.mlmodelc/weights", true, true},
        {&flat, "Decoder.mlmodelc", true, false},
        {&flat, "Encoder.mlmodelc/weights/weight.bin", false, true},
        {&flat, "README.md", false, false},
        {&flat, "config.json", false, true},
        {&flat, "notes.txt", false, true},
        {&flat, "Decoder.mlmodelc/coremldata.bin", false, false},
        {&nested, "160ms", true, true},
        {&nested, "160ms/Encoder.mlmodelc", true, true},
        {&nested, "160ms/Decoder.mlmodelc", true, false},
        {&nested, "160ms/other", true, true},
        {&nested, "320ms", true, false},
        {&nested, "160ms/weights.bin", false, true},
        {&nested, "160ms/notes.txt", false, false},
        {&nested, "160ms/tokenizer.model", false, true},
        {&nested, "160ms/Encoder.mlmodelc/coremldata.bin", false, true},
        {&nested, "160ms/Decoder.mlmodelc/coremldata.bin", false, false},
        {&nested, "config.json", false, false},
        {&open, "160ms/Decoder.mlmodelc", true, true},
        {&open, "160ms/Decoder.mlmodelc/coremldata.bin", false, true},
        {&open, "other/x.json", false, false},
    };
    // The path goes into the failure message so a failing row can be told apart.
    for (const auto& row : rows) EXPECT_EQ((*row.rule)(row.path, row.directory), row.kept) << row.path;
}

TEST_F(ModelHubTest, DownloadsASubPathRepositoryWithRootFilesAndProgress) {
    hubtest::LogCapture log;
    writeWeightedBundle(hub / "160ms/streaming_encoder.mlmodelc", 3000);
    writeWeightedBundle(hub / "160ms/decoder.mlmodelc", 1000);
    writeWeightedBundle(hub / "160ms/joint_decision.mlmodelc", 1000);
    writeWeightedBundle(hub / "320ms/decoder.mlmodelc", 1000);
    writeFile(hub / "160ms/extra.bin", payload(10));
    writeFile(hub / "160ms/notes.txt", "not taken");
    writeFile(hub / "vocab.json", R"({"a":0})");
    writeFile(hub / "README.md", "not taken");
    server.serveHubRepository("Vornhall/parakeet-realtime-eou-120m-coreml", hub.path());

    ModelHub::download(Repo::parakeetEou160, models(), std::nullopt, {}, DownloadConfig::defaultConfig(), handler,
                       configuration);
    // The root vocab.json is stored inside the local 160ms folder next to the bundles.
    const fs::path repo = models() / "parakeet-eou-streaming/160ms";
    EXPECT_EQ(readFile(repo / "streaming_encoder.mlmodelc/weights/weight.bin"), payload(3000));
    EXPECT_TRUE(fs::is_regular_file(repo / "joint_decision.mlmodelc/coremldata.bin"));
    EXPECT_EQ(readFile(repo / "vocab.json"), R"({"a":0})");
    EXPECT_TRUE(fs::exists(repo / "extra.bin"));
    EXPECT_FALSE(fs::exists(repo / "notes.txt"));
    EXPECT_FALSE(fs::exists(repo / "README.md"));
    EXPECT_FALSE(fs::exists(models() / "parakeet-eou-streaming/320ms"));
    // Empty files are created, not requested.
    EXPECT_TRUE(server.requests("GET", "/Vornhall/parakeet-realtime-eou-120m-coreml/resolve/main/160ms/decoder.mlmodelc/coremldata.bin").empty());

    // Progress opens with a listing report at 0; downloading fills only the first half, ending at
    // exactly 0.5 and never above it, leaving the rest for compiling as loadModels shows.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), (DownloadProgress{0, DownloadPhase::listing()}));
    EXPECT_DOUBLE_EQ(reports.back().fractionCompleted, 0.5);
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_LE(reports[i].fractionCompleted, 0.5);
    // Eight files: three bundles of two files each, extra.bin and vocab.json; the empty markers
    // count although they are never requested.
    EXPECT_TRUE(log.has("Found 8 files to download"));
    EXPECT_TRUE(log.has("Downloaded 8/8 files"));
    EXPECT_TRUE(log.has("Downloaded all required models for parakeet-eou-streaming/160ms"));

    // Everything present: listed again, nothing fetched, no per-file progress.
    server.clearRequests();
    reports.clear();
    ModelHub::download(Repo::parakeetEou160, models(), std::nullopt, {}, DownloadConfig::defaultConfig(), handler,
                       configuration);
    // With everything on disk the second run only lists: every request is under /api/, and the
    // single report is the opening listing one.
    for (const auto& request : server.requests()) EXPECT_TRUE(request.path.starts_with("/api/")) << request.path;
    EXPECT_EQ(reports.size(), 1u);
}

// The second registry variable alone moves every request of the SDK's hub: the listing pages, the files and
// a small file fetched in memory.
TEST_F(ModelHubTest, TheRegistryMirrorCarriesEveryRequest) {
    // REGISTRY_URL is cleared here so only MODEL_REGISTRY_URL leads to the local server.
    testsupport::ScopedEnvironment first("REGISTRY_URL", std::nullopt);
    testsupport::ScopedEnvironment mirror("MODEL_REGISTRY_URL", server.baseURL());
    const std::string repository = "Vornhall/parakeet-realtime-eou-120m-coreml";
    writeWeightedBundle(hub / "160ms/streaming_encoder.mlmodelc", 30);
    writeWeightedBundle(hub / "160ms/decoder.mlmodelc", 10);
    writeWeightedBundle(hub / "160ms/joint_decision.mlmodelc", 10);
    writeFile(hub / "vocab.json", R"({"a":0})");
    // A page size of 2 splits the listing into several pages, so at least two listing requests are
    // expected.
    server.serveHubRepository(repository, hub.path(), {.pageSize = 2});

    ModelHub::download(Repo::parakeetEou160, models(), std::nullopt, {}, DownloadConfig::defaultConfig(), handler,
                       configuration);
    EXPECT_EQ(ModelHub::fetchFile(ModelRegistry::resolveModel(repository, "vocab.json"), "vocab", 1, 1),
              (std::vector<std::uint8_t>{'{', '"', 'a', '"', ':', '0', '}'}));

    std::size_t listings = 0;
    std::size_t files = 0;
    // Every request must be a tree listing or a resolve; empty markers are never fetched, which
    // gives five file requests.
    for (const auto& request : server.requests()) {
        if (request.path.starts_with("/api/models/" + repository + "/tree/main")) {
            ++listings;
        } else {
            EXPECT_TRUE(request.path.starts_with("/" + repository + "/resolve/main/")) << request.path;
            ++files;
        }
    }
    EXPECT_GE(listings, 2u);
    EXPECT_EQ(files, 5u);  // three weights, the vocabulary, and the vocabulary again in memory
}

// Root repository: config.json and notes.txt are taken, README.md is not. The caller asks for
// ZZ.mlmodelc, yet the error is modelNotFound naming AudioEncoder.mlmodelc, which the hub lacks;
// files that did arrive stay on disk.
TEST_F(ModelHubTest, RootRepositoryTakesPlainJsonAndTextAndReportsTheFirstMissingModel) {
    writeWeightedBundle(hub / "MelSpectrogram.mlmodelc", 100);
    writeFile(hub / "config.json", "{}");
    writeFile(hub / "notes.txt", "n");
    writeFile(hub / "README.md", "r");
    server.serveHubRepository("Vornhall/parakeet-ctc-110m-coreml", hub.path());
    try {
        ModelHub::download(Repo::parakeetCtc110m, models(), std::nullopt, {"ZZ.mlmodelc"}, DownloadConfig::defaultConfig(),
                           {}, configuration);
        FAIL() << "an incomplete repository passed";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::modelNotFound);
        EXPECT_EQ(error.path(), "AudioEncoder.mlmodelc");
    }
    const fs::path repo = models() / "parakeet-ctc-110m-coreml";
    EXPECT_TRUE(fs::exists(repo / "config.json"));
    EXPECT_TRUE(fs::exists(repo / "notes.txt"));
    EXPECT_FALSE(fs::exists(repo / "README.md"));
    EXPECT_TRUE(fs::exists(repo / "MelSpectrogram.mlmodelc/weights/weight.bin"));
}

TEST_F(ModelHubTest, CountMessagesFollowListPositionsAndUnknownSizesCountByFiles) {
    hubtest::LogCapture log;
    nlohmann::json listing = nlohmann::json::array();
    // Names are zero-padded below 10, so f00..f24 sort in numeric order; the first five already
    // exist locally.
    for (int i = 0; i < 25; ++i) {
        const std::string name = (i < 10 ? "f0" : "f") + std::to_string(i) + ".json";
        listing.push_back({{"type", "file"}, {"path", name}});  // no sizes
        if (i < 5) writeFile(models() / "parakeet-ctc-0.6b-coreml" / name, "{}");
    }
    server.on("GET", "/api/models/Vornhall/parakeet-ctc-0.6b-coreml/tree/main", HttpResponse::json(listing.dump()));
    server.on("GET", "/Vornhall/parakeet-ctc-0.6b-coreml/resolve/main/", HttpResponse::json("{}"),
              testsupport::HttpTestServer::Match::prefix);
    // The call still throws DownloadError after all 25 files are handled.
    EXPECT_THROW(ModelHub::download(Repo::parakeetCtc06b, models(), std::nullopt, {}, DownloadConfig::defaultConfig(),
                                    handler, configuration),
                 DownloadError);
    // Without sizes progress counts files. A "Downloaded" line appears only at the 10th, 20th and
    // 25th position, three lines in all; the first report after listing is 6 of 25 files, the five
    // present plus one fetched, times the 0.5 download share.
    EXPECT_EQ(log.count("Downloaded "), 3u);
    EXPECT_TRUE(log.has("Downloaded 10/25 files"));
    EXPECT_TRUE(log.has("Downloaded 20/25 files"));
    EXPECT_TRUE(log.has("Downloaded 25/25 files"));
    ASSERT_FALSE(reports.empty());
    EXPECT_DOUBLE_EQ(reports.back().fractionCompleted, 0.5);
    EXPECT_EQ(reports.back().phase, DownloadPhase::downloading(25, 25));
    EXPECT_DOUBLE_EQ(reports[1].fractionCompleted, 0.5 * 6 / 25);
}

// Entries with parent-directory or absolute paths are skipped: only ok.json is written, nothing
// lands above the repository folder, and the server sees two requests, the listing and ok.json.
// The download still ends in DownloadError.
TEST_F(ModelHubTest, HostileListingsWriteNothingOutsideTheRepositoryFolder) {
    server.on("GET", "/api/models/Vornhall/parakeet-ctc-0.6b-coreml/tree/main",
              HttpResponse::json(R"([{"type":"file","path":"../../escape.json","size":2},
                                     {"type":"file","path":"/tmp/abs.json","size":2},
                                     {"type":"directory","path":"../up"},
                                     {"type":"file","path":"ok.json","size":2}])"));
    server.on("GET", "/Vornhall/parakeet-ctc-0.6b-coreml/resolve/main/", HttpResponse::json("{}"),
              testsupport::HttpTestServer::Match::prefix);
    EXPECT_THROW(ModelHub::download(Repo::parakeetCtc06b, models(), std::nullopt, {}, DownloadConfig::defaultConfig(), {},
                                    configuration),
                 DownloadError);
    EXPECT_TRUE(fs::exists(models() / "parakeet-ctc-0.6b-coreml/ok.json"));
    EXPECT_FALSE(fs::exists(folder / "escape.json"));
    EXPECT_FALSE(fs::exists(models() / "escape.json"));
    EXPECT_EQ(server.requests().size(), 2u);
}

// With offline mode on, download, fetchFile and fetchWithAuth throw DownloadError before any
// request and before creating the models folder; operation() names the call and its target.
TEST_F(ModelHubTest, OfflineDownloadCreatesNothing) {
    HFClient::setOfflineMode(true);
    try {
        ModelHub::download(Repo::parakeetCtc110m, models(), std::nullopt, {}, DownloadConfig::defaultConfig());
        FAIL();
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.operation(), "download(parakeet-ctc-110m-coreml)");
    }
    EXPECT_FALSE(fs::exists(models()));
    EXPECT_THROW(ModelHub::fetchFile(server.url("/x"), "vocab", 4, 1), DownloadError);
    try {
        ModelHub::fetchWithAuth(server.url("/x"));
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.operation(), "fetchWithAuth(" + server.url("/x") + ")");
    }
    EXPECT_TRUE(server.requests().empty());
}

// fetchWithAuth hands back the 404 status and body instead of throwing, and sends HF_TOKEN as a
// Bearer Authorization header.
TEST_F(ModelHubTest, FetchWithAuthReturnsWhatCameWithoutChecks) {
    testsupport::ScopedEnvironment token("HF_TOKEN", "t");
    server.on("GET", "/x", HttpResponse::status(404, "nope"));
    const auto result = ModelHub::fetchWithAuth(server.url("/x"));
    EXPECT_EQ(result.response.statusCode, 404);
    EXPECT_EQ(std::string(result.body.begin(), result.body.end()), "nope");
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer t");
}

// ---- loading with recovery ----

namespace {

// Serves a root repository with two bundles of 500 and 800 weight bytes; loadWith runs
// loadWithRecovery with both required and a caller-supplied load callback that decides success or
// failure.
class LoadRecoveryTest : public ModelHubTest {
protected:
    LoadRecoveryTest() {
        writeWeightedBundle(hub / "MelSpectrogram.mlmodelc", 500);
        writeWeightedBundle(hub / "AudioEncoder.mlmodelc", 800);
        server.serveHubRepository("Vornhall/parakeet-ctc-110m-coreml", hub.path());
    }
    int loadWith(std::function<int()> load) {
        return ModelHub::loadWithRecovery<int>(Repo::parakeetCtc110m, models(), required, std::nullopt,
                                               DownloadConfig::defaultConfig(), {}, load);
    }
    // Counts only /resolve/ requests, so listings made for diagnosis or re-download do not add to
    // it.
    std::size_t fileRequests() const { return hubtest::fileRequests(server); }
    const std::set<std::string> required = {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"};
    fs::path repo() const { return models() / "parakeet-ctc-110m-coreml"; }
};

}  // namespace

// With both bundles on disk the callback runs once, its value is returned, and the server sees no
// request at all, not even a listing.
TEST_F(LoadRecoveryTest, PresentAndLoadableLoadsOnceWithoutDownload) {
    writeWeightedBundle(repo() / "MelSpectrogram.mlmodelc", 500);
    writeWeightedBundle(repo() / "AudioEncoder.mlmodelc", 800);
    hubtest::LogCapture log;
    int loads = 0;
    EXPECT_EQ(loadWith([&] { return ++loads; }), 1);
    EXPECT_TRUE(log.has("Found parakeet-ctc-110m-coreml locally, no download needed"));
    EXPECT_TRUE(server.requests().empty());
}

// Each row makes the first load throw a different error. Only a plain runtime_error while online
// leads to a purge: the folder, marker.txt included, is deleted, both weights are fetched again
// and the second load's result is returned. Cancellation and a timed-out HttpError keep the cache
// and throw; offline, the same runtime_error throws without purging because re-downloading is
// blocked.
TEST_F(LoadRecoveryTest, EachFailureClassDecidesWhetherTheCacheIsPurged) {
    struct Row {
        const char* name;
        std::function<std::exception_ptr()> error;
        bool offline;
        bool purged;
        std::string logLine;
    };
    const std::vector<Row> rows = {
        {"corrupt model", [] { return std::make_exception_ptr(std::runtime_error("bad graph")); }, false, true,
         "First load failed: bad graph"},
        {"cancelled", [] { return std::make_exception_ptr(platform::CancellationError()); }, false, false,
         "Load cancelled; preserving model cache. The operation was cancelled"},
        {"transient network",
         [] {
             return std::make_exception_ptr(
                 platform::net::HttpError(platform::net::HttpError::Kind::timedOut, "http://h/x", ""));
         },
         false, false, "Load failed with transient network error; preserving model cache for resume. The request timed out: http://h/x"},
        {"offline", [] { return std::make_exception_ptr(std::runtime_error("bad graph")); }, true, false,
         "Offline mode: load failed and re-download blocked. bad graph"},
    };
    // Each row starts from a fresh complete copy and an empty request log, so counts and the
    // marker reflect that row alone.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(models());
        writeWeightedBundle(repo() / "MelSpectrogram.mlmodelc", 500);
        writeWeightedBundle(repo() / "AudioEncoder.mlmodelc", 800);
        writeFile(repo() / "marker.txt", "kept unless purged");
        server.clearRequests();
        HFClient::setOfflineMode(row.offline);
        hubtest::LogCapture log;
        int loads = 0;
        try {
            loadWith([&]() -> int {
                if (++loads == 1) std::rethrow_exception(row.error());
                return loads;
            });
            EXPECT_TRUE(row.purged);
        } catch (...) {
            EXPECT_FALSE(row.purged);
        }
        // Reset inside the loop, since the fixture destructor only runs after all rows.
        HFClient::setOfflineMode(false);
        EXPECT_TRUE(log.has(row.logLine));
        EXPECT_EQ(loads, row.purged ? 2 : 1);
        EXPECT_EQ(fs::exists(repo() / "marker.txt"), !row.purged);
        // Two resolve requests after a purge: the two weight files, the empty markers being
        // created without a fetch.
        EXPECT_EQ(fileRequests(), row.purged ? 2u : 0u);
        if (row.purged) {
            EXPECT_TRUE(log.has("Deleting cache and re-downloading\u2026"));
        }
    }
}

// When the load fails again after purge and re-download, the second error escapes and a size
// diagnosis is logged; all 4 files (two markers, two weights) match their published sizes, so the
// message says re-downloading cannot help.
TEST_F(LoadRecoveryTest, ASecondFailureIsDiagnosedAndThrown) {
    hubtest::LogCapture log;
    int loads = 0;
    try {
        loadWith([&]() -> int { throw std::runtime_error("fails " + std::to_string(++loads)); });
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "fails 2");
    }
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(log.count("Successfully deleted corrupted cache at "), 1u);
    EXPECT_TRUE(log.has("Load still failing but all 4 required parakeet-ctc-110m-coreml files match their published "
                        "HuggingFace sizes \u2014 the download is intact and re-downloading cannot fix this. The model "
                        "likely cannot run on this hardware/OS; try a different precision or variant."));

    // A truncated copy on disk is named in the diagnosis.
    const std::string weights = repo() / "AudioEncoder.mlmodelc/weights/weight.bin";
    // Called directly, the diagnosis lists the repository again; once the 800-byte weight is cut
    // to 10 bytes it names that file with both sizes.
    ModelHub::logLoadFailureSizeDiagnosis(Repo::parakeetCtc110m, models(), required);
    writeFile(weights, payload(10));
    ModelHub::logLoadFailureSizeDiagnosis(Repo::parakeetCtc110m, models(), required);
    EXPECT_TRUE(log.has("Load still failing and 1 parakeet-ctc-110m-coreml file(s) are smaller than their published "
                        "HuggingFace size \u2014 the cache is truncated; clear it (ModelHub.clearCache) and re-download: "
                        "AudioEncoder.mlmodelc/weights/weight.bin (10/800 bytes)"));
    // A 503 on the listing makes the diagnosis log that it is unavailable, worded as a rate limit,
    // instead of throwing.
    server.on("GET", "/api/models/Vornhall/parakeet-ctc-110m-coreml/tree/main", HttpResponse::status(503));
    ModelHub::logLoadFailureSizeDiagnosis(Repo::parakeetCtc110m, models(), required);
    EXPECT_TRUE(log.has("Load-failure size diagnosis unavailable: Hugging Face rate limit encountered: Rate limited "
                        "while listing files (HTTP 503)"));
}

// Offline, with MelSpectrogram complete and AudioEncoder holding only a .partial weight: the error
// is modelMissing naming just AudioEncoder.mlmodelc, the folder and list are logged, and the
// server is never contacted.
TEST_F(LoadRecoveryTest, OfflineWithMissingFilesFailsWithoutNetwork) {
    writeWeightedBundle(repo() / "MelSpectrogram.mlmodelc", 500);
    writeFile(repo() / "AudioEncoder.mlmodelc/weights/weight.bin.partial", "x");
    HFClient::setOfflineMode(true);
    hubtest::LogCapture log;
    try {
        loadWith([] { return 1; });
        FAIL();
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::modelMissing);
        EXPECT_EQ(error.missing(), std::vector<std::string>{"AudioEncoder.mlmodelc"});
    }
    EXPECT_TRUE(log.has("Offline mode: required models missing or incomplete at " + repo().string() +
                        ": [\"AudioEncoder.mlmodelc\"]"));
    EXPECT_TRUE(server.requests().empty());
}

// loadModels downloads, then compiles each named bundle with the given compute units and returns
// them keyed by name.
TEST_F(ModelHubTest, LoadModelsCompilesEachBundleWithProgressAndRecoversFromABrokenOne) {
    testsupport::OnnxBuilder identity;
    identity.input("x", testsupport::OnnxType::Float32, {1}).output("y", testsupport::OnnxType::Float32, {1});
    identity.node("Identity", {"x"}, {"y"});
    // All three bundles wrap the same one-node Identity graph.
    for (const char* name : {"MelSpectrogram", "AudioEncoder", "Extra"}) testsupport::writeCompiledBundle(hub.path(), name, identity);
    server.serveHubRepository("Vornhall/parakeet-ctc-110m-coreml", hub.path());
    const std::vector<std::string> names = {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "Extra.mlmodelc"};

    auto loaded = ModelHub::loadModels(Repo::parakeetCtc110m, names, models(), platform::ml::MLComputeUnits::cpuOnly,
                                       std::nullopt, DownloadConfig::defaultConfig(), handler);
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded.at("Extra.mlmodelc")->configuration().computeUnits, platform::ml::MLComputeUnits::cpuOnly);

    // The second call finds everything on disk, so downloading reports 0/0 at 0.5 at once;
    // compiling then takes equal thirds of the second half.
    reports.clear();
    hubtest::LogCapture log;
    ModelHub::loadModels(Repo::parakeetCtc110m, names, models(), platform::ml::MLComputeUnits::all, std::nullopt,
                         DownloadConfig::defaultConfig(), handler);
    ASSERT_EQ(reports.size(), 5u);
    // Reports: download done at 0.5, MelSpectrogram starting at 0.5, AudioEncoder at 0.5 + 1/6,
    // Extra at 0.5 + 1/3, and a final compiling("") at 1.0.
    const std::vector<double> fractions = {0.5, 0.5, 0.5 + 0.5 / 3, 0.5 + 1.0 / 3, 1.0};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(reports[i].fractionCompleted, fractions[i], 1e-9);
    EXPECT_EQ(reports[0].phase, DownloadPhase::downloading(0, 0));
    EXPECT_EQ(reports[2].phase, DownloadPhase::compiling("AudioEncoder.mlmodelc"));
    EXPECT_EQ(reports[4].phase, DownloadPhase::compiling(""));
    EXPECT_EQ(log.count("Compiled model "), 3u);

    // A damaged bundle on disk: one purge, one download, loaded the second time.
    fs::remove(models() / "parakeet-ctc-110m-coreml/AudioEncoder.mlmodelc/coremldata.bin");
    server.clearRequests();
    // With the marker removed the first load fails; the cache is purged, downloaded once more, and
    // the second load returns all three models.
    EXPECT_EQ(ModelHub::loadModels(Repo::parakeetCtc110m, names, models(), platform::ml::MLComputeUnits::all,
                                   std::nullopt, DownloadConfig::defaultConfig())
                  .size(),
              3u);
    EXPECT_TRUE(log.has("First load failed: Missing coremldata.bin in model: AudioEncoder.mlmodelc"));

    reports.clear();
    // An empty name list returns no models but still ends progress at 1.0.
    EXPECT_TRUE(ModelHub::loadModels(Repo::parakeetCtc110m, {}, models(), platform::ml::MLComputeUnits::all, std::nullopt,
                                     DownloadConfig::defaultConfig(), handler)
                    .empty());
    EXPECT_DOUBLE_EQ(reports.back().fractionCompleted, 1.0);
}

// ---- the sub-folder download ----

TEST_F(ModelHubTest, SubfolderDownloadRunsFilesConcurrentlyWithinTheLimit) {
    // Ten 1000-byte voices, a folder the predicate will skip and an empty file; the handler below
    // replaces the served files to measure how many requests overlap.
    for (int i = 0; i < 10; ++i) writeFile(hub / ("voices/v" + std::to_string(i) + ".bin"), payload(1000));
    writeFile(hub / "voices/skip/x.bin", payload(5));
    writeFile(hub / "voices/empty.bin", "");
    server.serveHubRepository("Vornhall/kokoro-82m-coreml", hub.path());
    std::atomic<int> running{0}, peak{0};
    // Slow answers let the window fill; the peak of concurrent requests is what the limit bounds.
    const std::string prefix = "/Vornhall/kokoro-82m-coreml/resolve/main/";
    // Each request raises running, lifts peak through a compare-exchange loop that retries only
    // while its own count is higher, sleeps 60 ms so other requests can overlap, then serves the
    // file from the hub folder.
    server.on("GET", prefix, [&](const testsupport::HttpRequestRecord& request) {
        const int now = ++running;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        --running;
        return HttpResponse::file(hub / request.path.substr(prefix.size()));
    }, testsupport::HttpTestServer::Match::prefix);

    hubtest::LogCapture log;
    ModelHub::downloadSubdirectory(Repo::kokoro, "voices", folder / "out", DownloadConfig::defaultConfig(), handler,
                                   [](const std::string& path) { return path == "voices/skip"; }, configuration);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(readFile(folder / ("out/voices/v" + std::to_string(i) + ".bin")), payload(1000));
    EXPECT_TRUE(fs::exists(folder / "out/voices/empty.bin"));
    EXPECT_FALSE(fs::exists(folder / "out/voices/skip"));
    // With the default configuration the peak of overlapping requests is expected between 2 and 4.
    EXPECT_LE(peak.load(), 4);
    EXPECT_GE(peak.load(), 2);
    // Eleven files: the ten voices and empty.bin, the skipped folder left out.
    EXPECT_TRUE(log.has("Found 11 files in voices"));
    EXPECT_TRUE(log.has("Downloaded 11/11 voices files"));
    EXPECT_TRUE(log.has("Downloaded voices from kokoro"));
    ASSERT_FALSE(reports.empty());
    EXPECT_DOUBLE_EQ(reports.back().fractionCompleted, 1.0);
    // Progress never goes back and ends at 1.0, since a sub-folder download has no compiling
    // stage.
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].fractionCompleted, reports[i - 1].fractionCompleted);

    // One at a time when the limit is 0; files already there count without a message.
    peak = 0;
    hubtest::LogCapture again;
    ModelHub::downloadSubdirectory(Repo::kokoro, "voices", folder / "out", DownloadConfig(1800, 1, 120, 0), {}, {},
                                   configuration);
    EXPECT_EQ(again.count("Downloaded 1"), 0u);
    // Removing the output forces real fetches, so the peak now measures the serial case.
    fs::remove_all(folder / "out");
    ModelHub::downloadSubdirectory(Repo::kokoro, "voices", folder / "out", DownloadConfig(1800, 1, 120, 0), {}, {},
                                   configuration);
    EXPECT_EQ(peak.load(), 1);
}

// An empty folder finishes at once with progress 1.0 and downloading(0, 0). A 403 on the only file
// throws DownloadError, and offline the operation is named download(kokoro/set).
TEST_F(ModelHubTest, SubfolderDownloadStopsAtTheFirstFailureAndEmptyFoldersFinishAtOnce) {
    fs::create_directories(hub / "empty");
    writeFile(hub / "set/a.bin", payload(100));
    server.serveHubRepository("Vornhall/kokoro-82m-coreml", hub.path());
    hubtest::LogCapture log;
    ModelHub::downloadSubdirectory(Repo::kokoro, "empty", folder / "out", DownloadConfig::defaultConfig(), handler, {},
                                   configuration);
    EXPECT_TRUE(log.has("Found 0 files in empty"));
    EXPECT_EQ(reports.back(), (DownloadProgress{1.0, DownloadPhase::downloading(0, 0)}));

    server.on("GET", "/Vornhall/kokoro-82m-coreml/resolve/main/set/a.bin", HttpResponse::status(403));
    EXPECT_THROW(ModelHub::downloadSubdirectory(Repo::kokoro, "set", folder / "out", DownloadConfig::defaultConfig(), {},
                                                {}, configuration),
                 DownloadError);
    // Left on here; the fixture destructor switches it off.
    HFClient::setOfflineMode(true);
    try {
        ModelHub::downloadSubdirectory(Repo::kokoro, "set", folder / "out", DownloadConfig::defaultConfig());
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.operation(), "download(kokoro/set)");
    }
}
