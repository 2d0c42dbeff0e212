/*
 * Tests the synthesis pipeline, the model store, the compute-unit presets and the array helpers
 * against fixture stage models. PipelineTest writes a local English variant with the af_heart
 * voice and loads it. run() feeds a style_s of -0.5 and a chosen timbre to
 * KokoroAneSynthesizer::synthesize, and the fixture turns each id into id / 10 frames of audio at
 * the timbre's value. InterferingStore wraps model() so that one stage can be made to fail or to
 * cancel the call. The store tests cover loading once under concurrent calls, the compute units of
 * each stage, the voice cache, cleanup, partial failures and mutated model files.
 */
#include "Dorive/TTS/KokoroAne/KokoroAneError.hpp"
#include "Dorive/TTS/KokoroAne/Pipeline/KokoroAneArrays.hpp"
#include "Dorive/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"
#include "Dorive/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"
#include "KokoroHubFixture.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/Numerics/Half.hpp"
#include "support/Mutations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

using namespace dorive;
using kokorotest::KokoroHubTest;
using kokorotest::messageOf;
using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace fs = std::filesystem;

namespace {

using StoreTest = KokoroHubTest;

// A loaded English store over a complete local folder (our own bundles: graphs, no compiled programs).
class PipelineTest : public KokoroHubTest {
protected:
    PipelineTest() {
        writeVariant(models() / "kokoro-82m-coreml" / "ANE", {"af_heart.bin"}, {});
        store.loadIfNeeded();
    }
    KokoroAneModelStore store{models(), KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::english};

    // The synthesizer needs both style vectors to have exactly 128 entries.
    static std::vector<float> row(float value) { return std::vector<float>(128, value); }
    KokoroAneSynthesisResult run(const std::vector<std::int32_t>& ids, float speed = 1, float timbre = 0.25f) {
        return KokoroAneSynthesizer::synthesize(ids, row(-0.5f), row(timbre), speed, store);
    }
};

// A store that misbehaves when the pipeline asks for one stage: it forgets the stage, or cancels the call.
class InterferingStore : public KokoroAneModelStore {
public:
    using KokoroAneModelStore::KokoroAneModelStore;
    std::optional<KokoroAneStage> forget;
    std::optional<KokoroAneStage> cancelAt;
    std::stop_source* source = nullptr;
    // An empty optional never equals a stage, so with neither member set the call just passes
    // through. Throwing modelNotLoaded with the bundle name is what produces the message checked
    // in MissingStagesAndCancellationBetweenStages. cancelAt needs source to be set first, and the
    // stop is requested before the model is returned, so the pipeline must check the token after
    // it gets a stage.
    std::shared_ptr<platform::ml::MLModel> model(KokoroAneStage stage) const override {
        if (stage == forget) throw KokoroAneError::modelNotLoaded(bundleName(stage));
        if (stage == cancelAt) source->request_stop();
        return KokoroAneModelStore::model(stage);
    }
};

}  // namespace

TEST_F(PipelineTest, DurationsAreRoundedClampedAndCapped) {
    struct Row {
        std::vector<std::int32_t> ids;  // duration = id / 10
        std::vector<std::int32_t> durations;
    };
    const Row rows[] = {
        {{4}, {1}}, {{25}, {3}}, {{19997}, {2000}}, {{50000}, {2000}}, {{0, 15, -35}, {1, 2, 1}}, {{10000, 10000}, {1000, 1000}},
    };
    for (const auto& row : rows) {
        const auto result = run(row.ids);
        EXPECT_EQ(result.predictedDurations, row.durations);
        std::int64_t frames = 0;
        for (auto d : row.durations) frames += d;
        EXPECT_EQ(result.acousticFrames, frames);
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(frames * ttsfixtures::samplesPerFrame));
        EXPECT_EQ(result.encoderTokens, static_cast<int>(row.ids.size()));
        EXPECT_EQ(result.inputIds, row.ids);
    }
    try {
        // The ids give 1000 + 1001 = 2001 frames in total, one over the 2000 cap, so synthesis
        // fails and the error reports both numbers.
        run({10000, 10010});
        FAIL() << "no error";
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.kind(), KokoroAneError::Kind::acousticFramesExceedCap);
        EXPECT_EQ(error.count(), 2001);
        EXPECT_EQ(error.cap(), 2000);
    }
    const std::string nonFinite =
        "KokoroAne stage 'postAlbert' returned non-finite values in 'duration'. The CoreML runtime mis-executed the "
        "model on this OS (seen on iOS 27 betas).";
    // An infinite or NaN speed makes the duration output non-finite. This is reported as an error
    // of the postAlbert stage, naming its 'duration' output.
    EXPECT_EQ(messageOf([&] { run({10, 0, 20}, std::numeric_limits<float>::infinity()); }), nonFinite);
    EXPECT_EQ(messageOf([&] { run({10, 20}, std::numeric_limits<float>::quiet_NaN()); }), nonFinite);
}

