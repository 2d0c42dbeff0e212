/*
 * Tests the Supertonic-3 assets: the voice names and their files, loading a voice style from its
 * JSON, how the voice, indexer and config readers handle mutated input, downloads from a test hub,
 * and the model store. The hub tests run on the shared fixture, whose server is published to and
 * records requests, so each test can check exactly what was fetched. The store tests follow one
 * order: construct, loadIfNeeded for the fixed models, vectorEstimator for each latent length,
 * then unload to drop it all.
 */
#include "../TtsFixtures.hpp"
#include "Dorive/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"
#include "Dorive/TTS/Supertonic3/Assets/Supertonic3Voice.hpp"
#include "Dorive/TTS/Supertonic3/Assets/Supertonic3VoiceStyle.hpp"
#include "Dorive/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "Dorive/TTS/Supertonic3/Pipeline/Supertonic3ModelStore.hpp"
#include "Dorive/TTS/Supertonic3/Supertonic3Config.hpp"
#include "Supertonic3Fixtures.hpp"
#include "support/Mutations.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace dorive;
using platform::ml::MLComputeUnits;
using supertonic3test::Supertonic3HubTest;
using supertonic3test::supertonicFailure;
using supertonic3test::voiceJson;
namespace Supertonic3Downloader = Supertonic3ResourceDownloader;
namespace fs = std::filesystem;

namespace {

using Supertonic3AssetsTest = Supertonic3HubTest;
using Entries = std::vector<std::string>;

// Entries fetched for every variant: the three fixed model bundles and the two JSON files.
const Entries sharedEntries = {"DurationPredictor.mlmodelc", "TextEncoder.mlmodelc", "Vocoder.mlmodelc", "tts.json",
                               "unicode_indexer.json"};

// Joins a variant's own entries to the shared ones and sorts the result, so the expectation does
// not depend on the order in which they are listed.
Entries with(Entries entries, const Entries& more) {
    entries.insert(entries.end(), more.begin(), more.end());
    std::sort(entries.begin(), entries.end());
    return entries;
}

using ttsfixtures::unitsOf;

}  // namespace

// fromName ignores letter case but takes only exact voice names, so "F 1" and "M6" fail, while
// fromRawValue accepts only the upper-case form.
TEST(Supertonic3Voice, NamesAndFiles) {
    using V = Supertonic3Voice;
    namespace Voices = Supertonic3Voices;
    std::string listed;
    for (const auto voice : Voices::allCases) listed += Voices::rawValue(voice) + " ";
    EXPECT_EQ(listed, "F1 F2 F3 F4 F5 M1 M2 M3 M4 M5 ");
    EXPECT_EQ(Voices::defaultVoice, V::m1);
    EXPECT_EQ(Voices::fileName(V::f3), "voice_styles/F3.json");
    EXPECT_EQ(Voices::fromName("f1"), V::f1);
    EXPECT_EQ(Voices::fromName("M5"), V::m5);
    EXPECT_EQ(Voices::fromName("m3"), V::m3);
    EXPECT_EQ(Voices::fromName("M6"), std::nullopt);
    EXPECT_EQ(Voices::fromName("F 1"), std::nullopt);
    EXPECT_EQ(Voices::fromRawValue("f1"), std::nullopt);
    EXPECT_EQ(Voices::fromRawValue("F1"), V::f1);
}

