/*
 * Exercises StyleTTS2ResourceDownloader against a local hub that the StyleTTS2HubTest fixture
 * serves over HTTP. Default models land in a styletts2 folder under the given root or under the
 * default root. A bucket for a token count adds a bert and sampler bundle pair. English G2P and
 * lexicon assets always land in the default root's kokoro folder. Each test usually publishes the
 * fixture repositories first, then inspects the server's request log and the captured log lines,
 * which shows that assets already on disk cause no request. Failures surface as StyleTTS2Error
 * values whose kind and text name what failed.
 */
#include "Dorive/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "Dorive/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Platform/Files/Files.hpp"
#include "StyleTTS2Fixtures.hpp"

#include <gtest/gtest.h>

using namespace dorive;
using styletts2test::StyleTTS2HubTest;
using styletts2test::styleTtsFailure;
using testsupport::HttpResponse;
namespace StyleTTS2Downloader = dorive::StyleTTS2ResourceDownloader;
namespace fs = std::filesystem;

namespace {

using StyleTTS2DownloaderTest = StyleTTS2HubTest;

// The eight bundles ensureDefaultModels must fetch, kept in sorted order because fetchedBundles
// returns names out of a std::set.
const std::vector<std::string> defaultBundles = {
    "bert_fp16.mlmodelc", "decoder_pre_fp16.mlmodelc", "decoder_upsample_fp16.mlmodelc",
    "duration_predictor_fp16.mlmodelc", "fused_diffusion_sampler_fp16.mlmodelc", "fused_f0n_har_source.mlmodelc",
    "ref_encoder_fp16.mlmodelc", "text_encoder_fp16.mlmodelc"};

}  // namespace

TEST_F(StyleTTS2DownloaderTest, DefaultModelsGoToTheModelsRootAndAreFetchedOnce) {
    publish();
    const fs::path folder = models() / "styletts2";
    EXPECT_EQ(StyleTTS2Downloader::ensureDefaultModels(models()), folder);
    EXPECT_EQ(fetchedBundles(), defaultBundles);
    for (const auto& bundle : defaultBundles) EXPECT_TRUE(fs::exists(folder / bundle / "coremldata.bin")) << bundle;

    // Clearing the request log before the second call lets the empty check prove that the cache
    // hit made no network request.
    server.clearRequests();
    hubtest::LogCapture log;
    EXPECT_EQ(StyleTTS2Downloader::ensureDefaultModels(models()), folder);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(log.has("StyleTTS2 default models found in cache at " + folder.string()));

    // An interrupted bundle counts as missing.
    fs::remove(folder / "decoder_pre_fp16.mlmodelc" / "coremldata.bin");
    // Removing only coremldata.bin is enough to trigger a refetch of that bundle, so a bundle
    // without that file is not treated as present.
    StyleTTS2Downloader::ensureDefaultModels(models());
    EXPECT_TRUE(fs::exists(folder / "decoder_pre_fp16.mlmodelc" / "coremldata.bin"));

    // Without a folder of the caller's, the default root under the home folder.
    EXPECT_EQ(StyleTTS2Downloader::ensureDefaultModels(std::nullopt), defaultRoot() / "styletts2");
    EXPECT_TRUE(fs::exists(defaultRoot() / "styletts2" / "bert_fp16.mlmodelc" / "model.onnx"));
}

TEST_F(StyleTTS2DownloaderTest, BucketsFetchBothBundlesOnlyWhenMissing) {
    publish();
    const fs::path folder = StyleTTS2Downloader::ensureDefaultModels(models());
    server.clearRequests();
    hubtest::LogCapture log;
    // A token count of 64 fetches exactly the two bundles with the _t64 suffix, and the log line
    // reports the count of bundles being fetched.
    StyleTTS2Downloader::ensureBucket(64, folder);
    EXPECT_EQ(fetchedBundles(), (std::vector<std::string>{"bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"}));
    EXPECT_TRUE(log.has("Fetching StyleTTS2 bucket T=64 (2 bundles)"));

    server.clearRequests();
    const auto linesBefore = log.lines().size();
    // With both bucket bundles present, a repeat call makes no request and adds no log line.
    StyleTTS2Downloader::ensureBucket(64, folder);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(log.lines().size(), linesBefore);

    // After one bucket bundle is deleted, only the missing one is fetched, and the log reports "(1
    // bundles)".
    fs::remove_all(folder / "bert_fp16_t64.mlmodelc");
    StyleTTS2Downloader::ensureBucket(64, folder);
    EXPECT_TRUE(log.has("Fetching StyleTTS2 bucket T=64 (1 bundles)"));
    EXPECT_TRUE(fs::exists(folder / "bert_fp16_t64.mlmodelc" / "coremldata.bin"));

    // A token count of 100 is rejected with noBucketAvailable, and the error carries the requested
    // count of 100.
    const auto other = styleTtsFailure([&] { StyleTTS2Downloader::ensureBucket(100, folder); });
    EXPECT_EQ(other.kind(), StyleTTS2Error::Kind::noBucketAvailable);
    EXPECT_EQ(other.tokenCount(), 100);

    // Deleting the T=256 bert bundle from the hub itself makes the fetch fail. The error text
    // starts with the bucket label followed by an em dash and the underlying reason.
    fs::remove_all(hub / styletts2test::hubSubPath / "bert_fp16_t256.mlmodelc");
    const auto failed = styleTtsFailure([&] { StyleTTS2Downloader::ensureBucket(256, folder); });
    EXPECT_EQ(failed.kind(), StyleTTS2Error::Kind::downloadFailed);
    EXPECT_TRUE(failed.text().starts_with("bucket T=256 \u2014 ")) << failed.text();
}

