/*
 * Exercises NeuTtsSynthesizer from its parts up: the seeded generator and top-k sampler, the
 * widening of score tensors to floats, the copy of prefill key-value caches into decode state, and
 * whole syntheses over fixture models. The fixture models make generation predictable. At each
 * step the best token is the speech code one above the fed token, and the stop token overtakes it
 * from a chosen position. That lets the tests assert exact token counts, code counts and samples.
 * The last tests break the models, the tokenizer, the voice file or the bundle files and check
 * which error comes out.
 */
#include "Dorive/Shared/ModelNames.hpp"
#include "Dorive/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Dorive/TTS/NeuTts/NeuTtsModels.hpp"
#include "Dorive/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Dorive/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "NeuTtsFixtures.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

using namespace dorive;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using SplitMix64 = NeuTtsSynthesizer::SplitMix64;
using SynthesisError = NeuTtsSynthesizer::SynthesisError;

namespace {

// Feeds unusable scores to the sampler.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// ---- generator and sampler ----

TEST(NeuTtsSamplerTests, GeneratorFollowsThePublishedSequence) {
    // Seed 0 must yield these three outputs. Any change to the generator's steps would change
    // every seeded synthesis.
    SplitMix64 rng{0};
    EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ULL);
    EXPECT_EQ(rng.next(), 0x06C45D188009454FULL);
    // An all-ones seed. The copy supplies the raw next() value that nextFloat must agree with.
    SplitMix64 wrapped{~0ULL};
    SplitMix64 copy = wrapped;
    const float u = wrapped.nextFloat();
    // nextFloat scales the top 53 bits by 2^-53 and then narrows the result to float. The
    // narrowing can round up to exactly 1.0f, which is why the upper bound is inclusive.
    EXPECT_EQ(u, static_cast<float>(static_cast<double>(copy.next() >> 11) * 0x1.0p-53));
    EXPECT_GE(u, 0.0f);
    EXPECT_LE(u, 1.0f);
}

TEST(NeuTtsSamplerTests, TopOneTakesTheBestLowestIdentifierAndStillDraws) {
    const std::vector<float> scores = {0.5f, 3.0f, -1.0f, 3.0f, 2.0f};
    for (const std::uint64_t seed : {0ULL, 1ULL, 99ULL}) {
        SplitMix64 rng{seed};
        // Scores of 3.0 at identifiers 1 and 3 tie, and the lower identifier wins.
        EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(scores, 1, 1.0f, std::nullopt, rng), 1);
        SplitMix64 once{seed};
        once.next();
        // Even with k = 1 exactly one number is drawn, so later draws in a synthesis keep their
        // place in the sequence.
        EXPECT_EQ(rng.state, once.state) << "one draw advances the generator once";
    }
    // Leaving out the best makes the tied one win; topK 0 behaves as 1.
    SplitMix64 rng{5};
    // The optional argument leaves identifier 1 out, so its tie partner 3 wins.
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(scores, 1, 1.0f, 1, rng), 3);
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(scores, 0, 1.0f, std::nullopt, rng), 1);
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(scores, -4, 1.0f, std::nullopt, rng), 1);
}

TEST(NeuTtsSamplerTests, TemperatureAtOrBelowZeroActsAsTheFloor) {
    const std::vector<float> scores = {1.0f, 0.99f, 0.5f};
    // Zero, negative and tiny temperatures all give way to a floor small enough that 1.0 outweighs
    // 0.99 for every seed, so identifier 0 is always picked.
    for (const float temperature : {0.0f, -3.0f, 1e-7f}) {
        for (std::uint64_t seed = 0; seed < 50; ++seed) {
            SplitMix64 rng{seed};
            EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(scores, 3, temperature, std::nullopt, rng), 0);
        }
    }
}