TEST(Supertonic3VoiceStyle, LoadsFlatValuesAndRefusesBadFiles) {
    testsupport::TemporaryFolder folder;
    hubtest::writeFile(folder / "MyVoice.json", voiceJson());
    // The fixture's voice has a style_ttl of 1 by 50 by 256, which is 12800 values, and a style_dp
    // of 1 by 8 by 16, which is 128; both are read flat, in row-major order.
    const auto style = Supertonic3VoiceStyle::load(folder / "MyVoice.json");
    EXPECT_EQ(style.name, "MyVoice");
    ASSERT_EQ(style.ttlValues.size(), 12800u);
    ASSERT_EQ(style.dpValues.size(), 128u);
    EXPECT_EQ(style.ttlDims, (std::vector<std::int64_t>{1, 50, 256}));
    EXPECT_EQ(style.dpDims, (std::vector<std::int64_t>{1, 8, 16}));
    // Row-major: the value at (0, 1, 3) is the 259th.
    EXPECT_FLOAT_EQ(style.ttlValues[259], 0.5f + static_cast<float>(259 % 7) / 8.0f);
    // 259 % 7 is 0, so the value above is 0.5; here 20 % 7 is 6, giving -0.5 + 6 / 8 = 0.25.
    EXPECT_FLOAT_EQ(style.dpValues[20], -0.5f + static_cast<float>(20 % 7) / 8.0f);

    // A missing file and a file whose style_dp lacks its type both fail as voiceStyleLoadFailed,
    // the second with a decode reason.
    const auto missing = supertonicFailure([&] { Supertonic3VoiceStyle::load(folder / "F9.json"); });
    EXPECT_EQ(missing.kind(), Supertonic3Error::Kind::voiceStyleLoadFailed);
    EXPECT_EQ(missing.text(), (folder / "F9.json").string());

    auto untyped = nlohmann::json::parse(voiceJson());
    untyped["style_dp"].erase("type");
    hubtest::writeFile(folder / "untyped.json", untyped.dump());
    const auto decode = supertonicFailure([&] { Supertonic3VoiceStyle::load(folder / "untyped.json"); });
    EXPECT_EQ(decode.kind(), Supertonic3Error::Kind::voiceStyleLoadFailed);
    EXPECT_TRUE(decode.underlying().starts_with("decode: ")) << decode.underlying();

    struct Shape {
        std::vector<std::int64_t> ttl, dp;
        std::string component;
        std::vector<std::int64_t> got;
    };
    // Shape errors name the component and the dims found: a two-dimensional ttl, a dp of 32
    // columns and, when both are wrong, style_ttl, so style_ttl is checked first.
    for (const auto& [ttl, dp, component, got] : std::vector<Shape>{
             {{50, 256}, {1, 8, 16}, "style_ttl", {50, 256}},
             {{1, 50, 256}, {1, 8, 32}, "style_dp", {1, 8, 32}},
             {{1, 50, 255}, {1, 8, 32}, "style_ttl", {1, 50, 255}},
         }) {
        hubtest::writeFile(folder / "shape.json", voiceJson(ttl, dp));
        const auto error = supertonicFailure([&] { Supertonic3VoiceStyle::load(folder / "shape.json"); });
        EXPECT_EQ(error.kind(), Supertonic3Error::Kind::voiceStyleShapeMismatch);
        EXPECT_EQ(error.text(), component);
        EXPECT_EQ(error.gotDims(), got);
    }

    // Right dims with too few values still load; the synthesis refuses them.
    auto shortData = nlohmann::json::parse(voiceJson());
    // The ttl data becomes one row of 100 ones, while the declared dims stay 1 by 50 by 256.
    shortData["style_ttl"]["data"] = nlohmann::json::array({nlohmann::json::array({std::vector<float>(100, 1.0f)})});
    hubtest::writeFile(folder / "short.json", shortData.dump());
    EXPECT_EQ(Supertonic3VoiceStyle::load(folder / "short.json").ttlValues.size(), 100u);

    // Encoding the decoded data and decoding it again leaves the dp values unchanged.
    const auto data = Supertonic3VoiceStyleData::decode(voiceJson());
    EXPECT_EQ(Supertonic3VoiceStyleData::decode(data.encode()).styleDp.data, data.styleDp.data);
}

TEST(Supertonic3VoiceStyle, DamagedFilesAreErrors) {
    testsupport::TemporaryFolder folder;
    const fs::path file = folder / "voice.json";
    // Mutated voice files may fail only as Supertonic3Error, which is caught here; any other
    // exception leaves the callback.
    testsupport::runMutations({"voice style", 11, 150}, voiceJson({1, 50, 256}, {1, 8, 16}), [&](const std::string& bytes) {
        hubtest::writeFile(file, bytes);
        try {
            Supertonic3VoiceStyle::load(file);
        } catch (const Supertonic3Error&) {
        }
    });
    const std::string config =
        R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})";
    const fs::path indexer = folder / "unicode_indexer.json";
    // The seed list mixes small ids with -1 and the largest 64-bit integer, so the mutations start
    // from edge values.
    testsupport::runMutations({"unicode_indexer.json", 13, 200}, "[0, 1, 2, 3, 40, 500, 6000, -1, 9223372036854775807]",
                              [&](const std::string& bytes) {
                                  hubtest::writeFile(indexer, bytes);
                                  try {
                                      Supertonic3UnicodeProcessor::readIndexer(indexer);
                                  } catch (const Supertonic3Error&) {
                                  }
                              });
    // Config decoding is called with no handler of its own around it.
    testsupport::runMutations({"tts.json", 12, 300}, config, [](const std::string& bytes) { Supertonic3Config::decode(bytes); });
}