TEST_F(PipelineTest, AudioCarriesTheStyleAndItsLength) {
    // Id 800 gives 80 frames and 48000 samples, which at 24000 Hz is 2.0 seconds. Every sample
    // carries the timbre value 0.125.
    const auto result = run({800}, 1, 0.125f);
    ASSERT_EQ(result.samples.size(), 48000u);
    EXPECT_DOUBLE_EQ(result.durationSeconds(), 2.0);
    EXPECT_EQ(result.sampleRate, 24000);
    EXPECT_FLOAT_EQ(result.samples.front(), 0.125f);
    EXPECT_FLOAT_EQ(result.samples.back(), 0.125f);
    const auto& t = result.timings;
    // Each of the seven stage timings must be positive, and totalMs must be exactly their sum.
    for (double ms : {t.albert, t.postAlbert, t.alignment, t.prosody, t.noise, t.vocoder, t.tail}) EXPECT_GT(ms, 0);
    EXPECT_DOUBLE_EQ(t.totalMs(), t.albert + t.postAlbert + t.alignment + t.prosody + t.noise + t.vocoder + t.tail);
    // Speed reaches the duration stage.
    EXPECT_EQ(run({40}, 2).predictedDurations, std::vector<std::int32_t>{8});
}

TEST_F(PipelineTest, StyleLengthsAreCheckedFirst) {
    // style_s is validated before style_timbre, so when both are wrong only style_s is reported.
    const auto call = [&](std::size_t s, std::size_t t) {
        return messageOf([&] {
            KokoroAneSynthesizer::synthesize({10}, std::vector<float>(s), std::vector<float>(t), 1, store);
        });
    };
    EXPECT_EQ(call(127, 128), "KokoroAne voice pack is invalid: style_s must be length 128, got 127");
    EXPECT_EQ(call(128, 129), "KokoroAne voice pack is invalid: style_timbre must be length 128, got 129");
    EXPECT_EQ(call(1, 1), "KokoroAne voice pack is invalid: style_s must be length 128, got 1");
}

TEST_F(StoreTest, MissingStagesAndCancellationBetweenStages) {
    writeVariant(models() / "kokoro-82m-coreml" / "ANE", {"af_heart.bin"}, {});
    InterferingStore interfering(models(), KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::english);
    interfering.loadIfNeeded();
    const std::vector<float> style(128, 0.1f);
    // A forgotten noise stage gives the not-loaded error, which names the bundle file
    // KokoroNoise_v2.mlmodelc.
    interfering.forget = KokoroAneStage::noise;
    EXPECT_EQ(messageOf([&] { KokoroAneSynthesizer::synthesize({10}, style, style, 1, interfering); }),
              "KokoroAne model 'KokoroNoise_v2.mlmodelc' not loaded. Call initialize() first.");
    interfering.forget.reset();
    // Cancelling while the postAlbert, prosody or vocoder stage is being fetched must surface as
    // CancellationError. rawValue labels the stage if a check fails.
    for (auto stage : {KokoroAneStage::postAlbert, KokoroAneStage::prosody, KokoroAneStage::vocoder}) {
        std::stop_source source;
        interfering.source = &source;
        interfering.cancelAt = stage;
        EXPECT_THROW(KokoroAneSynthesizer::synthesize({10}, style, style, 1, interfering, source.get_token()),
                     platform::CancellationError)
            << rawValue(stage);
    }
}

