/*
 * Checks the Supertonic3 pipeline from noise sampling and array conversion up through the
 * synthesizer and the manager. It runs on the fixture's tiny models, so every expected sample
 * value can be worked out by hand. LocalEngine writes that repository into a temporary folder and
 * loads a Supertonic3ModelStore over it. It then hands each Supertonic3Synthesizer the shared
 * store, an indexer table built like the fixture's, and a random source. A zero source turns every
 * noise value into constantNoise, and the helpers below redo the engine's duration and frame
 * arithmetic so results compare exactly. The manager tests cover initialisation, chunking by
 * language, silences between chunks and cleanup.
 */
#include "Dorive/TTS/Supertonic3/Pipeline/Supertonic3ModelStore.hpp"
#include "Dorive/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"
#include "Dorive/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"
#include "Dorive/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"
#include "Dorive/TTS/Supertonic3Manager.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/Numerics/Half.hpp"
#include "Supertonic3Fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace dorive;
using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using supertonic3test::supertonicFailure;
using supertonic3test::style;
using testsupport::OnnxType;
namespace Sampler = Supertonic3LatentSampler;
namespace Supertonic3Arrays = Supertonic3MultiArray;
namespace fs = std::filesystem;

namespace {

// u1 = 0 is raised to 0.0001 and cos(0) = 1: every noise value is sqrt(-2 ln 0.0001).
const float constantNoise = std::sqrt(-2.0f * std::log(0.0001f));
// Every draw is 0, so u1 and u2 are both 0 and results repeat across runs.
Sampler::RandomSource zeros() {
    return [] { return 0.0f; };
}

// The duration predictor's sum in the model's own order of operations.
float predicted(float base, float perScalar, int scalars) {
    // Multiplying first and adding second follows the graph's Mul then Add, so the float result is
    // bit-equal and EXPECT_EQ needs no tolerance.
    const float spoken = perScalar * static_cast<float>(scalars);
    return base + spoken;
}

// Truncates toward zero; 0.7 s gives 30870 samples, the count the tests expect after trimming.
std::size_t samplesFor(float seconds) { return static_cast<std::size_t>(seconds * 44100.0f); }

// Rounds up to whole frames of 512 × 6 = 3072 samples: 30870 samples give (30870 + 3071) / 3072 =
// 11 frames.
std::int64_t framesFor(float seconds) {
    const auto samples = static_cast<std::int64_t>(seconds * 44100.0f);
    return (samples + 3071) / 3072;
}

// A repository of tiny models in a folder of the test, loaded by a store.
struct LocalEngine {
    // root is declared before store, so the folder exists when the store gets its path. The
    // repository is written afterwards and only then loaded.
    explicit LocalEngine(Supertonic3VectorEstimator variant = Supertonic3VectorEstimator::defaultVariant(),
                         const supertonic3test::RepositoryOptions& options = {})
        : store(std::make_shared<Supertonic3ModelStore>(root.path(), MLComputeUnits::cpuOnly, variant)) {
        supertonic3test::writeRepository(root / "supertonic-3", options);
        store->loadIfNeeded();
    }
    // Each synthesizer shares the engine's store, so unloading the store affects synthesizers
    // already made.
    Supertonic3Synthesizer synthesizer(Sampler::RandomSource random = zeros()) const {
        std::vector<std::int64_t> table(supertonic3test::indexerSize);
        std::iota(table.begin(), table.end(), 1000);
        return Supertonic3Synthesizer(store, Supertonic3UnicodeProcessor(table), std::move(random));
    }
    testsupport::TemporaryFolder root;
    std::shared_ptr<Supertonic3ModelStore> store;
};

}  // namespace

