/*
 * Drives the KokoroAne downloaders and the flexible-shape cache migration against the local HTTP
 * hub of KokoroHubTest. A warm cache makes no request, while incomplete bundles and missing voices
 * trigger a fetch. Voice names are reduced to plain file names, shared G2P and Mandarin assets are
 * fetched only when absent, and optional assets give an empty result instead of throwing. The
 * migration tests plant bundles whose model.mil lacks the flexible-shape marker. They check that
 * only those bundles are replaced, that a failed or still-legacy replacement is rolled back from
 * its backup, that leftovers of an interrupted run are finished or undone, and that overlapping
 * repairs of one folder download once.
 */
#include "Dorive/Shared/AssetDownloader.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/TTS/KokoroAne/Assets/KokoroAneModelCacheMigration.hpp"
#include "Dorive/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneError.hpp"
#include "KokoroHubFixture.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace dorive;
using kokorotest::KokoroHubTest;
using testsupport::HttpResponse;
namespace KokoroAneDownloader = dorive::KokoroAneResourceDownloader;
namespace fs = std::filesystem;

namespace {

using MigrationTest = KokoroHubTest;
using DownloaderTest = KokoroHubTest;

// These two bundles are the ones the migration tests rewrite with legacy model.mil content.
const std::string tail = "KokoroTail_v2.mlmodelc";
const std::string noiseBundle = "KokoroNoise_v2.mlmodelc";

// This is the moved-aside copy of a bundle during migration. Every migration test checks that it
// is gone when repair returns.
fs::path backup(const fs::path& folder, const std::string& name) { return folder / (name + ".pre-flexible-shape-migration"); }

// A bundle counts as migrated when its model.mil contains this marker text.
bool hasMarker(const fs::path& bundle) {
    return ttsfixtures::readFile(bundle / "model.mil").find("[FlexibleShapeInformation =") != std::string::npos;
}

}  // namespace

TEST_F(DownloaderTest, WarmCacheMakesNoRequestAndAnIncompleteBundleIsRepaired) {
    publish();
    const fs::path folder = models() / "kokoro-82m-coreml" / "ANE";
    writeVariant(folder, {"af_heart.bin"});
    hubtest::LogCapture log;
    // With every file present, ensureModels returns the folder and logs a cache hit without any
    // HTTP request.
    EXPECT_EQ(KokoroAneDownloader::ensureModels(KokoroAneVariant::english, models()), folder);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(log.has("Kokoro models (english) found in cache at " + folder.string()));

    // An interrupted download: the bundle folder is there but unfinished.
    fs::remove(folder / "KokoroProsody.mlmodelc" / "coremldata.bin");
    // The removed coremldata.bin and the leftover .partial file leave the folder incomplete, so
    // the next call downloads and restores the missing file.
    ttsfixtures::writeFile(folder / "KokoroVocoder.mlmodelc" / "model.onnx.partial", "half");
    EXPECT_EQ(KokoroAneDownloader::ensureModels(KokoroAneVariant::english, models()), folder);
    EXPECT_TRUE(fs::exists(folder / "KokoroProsody.mlmodelc" / "coremldata.bin"));
    EXPECT_GT(fileRequests(), 0u);

    // A missing default voice starts the repository download too.
    fs::remove(folder / "af_heart.bin");
    server.clearRequests();
    KokoroAneDownloader::ensureModels(KokoroAneVariant::english, models());
    EXPECT_TRUE(fs::exists(folder / "af_heart.bin"));
    // The default english voice is fetched from the ANE folder of the hub repository.
    EXPECT_FALSE(server.requests("GET", "/" + kokorotest::hubRepository + "/resolve/main/ANE/af_heart.bin").empty());
}

