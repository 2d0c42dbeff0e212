/*
 * Exercises the Inflect synthesis pipeline on a nano variant folder written by the fixtures. It
 * covers InflectNoise's seeded Gaussian stream, InflectSynthesizer's edge fade, duration
 * expansion, bucket choice and input checks, InflectModelStore's lazy per-bucket loading and
 * unload, and InflectResourceDownloader's cache-or-download path. The fixture model makes each
 * token last its own value in frames at speed 1 and puts 0.01 times that value on its frames, so
 * meanSample can work out the expected audio by hand. A store must be built over a written folder
 * and loaded with loadIfNeeded before synthesis; a store never loaded reports notInitialized.
 */
#include "Dorive/TTS/Inflect/Assets/InflectResourceDownloader.hpp"
#include "Dorive/TTS/Inflect/InflectConstants.hpp"
#include "Dorive/TTS/Inflect/Pipeline/InflectModelStore.hpp"
#include "Dorive/TTS/Inflect/Pipeline/InflectNoise.hpp"
#include "Dorive/TTS/Inflect/Pipeline/InflectSynthesizer.hpp"
#include "InflectFixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>

using namespace dorive;
using inflecttest::inflectFailure;
using platform::ml::MLComputeUnits;

namespace {

// This is the C of the C * B synthesizer output size and matches interChannels for nano.
constexpr int nanoChannels = 128;

// The store and synthesizer of a nano variant folder written by the test (no hub needed: the files are there).
class InflectSynthesisTest : public hubtest::HubTest {
protected:
    // Writes the fixture folder before the store is built, because loadIfNeeded reads the bundles
    // from disk. The options can change the fixture models, for example to shorten the synthesizer
    // output.
    std::shared_ptr<InflectModelStore> loadedStore(const inflecttest::VariantOptions& options = {}) {
        inflecttest::writeVariant(folder.path() / "inflect-v2-coreml" / "nano", InflectVariant::nano, options);
        auto store = std::make_shared<InflectModelStore>(InflectVariant::nano, folder.path(), MLComputeUnits::cpuOnly);
        store->loadIfNeeded();
        return store;
    }
};

// Tokens of the fixture last their own value in frames at speed 1.
std::vector<std::int32_t> tokenLengths(std::initializer_list<std::int32_t> lengths) { return lengths; }

// Expected sample i of the fixture without noise: channel i / B, frame i % B holds 0.01 * the frame's token.
float meanSample(const std::vector<std::int32_t>& tokens, int bucket, std::size_t i) {
    // Only the frame decides the value, since every channel repeats the same means. With tokens
    // {3, 150, 40} and B = 256, sample 260 is frame 4. Frame 4 falls inside the second token, so
    // 150 * 0.01 = 1.5, which clamps to 1.0.
    const auto frame = static_cast<int>(i % static_cast<std::size_t>(bucket));
    int start = 0;
    for (const auto token : tokens) {
        if (frame < start + token) return std::min(static_cast<float>(token) * 0.01f, 1.0f);
        start += token;
    }
    // Frames past the summed token lengths fall in the bucket's zero padding.
    return 0.0f;
}

}  // namespace

TEST(InflectNoiseTests, SeedZeroIsTheGoldenRatioSeedAndValuesArePairedBoxMuller) {
    // Seed 0 must produce the same stream as the nonzero constant, so a zero seed is replaced by
    // that value.
    InflectNoise zero(0), golden(0x9E3779B97F4A7C15ULL), one(1);
    std::vector<float> first;
    for (int i = 0; i < 64; ++i) {
        const float a = zero.nextGaussian();
        EXPECT_EQ(a, golden.nextGaussian());
        first.push_back(one.nextGaussian());
    }
    // Seed 1 by hand: SplitMix64 words, their top 24 bits as (0, 1] uniforms, radius and angle.
    std::uint64_t state = 1;
    const auto uniform = [&] {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        // Adding one before dividing by 2^24 keeps the uniform in (0, 1], so the log taken of u1
        // below stays finite.
        return static_cast<double>((z >> 40) + 1) / 16777216.0;
    };
    const double u1 = uniform(), u2 = uniform();
    const double r = std::sqrt(-2.0 * std::log(u1));
    // One pair of uniforms gives two outputs: the cosine is the first draw and the sine the
    // second, both sharing one radius.
    EXPECT_NEAR(first[0], r * std::cos(u2 * 6.2831850), 1e-5);
    EXPECT_NEAR(first[1], r * std::sin(u2 * 6.2831850), 1e-5);
    const float mean = std::accumulate(first.begin(), first.end(), 0.0f) / 64.0f;
    // This is a loose bound: the mean of 64 standard normal draws lies well inside 0.5.
    EXPECT_LT(std::fabs(mean), 0.5f);
}