TEST(Supertonic3LatentSampler, SizesNoiseAndMasksByDuration) {
    // 1 s is 44100 samples, and ceil(44100 / 3072) = 15 frames. With 24 × 6 = 144 channels that
    // makes 2160 values.
    const auto one = Sampler::sampleNoisyLatent({1.0f}, 44100, 512, 6, 24, zeros());
    EXPECT_EQ(one.dims.bsz, 1);
    EXPECT_EQ(one.dims.channels, 144);
    EXPECT_EQ(one.dims.length, 15);
    ASSERT_EQ(one.noisyLatent.size(), 2160u);
    EXPECT_EQ(one.latentMask, std::vector<float>(15, 1.0f));
    // Index 2159 is channel 143, frame 14 (143 × 15 + 14), and holds constantNoise, about 4.2919.
    EXPECT_NEAR(one.noisyLatent[2159], 4.2919f, 1e-4f);

    // Two items: the shorter one's frames past its own length are zero on every channel.
    const auto two = Sampler::sampleNoisyLatent({1.0f, 0.5f}, 44100, 512, 6, 24, zeros());
    // The batch takes the longest item's length. 0.5 s is 22050 samples, ceil(22050 / 3072) = 8
    // frames, so the second item's mask is 8 ones then 7 zeros.
    EXPECT_EQ(two.dims.length, 15);
    for (int t = 0; t < 15; ++t) EXPECT_EQ(two.latentMask[15 + t], t < 8 ? 1.0f : 0.0f) << t;
    for (int c : {0, 143}) {
        // The layout is [item][channel][frame], so item 1, channel c, frame t sits at (144 + c) ×
        // 15 + t; masked frames hold 0, not noise.
        EXPECT_EQ(two.noisyLatent[(144 + c) * 15 + 7], constantNoise);
        EXPECT_EQ(two.noisyLatent[(144 + c) * 15 + 8], 0.0f);
        EXPECT_EQ(two.noisyLatent[c * 15 + 14], constantNoise);
    }

    // An empty batch has length 0 but keeps the channel count.
    const auto none = Sampler::sampleNoisyLatent({}, 44100, 512, 6, 24, zeros());
    EXPECT_EQ(none.dims.length, 0);
    EXPECT_EQ(none.dims.channels, 144);
    EXPECT_TRUE(none.noisyLatent.empty());
    // Exactly one chunk of 3072 samples, and one more sample (durations at a rate of 3072 Hz).
    EXPECT_EQ(Sampler::sampleNoisyLatent({1.0f}, 3072, 512, 6, 24, zeros()).dims.length, 1);
    EXPECT_EQ(Sampler::sampleNoisyLatent({3073.0f / 3072.0f}, 3072, 512, 6, 24, zeros()).dims.length, 2);

    // Two draws per value, in the order u1, u2: u2 = 0.25 gives cos(pi / 2), about 0.
    int draw = 0;
    // 0.01 s is 441 samples, one frame: 144 values and 288 draws. Each pair's first draw (0.5) is
    // u1 and its second (0.25) is u2.
    const auto alternating = Sampler::sampleNoisyLatent({0.01f}, 44100, 512, 6, 24, [&] { return draw++ % 2 ? 0.25f : 0.5f; });
    EXPECT_EQ(draw, 288);
    EXPECT_NEAR(alternating.noisyLatent[0], 0.0f, 1e-6f);

    // NaN, infinite and negative durations are refused with InvalidValueError rather than a
    // Supertonic3Error.
    for (const float bad : {NAN, INFINITY, -1.0f}) {
        EXPECT_THROW(Sampler::sampleNoisyLatent({bad}, 44100, 512, 6, 24, zeros()), platform::InvalidValueError) << bad;
    }
    // mask writes one row of the batch length per item, with ones over its own frames: {2, 0} at
    // length 3 gives 1 1 0 then 0 0 0.
    EXPECT_EQ(Sampler::mask({2, 0}, 3), (std::vector<float>{1, 1, 0, 0, 0, 0}));

    // The system source: different noise each call, values in the Gaussian's range.
    const auto a = Sampler::sampleNoisyLatent({0.1f}, 44100, 512, 6, 24);
    const auto b = Sampler::sampleNoisyLatent({0.1f}, 44100, 512, 6, 24);
    EXPECT_NE(a.noisyLatent, b.noisyLatent);
    // With u1 floored at 0.0001 and |cos| at most 1, no magnitude can pass constantNoise, about
    // 4.2919; hence the 4.3 bound.
    for (const float value : a.noisyLatent) EXPECT_LE(std::fabs(value), 4.3f);
}