TEST_F(DownloaderTest, VoicePacksByVariantNameAndSanitizedName) {
    publish();
    const fs::path english = models() / "kokoro-82m-coreml" / "ANE";
    const fs::path japanese = models() / "kokoro-82m-coreml" / "ANE-ja";
    EXPECT_EQ(KokoroAneDownloader::ensureVoicePack("bf_emma", english, KokoroAneVariant::english), english / "bf_emma.bin");
    EXPECT_EQ(ttsfixtures::readFile(english / "bf_emma.bin"), ttsfixtures::readFile(hub / "ANE" / "bf_emma.bin"));
    // Japanese keeps its voices in a voices subfolder, matching useVoicesSubdir for that variant.
    EXPECT_EQ(KokoroAneDownloader::ensureVoicePack("jm_kumo", japanese, KokoroAneVariant::japanese), japanese / "voices" / "jm_kumo.bin");
    const auto before = fileRequests();
    KokoroAneDownloader::ensureVoicePack("bf_emma", english, KokoroAneVariant::english);
    // A voice already on disk is returned without another file request.
    EXPECT_EQ(fileRequests(), before);

    // Path characters vanish: the name can only address a file inside the variant folder.
    try {
        // Slashes, dots and the space are stripped, leaving etcpasswd. The hub has no such file,
        // so its 404 comes back as the asset downloader's error, with a description built from the
        // stripped name, and nothing is written.
        KokoroAneDownloader::ensureVoicePack("../../etc/pass wd", english, KokoroAneVariant::english);
        FAIL() << "no error";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_EQ(error.description(), "etcpasswd voice pack");
    }
    EXPECT_FALSE(server.requests("GET", "/" + kokorotest::hubRepository + "/resolve/main/ANE/etcpasswd.bin").empty());
    EXPECT_FALSE(fs::exists(english / "etcpasswd.bin"));
    try {
        // When stripping leaves no name, the call fails with a KokoroAne downloadFailed error that
        // quotes the name as given.
        KokoroAneDownloader::ensureVoicePack("./..", english, KokoroAneVariant::english);
        FAIL() << "no error";
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.kind(), KokoroAneError::Kind::downloadFailed);
        EXPECT_STREQ(error.what(), "KokoroAne download failed: Invalid voice name: ./..");
    }
}

TEST_F(DownloaderTest, SharedEnglishAssets) {
    publish();
    KokoroAneDownloader::ensureG2PAssets(models());
    // G2P assets go under the shared kokoro folder of the models root, not under a variant folder.
    for (const char* name : {"G2PEncoder.mlmodelc/model.onnx", "G2PDecoder.mlmodelc/coremldata.bin", "g2p_vocab.json"}) {
        EXPECT_TRUE(fs::exists(models() / "kokoro" / name)) << name;
    }
    server.clearRequests();
    KokoroAneDownloader::ensureG2PAssets(models());
    // When the files are present, a second call makes no request.
    EXPECT_TRUE(server.requests().empty());

    EXPECT_EQ(KokoroAneDownloader::ensureEnglishLexicon(models()), models() / "kokoro");
    EXPECT_EQ(ttsfixtures::readFile(models() / "kokoro" / "us_lexicon_cache.json"), kokorotest::lexiconJson());

    // A models root that cannot hold folders: a warning and no folder, never an error.
    ttsfixtures::writeFile(folder / "blocked", "a file");
    hubtest::LogCapture log;
    // A plain file where the folder should go gives one warning and an empty result.
    EXPECT_FALSE(KokoroAneDownloader::ensureEnglishLexicon(folder / "blocked"));
    EXPECT_EQ(log.count("English lexicon cache unavailable ("), 1u);
    server.on("GET", "/" + kokorotest::hubRepository + "/resolve/main/us_lexicon_cache.json", HttpResponse::status(404));
    // A 404 for the lexicon also gives an empty result rather than an error.
    EXPECT_FALSE(KokoroAneDownloader::ensureEnglishLexicon(folder / "elsewhere"));
}

TEST_F(DownloaderTest, MandarinAssetsFetchOnlyWhatIsMissing) {
    const std::string assets = "/" + kokorotest::hubRepository + "/resolve/main/ANE-zh/assets/";
    const std::string g2pw = "/" + kokorotest::hubRepository + "/resolve/main/ANE-zh/g2pw/";
    for (const char* name : {"pinyin_phrases.bin", "pinyin_single.bin", "jieba_hmm_start.bin", "jieba_hmm_emit.bin"}) {
        server.on("GET", assets + name, HttpResponse::bytes(std::string("data of ") + name));
    }
    // The server answers the transition table first with 500 and then with data, so one jieba call
    // fails and the next succeeds.
    server.on("GET", assets + "jieba_hmm_trans.bin", std::vector<HttpResponse>{HttpResponse::status(500), HttpResponse::bytes("trans")});
    const fs::path zh = models() / "kokoro-82m-coreml" / "ANE-zh";
    int progressCalls = 0;
    EXPECT_EQ(KokoroAneDownloader::ensureMandarinG2P(zh, [&](const DownloadProgress&) { ++progressCalls; }), zh / "g2p");
    EXPECT_EQ(ttsfixtures::readFile(zh / "g2p" / "pinyin_single.bin"), "data of pinyin_single.bin");
    // The progress callback is not called for these fetches.
    EXPECT_EQ(progressCalls, 0);

    EXPECT_FALSE(KokoroAneDownloader::ensureMandarinJiebaHmm(zh));
    EXPECT_TRUE(fs::exists(zh / "g2p" / "jieba_hmm_start.bin"));
    EXPECT_FALSE(fs::exists(zh / "g2p" / "jieba_hmm_emit.bin"));
    server.clearRequests();
    EXPECT_EQ(KokoroAneDownloader::ensureMandarinJiebaHmm(zh), zh / "g2p");
    // Files already on disk are not fetched again: the retry requests only the two tables still
    // missing.
    EXPECT_EQ(server.requests().size(), 2u);

    ttsfixtures::writeFile(zh / "g2pw" / "vocab.txt", "v");
    ttsfixtures::writeFile(zh / "g2pw" / "POLYPHONIC_CHARS.txt", "p");
    server.clearRequests();
    hubtest::LogCapture log;
    // With the text files present but no g2pw.mlmodelc bundle, the call logs once and returns
    // empty without requesting anything.
    EXPECT_FALSE(KokoroAneDownloader::ensureMandarinG2pw(zh));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(log.count("g2pW CoreML bundle missing at "), 1u);
    fs::create_directories(zh / "g2pw" / "g2pw.mlmodelc");
    // An empty bundle folder is enough for the check to pass.
    EXPECT_EQ(KokoroAneDownloader::ensureMandarinG2pw(zh), zh / "g2pw");

    server.on("GET", g2pw + "vocab.txt", HttpResponse::status(404));
    // A 404 on vocab.txt for a fresh folder gives an empty result instead of throwing.
    EXPECT_FALSE(KokoroAneDownloader::ensureMandarinG2pw(models() / "other"));
}

