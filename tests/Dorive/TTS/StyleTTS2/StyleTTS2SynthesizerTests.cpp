/*
 * Drives the StyleTTS2 synthesizer over stage models written as ONNX files into temporary model
 * folders and loaded on the CPU. Each test builds a store, sometimes swapping one stage bundle for
 * a hand-built model, then calls synthesize with token ids, a flat mel reference, its frame count,
 * two style weights and a seed. The results are checked against the fixture's expected audio,
 * against errors whose kind and message name the failing stage, or, for mutated bundle files,
 * against a run that accepts StyleTTS2Error as its one kind of exception.
 */
#include "Dorive/TTS/StyleTTS2/Pipeline/StyleTTS2ModelStore.hpp"
#include "Dorive/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"
#include "Dorive/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "StyleTTS2Fixtures.hpp"
#include "support/Mutations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <list>

using namespace dorive;
using platform::ml::MLComputeUnits;
using styletts2test::Stage;
using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;
namespace fs = std::filesystem;

namespace {

// Builds count ids that stay within 1 to 170 and change from one position to the next: j = 0 gives
// 4, j = 1 gives 11 and j = 2 gives 18.
std::vector<std::int32_t> tokenSequence(int count) {
    std::vector<std::int32_t> ids;
    for (int j = 0; j < count; ++j) ids.push_back((j * 7 + 3) % 170 + 1);
    return ids;
}

// Makes a flat reference of 80 values per frame, cycling through 37 levels from -0.2 up to 0.16,
// so mel(2) holds 160 values.
std::vector<float> mel(int frames) {
    std::vector<float> values;
    for (int i = 0; i < 80 * frames; ++i) values.push_back(static_cast<float>(i % 37) * 0.01f - 0.2f);
    return values;
}

// Compares sample by sample with a tolerance of 1e-4 that grows with the size of the expected
// value once it passes 1, so an expected 3.0 allows 3e-4.
void expectAudio(const std::vector<float>& audio, const styletts2test::Expected& expected, const std::string& label) {
    ASSERT_EQ(audio.size(), expected.audio.size()) << label;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        ASSERT_NEAR(audio[i], expected.audio[i], 1e-4 * std::max(1.0f, std::abs(expected.audio[i]))) << label << " at " << i;
    }
}

// The stages in a models folder of their own (buckets included), loaded into a store on the CPU.
class StyleTTS2SynthesizerTest : public ::testing::Test {
protected:
    // Each call gets a fresh root that the list keeps until the fixture ends; a list leaves
    // earlier folders in place as it grows, and the store built here reads from that folder.
    std::shared_ptr<StyleTTS2ModelStore> loadedStore(const std::map<std::string, OnnxBuilder>& replacements = {}) {
        testsupport::TemporaryFolder& root = roots.emplace_back();
        styletts2test::writeStages(root / "styletts2", true, replacements);
        auto store = std::make_shared<StyleTTS2ModelStore>(root.path(), MLComputeUnits::cpuOnly);
        store->loadIfNeeded();
        return store;
    }

    std::list<testsupport::TemporaryFolder> roots;
    testsupport::ScopedEnvironment ci{"CI", std::nullopt};
};

// Runs one synthesis with weights 0.3 and 0.7 and seed 1 and hands back the error it throws; when
// nothing is thrown it records a test failure and returns a placeholder error, so the caller's
// checks still have something to read.
StyleTTS2Error synthesisFailure(const StyleTTS2Synthesizer& synthesizer, const std::vector<std::int32_t>& ids,
                                const std::vector<float>& reference, int frames) {
    try {
        synthesizer.synthesize(ids, reference, frames, 0.3f, 0.7f, 1);
    } catch (const StyleTTS2Error& error) {
        return error;
    }
    ADD_FAILURE() << "no StyleTTS2Error";
    return StyleTTS2Error::downloadFailed("none");
}