// Each variant must fetch the shared entries plus its own estimators in one pass: three int4
// buckets for ane-int4, one file for dyn-int8 and the plain VectorEstimator when no variant is
// given.
TEST_F(Supertonic3AssetsTest, ModelSetOfEachVariantIsFetchedOnceAsAWhole) {
    publish();
    const std::vector<std::pair<std::optional<std::string>, Entries>> variants = {
        {"ane-int4",
         {"VectorEstimatorVariants/VectorEstimator_L128_int4.mlmodelc", "VectorEstimatorVariants/VectorEstimator_L256_int4.mlmodelc",
          "VectorEstimatorVariants/VectorEstimator_L512_int4.mlmodelc"}},
        {"dyn-int8", {"VectorEstimatorVariants/VectorEstimator_int8.mlmodelc"}},
        {std::nullopt, {"VectorEstimator.mlmodelc"}},
    };
    for (const auto& [variant, estimators] : variants) {
        testsupport::TemporaryFolder root;
        server.clearRequests();
        EXPECT_EQ(Supertonic3Downloader::ensureModels(root.path(), variant), root / "supertonic-3");
        EXPECT_EQ(fetchedEntries(), with(sharedEntries, estimators)) << variant.value_or("none");

        // Present: nothing fetched, one line saying so.
        server.clearRequests();
        hubtest::LogCapture log;
        Supertonic3Downloader::ensureModels(root.path(), variant);
        EXPECT_TRUE(server.requests().empty());
        EXPECT_TRUE(log.has("Supertonic-3 assets found in cache at " + (root / "supertonic-3").string()));
    }
    // One bucket missing: one download of the variant, which fetches just what is missing.
    testsupport::TemporaryFolder root;
    Supertonic3Downloader::ensureModels(root.path(), "ane-int4");
    fs::remove_all(root / "supertonic-3" / "VectorEstimatorVariants" / "VectorEstimator_L256_int4.mlmodelc");
    server.clearRequests();
    hubtest::LogCapture log;
    Supertonic3Downloader::ensureModels(root.path(), "ane-int4");
    EXPECT_EQ(log.count("Downloading Supertonic-3 CoreML assets from HuggingFace"), 1u);
    EXPECT_EQ(fetchedEntries(), (Entries{"VectorEstimatorVariants/VectorEstimator_L256_int4.mlmodelc"}));
    // A call that names a root of its own never creates the default root.
    EXPECT_FALSE(fs::exists(defaultRoot()));

    // Without a folder of the caller's: the default root under the home folder.
    EXPECT_EQ(Supertonic3Downloader::ensureModels(std::nullopt, "dyn-int6"), defaultRoot() / "supertonic-3");
    // The dyn-int6 variant lands in its own int6 file under the default root.
    EXPECT_TRUE(fs::exists(defaultRoot() / "supertonic-3" / "VectorEstimatorVariants" / "VectorEstimator_int6.mlmodelc"));
}