TEST(InflectSynthesizerTests, EdgeFadeCoversHalfOrFiveMilliseconds) {
    struct Case {
        std::size_t count;
        std::size_t length;
    };
    // In these cases the fade length is min(count / 2, 120). Two samples fade over 1, 100 over 50
    // and 10000 over 120. A single sample is left untouched.
    for (const auto c : {Case{1, 0}, Case{2, 1}, Case{100, 50}, Case{10000, 120}}) {
        std::vector<float> samples(c.count, 1.0f);
        InflectSynthesizer::edgeFade(samples);
        if (c.count == 1) {
            EXPECT_EQ(samples[0], 1.0f);
            continue;
        }
        EXPECT_EQ(samples.front(), 0.0f) << c.count;
        EXPECT_EQ(samples.back(), 0.0f) << c.count;
        const auto last = c.length - 1;
        // The ramp value is index / length. With length 50, sample 49 becomes 49 / 50 = 0.98, and
        // the tail mirrors it.
        EXPECT_FLOAT_EQ(samples[last], static_cast<float>(last) / static_cast<float>(c.length)) << c.count;
        EXPECT_FLOAT_EQ(samples[c.count - 1 - last], samples[last]) << c.count;
        if (c.count > 2 * c.length) {
            // Only when the two ramps do not meet does the first sample after the ramp keep its
            // full value.
            EXPECT_EQ(samples[c.length], 1.0f) << c.count;
        }
    }
}

TEST_F(InflectSynthesisTest, ExpandsMeansWithoutNoiseTrimsFadesAndClamps) {
    const auto store = loadedStore();
    const InflectSynthesizer synthesizer(store, InflectVariant::nano);
    const auto tokens = tokenLengths({3, 150, 40});
    const auto audio = synthesizer.synthesize(tokens, 0.0f, 1.0f, 7);
    // The three tokens give 3 + 150 + 40 = 193 frames at 256 samples each.
    const std::size_t spoken = 193 * 256;
    ASSERT_EQ(audio.size(), spoken);
    // Samples within 120 of either end are faded, so only the interior is compared with the
    // unfaded means.
    for (std::size_t i = 120; i + 120 < spoken; ++i) {
        ASSERT_FLOAT_EQ(audio[i], meanSample(tokens, 256, i)) << i;
    }
    EXPECT_EQ(audio[0], 0.0f);
    // Faded first, then clamped: the 1.5 of the second token halves to 0.75.
    EXPECT_FLOAT_EQ(audio[60], 0.75f);
}

TEST_F(InflectSynthesisTest, BucketFollowsTotalFramesAndOverflowIsRefused) {
    const auto store = loadedStore();
    const InflectSynthesizer synthesizer(store, InflectVariant::nano);
    struct Case {
        std::vector<std::int32_t> tokens;
        std::size_t frames;
        int bucket;
    };
    // Each case pairs total frames with the smallest bucket that holds them. 256 fits exactly, 257
    // moves up to 384, and 2048 is the largest bucket accepted.
    const std::vector<Case> cases = {
        {{128, 128}, 256, 256},
        {{128, 129}, 257, 384},
        {std::vector<std::int32_t>(16, 128), 2048, 2048},
    };
    for (const auto& c : cases) {
        const auto audio = synthesizer.synthesize(c.tokens, 0.0f, 1.0f, 1);
        ASSERT_EQ(audio.size(), c.frames * 256);
        // Channel 1 starts at sample B: its first frame is the first token's mean.
        EXPECT_FLOAT_EQ(audio[static_cast<std::size_t>(c.bucket) + 5], meanSample(c.tokens, c.bucket, 5));
    }
    auto tooLong = std::vector<std::int32_t>(16, 128);
    tooLong.push_back(1);
    // One frame past the largest bucket is refused, and the error carries the predicted count of
    // 2049.
    const auto overflow = inflectFailure([&] { synthesizer.synthesize(tooLong, 0.0f, 1.0f, 1); });
    EXPECT_EQ(overflow.kind(), InflectError::Kind::durationOverflow);
    EXPECT_EQ(overflow.frames(), 2049);
}

TEST_F(InflectSynthesisTest, RefusesBadTokenCountsSpeedsAndSilence) {
    const auto store = loadedStore();
    const InflectSynthesizer synthesizer(store, InflectVariant::nano);
    // 512 tokens is the most accepted. Counts of 0 and 513 are refused with the allowed range in
    // the message.
    EXPECT_EQ(synthesizer.synthesize(std::vector<std::int32_t>(512, 1), 0.0f, 1.0f, 1).size(), 512u * 256);
    for (const std::size_t count : {std::size_t{0}, std::size_t{513}}) {
        const auto error = inflectFailure([&] { synthesizer.synthesize(std::vector<std::int32_t>(count, 1), 0.667f, 1.0f, 1); });
        EXPECT_EQ(error.kind(), InflectError::Kind::inputProcessingFailed);
        EXPECT_EQ(error.text(), "token count " + std::to_string(count) + " out of range (1...512)");
    }
    // Speed must be finite and positive; zero, negative, NaN and infinite speeds all fail as input
    // errors.
    for (const float speed : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(inflectFailure([&] { synthesizer.synthesize({5}, 0.667f, speed, 1); }).kind(),
                  InflectError::Kind::inputProcessingFailed)
            << speed;
    }
}