TEST_F(StoreTest, LoadsOnceWithItsComputeUnitsAndCleansUp) {
    publish();
    // aneTailGpu units are used here so the per-stage checks below can tell the presets apart.
    // Before loading, voicePack and vocabulary throw not-loaded errors.
    KokoroAneModelStore store(models(), KokoroAneComputeUnits::aneTailGpu(), KokoroAneVariant::english);
    EXPECT_EQ(messageOf([&] { store.voicePack("af_heart"); }),
              "KokoroAne model 'voice pack (repo not initialized)' not loaded. Call initialize() first.");
    EXPECT_EQ(messageOf([&] { store.vocabulary(); }), "KokoroAne model 'vocab.json' not loaded. Call initialize() first.");
    EXPECT_FALSE(store.isLoaded());

    hubtest::LogCapture log;
    // Overlapping first loads: one download, one load.
    auto first = std::async(std::launch::async, [&] { store.loadIfNeeded(); });
    auto second = std::async(std::launch::async, [&] { store.loadIfNeeded(); });
    first.get();
    second.get();
    store.loadIfNeeded();
    EXPECT_EQ(log.count("Loading 7 KokoroAne CoreML models from "), 1u);
    EXPECT_EQ(log.count("Downloading Kokoro models (english)"), 1u);
    EXPECT_TRUE(store.isLoaded());
    EXPECT_EQ(store.model(KokoroAneStage::albert)->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(store.model(KokoroAneStage::tail)->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_TRUE(store.model(KokoroAneStage::noise)->configuration().allowLowPrecisionAccumulationOnGPU);

    // Voices: cached by the name as given; another spelling is another key for the same file.
    const auto requests = fileRequests();
    // A second lookup of the same name returns the same pointer and sends no new file request.
    EXPECT_EQ(store.voicePack("af_heart"), store.voicePack("af_heart"));
    EXPECT_EQ(fileRequests(), requests);
    // "af_heart!" is cached under its own key, which gives a different object with the same
    // storage. That is why "Loaded voice pack" is logged twice.
    const auto respelled = store.voicePack("af_heart!");
    EXPECT_NE(respelled, store.voicePack("af_heart"));
    EXPECT_EQ(respelled->storage(), store.voicePack("af_heart")->storage());
    EXPECT_EQ(log.count("Loaded voice pack '"), 2u);

    store.cleanup();
    EXPECT_FALSE(store.isLoaded());
    EXPECT_THROW(store.model(KokoroAneStage::albert), KokoroAneError);
    // Reloading after cleanup reuses the local files and sends no new hub request.
    store.loadIfNeeded();
    EXPECT_EQ(fileRequests(), requests);
}

TEST_F(StoreTest, FailuresLeaveItEmptyExceptForTheDefaultVoice) {
    // The hub lacks the noise stage: the download fails and nothing is loaded.
    writeVariant(hub / "ANE", {"af_heart.bin"}, {{"KokoroNoise_v2.mlmodelc"}, true});
    server.serveHubRepository(kokorotest::hubRepository, hub.path());
    KokoroAneModelStore store(models(), KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::english);
    EXPECT_ANY_THROW(store.loadIfNeeded());
    EXPECT_FALSE(store.isLoaded());

    // A default voice that does not load: the models stay loaded and a later load does not retry it.
    testsupport::TemporaryFolder otherRoot;
    writeVariant(otherRoot / "kokoro-82m-coreml" / "ANE-ja", {}, {});
    // The "short" file stands in for a voice pack that is too small to load. The stage models
    // load, but loadIfNeeded throws for the default voice.
    ttsfixtures::writeFile(otherRoot / "kokoro-82m-coreml" / "ANE-ja" / "voices" / "jf_alpha.bin", "short");
    KokoroAneModelStore japanese(otherRoot.path(), KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::japanese);
    EXPECT_THROW(japanese.loadIfNeeded(), KokoroAneError);
    EXPECT_TRUE(japanese.isLoaded());
    // The second load does not throw, because it does not retry the voice. A direct voicePack
    // request still fails.
    EXPECT_NO_THROW(japanese.loadIfNeeded());
    EXPECT_THROW(japanese.voicePack("jf_alpha"), KokoroAneError);
}

TEST_F(StoreTest, DamagedStageModelsGiveAudioOrTheirErrors) {
    const fs::path variant = models() / "kokoro-82m-coreml" / "ANE";
    writeVariant(variant, {"af_heart.bin"}, {});
    const std::vector<float> style(128, -0.5f);
    const std::vector<float> timbre(128, 0.25f);
    unsigned seed = 90;
    // Each stage's model.onnx gets 50 mutations, with a distinct seed per stage. Every run must
    // either produce audio or throw a KokoroAneError or MLModelError, and each stage must have at
    // least one rejected mutation.
    for (KokoroAneStage stage : KokoroAneStages::allCases()) {
        const fs::path file = variant / bundleName(stage) / "model.onnx";
        const auto outcome = testsupport::runFileMutations({.name = bundleName(stage), .seed = seed++, .count = 50}, file, [&] {
            KokoroAneModelStore damaged(models(), KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::english);
            damaged.loadIfNeeded();
            KokoroAneSynthesizer::synthesize({10, 25, 40}, style, timbre, 1, damaged);
        }, testsupport::isOneOf<KokoroAneError, platform::ml::MLModelError>);
        EXPECT_GT(outcome.rejected, 0) << bundleName(stage);
    }
}

TEST(KokoroAneComputeUnits, PresetsAndTheSystemVersionRule) {
    // At system version 26, noise and tail run on CPU and GPU. From 27 they are CPU only. The
    // other five stages use cpuAndNeuralEngine in both cases.
    const auto old = KokoroAneComputeUnits::defaultUnits(26);
    EXPECT_EQ(old.noise, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(old.tail, MLComputeUnits::cpuAndGPU);
    const auto current = KokoroAneComputeUnits::defaultUnits(27);
    EXPECT_EQ(current.noise, MLComputeUnits::cpuOnly);
    EXPECT_EQ(current.tail, MLComputeUnits::cpuOnly);
    for (const auto& units : {old, current}) {
        for (auto stage : {KokoroAneStage::albert, KokoroAneStage::postAlbert, KokoroAneStage::alignment,
                           KokoroAneStage::prosody, KokoroAneStage::vocoder}) {
            EXPECT_EQ(units.units(stage), MLComputeUnits::cpuAndNeuralEngine);
        }
    }
    EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::aneTailGpu), KokoroAneComputeUnits::aneTailGpu());
    EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::cpuOnly), KokoroAneComputeUnits::cpuOnly());
    // No preset maps to aneTailCpu.
    for (auto preset : TtsComputeUnitPresets::allCases()) {
        EXPECT_NE(KokoroAneComputeUnits::fromPreset(preset), KokoroAneComputeUnits::aneTailCpu());
    }
}