// A model with the stage's inputs whose outputs are constants of the given shapes, the value everywhere.
OnnxBuilder constantOutputs(Stage stage, const std::vector<std::pair<std::string, std::vector<std::int64_t>>>& outputs,
                            double value = 0.5) {
    using Declaration = std::pair<OnnxType, std::vector<testsupport::OnnxDim>>;
    // Inputs declared for each stage; the named dimensions are left free, while bert's token axis
    // is fixed at 57.
    const std::map<Stage, std::vector<std::pair<std::string, Declaration>>> inputs = {
        {Stage::textEncoder, {{"tokens", {OnnxType::Int32, {1, "n"}}}, {"input_lengths", {OnnxType::Int32, {1}}},
                              {"text_mask", {OnnxType::Float32, {1, "n"}}}}},
        {Stage::bert, {{"tokens", {OnnxType::Int32, {1, 57}}}, {"attention_mask", {OnnxType::Int32, {1, 57}}}}},
        {Stage::refEncoder, {{"mel", {OnnxType::Float32, {1, 1, 80, "M"}}}}},
        {Stage::durationPredictor, {{"d_en", {OnnxType::Float32, {1, 4, "n"}}}, {"s", {OnnxType::Float32, {1, 128}}},
                                    {"text_mask", {OnnxType::Float32, {1, "n"}}}}},
        {Stage::f0nHarSource, {{"en", {OnnxType::Float32, {1, 2, "F"}}}, {"s", {OnnxType::Float32, {1, 128}}}}},
        {Stage::decoderPre, {{"asr", {OnnxType::Float32, {1, 3, "F"}}}, {"f0_pred", {OnnxType::Float32, {1, "F"}}},
                             {"n_pred", {OnnxType::Float32, {1, "F"}}}, {"ref", {OnnxType::Float32, {1, 128}}}}},
    };
    OnnxBuilder model;
    for (const auto& [name, declaration] : inputs.at(stage)) model.input(name, declaration.first, declaration.second);
    for (const auto& [name, shape] : outputs) {
        // The constant's size is the product of its dimensions, so {1, 5, 4} gives 20 values, each
        // set to value.
        std::int64_t count = 1;
        for (auto dimension : shape) count *= dimension;
        model.constant(name + "_value", OnnxType::Float32, shape, std::vector<double>(static_cast<std::size_t>(count), value))
            .node("Identity", {name + "_value"}, {name})
            .output(name, OnnxType::Float32, std::vector<testsupport::OnnxDim>(shape.begin(), shape.end()));
    }
    return model;
}

}  // namespace