TEST_F(InflectSynthesisTest, DegenerateLogDurationsAreRefused) {
    struct Case {
        double logDuration;
        InflectError::Kind kind;
    };
    // The fixture's duration model returns one fixed log duration for every token. At -200 every
    // token rounds to zero frames. NaN is reported as a failed prediction. Infinity and 40 give
    // totals beyond the largest bucket.
    const std::vector<Case> cases = {
        {-200.0, InflectError::Kind::inputProcessingFailed},
        {std::numeric_limits<double>::quiet_NaN(), InflectError::Kind::predictionFailed},
        {std::numeric_limits<double>::infinity(), InflectError::Kind::durationOverflow},
        {40.0, InflectError::Kind::durationOverflow},
    };
    for (const auto& c : cases) {
        // Each case needs its own folder because the fixed log duration is written into that
        // folder's model.
        testsupport::TemporaryFolder root;
        inflecttest::writeVariant(root.path() / "inflect-v2-coreml" / "nano", InflectVariant::nano,
                                  {.omit = {}, .fixedLogDuration = c.logDuration});
        auto store = std::make_shared<InflectModelStore>(InflectVariant::nano, root.path(), MLComputeUnits::cpuOnly);
        store->loadIfNeeded();
        const auto error = inflectFailure([&] { InflectSynthesizer(store, InflectVariant::nano).synthesize({5, 6}, 0.667f, 1.0f, 1); });
        EXPECT_EQ(error.kind(), c.kind) << c.logDuration;
        if (c.kind == InflectError::Kind::inputProcessingFailed) {
            EXPECT_EQ(error.text(), "predicted zero total duration");
        }
    }
}

TEST_F(InflectSynthesisTest, SpeedScalesDurationsBeforeRoundingUp) {
    const auto store = loadedStore();
    const InflectSynthesizer synthesizer(store, InflectVariant::nano);
    // Token t lasts ceil((t - 0.5) / speed) frames.
    EXPECT_EQ(synthesizer.synthesize({9, 4}, 0.0f, 2.0f, 1).size(), (5u + 2u) * 256);
    // At speed 0.5, token 9 gives ceil(8.5 / 0.5) = 17 and token 4 gives 7. At speed 2 above, the
    // values are ceil(4.25) = 5 and ceil(1.75) = 2.
    EXPECT_EQ(synthesizer.synthesize({9, 4}, 0.0f, 0.5f, 1).size(), (17u + 7u) * 256);
}

TEST_F(InflectSynthesisTest, NoiseIsSeededAndScaled) {
    const auto store = loadedStore();
    const InflectSynthesizer synthesizer(store, InflectVariant::nano);
    const auto tokens = tokenLengths({20, 30});
    const auto a = synthesizer.synthesize(tokens, 0.3f, 1.0f, 0);
    // A zero seed and the constant seed give identical audio, and a repeated seed repeats it.
    // Another seed changes it.
    EXPECT_EQ(a, synthesizer.synthesize(tokens, 0.3f, 1.0f, 0x9E3779B97F4A7C15ULL));
    EXPECT_EQ(a, synthesizer.synthesize(tokens, 0.3f, 1.0f, 0));
    EXPECT_NE(a, synthesizer.synthesize(tokens, 0.3f, 1.0f, 1));
    // Sample 256 is channel 1 of frame 0, the second draw; frame 200 of channel 0 lies past T = 50 and stays 0.
    InflectNoise noise(0);
    noise.nextGaussian();
    // The noise is scaled by the 0.3 argument and added to the first token's mean, 0.01 * 20 =
    // 0.2.
    EXPECT_FLOAT_EQ(a[256], 0.2f + 0.3f * noise.nextGaussian());
    EXPECT_EQ(a[200], 0.0f);
}

TEST_F(InflectSynthesisTest, ShortSynthesizerOutputIsUsedWhole) {
    const auto store = loadedStore({.omit = {}, .shortOutput = true});
    const InflectSynthesizer synthesizer(store, InflectVariant::nano);
    // 200 frames need 51,200 samples; the model gives C * B = 32,768.
    EXPECT_EQ(synthesizer.synthesize({100, 100}, 0.0f, 1.0f, 1).size(), std::size_t{nanoChannels} * 256);
}

