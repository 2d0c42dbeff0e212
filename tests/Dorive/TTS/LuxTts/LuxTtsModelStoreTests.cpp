/*
 * Exercises LuxTtsModelStore and LuxTtsResourceDownloader on a temporary models root whose luxtts
 * folder is the cache. loadIfNeeded uses a complete cache without the hub, downloads the variant
 * when any file is missing, and loads the TextEncoder, the FmDecoder and the token table. Vocoders
 * load only when vocoder(length) is first called. The tests also follow compute-unit choice by
 * variant and override, the kind and message of each failure, and how a partly loaded store keeps
 * what it loaded and finishes once the files are repaired.
 */
#include "Dorive/Shared/ModelNames.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsResourceDownloader.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "LuxTtsFixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>

using namespace dorive;
using luxttstest::luxTtsFailure;
using platform::ml::MLComputeUnits;

namespace {

class LuxTtsModelStoreTest : public hubtest::HubTest {
protected:
    std::filesystem::path root() const { return folder.path() / "models"; }
    // The cache folder that the store and the downloader use under the root.
    std::filesystem::path cache() const { return root() / "luxtts"; }

    // A hub holding both variants.
    void serveHub() {
        // Both variants go into a private folder served as the hub repository, so a test can fetch
        // either.
        luxttstest::writeRepository(hub_.path(), luxttstest::withVariants({"gpu", "ane"}));
        server.serveHubRepository(luxttstest::hubRepository, hub_.path());
    }

private:
    testsupport::TemporaryFolder hub_;
};

}  // namespace

TEST_F(LuxTtsModelStoreTest, CompleteCacheLoadsWithoutTheHub) {
    luxttstest::writeRepository(cache());
    hubtest::LogCapture log;
    LuxTtsModelStore store(root(), "gpu", std::nullopt);
    // Before loadIfNeeded, every accessor, vocoders included, throws notInitialized.
    EXPECT_EQ(luxTtsFailure([&] { store.vocoder(282); }).kind(), LuxTtsError::Kind::notInitialized);
    EXPECT_EQ(luxTtsFailure([&] { store.textEncoder(); }).kind(), LuxTtsError::Kind::notInitialized);
    store.loadIfNeeded();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(log.has("LuxTTS assets found in cache at " + cache().string()));
    EXPECT_TRUE(log.has("Loaded gpu/TextEncoder.mlmodelc"));
    EXPECT_TRUE(log.has("Loaded gpu/FmDecoder.mlmodelc"));
    EXPECT_EQ(log.count("LuxTTS models loaded in "), 1u);
    // The table maps a to 1, b to 2, space to 27 and z to 26.
    EXPECT_EQ(store.tokenizer()->tokenIds(std::string("ab z")), (std::vector<std::int64_t>{1, 2, 27, 26}));
    EXPECT_EQ(log.count("Loaded vocoder/"), 0u);  // vocoders wait for their first use

    // Loaded: a second call touches nothing, even with the cache gone.
    std::filesystem::remove_all(cache());
    // Once loaded, the store does not look at the cache again: no second cache message appears
    // although the folder is gone.
    store.loadIfNeeded();
    EXPECT_EQ(log.count("LuxTTS assets found in cache at "), 1u);
}

TEST_F(LuxTtsModelStoreTest, VocodersLoadOnFirstUseAndAgainAfterUnload) {
    luxttstest::writeRepository(cache());
    LuxTtsModelStore store(root(), "gpu", std::nullopt);
    store.loadIfNeeded();
    hubtest::LogCapture log;
    const auto small = store.vocoder(282);
    // A repeat call returns the already loaded model rather than loading a second copy.
    EXPECT_EQ(store.vocoder(282), small);
    EXPECT_EQ(small->url().filename(), "Vocoder282.mlmodelc");
    // Every other length takes the large vocoder.
    EXPECT_EQ(store.vocoder(555)->url().filename(), "Vocoder555.mlmodelc");
    EXPECT_EQ(store.vocoder(400)->url().filename(), "Vocoder555.mlmodelc");
    EXPECT_EQ(store.vocoder(400), store.vocoder(555));  // one copy of the large vocoder, whatever the length
    EXPECT_EQ(log.count("Loaded vocoder/Vocoder282.mlmodelc"), 1u);
    EXPECT_EQ(log.count("Loaded vocoder/Vocoder555.mlmodelc"), 1u);

    store.unload();
    // After unload, the main models and the tokenizer throw notInitialized until the next
    // loadIfNeeded.
    for (const auto& call : std::vector<std::function<void()>>{[&] { store.textEncoder(); }, [&] { store.fmDecoder(); },
                                                               [&] { store.tokenizer(); }}) {
        EXPECT_EQ(luxTtsFailure(call).kind(), LuxTtsError::Kind::notInitialized);
    }
    // Vocoders need no loadIfNeeded: after unload the next call loads a new instance, which is
    // logged a second time.
    EXPECT_NE(store.vocoder(282), small);
    EXPECT_EQ(log.count("Loaded vocoder/Vocoder282.mlmodelc"), 2u);
    store.loadIfNeeded();
    EXPECT_NO_THROW(store.fmDecoder());
}