// Counts 57 and 58 sit on either side of the 57-token width declared for bert in this file, and
// 256 is the largest count accepted. For each count, the audio must match the fixture's reference
// chain and hold two samples per alignment frame plus 82, and the logged alignment must have at
// least as many frames as tokens.
TEST_F(StyleTTS2SynthesizerTest, TokenCountsChooseTheModelsAndTheAudioFollowsTheChain) {
    const auto store = loadedStore();
    const StyleTTS2Synthesizer synthesizer(store);
    const auto reference = mel(3);
    for (int count : {1, 12, 57, 58, 256}) {
        const auto ids = tokenSequence(count);
        hubtest::LogCapture log;
        const auto audio = synthesizer.synthesize(ids, reference, 3, 0.3f, 0.7f, 42);
        const auto expected = styletts2test::expectedAudio(ids, reference, 0.3f, 0.7f, 42);
        expectAudio(audio, expected, std::to_string(count) + " tokens");
        EXPECT_EQ(audio.size(), static_cast<std::size_t>(2 * expected.frames + 82));
        EXPECT_TRUE(log.has("StyleTTS2 alignment: " + std::to_string(count) + " tokens \u2192 " +
                            std::to_string(expected.frames) + " frames"));
        EXPECT_GE(expected.frames, count);
    }
    // The style weights are applied as given, also outside 0 to 1; the same seed gives the same noise, seed 0
    // stands for the fixed replacement seed.
    const auto ids = tokenSequence(9);
    // Weights outside 0 to 1, including a negative one, must still follow the fixture's formula
    // exactly.
    for (const auto& [alpha, beta] : std::vector<std::pair<float, float>>{{0, 0}, {1, 1}, {2, -0.5f}}) {
        expectAudio(synthesizer.synthesize(ids, reference, 3, alpha, beta, 7),
                    styletts2test::expectedAudio(ids, reference, alpha, beta, 7), "weights");
    }
    EXPECT_EQ(synthesizer.synthesize(ids, reference, 3, 0.3f, 0.7f, 5), synthesizer.synthesize(ids, reference, 3, 0.3f, 0.7f, 5));
    EXPECT_EQ(synthesizer.synthesize(ids, reference, 3, 0.3f, 0.7f, 0),
              synthesizer.synthesize(ids, reference, 3, 0.3f, 0.7f, 0xDEADBEEFCAFEBABEull));
    // Neighbouring seeds must change the audio, which shows that the seed reaches the noise.
    EXPECT_NE(synthesizer.synthesize(ids, reference, 3, 0.3f, 0.7f, 5), synthesizer.synthesize(ids, reference, 3, 0.3f, 0.7f, 6));
}

// The errors come in the order the checks run: a token count above 256, then an empty token list,
// then an empty reference, then a reference whose length is not 80 times the frames, here 160
// values for 3 frames.
TEST_F(StyleTTS2SynthesizerTest, InputsAreRefusedBeforeAnyModelRuns) {
    // An empty store: any model asked for would be notInitialized.
    const StyleTTS2Synthesizer synthesizer(std::make_shared<StyleTTS2ModelStore>(std::nullopt, MLComputeUnits::cpuOnly));
    const auto tooMany = synthesisFailure(synthesizer, tokenSequence(257), mel(2), 2);
    EXPECT_EQ(tooMany.kind(), StyleTTS2Error::Kind::noBucketAvailable);
    EXPECT_EQ(tooMany.tokenCount(), 257);
    const auto none = synthesisFailure(synthesizer, {}, mel(2), 2);
    EXPECT_EQ(none.kind(), StyleTTS2Error::Kind::invalidTensorShape);
    EXPECT_EQ(none.text(), "tokens");
    const auto noFrames = synthesisFailure(synthesizer, tokenSequence(3), {}, 0);
    EXPECT_EQ(noFrames.kind(), StyleTTS2Error::Kind::invalidTensorShape);
    EXPECT_EQ(noFrames.text(), "ref_encoder.mel");
    const auto ragged = synthesisFailure(synthesizer, tokenSequence(3), mel(2), 3);
    EXPECT_EQ(ragged.text(), "ref_encoder.mel");
    EXPECT_EQ(ragged.got(), "160 values");
    // With every input valid, the first model request is what fails, which proves that the errors
    // above came before it.
    EXPECT_EQ(synthesisFailure(synthesizer, tokenSequence(3), mel(2), 2).kind(), StyleTTS2Error::Kind::notInitialized);
}