TEST(NeuTtsSamplerTests, SlotsAreWalkedInSlotOrderNotByScore) {
    // k = 2 over {1, 3, 2}: token 2 replaces token 0 in slot 0, so slot 0 holds token 2 and slot 1 token 1.
    // At a huge temperature both weigh about one half: u at most 0.5 picks slot 0.
    const std::vector<float> scores = {1.0f, 3.0f, 2.0f};
    int lowDraws = 0, highDraws = 0;
    for (std::uint64_t seed = 0; seed < 40; ++seed) {
        SplitMix64 rng{seed};
        // The copy reveals the number the sampler will draw without advancing the real generator.
        SplitMix64 peek = rng;
        const float u = peek.nextFloat();
        const int token = NeuTtsSynthesizer::sampleTopK(scores, 2, 1e9f, std::nullopt, rng);
        // Draws near 0.5 are skipped because the two weights are only about equal.
        if (u < 0.49f) {
            EXPECT_EQ(token, 2) << seed;
            ++lowDraws;
        } else if (u > 0.51f) {
            EXPECT_EQ(token, 1) << seed;
            ++highDraws;
        }
    }
    EXPECT_GT(lowDraws, 0);
    EXPECT_GT(highDraws, 0);
}

TEST(NeuTtsSamplerTests, OversizedTopKAndUnusableScoresNeverGiveAnEmptySlotByChance) {
    const std::vector<float> scores = {0.0f, 0.0f, 0.0f};
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        SplitMix64 rng{seed};
        // k = 500 over three scores with identifier 2 excluded leaves two usable slots. No draw
        // may land on an empty slot beyond them.
        const int token = NeuTtsSynthesizer::sampleTopK(scores, 500, 1.0f, 2, rng);
        EXPECT_TRUE(token == 0 || token == 1) << "seed " << seed << " gave " << token;
    }
    // NaN never enters; with nothing usable slot 0 is empty and no number is drawn.
    SplitMix64 rng{3};
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(std::vector<float>{nan, 1.0f, nan}, 1, 1.0f, std::nullopt, rng), 1);
    const auto before = rng.state;
    // With every score NaN no slot is filled: -1 is returned and the generator is left untouched.
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(std::vector<float>{nan, nan}, 2, 1.0f, std::nullopt, rng), -1);
    EXPECT_EQ(rng.state, before);
}

// ---- tensors ----

TEST(NeuTtsTensorTests, HalfScoresAreWidenedExactly) {
    // Each value is exact in half precision: 65504 is the largest finite half, and 0.0009765625 is
    // 2^-10.
    const std::vector<float> values = {0.5f, -2.25f, 65504.0f, 0.0009765625f};
    MLMultiArray single({1, 4}, MLMultiArrayDataType::float32);
    MLMultiArray half({1, 4}, MLMultiArrayDataType::float16);
    for (std::size_t i = 0; i < values.size(); ++i) {
        single.data<float>()[i] = values[i];
        half.data<platform::ml::Float16>()[i] = platform::ml::Float16(values[i]);
    }
    EXPECT_EQ(NeuTtsSynthesizer::floatBuffer(single), values);
    // Half scores must widen to exactly the same floats, so float16 and float32 models sample
    // alike.
    EXPECT_EQ(NeuTtsSynthesizer::floatBuffer(half), values);
    MLMultiArray integers({2}, MLMultiArrayDataType::int32);
    try {
        NeuTtsSynthesizer::floatBuffer(integers);
        ADD_FAILURE() << "an Int32 array was read as scores";
    } catch (const SynthesisError& error) {
        // Integer tensors are refused, and the message carries the data type's raw number.
        EXPECT_STREQ(error.what(), "Model output 'unexpected dataType 131104' missing or has unexpected type");
    }
}

class NeuTtsStateTest : public ::testing::Test {
protected:
    // Writes the fixture bundles with the given layer size and loads only the decode bundle, whose
    // states are what gets seeded.
    std::shared_ptr<platform::ml::MLModel> decodeModel(std::int64_t layerSize) {
        neuttstest::ModelOptions options;
        options.layerSize = layerSize;
        neuttstest::writeModels(folder.path(), options);
        return platform::ml::MLModel::load(folder / "LM-Decode-M2048-fp16-stateful.mlmodelc");
    }