TEST_F(LuxTtsModelStoreTest, ComputeUnitsFollowVariantAndOverride) {
    luxttstest::writeRepository(cache(), luxttstest::withVariants({"gpu", "ane"}));
    struct Case {
        std::string variant;
        std::optional<MLComputeUnits> override;
        MLComputeUnits main;
        MLComputeUnits vocoder;
    };
    // Without an override, ane runs its main models on CPU and neural engine and the vocoder on
    // CPU and GPU, and gpu uses CPU and GPU throughout. An override applies to every model.
    for (const auto& c : std::vector<Case>{
             {"ane", std::nullopt, MLComputeUnits::cpuAndNeuralEngine, MLComputeUnits::cpuAndGPU},
             {"gpu", std::nullopt, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU},
             {"ane", MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly}}) {
        LuxTtsModelStore store(root(), c.variant, c.override);
        store.loadIfNeeded();
        EXPECT_EQ(store.textEncoder()->configuration().computeUnits, c.main) << c.variant;
        EXPECT_EQ(store.fmDecoder()->configuration().computeUnits, c.main) << c.variant;
        // The decoder is read from the chosen variant's own folder.
        EXPECT_EQ(store.fmDecoder()->url(), cache() / c.variant / "FmDecoder.mlmodelc");
        EXPECT_EQ(store.vocoder(555)->configuration().computeUnits, c.vocoder) << c.variant;
    }
}

TEST_F(LuxTtsModelStoreTest, AnyMissingFileDownloadsTheVariant) {
    serveHub();
    // config.json is never read, yet its absence alone makes the download run.
    luxttstest::writeRepository(cache(), luxttstest::without({"config.json"}));
    hubtest::LogCapture log;
    std::atomic<int> reports{0};
    // Downloads the ane variant although gpu files are already cached, reporting progress along
    // the way.
    const auto folderPath = LuxTtsResourceDownloader::ensureModels(root(), "ane", [&](const DownloadProgress&) { ++reports; });
    EXPECT_EQ(folderPath, cache());
    EXPECT_TRUE(log.has("Downloading LuxTTS CoreML assets (ane/) from HuggingFace\u2026"));
    EXPECT_GT(reports.load(), 0);
    for (const auto& path : {"config.json", "ane/TextEncoder.mlmodelc/model.onnx", "ane/FmDecoder.mlmodelc/model.onnx",
                             "vocoder/Vocoder555.mlmodelc/model.onnx"}) {
        EXPECT_TRUE(std::filesystem::exists(cache() / path)) << path;
    }

    const auto before = server.requests().size();
    LuxTtsModelStore store(root(), "ane", std::nullopt);
    store.loadIfNeeded();
    // After the download the store finds a complete cache and sends no further request.
    EXPECT_EQ(server.requests().size(), before);
    EXPECT_TRUE(log.has("LuxTTS assets found in cache at " + cache().string()));
}

TEST_F(LuxTtsModelStoreTest, LoadFailuresNameTheFile) {
    // No repository on the hub: the engine's own download error.
    LuxTtsModelStore empty(root(), "gpu", std::nullopt);
    // With nothing served and no cache, loading ends in downloadFailed with the engine's message
    // prefix.
    const auto download = luxTtsFailure([&] { empty.loadIfNeeded(); });
    EXPECT_EQ(download.kind(), LuxTtsError::Kind::downloadFailed);
    EXPECT_TRUE(std::string(download.what()).starts_with("LuxTTS model download failed: ")) << download.what();

    luxttstest::RepositoryOptions corruptOptions;
    corruptOptions.corruptTextEncoder = true;
    luxttstest::writeRepository(cache(), corruptOptions);
    LuxTtsModelStore corrupt(root(), "gpu", std::nullopt);
    const auto broken = luxTtsFailure([&] { corrupt.loadIfNeeded(); });
    EXPECT_EQ(broken.kind(), LuxTtsError::Kind::corruptedModel);
    // The message names the bundle path and the underlying load error, which must be non-empty.
    EXPECT_EQ(std::string(broken.what()), "LuxTTS model gpu/TextEncoder.mlmodelc failed to load: " + broken.underlying());
    EXPECT_FALSE(broken.underlying().empty());

    // A malformed token table ends the load; the models loaded before it stay.
    std::filesystem::remove_all(cache());
    luxttstest::RepositoryOptions noPadOptions;
    // A table without the pad line makes building the tokenizer fail.
    noPadOptions.tokens = "a\t1\n";
    luxttstest::writeRepository(cache(), noPadOptions);
    LuxTtsModelStore noPad(root(), "gpu", std::nullopt);
    EXPECT_EQ(luxTtsFailure([&] { noPad.loadIfNeeded(); }).kind(), LuxTtsError::Kind::tokenizerFailed);
    // Models loaded before the table stay loaded; only the tokenizer is left unset.
    EXPECT_NO_THROW(noPad.fmDecoder());
    EXPECT_EQ(luxTtsFailure([&] { noPad.tokenizer(); }).kind(), LuxTtsError::Kind::notInitialized);
}

TEST_F(LuxTtsModelStoreTest, HalfLoadedStoreRetriesAfterRepair) {
    // The encoder loads, the decoder does not: a later call loads the rest once the file is mended.
    luxttstest::writeRepository(cache());
    const auto decoder = cache() / ModelNames::LuxTts::fmDecoderFile("gpu") / "model.onnx";
    // Only the decoder's model file is broken, so the encoder before it loads.
    hubtest::writeFile(decoder, "not a model");
    LuxTtsModelStore store(root(), "gpu", std::nullopt);
    EXPECT_EQ(luxTtsFailure([&] { store.loadIfNeeded(); }).kind(), LuxTtsError::Kind::corruptedModel);
    EXPECT_NO_THROW(store.textEncoder());
    EXPECT_EQ(luxTtsFailure([&] { store.fmDecoder(); }).kind(), LuxTtsError::Kind::notInitialized);

    // Rewriting the repository mends the decoder, and the same store then loads what was missing
    // without being recreated.
    luxttstest::writeRepository(cache());
    store.loadIfNeeded();
    EXPECT_EQ(store.fmDecoder()->url(), cache() / "gpu" / "FmDecoder.mlmodelc");
    EXPECT_EQ(store.tokenizer()->tokenIds(std::string("ab")), (std::vector<std::int64_t>{1, 2}));
}