// Each case swaps one bundle in a fresh, otherwise complete store and runs 5 tokens with 2
// reference frames. The messages show the shapes each stage is held to, such as the text encoder's
// last axis equalling the token count and bert's d_en equalling its 57 width. An empty message
// means only the kind is checked.
TEST_F(StyleTTS2SynthesizerTest, EachStageReportsItsFailures) {
    OnnxBuilder threeOutputs = styletts2test::stageModel(Stage::bert);
    // A copy of d_en added as a third output gives bert the wrong number of outputs.
    threeOutputs.node("Identity", {"d_en"}, {"extra"}).output("extra", OnnxType::Float32, {1, 4, 57});
    OnnxBuilder twoSources = constantOutputs(Stage::f0nHarSource, {{"F0", {1, 5}}, {"N", {1, 5}}});
    OnnxBuilder wrongInput;
    // A sampler model whose only input is noise, with a 256-wide output; its run must fail as
    // inferenceFailed, and the message is left unchecked.
    wrongInput.input("noise", OnnxType::Float32, {1, 1, 256})
        .node("Identity", {"noise"}, {"s_pred"})
        .output("s_pred", OnnxType::Float32, {1, 1, 256});
    // Both outputs have the right shape, but every logit is NaN, so the duration step must reject
    // the values rather than the shapes.
    const auto nanLogits = constantOutputs(Stage::durationPredictor, {{"D", {1, 5, 2}}, {"logits", {1, 5, 4}}}, std::nan(""));

    struct Case {
        std::string bundle;
        OnnxBuilder model;
        StyleTTS2Error::Kind kind;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"text_encoder_fp16.mlmodelc", constantOutputs(Stage::textEncoder, {{"features", {1, 7}}}),
         StyleTTS2Error::Kind::invalidTensorShape, "StyleTTS2 text_encoder tensor shape mismatch: expected [1, C, 5], got [1, 7]"},
        {"bert_fp16.mlmodelc", threeOutputs, StyleTTS2Error::Kind::inferenceFailed,
         "StyleTTS2 bert inference failed: expected 2 outputs, got 3"},
        {"bert_fp16.mlmodelc", constantOutputs(Stage::bert, {{"a", {1, 57, 2}}, {"b", {4, 57}}}),
         StyleTTS2Error::Kind::invalidTensorShape, "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 57], got [4, 57]"},
        {"bert_fp16.mlmodelc", constantOutputs(Stage::bert, {{"a", {1, 57, 2}}, {"b", {1, 4, 56}}}),
         StyleTTS2Error::Kind::invalidTensorShape, "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 57], got [1, 4, 56]"},
        {"ref_encoder_fp16.mlmodelc", constantOutputs(Stage::refEncoder, {{"ref_s", {1, 255}}}),
         StyleTTS2Error::Kind::invalidTensorShape, "StyleTTS2 ref_encoder tensor shape mismatch: expected [1, 256], got [1, 255]"},
        {"fused_diffusion_sampler_fp16.mlmodelc", wrongInput, StyleTTS2Error::Kind::inferenceFailed, ""},
        {"duration_predictor_fp16.mlmodelc", constantOutputs(Stage::durationPredictor, {{"D", {1, 5, 2}}, {"logits", {5, 4}}}),
         StyleTTS2Error::Kind::invalidTensorShape, "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [5, 4]"},
        {"duration_predictor_fp16.mlmodelc", constantOutputs(Stage::durationPredictor, {{"D", {1, 5, 2}}, {"logits", {1, 6, 4}}}),
         StyleTTS2Error::Kind::invalidTensorShape, "StyleTTS2 duration_logits tensor shape mismatch: expected [1, 5, C], got [1, 6, 4]"},
        {"duration_predictor_fp16.mlmodelc", constantOutputs(Stage::durationPredictor, {{"D", {1, 7}}, {"logits", {1, 5, 4}}}),
         StyleTTS2Error::Kind::invalidTensorShape, "StyleTTS2 duration_predictor tensor shape mismatch: expected [1, 5, C], got [1, 7]"},
        {"duration_predictor_fp16.mlmodelc", nanLogits, StyleTTS2Error::Kind::inferenceFailed,
         "StyleTTS2 duration_predictor inference failed: duration logits are not numbers"},
        {"fused_f0n_har_source.mlmodelc", twoSources, StyleTTS2Error::Kind::inferenceFailed,
         "StyleTTS2 fused_f0n_har_source inference failed: expected 3 outputs, got 2"},
        {"decoder_pre_fp16.mlmodelc", constantOutputs(Stage::decoderPre, {{"x_pre", {1, 256, 4}}}),
         StyleTTS2Error::Kind::invalidTensorShape, ""},
    };
    for (const auto& testCase : cases) {
        const StyleTTS2Synthesizer synthesizer(loadedStore({{testCase.bundle, testCase.model}}));
        const auto failure = synthesisFailure(synthesizer, tokenSequence(5), mel(2), 2);
        EXPECT_EQ(failure.kind(), testCase.kind) << testCase.bundle << ": " << failure.what();
        if (!testCase.message.empty()) {
            EXPECT_EQ(failure.what(), testCase.message) << testCase.bundle;
        }
    }
}