    // Keys (i mod 1021) / 8 at flat index i, exact in half precision; values the negative. The odd period
    // keeps neighbouring layers apart.
    static std::shared_ptr<MLMultiArray> cache(std::int64_t count, float sign) {
        // A 1 × count float32 tensor shaped like the prefill's flat cache output.
        auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, count}, MLMultiArrayDataType::float32);
        for (std::int64_t i = 0; i < count; ++i) array->data<float>()[i] = sign * static_cast<float>(i % 1021) / 8.0f;
        return array;
    }

    static float stateValue(platform::ml::MLState& state, const std::string& name, std::int64_t index) {
        // Reads one element of the named state tensor, which must be float16.
        return state.withMultiArray(name, [&](MLMultiArray& buffer) {
            EXPECT_EQ(buffer.dataType(), MLMultiArrayDataType::float16);
            return buffer.data<platform::ml::Float16>()[index].floatValue();
        });
    }

    void expectSeeded(std::int64_t layerSize) {
        const auto model = decodeModel(layerSize);
        const auto state = model->makeState();
        // The prefill cache is flat, so layer l's values start at l × layerSize.
        const std::int64_t total = layerSize * NeuTtsConstants::layerCount;
        NeuTtsSynthesizer::seedState(*state, *cache(total, 1.0f), *cache(total, -1.0f));
        // First, middle and last layers, each at its first, just-past-middle and last index, catch
        // both wrong layer offsets and wrong per-layer lengths. For example, layer 13 at index 7
        // with layerSize 12 reads flat index 163, expecting 163 / 8 = 20.375.
        for (const int layer : {0, 13, 27}) {
            for (const std::int64_t index : {std::int64_t{0}, layerSize / 2 + 1, layerSize - 1}) {
                const auto flat = layer * layerSize + index;
                const float expected = static_cast<float>(flat % 1021) / 8.0f;
                EXPECT_EQ(stateValue(*state, "kv_k_" + std::to_string(layer), index), expected) << layer << "/" << index;
                EXPECT_EQ(stateValue(*state, "kv_v_" + std::to_string(layer), index), -expected) << layer << "/" << index;
            }
        }
    }

    testsupport::TemporaryFolder folder;
};

TEST_F(NeuTtsStateTest, EachLayerOfThePrefillCacheFillsItsStateTensor) {
    // 12 values per layer give 336 in all, below the 1021 period, so every checked value is
    // distinct.
    expectSeeded(12);
}

TEST_F(NeuTtsStateTest, TheRealCacheSizesAreCopiedWhole) {
    expectSeeded(NeuTtsConstants::kvLayerElements);
}

TEST_F(NeuTtsStateTest, CachesOfAnotherSizeAreRefusedByName) {
    const auto model = decodeModel(12);
    const auto state = model->makeState();
    const std::int64_t total = 12 * NeuTtsConstants::layerCount;
    const std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> cases = {
        {total + 1, total, "kv_k"}, {total - 12, total, "kv_k"}, {total, total + 12, "kv_v"}, {total, 0, "kv_v"}};
    for (const auto& [keys, values, tensor] : cases) {
        try {
            NeuTtsSynthesizer::seedState(*state, *cache(keys, 1.0f), *cache(std::max<std::int64_t>(values, 1), -1.0f));
            ADD_FAILURE() << "accepted " << keys << "/" << values;
        } catch (const SynthesisError& error) {
            EXPECT_EQ(error.kind(), SynthesisError::Kind::unexpectedSize);
            EXPECT_EQ(error.text(), tensor);
        }
    }
    // The state starts at zero, and every refused call must leave it that way.
    EXPECT_EQ(stateValue(*state, "kv_k_0", 5), 0.0f) << "nothing is copied before the sizes are checked";
}

// ---- synthesis ----

class NeuTtsSynthesisTest : public ::testing::Test {
protected:
    NeuTtsModels models(const neuttstest::ModelOptions& options = {}, const neuttstest::TokenizerOptions& tokenizer = {}) {
        // Each call writes a fresh root folder, so models built with different options never share
        // files.
        const auto root = folder / ("root" + std::to_string(++roots_));
        neuttstest::writeRepository(root / "neutts-2e", options, tokenizer);
        return NeuTtsModels::load(root);
    }

    static NeuTtsSynthesizer::Result run(const NeuTtsModels& loaded, int topK = 1, std::uint64_t seed = 1,
                                         const std::string& emotion = "neutral", float temperature = 1.0f) {
        // Each call builds a new synthesizer, and dave's reference is read from the repository
        // folder.
        return NeuTtsSynthesizer(loaded).synthesize("hello world", "dave", emotion, temperature, topK, seed);
    }

    // The prompt's length for "hello world" with the fixture's reference.
    int promptLength(const NeuTtsModels& loaded, const std::string& emotion = "neutral") const {
        // Rebuilds the prompt the synthesizer uses, so tests can place the stop position relative
        // to its length.
        return static_cast<int>(NeuTtsPrompt::buildIds(*loaded.tokenizer, "hello world",
                                                       {neuttstest::referenceCodes(), "Hi there."}, emotion)
                                    .size());
    }