TEST_F(InflectSynthesisTest, StoreLoadsBucketsOnceAndForgetsOnUnload) {
    auto fresh = std::make_shared<InflectModelStore>(InflectVariant::nano, folder.path(), MLComputeUnits::cpuOnly);
    // Before loadIfNeeded, both a bucket lookup and a full synthesis report notInitialized.
    EXPECT_EQ(inflectFailure([&] { fresh->synthesizer(10); }).kind(), InflectError::Kind::notInitialized);
    EXPECT_EQ(inflectFailure([&] { InflectSynthesizer(fresh, InflectVariant::nano).synthesize({3}, 0.0f, 1.0f, 1); }).kind(),
              InflectError::Kind::notInitialized);

    const auto store = loadedStore();
    struct Case {
        long long frames;
        int bucket;
    };
    // Here 1 frame maps to bucket 256, 1024 to 1024, and 1025 to 2048.
    for (const auto c : {Case{1, 256}, Case{1024, 1024}, Case{1025, 2048}}) EXPECT_EQ(store->synthesizer(c.frames).bucket, c.bucket);
    EXPECT_EQ(inflectFailure([&] { store->synthesizer(2049); }).kind(), InflectError::Kind::durationOverflow);
    const auto first = store->synthesizer(300).model;
    for (const char* bundle : {"synthesizer_f384.mlmodelc", "synthesizer_f512.mlmodelc"}) {
        std::filesystem::remove_all(folder.path() / "inflect-v2-coreml" / "nano" / bundle);
    }
    // The lookup for 300 frames already loaded bucket 384, so deleting that bundle changes nothing
    // and the cached model comes back. A request for 400 frames needs bucket 512, whose bundle was
    // never loaded and is now gone.
    EXPECT_EQ(store->synthesizer(384).model, first);
    EXPECT_EQ(inflectFailure([&] { store->synthesizer(400); }).kind(), InflectError::Kind::modelFileNotFound);
    // After unload, even the encoder needs loadIfNeeded again.
    store->unload();
    EXPECT_EQ(inflectFailure([&] { store->encoder(); }).kind(), InflectError::Kind::notInitialized);
}

TEST_F(InflectSynthesisTest, StoreReportsCorruptedEncoder) {
    inflecttest::writeVariant(folder.path() / "inflect-v2-coreml" / "micro", InflectVariant::micro, {.omit = {}, .corruptEncoder = true});
    InflectModelStore store(InflectVariant::micro, folder.path(), MLComputeUnits::cpuOnly);
    const auto error = inflectFailure([&] { store.loadIfNeeded(); });
    EXPECT_EQ(error.kind(), InflectError::Kind::corruptedModel);
    // The error text holds only the bundle name that failed to load.
    EXPECT_EQ(error.text(), "encoder.mlmodelc");
}

TEST_F(InflectSynthesisTest, DownloadsVariantWhenAFileIsMissing) {
    // A hub without the repository: the failure is the engine's download error.
    const auto error = inflectFailure([&] { InflectResourceDownloader::ensureModels(InflectVariant::nano, folder.path() / "other"); });
    EXPECT_EQ(error.kind(), InflectError::Kind::downloadFailed);

    testsupport::TemporaryFolder hub;
    inflecttest::writeVariant(hub.path() / "micro", InflectVariant::micro);
    inflecttest::writeVariant(hub.path() / "nano", InflectVariant::nano);
    server.serveHubRepository(inflecttest::hubRepository, hub.path());

    const auto root = folder.path() / "models";
    // One synthesizer bundle is left out of the local micro folder, so ensureModels downloads it
    // and it appears on disk.
    inflecttest::writeVariant(root / "inflect-v2-coreml" / "micro", InflectVariant::micro, {.omit = {"synthesizer_f640.mlmodelc"}});
    hubtest::LogCapture log;
    std::atomic<int> reports{0};
    const auto folderPath =
        InflectResourceDownloader::ensureModels(InflectVariant::micro, root, [&](const DownloadProgress&) { ++reports; });
    EXPECT_EQ(folderPath, root / "inflect-v2-coreml" / "micro");
    EXPECT_TRUE(std::filesystem::exists(folderPath / "synthesizer_f640.mlmodelc" / "model.onnx"));
    EXPECT_GT(reports.load(), 0);
    EXPECT_TRUE(log.has("Downloading Inflect micro CoreML models from HuggingFace\u2026"));
    // Only the requested variant is fetched; no nano folder is created.
    EXPECT_FALSE(std::filesystem::exists(root / "inflect-v2-coreml" / "nano"));

    const auto requestsBefore = server.requests().size();
    InflectResourceDownloader::ensureModels(InflectVariant::micro, root);
    // A complete folder is served from the cache without any request to the server.
    EXPECT_EQ(server.requests().size(), requestsBefore);
    EXPECT_TRUE(log.has("Inflect micro models found in cache at " + folderPath.string()));
}