TEST(Supertonic3MultiArray, BuildsCheckedArraysAndReadsAnyLayout) {
    const auto array = Supertonic3Arrays::makeFloat32({1, 2, 3, 4, 5, 6}, {2, 3});
    EXPECT_EQ(array->shape(), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(Supertonic3Arrays::extractFloats(*array), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    // Six values against a 2 × 4 shape fail the count check. The error carries the function's
    // name, the wanted count with its shape, and the given count.
    const auto wrong = supertonicFailure([] { Supertonic3Arrays::makeFloat32({1, 2, 3, 4, 5, 6}, {2, 4}); });
    EXPECT_EQ(wrong.kind(), Supertonic3Error::Kind::invalidTensorShape);
    EXPECT_EQ(wrong.text(), "makeFloat32");
    EXPECT_EQ(wrong.expected(), "8 (shape [2, 4])");
    EXPECT_EQ(wrong.got(), "6");
    // An empty shape is a scalar of count 1.
    EXPECT_EQ(Supertonic3Arrays::makeFloat32({7}, {})->count(), 1);
    EXPECT_EQ(supertonicFailure([] { Supertonic3Arrays::makeInt32({1, 2}, {3}); }).text(), "makeInt32");

    // Float16 storage is written as raw half bits and read back widened to float.
    MLMultiArray half({2}, MLMultiArrayDataType::float16);
    half.data<platform::numerics::HalfBits>()[0] = platform::numerics::floatToHalf(1.5f);
    half.data<platform::numerics::HalfBits>()[1] = platform::numerics::floatToHalf(-2.0f);
    EXPECT_EQ(Supertonic3Arrays::extractFloats(half), (std::vector<float>{1.5f, -2.0f}));
    const auto ints = Supertonic3Arrays::makeInt32({3, -4}, {2});
    EXPECT_EQ(Supertonic3Arrays::extractFloats(*ints), (std::vector<float>{3.0f, -4.0f}));
    // The first double is never written and is expected to read as 0.
    MLMultiArray doubles({2}, MLMultiArrayDataType::float64);
    doubles.data<double>()[1] = 0.25;
    EXPECT_EQ(Supertonic3Arrays::extractFloats(doubles), (std::vector<float>{0.0f, 0.25f}));

    // A transposed view and a padded one are read in the order of their shape.
    std::vector<float> storage = {1, 4, 2, 5, 3, 6};
    // Strides {1, 2} put element (i, j) at i + 2j, so storage 1 4 2 5 3 6 reads row by row as 1
    // through 6.
    const MLMultiArray transposed(storage.data(), {2, 3}, MLMultiArrayDataType::float32, {1, 2});
    EXPECT_EQ(Supertonic3Arrays::extractFloats(transposed), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    std::vector<std::int32_t> padded = {1, 2, 99, 3, 4, 99};
    // Strides {3, 1} skip the third slot of each row, so the 99s are never read.
    const MLMultiArray rows(padded.data(), {2, 2}, MLMultiArrayDataType::int32, {3, 1});
    EXPECT_EQ(Supertonic3Arrays::extractFloats(rows), (std::vector<float>{1, 2, 3, 4}));
    std::vector<std::uint16_t> halves(4);
    for (int i = 0; i < 4; ++i) halves[static_cast<std::size_t>(i)] = platform::numerics::floatToHalf(static_cast<float>(i));
    // With strides {1, 2} the halves 0 1 2 3 read as (0,0)=0, (0,1)=2, (1,0)=1, (1,1)=3.
    const MLMultiArray halfColumns(halves.data(), {2, 2}, MLMultiArrayDataType::float16, {1, 2});
    EXPECT_EQ(Supertonic3Arrays::extractFloats(halfColumns), (std::vector<float>{0, 2, 1, 3}));
}

TEST(Supertonic3Synthesizer, RunsTheStagesAndTrimsToThePredictedDuration) {
    const LocalEngine engine;
    const auto synthesizer = engine.synthesizer();
    // "<en>Hi.</en>" holds 12 scalars; 0.1 + 0.05 * 12 = 0.7 s, 30870 samples, 11 latent frames.
    const auto result = synthesizer.infer("Hi", "en", style(0.1f, 0.05f), 8, 1.0f);
    EXPECT_EQ(result.duration, predicted(0.1f, 0.05f, 12));
    ASSERT_EQ(framesFor(result.duration), 11);
    ASSERT_EQ(result.samples.size(), samplesFor(result.duration));  // 144 * 11 * 24 = 38016 made, cut to the duration
    // Every valid frame holds (8 + 1) / 2 after the eight steps, whatever the noise.
    for (std::size_t i = 0; i < 144u * 11u; i += 97) EXPECT_FLOAT_EQ(result.samples[i], 4.5f) << i;

    // Zero steps: the vocoder gets the noise itself.
    const auto raw = synthesizer.infer("Hi", "en", style(0.1f, 0.05f), 0, 1.0f);
    // With zero steps the estimator never runs, so the vocoder receives the zero source's noise
    // unchanged.
    for (std::size_t i = 0; i < 144u * 11u; i += 97) EXPECT_FLOAT_EQ(raw.samples[i], constantNoise) << i;

    // Speed divides the duration, at most twenty-fold, and nothing is shorter than 0.05 s.
    struct Speed {
        float predicted, speed, expected;
    };
    // style(seconds) leaves perScalar 0, so the prediction is just seconds. Speeds 0, -3 and 0.04
    // all act as 0.05, giving 0.5 / 0.05 = 10 s, and 0.01 s is raised to the 0.05 s floor.
    for (const auto& [seconds, speed, expected] : std::vector<Speed>{
             {1.0f, 2.0f, 0.5f}, {0.5f, 0.0f, 10.0f}, {0.5f, -3.0f, 10.0f}, {0.5f, 0.04f, 10.0f}, {0.01f, 1.0f, 0.05f}}) {
        const auto timed = synthesizer.infer("Hi", "en", style(seconds), 1, speed);
        EXPECT_FLOAT_EQ(timed.duration, expected) << seconds << " at " << speed;
        EXPECT_EQ(timed.samples.size(), samplesFor(timed.duration));
    }
}

TEST(Supertonic3Synthesizer, PadsLatentsToTheBucketAndCropsThemForTheVocoder) {
    // A vocoder that makes fewer samples than the duration asks for: all of them are returned.
    const LocalEngine engine(Supertonic3VectorEstimator::defaultVariant(),
                             supertonic3test::replacing("Vocoder.mlmodelc", supertonic3test::vocoder(1)));
    const auto synthesizer = engine.synthesizer();
    // The bucket models accept only their own length, so a wrong padding fails the prediction.
    for (const auto& [seconds, frames] : std::vector<std::pair<float, std::int64_t>>{{8.9f, 128}, {8.95f, 129}}) {
        // About 392490 samples round up to 128 frames, the L128 bucket exactly; about 394695
        // samples make 129 frames, which must be padded to a larger bucket.
        ASSERT_EQ(framesFor(seconds), frames);
        const auto result = synthesizer.infer("Hi", "en", style(seconds), 2, 1.0f);
        // The vocoder saw L frames, not the bucket's.
        ASSERT_EQ(result.samples.size(), static_cast<std::size_t>(144 * frames)) << seconds;
        // With vocoder(1) each sample is one latent value, and two steps leave every valid value
        // at (2 + 1) / 2 = 1.5.
        for (std::int64_t i = 0; i < 144 * frames; i += 131) EXPECT_FLOAT_EQ(result.samples[static_cast<std::size_t>(i)], 1.5f);
    }
    const LocalEngine silent(Supertonic3VectorEstimator::defaultVariant(),
                             supertonic3test::replacing("Vocoder.mlmodelc", supertonic3test::silentVocoder()));
    // The duration still reports the prediction when the vocoder returns no samples.
    const auto nothing = silent.synthesizer().infer("Hi", "en", style(0.3f), 1, 1.0f);
    EXPECT_TRUE(nothing.samples.empty());
    EXPECT_FLOAT_EQ(nothing.duration, 0.3f);

    // 36 s is 1587600 samples, or 517 frames, more than the largest bucket of 512. The failure is
    // reported against the vector_estimator stage.
    const auto tooLong = supertonicFailure([&] { synthesizer.infer("Hi", "en", style(36.0f), 1, 1.0f); });
    EXPECT_EQ(tooLong.kind(), Supertonic3Error::Kind::inferenceFailed);
    EXPECT_EQ(tooLong.text(), "vector_estimator");
}

TEST(Supertonic3Synthesizer, ConvertsEstimatorOutputsAndReportsEachStage) {
    const auto dynamicVariant = Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8);
    const std::string estimatorFile = "VectorEstimatorVariants/VectorEstimator_int8.mlmodelc";
    // Half precision, and a flat output of the right count: converted, and the loop goes on.
    for (const auto& [type, flat] : std::vector<std::pair<OnnxType, bool>>{{OnnxType::Float16, false}, {OnnxType::Float32, true}}) {
        // Each engine loads the dynamic int8 variant, so replacing that one bundle changes the
        // estimator in use. Three steps leave (3 + 1) / 2 = 2 in every valid value.
        const LocalEngine engine(dynamicVariant, supertonic3test::replacing(estimatorFile, supertonic3test::vectorEstimator(std::nullopt, type, flat)));
        const auto result = engine.synthesizer().infer("Hi", "en", style(0.7f), 3, 1.0f);
        EXPECT_FLOAT_EQ(result.samples[0], 2.0f);
        EXPECT_FLOAT_EQ(result.samples[144 * 11 - 1], 2.0f);
    }

    struct Failing {
        std::string file;
        testsupport::OnnxBuilder model;
        std::string stage;
        std::string underlying;
    };
    // Each model renames its output, so the engine's lookup of the expected name fails. The error
    // names the stage and the missing output.
    const std::vector<Failing> failing = {
        {"DurationPredictor.mlmodelc", supertonic3test::durationPredictor("durations"), "duration_predictor",
         "missing 'duration' output"},
        {"TextEncoder.mlmodelc", supertonic3test::textEncoder("embedding"), "text_encoder", "missing 'text_emb' output"},
        {estimatorFile, supertonic3test::vectorEstimator(std::nullopt, OnnxType::Float32, false, "latent_out"),
         "vector_estimator", "missing 'denoised_latent' output"},
        {"Vocoder.mlmodelc", supertonic3test::vocoder(1, "audio"), "vocoder", "missing 'wav' output"},
    };
    for (const auto& [file, model, stage, underlying] : failing) {
        const LocalEngine engine(dynamicVariant, supertonic3test::replacing(file, model));
        const auto error = supertonicFailure([&] { engine.synthesizer().infer("Hi", "en", style(0.7f), 1, 1.0f); });
        EXPECT_EQ(error.kind(), Supertonic3Error::Kind::inferenceFailed) << file;
        EXPECT_EQ(error.text(), stage);
        EXPECT_EQ(error.underlying(), underlying);
    }

    const LocalEngine engine(dynamicVariant);
    const auto synthesizer = engine.synthesizer();
    // A style whose values do not fill its dims is refused before any model runs.
    auto shortStyle = style(0.7f);
    // 12799 values against dims [1, 50, 256], which need 12800, fail the count check before any
    // model runs.
    shortStyle.ttlValues.resize(12799);
    const auto shape = supertonicFailure([&] { synthesizer.infer("Hi", "en", shortStyle, 1, 1.0f); });
    EXPECT_EQ(shape.kind(), Supertonic3Error::Kind::invalidTensorShape);
    EXPECT_EQ(shape.text(), "tensor");
    EXPECT_EQ(shape.expected(), "[1, 50, 256]");
    EXPECT_TRUE(shape.got().starts_with("len=12799 (")) << shape.got();
    // A style of other dims reaches the model, which refuses the shape.
    auto otherDims = style(0.7f);
    // {1, 16, 8} still holds 128 values, so the count check passes; it is the duration predictor's
    // declared [1, 8, 16] input that refuses it.
    otherDims.dpDims = {1, 16, 8};
    EXPECT_EQ(supertonicFailure([&] { synthesizer.infer("Hi", "en", otherDims, 1, 1.0f); }).text(), "duration_predictor");
    EXPECT_EQ(supertonicFailure([&] { synthesizer.infer("Hi", "xx", style(0.7f), 1, 1.0f); }).kind(),
              Supertonic3Error::Kind::unsupportedLanguage);
    // A negative step count throws InvalidValueError, not a Supertonic3Error.
    EXPECT_THROW(synthesizer.infer("Hi", "en", style(0.7f), -1, 1.0f), platform::InvalidValueError);

    // reshape builds a new array when the shape changes. With the same shape it returns the same
    // pointer, which EXPECT_EQ on the shared pointers checks.
    const auto reshaped = Supertonic3Synthesizer::reshape(Supertonic3Arrays::makeFloat32(std::vector<float>(6, 1.0f), {6}), {1, 2, 3});
    EXPECT_EQ(reshaped->shape(), (std::vector<std::int64_t>{1, 2, 3}));
    const auto same = Supertonic3Arrays::makeFloat32(std::vector<float>(6, 1.0f), {1, 2, 3});
    EXPECT_EQ(Supertonic3Synthesizer::reshape(same, {1, 2, 3}), same);
    // A target shape whose count differs from the array's 6 fails, reporting the wanted shape and
    // the actual count.
    const auto wrongCount = supertonicFailure([&] { Supertonic3Synthesizer::reshape(same, {1, 144, 256}); });
    EXPECT_EQ(wrongCount.expected(), "[1, 144, 256]");
    EXPECT_EQ(wrongCount.got(), "count=6");

    // The synthesizer shares the store, so unloading it makes later inference report
    // notInitialized.
    engine.store->unload();
    EXPECT_EQ(supertonicFailure([&] { synthesizer.infer("Hi", "en", style(0.7f), 1, 1.0f); }).kind(),
              Supertonic3Error::Kind::notInitialized);
}

TEST(Supertonic3Manager, JoinsChunksWithSilenceAndSpeaksLongKoreanWhole) {
    testsupport::TemporaryFolder root;
    supertonic3test::writeRepository(root / "supertonic-3");
    Supertonic3Manager manager(root.path(), MLComputeUnits::cpuOnly);
    // Construction alone does not make the manager available; synthesizing before initialize
    // throws notInitialized.
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(supertonicFailure([&] { manager.synthesize("Hello", "en", style(0.1f)); }).kind(), Supertonic3Error::Kind::notInitialized);
    hubtest::LogCapture log;
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(log.has("Supertonic-3 ready (compute units: cpuOnly)"));
    // A second initialize on a ready manager leaves the ready message logged only once.
    manager.initialize();
    EXPECT_EQ(log.count("Supertonic-3 ready"), 1u);

    // One chunk: the chunk's own result. Durations 0.1 + 0.01 per tagged scalar, at speed 1.
    const float helloWorld = predicted(0.1f, 0.01f, 21), hi = predicted(0.1f, 0.01f, 12), byeNow = predicted(0.1f, 0.01f, 17);
    // The tagged texts "<en>Hello world.</en>", "<en>Hi.</en>" and "<en>Bye now.</en>" hold 21, 12
    // and 17 scalars, which set the three durations above.
    const auto single = manager.synthesize("Hello world", "en", style(0.1f, 0.01f), 4, 1.0f);
    EXPECT_EQ(single.duration, helloWorld);
    EXPECT_EQ(single.samples.size(), samplesFor(helloWorld));

    // Three chunks with 2205 zeros (0.05 s) between them.
    const auto three = manager.synthesize("Hello world\n\nHi\n\nBye now", "en", style(0.1f, 0.01f), 4, 1.0f);
    const std::vector<float> durations = {helloWorld, hi, byeNow};
    // Two gaps of 0.05 s add 0.1 s to the sum of the chunk durations.
    EXPECT_NEAR(three.duration, helloWorld + hi + byeNow + 0.1f, 1e-5f);
    std::size_t at = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        const auto length = samplesFor(durations[i]);
        // Four steps give (4 + 1) / 2 = 2.5 at the first and last sample of each chunk. Each chunk
        // is trimmed to its own duration before its gap.
        EXPECT_FLOAT_EQ(three.samples[at], 2.5f) << i;
        EXPECT_FLOAT_EQ(three.samples[at + length - 1], 2.5f) << i;
        at += length;
        if (i + 1 == durations.size()) break;
        EXPECT_EQ(std::vector<float>(three.samples.begin() + static_cast<std::ptrdiff_t>(at),
                                     three.samples.begin() + static_cast<std::ptrdiff_t>(at + 2205)),
                  std::vector<float>(2205, 0.0f));
        at += 2205;
    }
    EXPECT_EQ(three.samples.size(), at);

    // A silence of 0 joins the chunks with no gap, so the sample counts simply add.
    const auto joined = manager.synthesize("Hello world\n\nHi", "en", style(0.1f, 0.01f), 4, 1.0f, 0.0f);
    EXPECT_NEAR(joined.duration, helloWorld + hi, 1e-6f);
    EXPECT_EQ(joined.samples.size(), samplesFor(helloWorld) + samplesFor(hi));
    // The default speed of 1.05 shortens every chunk.
    EXPECT_NEAR(manager.synthesize("Hello world", "en", style(0.1f, 0.01f), 4).duration, helloWorld / 1.05f, 1e-6f);

    // 24 words of 16 scalars each after decomposition: chunks of eight words (55 characters) that the models
    // cannot take whole are spoken as seven words and one, and every word is heard.
    std::string korean;
    // Eight words of six characters plus seven spaces make the 55 characters of a chunk.
    for (int i = 0; i < 24; ++i) korean += (i ? " " : "") + std::string("\uD55C\uAD6D\uB9D0\uC785\uB2C8\uB2E4");
    // The six pieces leave five gaps of 0.05 s, and each piece adds ten scalars for "<ko>", "."
    // and "</ko>".
    const auto spoken = manager.synthesize(korean, "ko", style(0.0f, 0.01f), 1, 1.0f);
    // Scalars heard: 24 words x 16, the gaps inside the six pieces (24 - 6), and per piece "." and the tags.
    EXPECT_NEAR(spoken.duration, 0.01f * (24 * 16 + 18 + 6 * 10) + 5 * 0.05f, 1e-4f);

    // Latin text is cut at 70 characters, Korean and Japanese at 57.
    const std::string sixtyThree = "abcdefg abcdefg abcdefg abcdefg abcdefg abcdefg abcdefg abcdefg";
    ASSERT_EQ(sixtyThree.size(), 63u);
    // 63 characters fit the 70-character Latin limit, so "en" speaks one 1 s chunk. For "ja" the
    // 57 limit splits the text in two: 1 + 1 + 0.05 s of silence.
    EXPECT_NEAR(manager.synthesize(sixtyThree, "en", style(1.0f), 1, 1.0f).duration, 1.0f, 1e-6f);
    EXPECT_NEAR(manager.synthesize(sixtyThree, "ja", style(1.0f), 1, 1.0f).duration, 2.05f, 1e-6f);

    // Whitespace-only text is emptyText, and a 130-character run with no space is reported as
    // textTooLong.
    for (const auto& [text, kind] : std::vector<std::pair<std::string, Supertonic3Error::Kind>>{
             {" \n\n ", Supertonic3Error::Kind::emptyText},
             {"word " + std::string(130, 'x'), Supertonic3Error::Kind::textTooLong},
         }) {
        EXPECT_EQ(supertonicFailure([&] { manager.synthesize(text, "en", style(0.1f)); }).kind(), kind) << text;
    }
    // NaN, infinite, negative or 1e9 s silences throw InvalidValueError.
    for (const float silence : {NAN, INFINITY, -0.5f, 1e9f}) {
        EXPECT_THROW(manager.synthesize("Hi", "en", style(0.1f), 1, 1.0f, silence),
                     platform::InvalidValueError) << silence;
    }
    EXPECT_THROW(manager.synthesize("Hi", "en", style(0.1f), -2), platform::InvalidValueError);

    // cleanup makes the manager unavailable, and a later initialize makes it usable again with the
    // same results.
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(supertonicFailure([&] { manager.synthesize("Hello", "en", style(0.1f)); }).kind(), Supertonic3Error::Kind::notInitialized);
    manager.initialize();
    EXPECT_EQ(manager.synthesize("Hello world", "en", style(0.1f, 0.01f), 4, 1.0f).samples.size(), samplesFor(helloWorld));
}

TEST(Supertonic3Manager, InitialisationFailuresLeaveItNotReady) {
    testsupport::TemporaryFolder root;
    supertonic3test::writeRepository(root / "supertonic-3");
    // An object, a non-integer, a string and text that is not JSON each make initialize fail with
    // unicodeIndexerLoadFailed and leave the manager unavailable.
    for (const std::string indexer : {"{\"a\": 1}", "[1, 2.5]", "[1, \"x\"]", "not json"}) {
        hubtest::writeFile(root / "supertonic-3" / "unicode_indexer.json", indexer);
        Supertonic3Manager manager(root.path(), MLComputeUnits::cpuOnly);
        const auto error = supertonicFailure([&] { manager.initialize(); });
        EXPECT_EQ(error.kind(), Supertonic3Error::Kind::unicodeIndexerLoadFailed) << indexer;
        EXPECT_FALSE(manager.isAvailable());
    }
    hubtest::writeFile(root / "supertonic-3" / "unicode_indexer.json", supertonic3test::indexerJson());
    // With a valid indexer back in place, downloadAndCreate returns a manager that is already
    // available, here with the fp16 free-length estimator.
    const auto manager = Supertonic3Manager::downloadAndCreate(root.path(), MLComputeUnits::cpuOnly,
                                                               Supertonic3VectorEstimator::fp16Dynamic());
    // style(20.0f) has perScalar 0, so at speed 1 the duration comes back as the predicted 20 s.
    EXPECT_TRUE(manager->isAvailable());
    // A free-length estimator takes latents longer than any bucket.
    EXPECT_NEAR(manager->synthesize("Hi", "en", style(20.0f), 1, 1.0f).duration, 20.0f, 1e-5f);
}