    // Codes counting up from the reference's last code, each as `hop` samples.
    static std::vector<float> countingSamples(int codes) {
        std::vector<float> samples;
        // The fixture reference ends with code 3, so the first generated code is 4, and codes wrap
        // to 0 after 15.
        for (int i = 0; i < codes; ++i) samples.insert(samples.end(), neuttstest::hop, static_cast<float>((4 + i) % 16));
        return samples;
    }

    testsupport::TemporaryFolder folder;

private:
    int roots_ = 0;
};

TEST_F(NeuTtsSynthesisTest, GenerationWithoutAStopRunsToTheEndOfTheContext) {
    const auto loaded = models();
    const int length = promptLength(loaded);
    const auto result = run(loaded);
    // The stop never wins, so tokens are generated until the context fills. For a prompt of L
    // identifiers that is 2047 − L tokens, all of them speech codes.
    EXPECT_EQ(result.tokenCount, 2047 - length);
    EXPECT_EQ(result.codeCount, 2047 - length);
    // More than 2000 codes: only the first 2000 are rendered.
    ASSERT_GT(result.codeCount, 2000);
    // 2000 codes × hop 4 give 8000 samples. The remaining codes are counted but not rendered.
    EXPECT_EQ(result.samples, countingSamples(2000));
}

TEST_F(NeuTtsSynthesisTest, TheStopTokenWaitsForFiftyTokens) {
    neuttstest::ModelOptions always;
    always.stopFrom = 0;
    // The stop token scores highest from the start but is not taken during the first 50 tokens.
    // The 51st token is therefore the stop, leaving 50 codes.
    const auto result = run(models(always));
    EXPECT_EQ(result.tokenCount, 51);
    EXPECT_EQ(result.codeCount, 50);
    EXPECT_EQ(result.samples, countingSamples(50));
}

TEST_F(NeuTtsSynthesisTest, EachFedTokenSitsAtItsPosition) {
    // The stop token scores highest in the scores of position L + 60, after 61 tokens were drawn.
    auto loaded = models();
    const int length = promptLength(loaded, "sad");
    neuttstest::ModelOptions options;
    // Token t is fed at cur_len L + t − 1, so token 61 is fed at L + 60 and its scores make the
    // stop token 62. Any position that is off by one would move the stop to token 61 or 63.
    options.stopFrom = length + 60;
    loaded = models(options);
    const auto result = run(loaded, 1, 1, "sad");
    EXPECT_EQ(result.tokenCount, 62);
    EXPECT_EQ(result.codeCount, 61);
    EXPECT_EQ(result.samples, countingSamples(61));
}

TEST_F(NeuTtsSynthesisTest, SeedsReproduceAndHalfScoresDrawAlike) {
    neuttstest::ModelOptions options;
    options.stopFrom = 0;
    const auto single = models(options);
    // The same models with float16 logits. Exact widening must keep every draw the same.
    options.halfLogits = true;
    const auto half = models(options);
    const auto first = run(single, 50, 1234, "neutral", 4.0f);
    EXPECT_EQ(run(single, 50, 1234, "neutral", 4.0f).samples, first.samples);
    EXPECT_EQ(run(half, 50, 1234, "neutral", 4.0f).samples, first.samples);
    // At this temperature the draw wanders off the counting sequence, and another seed wanders elsewhere.
    EXPECT_NE(first.samples, countingSamples(first.codeCount));
    EXPECT_NE(run(single, 50, 99, "neutral", 4.0f).samples, first.samples);
}

TEST_F(NeuTtsSynthesisTest, TheRealCacheSizesRunEndToEnd) {
    neuttstest::ModelOptions options;
    // The real cache sizes pass through prefill, state seeding and decode within one synthesis.
    options.layerSize = NeuTtsConstants::kvLayerElements;
    options.stopFrom = 0;
    const auto result = run(models(options));
    EXPECT_EQ(result.tokenCount, 51);
    EXPECT_EQ(result.samples, countingSamples(50));
}