// Loading a voice fetches only that voice's JSON into the repository; a second request is served
// from the cache without any request at all.
TEST_F(Supertonic3AssetsTest, OneVoiceFileIsFetchedAndNothingElse) {
    publish();
    server.clearRequests();
    const auto style = Supertonic3Downloader::loadVoiceStyle(Supertonic3Voice::f2, models());
    EXPECT_EQ(style.name, "F2");
    EXPECT_EQ(fetchedFiles(), (std::vector<std::string>{"voice_styles/F2.json"}));
    EXPECT_TRUE(fs::exists(repository() / "voice_styles" / "F2.json"));
    EXPECT_FALSE(fs::exists(repository() / "voice_styles" / "F1.json"));

    server.clearRequests();
    hubtest::LogCapture log;
    EXPECT_EQ(Supertonic3Downloader::downloadVoiceStyle(Supertonic3Voice::f2, models()), repository() / "voice_styles" / "F2.json");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(log.has("Supertonic-3 voice F2 found in cache"));

    // Listed but never delivered, and a hub that fails.
    fs::remove(hub / "voice_styles" / "M3.json");
    // The error text names the voice and says the file is still absent after the fetch.
    const auto absent = supertonicFailure([&] { Supertonic3Downloader::downloadVoiceStyle(Supertonic3Voice::m3, models()); });
    EXPECT_EQ(absent.kind(), Supertonic3Error::Kind::downloadFailed);
    EXPECT_EQ(absent.text(), "voice M3 missing after download");

    // Every request under the tree listing now answers 404, and the failure text begins with the
    // voice name.
    server.on("GET", "/api/models/" + supertonic3test::hubRepository + "/tree/main", testsupport::HttpResponse::status(404),
              testsupport::HttpTestServer::Match::prefix);
    const auto failed = supertonicFailure([&] { Supertonic3Downloader::downloadVoiceStyle(Supertonic3Voice::m4, models()); });
    EXPECT_EQ(failed.kind(), Supertonic3Error::Kind::downloadFailed);
    EXPECT_TRUE(failed.text().starts_with("voice M4: ")) << failed.text();
}

// Before loadIfNeeded, both the fixed models and every bucket throw notInitialized; the load then
// logs three model loads, each on the store's units.
TEST_F(Supertonic3AssetsTest, StoreLoadsModelsWithTheirComputeUnitsAndBucketsOnce) {
    publish();
    Supertonic3ModelStore store(models(), MLComputeUnits::all, Supertonic3VectorEstimator::defaultVariant());
    EXPECT_EQ(supertonicFailure([&] { store.textEncoder(); }).kind(), Supertonic3Error::Kind::notInitialized);
    EXPECT_EQ(supertonicFailure([&] { store.vectorEstimator(1); }).kind(), Supertonic3Error::Kind::notInitialized);
    hubtest::LogCapture log;
    store.loadIfNeeded();
    EXPECT_EQ(store.repoDir(), repository());
    EXPECT_EQ(store.unicodeIndexerURL(), repository() / "unicode_indexer.json");
    EXPECT_EQ(log.count("Loaded "), 3u);
    EXPECT_TRUE(log.has("Loading Supertonic-3 CoreML models from " + repository().string() + "\u2026"));
    EXPECT_EQ(log.count("Supertonic-3 models loaded in "), 1u);
    for (const auto& model : {store.textEncoder(), store.durationPredictor(), store.vocoder()}) {
        EXPECT_EQ(unitsOf(model), MLComputeUnits::all);
    }

    // Buckets: the smallest that holds the latent, loaded on first need and kept.
    for (const auto& [length, bucket] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {1, 128}, {128, 128}, {129, 256}, {256, 256}, {512, 512}}) {
        // Lengths 1 and 128 use the 128 bucket, 129 and 256 the 256 one, and 512 the 512 one; the
        // buckets run on CPU and Neural Engine here, although the store asked for all units.
        const auto estimator = store.vectorEstimator(length);
        EXPECT_EQ(estimator.paddedLength, bucket) << length;
        EXPECT_EQ(unitsOf(estimator.model), MLComputeUnits::cpuAndNeuralEngine);
    }
    // Five requests load only three buckets, so each loaded bucket is reused.
    EXPECT_EQ(log.count("Loaded VectorEstimatorVariants/VectorEstimator_L"), 3u);
    const auto first = store.vectorEstimator(200).model;
    // Deleting the files does not affect a bucket already held: asking for 256 returns the model
    // first loaded for 200.
    fs::remove_all(repository() / "VectorEstimatorVariants");
    EXPECT_EQ(store.vectorEstimator(256).model, first);
    // One past the largest bucket is refused as an inference failure.
    const auto tooLong = supertonicFailure([&] { store.vectorEstimator(513); });
    EXPECT_EQ(tooLong.kind(), Supertonic3Error::Kind::inferenceFailed);
    EXPECT_STREQ(tooLong.what(), "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest ANE "
                                 "bucket 512; use a dynamic VectorEstimator");

    // Unload drops the fixed models and the held buckets, so the 128 bucket must be read again,
    // and its deleted file is reported by its relative path.
    store.unload();
    EXPECT_EQ(supertonicFailure([&] { store.durationPredictor(); }).kind(), Supertonic3Error::Kind::notInitialized);
    // The bucket is gone from memory, and from the disk: the next load reports the missing file.
    const auto gone = supertonicFailure([&] { store.vectorEstimator(10); });
    EXPECT_EQ(gone.kind(), Supertonic3Error::Kind::modelFileNotFound);
    EXPECT_EQ(gone.text(), "VectorEstimatorVariants/VectorEstimator_L128_int4.mlmodelc");
}