// The G2P and lexicon assets go to defaultRoot()/kokoro even after ensureDefaultModels was given a
// custom root, and no kokoro folder appears under models().
TEST_F(StyleTTS2DownloaderTest, SharedEnglishAssetsAlwaysLiveInTheDefaultRoot) {
    publish();
    StyleTTS2Downloader::ensureDefaultModels(models());
    StyleTTS2Downloader::ensureG2PAssets();
    for (const char* name : {"G2PEncoder.mlmodelc/model.onnx", "G2PDecoder.mlmodelc/coremldata.bin", "g2p_vocab.json"}) {
        EXPECT_TRUE(fs::exists(defaultRoot() / "kokoro" / name)) << name;
    }
    EXPECT_EQ(StyleTTS2Downloader::ensureLexiconCache(), defaultRoot() / "kokoro");
    EXPECT_EQ(ttsfixtures::readFile(defaultRoot() / "kokoro" / "us_lexicon_cache.json"), styletts2test::lexiconJson());
    EXPECT_FALSE(fs::exists(models() / "kokoro"));

    // A second round of both calls finds everything on disk, so it makes no request and logs
    // nothing at all.
    server.clearRequests();
    hubtest::LogCapture log;
    StyleTTS2Downloader::ensureG2PAssets();
    EXPECT_EQ(StyleTTS2Downloader::ensureLexiconCache(), defaultRoot() / "kokoro");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(log.lines().empty());
}

// publish() is not called here, so nothing is served. The lexicon route answers 404 explicitly,
// and the other downloads fail for lack of content. Each error prefix names the asset, and a
// failed lexicon download leaves no file behind.
TEST_F(StyleTTS2DownloaderTest, FailuresNameWhatFailed) {
    server.on("GET", "/" + styletts2test::kokoroRepository + "/resolve/main/us_lexicon_cache.json", HttpResponse::status(404));
    const auto lexicon = styleTtsFailure([] { StyleTTS2Downloader::ensureLexiconCache(); });
    EXPECT_EQ(lexicon.kind(), StyleTTS2Error::Kind::downloadFailed);
    EXPECT_EQ(lexicon.text(), "us_lexicon_cache.json: Unexpected response (status 404) while downloading us_lexicon_cache.json");
    EXPECT_FALSE(fs::exists(defaultRoot() / "kokoro" / "us_lexicon_cache.json"));

    const auto g2p = styleTtsFailure([] { StyleTTS2Downloader::ensureG2PAssets(); });
    EXPECT_EQ(g2p.kind(), StyleTTS2Error::Kind::downloadFailed);
    EXPECT_TRUE(g2p.text().starts_with("kokoro G2P assets: ")) << g2p.text();

    // The lambda captures this and calls this->models() because the local named models shadows the
    // fixture's accessor inside this test.
    const auto models = styleTtsFailure([this] { StyleTTS2Downloader::ensureDefaultModels(this->models()); });
    EXPECT_EQ(models.kind(), StyleTTS2Error::Kind::downloadFailed);
    EXPECT_TRUE(std::string(models.what()).starts_with("StyleTTS2 download failed: "));

    // A home whose cache root cannot be made: the file system's error, not a download failure.
    testsupport::ScopedEnvironment blockedHome("HOME", (folder / "blocked").string());
    // The cache directory accepts an existing file at .cache/dorive, so the failure comes when the
    // kokoro folder is made below it. It surfaces as FileError rather than as a StyleTTS2Error
    // download failure.
    ttsfixtures::writeFile(folder / "blocked" / ".cache" / "dorive", "a file");
    EXPECT_THROW(StyleTTS2Downloader::ensureLexiconCache(), platform::files::FileError);
}