TEST_F(NeuTtsSynthesisTest, FailuresNameWhatWentWrong) {
    const auto loaded = models();
    // Speaker names are case-sensitive, so Dave does not match dave.
    EXPECT_THROW(NeuTtsSynthesizer(loaded).synthesize("x", "Dave", "neutral", 1.0f, 1, 1), NeuTtsPrompt::PromptError);
    EXPECT_THROW(run(loaded, 1, 1, "calm"), NeuTtsPrompt::PromptError);
    // The reference is read from disk at each synthesis, so removing it makes the next run fail.
    std::filesystem::remove(loaded.repoDir / "samples" / "dave.json");
    EXPECT_THROW(run(loaded), std::exception);
    // 70000 lies beyond the 65535 codebook limit, which decoding refuses.
    std::ofstream(loaded.repoDir / "samples" / "dave.json") << R"({"codes": [1, 70000], "text": "x"})";
    EXPECT_THROW(run(loaded), NeuTtsPrompt::SpeakerReference::DecodingError);

    const auto expectSynthesisError = [](const NeuTtsModels& broken, SynthesisError::Kind kind, const std::string& text) {
        try {
            run(broken);
            ADD_FAILURE() << "no SynthesisError";
        } catch (const SynthesisError& error) {
            EXPECT_EQ(error.kind(), kind);
            EXPECT_EQ(error.text(), text);
        }
    };
    neuttstest::ModelOptions noValues;
    noValues.withoutKvV = true;
    // The missing-output error names all three prefill outputs it needs, not only the missing one.
    expectSynthesisError(models(noValues), SynthesisError::Kind::missingOutput, "logits_last/kv_k/kv_v");
    neuttstest::ModelOptions wrongCache;
    wrongCache.prefillLayerSize = 16;
    // A prefill cache of 16 values per layer against a decode state of 8 is refused as a
    // wrong-size kv_k.
    expectSynthesisError(models(wrongCache), SynthesisError::Kind::unexpectedSize, "kv_k");
    // A tokenizer whose speech tokens lie elsewhere: every generated token is text.
    neuttstest::ModelOptions shortRun;
    shortRun.stopFrom = 0;
    neuttstest::TokenizerOptions moved;
    // The prompt still builds with speech_0 at 1000, but the models keep emitting 320 to 335.
    // Those identifiers are now text, so no code is produced.
    moved.speech0Id = 1000;
    expectSynthesisError(models(shortRun, moved), SynthesisError::Kind::noSpeechGenerated, "");
    neuttstest::TokenizerOptions noStop;
    noStop.omit = {"<|SPEECH_GENERATION_END|>"};
    // A missing SPEECH_GENERATION_END surfaces as a PromptError, not as a SynthesisError.
    EXPECT_THROW(run(models({}, noStop)), NeuTtsPrompt::PromptError);
}

TEST_F(NeuTtsSynthesisTest, DamagedBundlesGiveSpeechOrTheirErrors) {
    neuttstest::ModelOptions options;
    options.stopFrom = 0;
    const auto root = folder / "damaged";
    neuttstest::writeRepository(root / "neutts-2e", options);
    const auto bundle = [&](const std::string& name) { return root / "neutts-2e" / name; };
    // The decode bundle's metadata declares the key-value states the prefill's caches are copied into.
    const std::vector<std::filesystem::path> files = {bundle(ModelNames::NeuTts::prefillFile) / "model.onnx",
                                                      bundle(ModelNames::NeuTts::decodeFile) / "model.onnx",
                                                      bundle(ModelNames::NeuTts::decodeFile) / "metadata.json",
                                                      bundle(ModelNames::NeuTts::codecFile) / "model.onnx"};
    // Each file gets its own seed, 70 to 73, so its mutations repeat from run to run.
    unsigned seed = 70;
    for (const auto& file : files) {
        const std::string name = file.parent_path().filename().string() + "/" + file.filename().string();
        // Each of 60 mutations reloads the models and synthesizes. The run must either succeed or
        // throw a SynthesisError or an MLModelError, and at least one mutation per file must be
        // refused.
        const auto outcome = testsupport::runFileMutations({.name = name, .seed = seed++, .count = 60}, file,
                                                           [&] { run(NeuTtsModels::load(root)); },
                                                           testsupport::isOneOf<SynthesisError, platform::ml::MLModelError>);
        EXPECT_GT(outcome.rejected, 0) << name;
    }
}

}  // namespace