TEST_F(MigrationTest, ReplacesOnlyLegacyBundlesAndVerifiesThem) {
    publish();
    const fs::path folder = models() / "kokoro-82m-coreml" / "ANE";
    writeVariant(folder, {"af_heart.bin"});
    ttsfixtures::writeFile(folder / tail / "model.mil", "program(1.0)\n");  // no marker
    ttsfixtures::writeFile(folder / noiseBundle / "model.mil", "program(1.0)\n");
    hubtest::LogCapture log;
    // Neither bundle has the marker, so the log names both, and both are fetched again and
    // verified.
    KokoroAneModelCacheMigrationCoordinator::shared().repairIfNeeded(Repo::kokoroAne, models(), folder);
    EXPECT_TRUE(log.has("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: "
                        "KokoroNoise_v2.mlmodelc, KokoroTail_v2.mlmodelc"));
    EXPECT_TRUE(log.has("Kokoro ANE flexible-shape cache migration completed"));
    EXPECT_TRUE(hasMarker(folder / tail));
    EXPECT_TRUE(hasMarker(folder / noiseBundle));
    EXPECT_FALSE(fs::exists(backup(folder, tail)));
    for (const auto& request : server.requests()) {
        // Only the two replaced bundles are fetched again (voices of the folder may come along).
        if (request.path.find(".mlmodelc/") == std::string::npos) continue;
        EXPECT_TRUE(request.path.find(tail) != std::string::npos || request.path.find(noiseBundle) != std::string::npos)
            << request.path;
    }

    // A clean folder: nothing moved, logged or fetched.
    server.clearRequests();
    hubtest::LogCapture quiet;
    KokoroAneModelCacheMigrationCoordinator::shared().repairIfNeeded(Repo::kokoroAne, models(), folder);
    EXPECT_TRUE(server.requests().empty());
    // A second pass over the migrated folder must make no request and write no log line.
    EXPECT_TRUE(quiet.lines().empty()) << quiet.lines().front();

    // Our own bundles (a graph, no program) are kept; a bundle without either needs replacing.
    EXPECT_TRUE(KokoroAneModelCompatibility::isCompatible(hub / "ANE" / "KokoroAlbert.mlmodelc") );
    testsupport::TemporaryFolder local;
    ttsfixtures::writeKokoroStages(local.path());
    fs::create_directories(local / "KokoroExtra.mlmodelc");
    EXPECT_TRUE(KokoroAneModelCompatibility::existingBundlesRequiringMigration(local.path(), {"KokoroAlbert.mlmodelc", "Absent.mlmodelc"}).empty());
    EXPECT_EQ(KokoroAneModelCompatibility::existingBundlesRequiringMigration(local.path(), {"KokoroExtra.mlmodelc"}),
              std::vector<std::string>{"KokoroExtra.mlmodelc"});
}