// Dynamic variants take the length as given, 700 here, which is past every bucket. The estimator's
// units vary by case: int8 with all units runs on CPU and GPU, while the cpuOnly stores keep
// cpuOnly; in each case the vocoder keeps the store's units.
TEST_F(Supertonic3AssetsTest, FreeLengthEstimatorsAndConfigurationFallbacks) {
    struct Case {
        Supertonic3VectorEstimator variant;
        MLComputeUnits storeUnits;
        MLComputeUnits estimatorUnits;
        std::optional<std::string> ttsJson;  // none: the built-in values
        Supertonic3Config config;
        std::size_t warnings;
    };
    const std::string custom =
        R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 32}})";
    // Custom tts.json values decode as written, an invalid ae block falls back to the defaults
    // with one warning, and a missing file gives the defaults without any warning.
    const std::vector<Case> cases = {
        {Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8), MLComputeUnits::all, MLComputeUnits::cpuAndGPU,
         custom, {{24000, 256}, {4, 32}}, 0},
        {Supertonic3VectorEstimator::fp16Dynamic(), MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly, "{\"ae\": 1}",
         Supertonic3Config::defaults, 1},
        {Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int6), MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly,
         std::nullopt, Supertonic3Config::defaults, 0},
    };
    for (const auto& [variant, storeUnits, estimatorUnits, ttsJson, config, warnings] : cases) {
        testsupport::TemporaryFolder root;
        supertonic3test::RepositoryOptions options;
        options.ttsJson = ttsJson;
        supertonic3test::writeRepository(root / "supertonic-3", options);
        Supertonic3ModelStore store(root.path(), storeUnits, variant);
        hubtest::LogCapture log;
        store.loadIfNeeded();
        EXPECT_EQ(store.config(), config);
        EXPECT_EQ(log.count("Failed to decode tts.json ("), warnings);
        const auto estimator = store.vectorEstimator(700);
        EXPECT_EQ(estimator.paddedLength, 700);
        EXPECT_EQ(unitsOf(estimator.model), estimatorUnits);
        EXPECT_EQ(unitsOf(store.vocoder()), storeUnits);
    }

    // A missing bundle sends the store to the hub, which has nothing here; a broken one is named, and the
    // models loaded before it stay.
    testsupport::TemporaryFolder root;
    supertonic3test::writeRepository(root / "supertonic-3", supertonic3test::omitting("Vocoder.mlmodelc"));
    Supertonic3ModelStore incomplete(root.path(), MLComputeUnits::all, Supertonic3VectorEstimator::fp16Dynamic());
    const auto missing = supertonicFailure([&] { incomplete.loadIfNeeded(); });
    EXPECT_EQ(missing.kind(), Supertonic3Error::Kind::downloadFailed);

    // A bundle that has files but an unreadable model is reported as corruptedModel under the
    // bundle name, not as missing.
    hubtest::writeFile(root / "supertonic-3" / "Vocoder.mlmodelc" / "coremldata.bin", "x");
    hubtest::writeFile(root / "supertonic-3" / "Vocoder.mlmodelc" / "model.onnx", "not a model");
    Supertonic3ModelStore broken(root.path(), MLComputeUnits::all, Supertonic3VectorEstimator::fp16Dynamic());
    const auto corrupted = supertonicFailure([&] { broken.loadIfNeeded(); });
    EXPECT_EQ(corrupted.kind(), Supertonic3Error::Kind::corruptedModel);
    EXPECT_EQ(corrupted.text(), "Vocoder.mlmodelc");
    // The failed load keeps the duration predictor that loaded before it, but no estimator is
    // served.
    EXPECT_NO_THROW(broken.durationPredictor());
    EXPECT_EQ(supertonicFailure([&] { broken.vectorEstimator(5); }).kind(), Supertonic3Error::Kind::notInitialized);
}