TEST(KokoroAneArrays, CopiesStridedAndOtherTypedArraysByElement) {
    // A [2, 3] view with padded rows (stride 4) over float32 storage.
    std::vector<float> storage = {1, 2, 3, -1, 4, 5, 6, -1};
    // The stride of 4 skips the -1 padding. Copies and reads must all follow logical order, which
    // is 1 to 6.
    MLMultiArray strided(storage.data(), {2, 3}, MLMultiArrayDataType::float32, {4, 1});
    EXPECT_FALSE(KokoroAneArrays::isContiguous(strided));
    const auto half = KokoroAneArrays::float16Array({2, 3}, strided);
    EXPECT_EQ(KokoroAneArrays::readFloats(*half), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    const auto single = KokoroAneArrays::float32Array({6}, strided);
    EXPECT_EQ(KokoroAneArrays::readFloats(*single), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(KokoroAneArrays::readFloats(strided), (std::vector<float>{1, 2, 3, 4, 5, 6}));

    // A size-1 dimension may carry any stride.
    MLMultiArray loose(storage.data(), {1, 3}, MLMultiArrayDataType::float32, {99, 1});
    EXPECT_TRUE(KokoroAneArrays::isContiguous(loose));

    const auto ints = KokoroAneArrays::int32Array({3}, {7, -8, 9});
    EXPECT_EQ(KokoroAneArrays::readFloats(*KokoroAneArrays::float16Array({3}, *ints)), (std::vector<float>{7, -8, 9}));
    // 0.1 comes back as its float16 rounding, while 2 and 65504, the largest finite half, are
    // exact.
    const auto converted = KokoroAneArrays::float32Array({1, 3}, *KokoroAneArrays::float16Array({3}, std::vector<float>{0.1f, 2, 65504}));
    EXPECT_EQ(KokoroAneArrays::readFloats(*converted),
              (std::vector<float>{platform::numerics::halfToFloat(platform::numerics::floatToHalf(0.1f)), 2, 65504}));
    // A zero-element shape with no data yields an empty read, but a shape that disagrees with the
    // element count throws.
    EXPECT_TRUE(KokoroAneArrays::readFloats(*KokoroAneArrays::float32Array({0}, std::vector<float>{})).empty());
    EXPECT_ANY_THROW(KokoroAneArrays::float32Array({2, 2}, std::vector<float>{1, 2, 3}));
}