TEST_F(MigrationTest, RollsBackWhenTheReplacementIsStillLegacyOrTheDownloadFails) {
    writeVariant(hub / "ANE", {"af_heart.bin"});
    // The hub itself serves a tail bundle without the marker, so the replacement fails
    // verification.
    ttsfixtures::writeFile(hub / "ANE" / tail / "model.mil", "still old\n");
    server.serveHubRepository(kokorotest::hubRepository, hub.path());
    const fs::path folder = models() / "kokoro-82m-coreml" / "ANE";
    writeVariant(folder, {"af_heart.bin"});
    ttsfixtures::writeFile(folder / tail / "model.mil", "the old one\n");
    try {
        KokoroAneModelCacheMigrationCoordinator::shared().repairIfNeeded(Repo::kokoroAne, models(), folder);
        FAIL() << "no error";
    } catch (const KokoroAneError& error) {
        EXPECT_STREQ(error.what(), "KokoroAne download failed: Replacement bundles still lack FlexibleShapeInformation: "
                                   "KokoroTail_v2.mlmodelc");
    }
    // The local bundle is restored exactly and its backup removed, even though the call threw.
    EXPECT_EQ(ttsfixtures::readFile(folder / tail / "model.mil"), "the old one\n");
    EXPECT_FALSE(fs::exists(backup(folder, tail)));

    // The hub fails: the old bundle is put back, and the error is the download's.
    testsupport::HttpTestServer failing;
    // Pointing REGISTRY_URL at a server that answers 404 to every path makes the download itself
    // fail.
    testsupport::ScopedEnvironment registry("REGISTRY_URL", failing.baseURL());
    failing.on("GET", "/", HttpResponse::status(404), testsupport::HttpTestServer::Match::prefix);
    EXPECT_ANY_THROW(KokoroAneModelCacheMigrationCoordinator::shared().repairIfNeeded(Repo::kokoroAne, models(), folder));
    EXPECT_EQ(ttsfixtures::readFile(folder / tail / "model.mil"), "the old one\n");
    EXPECT_FALSE(fs::exists(backup(folder, tail)));
}

TEST_F(MigrationTest, FinishesOrUndoesAnInterruptedMigration) {
    publish();
    const fs::path folder = models() / "kokoro-82m-coreml" / "ANE";
    writeVariant(folder, {"af_heart.bin"});
    // Albert: the replacement arrived before the process ended; its backup is stale.
    fs::create_directories(backup(folder, "KokoroAlbert.mlmodelc"));
    // Tail: the process ended during the download; only the backup (legacy) is left.
    ttsfixtures::writeFile(folder / tail / "model.mil", "legacy\n");
    fs::rename(folder / tail, backup(folder, tail));
    hubtest::LogCapture log;
    KokoroAneModelCacheMigrationCoordinator::shared().repairIfNeeded(Repo::kokoroAne, models(), folder);
    // A stale backup beside a present bundle is deleted. A backup with no bundle is restored,
    // found legacy and migrated again.
    EXPECT_FALSE(fs::exists(backup(folder, "KokoroAlbert.mlmodelc")));
    EXPECT_TRUE(log.has("Recovered interrupted Kokoro ANE cache migration for KokoroTail_v2.mlmodelc"));
    // Restored as legacy, then migrated again with a new download.
    EXPECT_TRUE(log.has("Kokoro ANE flexible-shape cache migration completed"));
    EXPECT_TRUE(hasMarker(folder / tail));
    EXPECT_FALSE(fs::exists(backup(folder, tail)));
}

TEST_F(MigrationTest, OverlappingRepairsOfOneFolderDownloadOnce) {
    const fs::path folder = models() / "kokoro-82m-coreml" / "ANE";
    writeVariant(folder, {"af_heart.bin"});
    ttsfixtures::writeFile(folder / tail / "model.mil", "legacy\n");
    publish();
    // The replacement arrives slowly, so the second call comes while the first is downloading.
    const std::string program = "/" + kokorotest::hubRepository + "/resolve/main/ANE/" + tail + "/model.mil";
    // This route overrides the tail program with a 300 ms delay. The second call starts 50 ms
    // later, so it arrives while the first is still downloading.
    server.on("GET", program, [&](const testsupport::HttpRequestRecord&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return HttpResponse::file(hub / "ANE" / tail / "model.mil");
    });
    auto first = std::async(std::launch::async, [&] {
        KokoroAneModelCacheMigrationCoordinator::shared().repairIfNeeded(Repo::kokoroAne, models(), folder);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto second = std::async(std::launch::async, [&] {
        KokoroAneModelCacheMigrationCoordinator::shared().repairIfNeeded(Repo::kokoroAne, models(), folder);
    });
    first.get();
    second.get();
    EXPECT_TRUE(hasMarker(folder / tail));
    EXPECT_FALSE(fs::exists(backup(folder, tail)));
    std::size_t tailFetches = 0;
    for (const auto& request : server.requests()) {
        // Only exact matches of the tail program path are counted. A count of one means the second
        // repair did not download it again.
        tailFetches += request.path == program;
    }
    EXPECT_EQ(tailFetches, 1u);
}