// The upsampler is replaced by a model that ignores its inputs and returns produced copies of
// 0.25. The synthesizer drops the last 50 samples and keeps the rest: 101 gives 51 and 51 gives 1,
// while 50 or fewer give an empty result.
TEST_F(StyleTTS2SynthesizerTest, TheTailTrimTakesFiftySamples) {
    for (const auto& [produced, kept] : std::vector<std::pair<int, int>>{{10, 0}, {50, 0}, {51, 1}, {101, 51}}) {
        OnnxBuilder upsample;
        upsample.input("x_pre", OnnxType::Float32, {1, 512, "F2"})
            .input("ref", OnnxType::Float32, {1, 128})
            .input("har_source", OnnxType::Float32, {1, 1, "h"})
            .constant("samples", OnnxType::Float32, {1, produced}, std::vector<double>(static_cast<std::size_t>(produced), 0.25))
            .node("Identity", {"samples"}, {"audio"})
            .output("audio", OnnxType::Float32, {1, produced});
        const StyleTTS2Synthesizer synthesizer(loadedStore({{"decoder_upsample_fp16.mlmodelc", upsample}}));
        EXPECT_EQ(synthesizer.synthesize(tokenSequence(4), mel(2), 2, 0.3f, 0.7f, 1),
                  std::vector<float>(static_cast<std::size_t>(kept), 0.25f))
            << produced;
    }
}

// Each stage bundle's model.onnx is mutated in turn, with the seed rising from 60, and every
// mutant is loaded into a new store and synthesized; the run must record at least one rejected
// mutant for each bundle.
TEST_F(StyleTTS2SynthesizerTest, DamagedStageModelsGiveSpeechOrTheEngineError) {
    testsupport::TemporaryFolder root;
    styletts2test::writeStages(root / "styletts2", false);
    // Few tokens and frames: a damaged stage may still run, and what it makes grows with the frames. One
    // damaged decoder_pre_fp16 (input 42 of seed 66) still runs on a tensor of 16.7 million rows, some five
    // seconds of CPU time: bounded work, which the time limit leaves room for.
    const auto ids = tokenSequence(2);
    const auto reference = mel(2);
    unsigned seed = 60;
    for (const std::string bundle : {"text_encoder_fp16", "bert_fp16", "ref_encoder_fp16", "fused_diffusion_sampler_fp16",
                                     "duration_predictor_fp16", "fused_f0n_har_source", "decoder_pre_fp16", "decoder_upsample_fp16"}) {
        const fs::path file = root / "styletts2" / (bundle + ".mlmodelc") / "model.onnx";
        const testsupport::MutationRun run{.name = bundle, .seed = seed++, .count = 50, .timeLimit = std::chrono::seconds(20)};
        const auto outcome = testsupport::runFileMutations(run, file, [&] {
            // The store is built inside the run, so each mutant is read from disk anew.
            auto store = std::make_shared<StyleTTS2ModelStore>(root.path(), MLComputeUnits::cpuOnly);
            store->loadIfNeeded();
            StyleTTS2Synthesizer(store).synthesize(ids, reference, 2, 0.3f, 0.7f, 1);
        }, testsupport::isOneOf<StyleTTS2Error>);
        EXPECT_GT(outcome.rejected, 0) << bundle;
    }
}
