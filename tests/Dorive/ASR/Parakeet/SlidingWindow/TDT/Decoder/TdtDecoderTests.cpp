/*
 * Exercises the TDT greedy decoders (`TdtDecoderV3` and `TdtDecoderV2`), their carried
 * `TdtDecoderState`, the encoder frame view, decoder projection normalisation and joint output
 * validation. The decoder and joint are tiny generated models, and the joint's answers are
 * scripted by the code found in channel 0 of each encoder frame. Because `encoderOutput` stores
 * the frame index there, a script entry for frame f is the answer at frame f. `Rig` writes and
 * loads the two models, `Decode` holds the config and request and calls `decodeWithTimings`, and
 * `decoderRuns` counts decoder invocations from the hidden state. Most runs use a fresh
 * `TdtDecoderState(2)`, because each decode mutates the state it is given.
 */
#include "../../../../TdtFixture.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "Dorive/Shared/ANEMemoryUtils.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/ML/MLModel.hpp"
#include "support/OnnxBuilder.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/TinyTdtModels.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace dorive;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testsupport::TdtJointAnswer;
using testsupport::TdtJointScript;

namespace {

using tdttest::blank;

// Decoder and joint bundles of the tiny set; the joint keyed by the code in channel 0 of the encoder frame,
// which the tests set to the frame index.
struct Rig {
    // Declared first so it exists before the constructor body writes both bundles into its path.
    testsupport::TemporaryFolder folder;
    std::shared_ptr<MLModel> decoder;
    std::shared_ptr<MLModel> joint;

    // The same options go to both writers, so the decoder and joint are built with matching sizes.
    explicit Rig(const TdtJointScript& script, testsupport::TinyTdtOptions options = {}) {
        decoder = MLModel::load(testsupport::writeTdtDecoder(folder.path(), "Decoder", options));
        joint = MLModel::load(testsupport::writeTdtJoint(folder.path(), "Joint", script, options));
    }
};

// Encoder output whose frame f carries codes[f] in channel 0.
std::shared_ptr<MLMultiArray> encoderOutput(const std::vector<int>& codes, bool timeMajor = false, int hidden = 1024) {
    // The frame count is the length of `codes`, so f in the loop below indexes both the time axis
    // and `codes`.
    const auto frames = static_cast<std::int64_t>(codes.size());
    // Hidden-major gives [1, hidden, frames] and time-major gives [1, frames, hidden]. For
    // example, codes {7, 8, 9} with hidden 4 hidden-major gives shape [1, 4, 3] with element [0,
    // 0, 1] = 8. The frame-copy test expects 0 in every channel other than 0.
    auto array = std::make_shared<MLMultiArray>(
        timeMajor ? std::vector<std::int64_t>{1, frames, hidden} : std::vector<std::int64_t>{1, hidden, frames},
        MLMultiArrayDataType::float32);
    // Only channel 0 of each frame is written, since that is the only value the scripted joint
    // keys on.
    for (std::int64_t f = 0; f < frames; ++f) {
        (*array)[timeMajor ? std::initializer_list<std::int64_t>{0, f, 0} : std::initializer_list<std::int64_t>{0, 0, f}] =
            codes[static_cast<std::size_t>(f)];
    }
    return array;
}

// For example, `frameIndices(4)` is {0, 1, 2, 3}, so every frame carries its own index as its key.
std::vector<int> frameIndices(int count) {
    std::vector<int> codes(static_cast<std::size_t>(count));
    for (int f = 0; f < count; ++f) codes[static_cast<std::size_t>(f)] = f;
    return codes;
}

// The fields are the token id, its probability, the duration class, and two empty top-K lists,
// which the language-filter test fills with candidate ids and logits. Class 1 is a one-frame
// advance in these tests.
TdtJointAnswer tokenAnswer(int id, int durationClass = 1, float probability = 0.9f) { return {id, probability, durationClass, {}, {}}; }
// The blank has probability 1.0, and the all-blank test expects a score of 0, so blanks add
// nothing to the hypothesis score.
TdtJointAnswer blankAnswer(int durationClass = 1) { return {blank, 1.0f, durationClass, {}, {}}; }

// How many times the decoder ran since the arrays were last zeroed (h_out = h_in + 1).
int decoderRuns(const TdtDecoderState& state) { return static_cast<int>((*state.hiddenState)[0].doubleValue()); }

// Test-side wrapper around one `decodeWithTimings` call. A value of -1 in `frames` or
// `sequenceLength` means the length of the encoder's time axis.
struct Decode {
    ASRConfig config = ASRConfig::defaultConfig();
    TdtDecodeRequest request;
    int frames = -1;  // actual audio frames; default all
    // Passed as the sequence length, separately from `frames`. The early-exit test sets it to 1
    // while all 10 frames stay present.
    int sequenceLength = -1;

    TdtHypothesis run(const Rig& rig, const std::shared_ptr<MLMultiArray>& encoder, TdtDecoderState& state,
                      std::stop_token stop = {}) const {
        // Finds the time axis the same way for both layouts. If axis 2 equals the hidden size and
        // axis 1 does not, the array is time-major and time is axis 1; otherwise time is axis 2.
        // With a hidden size of 1024, both [1, 12, 1024] and [1, 1024, 12] give 12.
        const int time = static_cast<int>(encoder->shape()[2] == config.encoderHiddenSize && encoder->shape()[1] != config.encoderHiddenSize
                                              ? encoder->shape()[1]
                                              : encoder->shape()[2]);
        // A new decoder on every call, so anything carried between runs must go through `state`.
        TdtDecoderV3 decoder(config);
        return decoder.decodeWithTimings(encoder, sequenceLength < 0 ? time : sequenceLength, frames < 0 ? time : frames,
                                         *rig.decoder, *rig.joint, state, request, stop);
    }
};

// Turns off the last-chunk handling. `Decode{}` leaves the request's default, which the
// final-flush test shows performs the flush.
Decode nonFinal() {
    Decode decode;
    decode.request.isLastChunk = false;
    return decode;
}

// ---- state, settings, duration classes ----

TEST(TdtDecoderStateTest, FreshResetUpdateAndSharedCopies) {
    // The constructor argument is the first dimension of both arrays: 2 gives [2, 1, 640], that is
    // 1280 values each.
    TdtDecoderState state(2);
    EXPECT_EQ(state.hiddenState->shape(), (std::vector<std::int64_t>{2, 1, 640}));
    EXPECT_EQ(state.hiddenState->dataType(), MLMultiArrayDataType::float32);
    // 2 × 1 × 640 = 1280, so this checks every element of the cell state starts at zero.
    for (std::int64_t i = 0; i < 1280; ++i) ASSERT_EQ((*state.cellState)[i].doubleValue(), 0.0);
    // A fresh state has no previous token, no cached projection and no carried jump.
    EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);

    // Copies share the arrays.
    TdtDecoderState copy = state;
    (*copy.hiddenState)[5] = 3.0;
    // The state holds its arrays through shared pointers, so a copied state writes into the same
    // arrays.
    EXPECT_EQ((*state.hiddenState)[5].doubleValue(), 3.0);

    const auto hidden = state.hiddenState;
    state.lastToken = 4;
    state.timeJump = 2;
    state.predictorOutput = hidden;
    // `reset` zeroes the existing arrays in place and keeps the same objects, which the next two
    // checks confirm. It also clears the optional fields.
    state.reset();
    EXPECT_EQ(state.hiddenState, hidden);
    EXPECT_EQ((*state.hiddenState)[5].doubleValue(), 0.0);
    EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);

    auto replacement = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 1, 640}, MLMultiArrayDataType::float32);
    const auto cell = state.cellState;
    // `update` takes arrays by output name. Only `h_out` is given here, so the hidden array is
    // replaced and the cell array stays the same object.
    state.update(platform::ml::MLDictionaryFeatureProvider({{"h_out", replacement}}));
    EXPECT_EQ(state.hiddenState, replacement);
    EXPECT_EQ(state.cellState, cell);

    // `make(n)` is a factory giving the same layout as the constructor, here one layer.
    EXPECT_EQ(TdtDecoderState::make(1).hiddenState->shape(), (std::vector<std::int64_t>{1, 1, 640}));
}

// `mapDurationBin` returns the bin at the given index. Index 5 (equal to the bin count) and -1
// both throw `processingFailed`, and the message names the index.
TEST(TdtDecoderStateTest, DurationClassesMapThroughTheBins) {
    const std::vector<int> bins{0, 1, 2, 3, 4};
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(3, bins), 3);
    for (const int outside : {5, -1}) {
        try {
            TdtDurationMapping::mapDurationBin(outside, bins);
            FAIL() << outside;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
            EXPECT_EQ(error.message(), "Duration bin index out of range: " + std::to_string(outside));
        }
    }
}

// ---- encoder frames and decoder projections ----

// The message of the ASRError the call ends with (the description of any other error).
std::string asrErrorMessage(const std::function<void()>& call) {
    // Runs the call and turns the outcome into a string, so a test can compare the message and a
    // missing throw shows up as a plain mismatch.
    try {
        call();
    } catch (const ASRError& error) {
        // `ASRError` is caught first so its own message is used, not its `what()` text.
        return error.message();
    } catch (const std::exception& error) {
        return error.what();
    }
    // Reached only when the call returned normally.
    return "(no error)";
}

// The view's `count` is the requested frame count capped at the time axis: 100 of 188 gives 100,
// while 500 of 188 gives 188. In the square [1, 4, 4] case both axes match the hidden size, and
// axis 1 is taken as hidden.
TEST(EncoderFrameViewTest, LayoutsAndRejectedShapes) {
    const auto hiddenMajor = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1024, 188}, MLMultiArrayDataType::float32);
    const EncoderFrameView a(hiddenMajor, 100, 1024);
    EXPECT_EQ(a.hiddenAxis, 1);
    EXPECT_EQ(a.timeAxis, 2);
    EXPECT_EQ(a.count, 100);
    const EncoderFrameView b(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 188, 1024}, MLMultiArrayDataType::float32),
                             500, 1024);
    EXPECT_EQ(b.hiddenAxis, 2);
    EXPECT_EQ(b.count, 188);
    const EncoderFrameView square(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 4, 4}, MLMultiArrayDataType::float32),
                                  4, 4);
    EXPECT_EQ(square.hiddenAxis, 1);

    const auto make = [](std::vector<std::int64_t> shape, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
        return std::make_shared<MLMultiArray>(std::move(shape), type);
    };
    // The rejected cases are a rank-2 shape, a batch of 2, neither axis equal to the hidden size,
    // zero frames requested, a float16 array, and a frame index out of range.
    const std::vector<std::pair<std::function<void()>, std::string>> rejected{
        {[&] { EncoderFrameView(make({1, 1024}), 5, 1024); }, "Invalid encoder output shape: [1, 1024]"},
        {[&] { EncoderFrameView(make({2, 1024, 5}), 5, 1024); }, "Unsupported batch dimension: 2"},
        {[&] { EncoderFrameView(make({1, 512, 188}), 5, 1024); }, "Encoder hidden size mismatch: [1, 512, 188], expected 1024"},
        {[&] { EncoderFrameView(make({1, 1024, 188}), 0, 1024); }, "Encoder output has no frames"},
        {[&] { EncoderFrameView(make({1, 1024, 188}, MLMultiArrayDataType::float16), 5, 1024); },
         "Unsupported encoder output type: Float16"},
        {[&] {
             float destination[1024];
             // Index 100 equals the view's count of 100, so it is one past the last valid frame.
             a.copyFrame(100, destination, 1);
         },
         "Encoder frame index out of range: 100"},
    };
    for (const auto& [call, message] : rejected) EXPECT_EQ(asrErrorMessage(call), message);
}

// `copyFrame(index, destination, stride)` writes the frame's hidden values to `destination[i *
// stride]` and leaves the slots in between alone. With hidden 4 and stride 2, frame 1 gives 8, 0,
// 0 and 2.5 at slots 0, 2, 4 and 6, and the odd slots stay at -1.
TEST(EncoderFrameViewTest, CopiesAFrameFromEitherLayout) {
    for (const bool timeMajor : {false, true}) {
        const auto output = encoderOutput({7, 8, 9}, timeMajor, 4);
        (*output)[timeMajor ? std::initializer_list<std::int64_t>{0, 1, 3} : std::initializer_list<std::int64_t>{0, 3, 1}] = 2.5;
        const EncoderFrameView view(output, 3, 4);
        std::vector<float> destination(8, -1.0f);
        view.copyFrame(1, destination.data(), 2);
        EXPECT_EQ(destination, (std::vector<float>{8, -1, 0, -1, 0, -1, 2.5f, -1})) << timeMajor;
    }
}

// Both the [1, 1, 640] and the [1, 640, 1] layout come out as [1, 640, 1]. Flat index 639 is the
// last element in either layout, so its value survives unchanged.
TEST(DecoderProjectionTest, AcceptedLayoutsAndFailures) {
    for (const auto& shape : {std::vector<std::int64_t>{1, 1, 640}, std::vector<std::int64_t>{1, 640, 1}}) {
        MLMultiArray projection(shape, MLMultiArrayDataType::float32);
        projection[639] = 4.0;
        const auto step = TdtModelInference::normalizeDecoderProjection(projection);
        EXPECT_EQ(step->shape(), (std::vector<std::int64_t>{1, 640, 1}));
        EXPECT_EQ((*step)[639].doubleValue(), 4.0);
    }
    // The optional destination is a prepared array to write into, and it must already be 1x640x1.
    const auto message = [](std::vector<std::int64_t> shape, MLMultiArrayDataType type = MLMultiArrayDataType::float32,
                            std::shared_ptr<MLMultiArray> destination = nullptr) {
        MLMultiArray projection(std::move(shape), type);
        return asrErrorMessage([&] { TdtModelInference::normalizeDecoderProjection(projection, destination); });
    };
    EXPECT_EQ(message({1, 640}), "Invalid decoder projection rank: [1, 640]");
    EXPECT_EQ(message({2, 640, 1}), "Unsupported decoder batch dimension: 2");
    EXPECT_EQ(message({1, 640, 1}, MLMultiArrayDataType::float16), "Unsupported decoder projection type: Float16");
    // [1, 3, 5] has no axis of 640, so the hidden-size check fails. [1, 640, 640] passes that
    // check but fails the time-axis check.
    EXPECT_EQ(message({1, 3, 5}), "Decoder projection hidden size mismatch: [1, 3, 5]");
    EXPECT_EQ(message({1, 640, 640}), "Decoder projection time axis must be 1: [1, 640, 640]");
    EXPECT_EQ(message({1, 640, 1}, MLMultiArrayDataType::float32,
                      std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 640, 2}, MLMultiArrayDataType::float32)),
              "Prepared decoder step shape mismatch: 1x640x2");
}

// A joint that answers the same whatever it is given: each output a constant.
struct FixedOutput {
    std::string name;
    testsupport::OnnxType type;
    std::vector<std::int64_t> shape;
    std::vector<double> values;
};

// Declares the two inputs the decoder feeds the joint, but every output is an Identity of a
// constant. The joint therefore gives the same answer at every frame and after every token.
std::shared_ptr<MLModel> fixedJoint(const testsupport::TemporaryFolder& folder, const std::vector<FixedOutput>& outputs) {
    testsupport::OnnxBuilder model;
    model.input("encoder_step", testsupport::OnnxType::Float32, {1, 1024, 1})
        .input("decoder_step", testsupport::OnnxType::Float32, {1, 640, 1});
    for (const auto& output : outputs) {
        model.constant(output.name + "_value", output.type, output.shape, output.values);
        model.node("Identity", {output.name + "_value"}, {output.name});
        std::vector<testsupport::OnnxDim> dims(output.shape.begin(), output.shape.end());
        model.output(output.name, output.type, dims);
    }
    return MLModel::load(testsupport::writeCompiledBundle(folder.path(), "Fixed", model));
}

TEST(JointCallTest, MalformedOutputsFailTheDecode) {
    using testsupport::OnnxType;
    const FixedOutput id{"token_id", OnnxType::Int32, {1, 1, 1}, {5}};
    const FixedOutput prob{"token_prob", OnnxType::Float32, {1, 1, 1}, {0.5}};
    const FixedOutput duration{"duration", OnnxType::Int32, {1, 1, 1}, {1}};
    const FixedOutput ids5{"top_k_ids", OnnxType::Int32, {1, 1, 1, 5}, {1, 2, 3, 4, 5}};
    const FixedOutput logits4{"top_k_logits", OnnxType::Float32, {1, 1, 1, 4}, {0, 0, 0, 0}};
    const FixedOutput floatIds{"top_k_ids", OnnxType::Float32, {1, 1, 1, 4}, {1, 2, 3, 4}};
    struct Case {
        std::vector<FixedOutput> outputs;
        bool topK;
        std::string message;
    };
    const std::vector<Case> cases{
        // The runtime refuses to write two values into the one-element backing before the shape check is reached.
        {{{"token_id", OnnxType::Int32, {1, 1, 2}, {5, 6}}, prob, duration}, false,
         "The backing of output 'token_id' has shape [1, 1, 1], the output [1, 1, 2]"},
        {{id, duration}, false, "Joint decision output missing token_prob"},
        {{id, prob, duration, ids5}, true, "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"},
        {{id, prob, duration, ids5, logits4}, true, "Joint decision top-K length mismatch: 5 vs 4"},
        {{id, prob, duration, floatIds, logits4}, true, "Expected Int32 for top_k_ids, got 65568"},
        {{id, prob, {"duration", OnnxType::Int32, {1, 1, 1}, {7}}}, false, "Duration bin index out of range: 7"},
    };
    testsupport::TemporaryFolder folder;
    const auto decoder = MLModel::load(testsupport::writeTdtDecoder(folder.path(), "Decoder", {}));
    // Each case gets its own joint and a fresh state. The top-K cases set a language because, as
    // the last check shows, top-K outputs are only read when one is set.
    for (const auto& c : cases) {
        const auto joint = fixedJoint(folder, c.outputs);
        TdtDecoderState state(2);
        TdtDecodeRequest request;
        // Any language would do here; Russian is simply one that makes the decoder read the top-K
        // outputs.
        if (c.topK) request.language = Language::russian;
        TdtDecoderV3 decoderV3(ASRConfig::defaultConfig());
        EXPECT_EQ(asrErrorMessage([&] {
                      decoderV3.decodeWithTimings(encoderOutput({0, 1, 2}), 3, 3, *decoder, *joint, state, request);
                  }),
                  c.message);
    }
    // Without a language, top-K outputs are never looked at, malformed or not.
    const auto joint = fixedJoint(folder, {id, prob, {"duration", OnnxType::Int32, {1, 1, 1}, {4}}, ids5});
    TdtDecoderState state(2);
    TdtDecoderV3 decoderV3(ASRConfig::defaultConfig());
    // Token 5 at frame 0 with duration bin 4 is emitted even though the joint also returns a
    // five-long `top_k_ids` and no logits.
    const auto hypothesis = decoderV3.decodeWithTimings(encoderOutput({0, 1, 2, 3, 4, 5}), 6, 6, *decoder, *joint, state, {});
    EXPECT_EQ(hypothesis.ySequence.front(), 5);
}

// ---- the greedy loop ----

TEST(TdtGreedyDecodeTest, EarlyExitsTouchNothing) {
    // An empty script, so the joint gives the same answer at every frame. The all-blank test shows
    // that answer is the blank.
    Rig rig(TdtJointScript{});
    TdtDecoderState state(2);
    auto decode = nonFinal();
    // A sequence length of 1 makes the decode return before any model call, as the decoder-run
    // count of 0 confirms.
    decode.sequenceLength = 1;
    auto hypothesis = decode.run(rig, encoderOutput(frameIndices(10)), state);
    EXPECT_TRUE(hypothesis.ySequence.empty());
    EXPECT_FALSE(hypothesis.lastToken);
    EXPECT_EQ(decoderRuns(state), 0);

    decode = nonFinal();
    // Starting at frame 10 of 10 frames leaves nothing to decode. Both the models and the carried
    // jump of 4 are left untouched.
    decode.request.initialTimeIndexOverride = 10;
    state.timeJump = 4;
    hypothesis = decode.run(rig, encoderOutput(frameIndices(10)), state);
    EXPECT_TRUE(hypothesis.ySequence.empty());
    EXPECT_EQ(decoderRuns(state), 0);
    EXPECT_EQ(state.timeJump, 4);
}

// With a carried jump, the start is the jump plus the adjustment, floored at 0: 3 - 10 gives 0 and
// 2 + 1 gives 3. Without a jump it is the adjustment alone, 7. A jump of 0 with no adjustment
// starts at frame 25.
TEST(TdtGreedyDecodeTest, StartFrameFollowsTheCarriedJump) {
    TdtJointScript script;
    // Every frame emits a token, so the first timestamp is exactly the frame where decoding began.
    for (int f = 0; f < 40; ++f) script.on(f, tokenAnswer(100 + f));
    Rig rig(script);
    struct Case {
        std::optional<int> timeJump;
        int adjustment;
        int start;
    };
    for (const auto& c : std::vector<Case>{{0, 0, 25}, {3, -10, 0}, {std::nullopt, 7, 7}, {2, 1, 3}}) {
        TdtDecoderState state(2);
        state.timeJump = c.timeJump;
        auto decode = nonFinal();
        decode.request.contextFrameAdjustment = c.adjustment;
        const auto hypothesis = decode.run(rig, encoderOutput(frameIndices(40)), state);
        ASSERT_FALSE(hypothesis.timestamps.empty());
        EXPECT_EQ(hypothesis.timestamps.front(), c.start);
    }
}

TEST(TdtGreedyDecodeTest, AllBlanksPrimeOnceAndLeaveAZeroJump) {
    Rig rig(TdtJointScript{});
    TdtDecoderState state(2);
    const auto hypothesis = nonFinal().run(rig, encoderOutput(frameIndices(12)), state);
    EXPECT_TRUE(hypothesis.ySequence.empty());
    EXPECT_FLOAT_EQ(hypothesis.score, 0);
    EXPECT_EQ(decoderRuns(state), 1);  // priming on the blank, then only joint calls
    // The carried jump is the final position minus the frame count. Twelve one-frame blanks end at
    // 12, and 12 - 12 gives 0.
    EXPECT_EQ(state.timeJump, 0);
    // The projection from the priming run is kept in the state for the next call.
    EXPECT_TRUE(state.predictorOutput);
    EXPECT_FALSE(state.lastToken);
    // The priming fed the blank: c = c_in + token.
    EXPECT_EQ((*state.cellState)[0].doubleValue(), blank);
}

TEST(TdtGreedyDecodeTest, TokensAtOneFrameAndDurations) {
    // Frame 5: A with class 0, then B with class 0 (made 1 as the frame's second token), then blank.
    TdtJointScript script;
    // `on(frame, answer)` applies at a frame, while `on(frame, previous, answer)` applies only
    // right after token `previous` was emitted there. That is how several tokens come out of frame
    // 5.
    script.on(5, tokenAnswer(11, 0, 0.6f)).on(5, 11, tokenAnswer(12, 0, 0.8f)).on(5, 12, blankAnswer()).on(6, tokenAnswer(13, 2));
    script.on(6, 13, blankAnswer());
    Rig rig(script);
    TdtDecoderState state(2);
    const auto hypothesis = Decode{}.run(rig, encoderOutput(frameIndices(12)), state);
    EXPECT_EQ(hypothesis.ySequence, (std::vector<int>{11, 12, 13}));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<int>{5, 5, 6}));
    EXPECT_EQ(hypothesis.tokenDurations, (std::vector<int>{0, 1, 2}));
    // The score is the sum of the emitted tokens' probabilities; the blanks, at probability 1.0,
    // add nothing.
    EXPECT_FLOAT_EQ(hypothesis.score, 0.6f + 0.8f + 0.9f);
    EXPECT_EQ(hypothesis.lastToken, 13);
    EXPECT_EQ(state.lastToken, 13);
    // Arrays aliased through the backings: the same objects, one run per token plus the priming.
    EXPECT_EQ(hypothesis.decState->hiddenState, state.hiddenState);
    // Four decoder runs: one priming run on the blank, then one for each of tokens 11, 12 and 13.
    EXPECT_EQ(decoderRuns(state), 4);
    // After a last chunk, neither a jump nor a cached projection is carried forward.
    EXPECT_FALSE(state.timeJump);
    EXPECT_FALSE(state.predictorOutput);
}

// Each emission reaches the one-symbol cap, which forces one more frame on top of the token's
// duration of 1. Tokens therefore land two frames apart: 0, 2, 4, 6, 8.
TEST(TdtGreedyDecodeTest, OneSymbolPerStepForcesAnExtraFrame) {
    TdtJointScript script;
    for (int f = 0; f < 10; ++f) script.on(f, tokenAnswer(100 + f));
    Rig rig(script);
    auto decode = nonFinal();
    decode.config.tdtConfig.maxSymbolsPerStep = 1;
    TdtDecoderState state(2);
    EXPECT_EQ(decode.run(rig, encoderOutput(frameIndices(10)), state).timestamps, (std::vector<int>{0, 2, 4, 6, 8}));
}

TEST(TdtGreedyDecodeTest, TokenCapAndDurationsPastTheEnd) {
    TdtJointScript script;
    for (int f = 0; f < 10; ++f) script.on(f, tokenAnswer(100 + f));
    script.on(8, tokenAnswer(108, 3));  // 8 + 3 runs past the 10 frames: not recorded outside the flush
    Rig rig(script);
    TdtDecoderState state(2);
    auto hypothesis = nonFinal().run(rig, encoderOutput(frameIndices(10)), state);
    // Token 108 at frame 8 would end at 11, past the 10 frames, so it is not recorded. The carried
    // jump is 11 - 10 = 1.
    EXPECT_EQ(hypothesis.timestamps, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(state.timeJump, 1);

    auto capped = nonFinal();
    // Only three tokens are allowed, so decoding stops before the end. The carried jump is then
    // negative: the stop position minus the frame count.
    capped.config.tdtConfig.maxTokensPerChunk = 3;
    TdtDecoderState fresh(2);
    hypothesis = capped.run(rig, encoderOutput(frameIndices(10)), fresh);
    EXPECT_EQ(hypothesis.ySequence, (std::vector<int>{100, 101, 102}));
    EXPECT_EQ(fresh.timeJump, 4 - 10);  // stopped early by the cap
    EXPECT_EQ(fresh.lastToken, 102);
}

TEST(TdtGreedyDecodeTest, TokensBeforeTheEmissionFloorAreFedButNotRecorded) {
    TdtJointScript script;
    for (int f = 0; f < 20; ++f) script.on(f, tokenAnswer(100 + f, 2));
    Rig rig(script);
    auto decode = nonFinal();
    // Local frame f is global frame 90 + f. With duration 2, tokens come at local frames 0, 2, 4,
    // 6, 8 and 10, that is global 90 through 100. Only the one at global 100 reaches the emission
    // floor.
    decode.request.globalFrameOffset = 90;
    decode.request.emitTokensAfterGlobalFrame = 100;
    decode.config.tdtConfig.maxTokensPerChunk = 6;  // the hidden tokens count towards the cap
    TdtDecoderState state(2);
    const auto hypothesis = decode.run(rig, encoderOutput(frameIndices(20)), state);
    EXPECT_EQ(hypothesis.timestamps, (std::vector<int>{100}));
    EXPECT_EQ(hypothesis.ySequence, (std::vector<int>{110}));
    EXPECT_EQ(hypothesis.lastToken, 110);
    // Seven runs: the priming run, five hidden tokens and token 110. The cap of 6 counts the
    // hidden tokens too, so decoding stops after 110.
    EXPECT_EQ(decoderRuns(state), 7);
}

TEST(TdtGreedyDecodeTest, FinalFlushRecoversTheLastTokenAndStops) {
    // The token at frame 6 advances past the end; the flush probes the last frames again.
    TdtJointScript script;
    script.on(6, tokenAnswer(40, 4)).on(6, 40, blankAnswer());
    Rig rig(script);
    TdtDecoderState state(2);
    const auto hypothesis = Decode{}.run(rig, encoderOutput(frameIndices(8)), state);
    EXPECT_EQ(hypothesis.ySequence, (std::vector<int>{40}));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<int>{7}));
    // The flush ran: the position moved from 10 to the last frames, and five blanks ended it.
    EXPECT_FALSE(state.timeJump);
    EXPECT_FALSE(state.predictorOutput);
    EXPECT_EQ(state.lastToken, 40);

    // Without the final flush the token is lost.
    TdtDecoderState other(2);
    // `other` is a fresh state, so this run does not depend on the one above.
    EXPECT_TRUE(nonFinal().run(rig, encoderOutput(frameIndices(8)), other).ySequence.empty());

    // The flush stops after maxSymbolsPerStep iterations when no blank comes.
    TdtJointScript chatty;
    // Every frame answers with a four-frame token and never a blank, so only the cap of three
    // flush iterations ends the flush. Three tokens result.
    for (int f = 0; f < 4; ++f) chatty.on(f, tokenAnswer(60 + f, 4));
    Rig rigChatty(chatty);
    auto decode = Decode{};
    decode.config.tdtConfig.maxSymbolsPerStep = 3;
    TdtDecoderState third(2);
    EXPECT_EQ(decode.run(rigChatty, encoderOutput(frameIndices(4)), third).ySequence, (std::vector<int>{63, 63, 62}));
}

TEST(TdtGreedyDecodeTest, PunctuationLeavesNoCachedProjection) {
    TdtJointScript script;
    // Token 7883 at frame 1 is followed by a blank.
    script.on(1, tokenAnswer(7883)).on(1, 7883, blankAnswer());
    Rig rig(script);
    TdtDecoderState state(2);
    nonFinal().run(rig, encoderOutput(frameIndices(4)), state);
    EXPECT_EQ(state.lastToken, 7883);
    // After this token, no projection is cached, unlike after the all-blank run.
    EXPECT_FALSE(state.predictorOutput);
    const int runs = decoderRuns(state);
    auto next = nonFinal();
    // The second chunk starts at frame 2, after the token, with `lastToken` still 7883 from the
    // first call.
    next.request.initialTimeIndexOverride = 2;
    next.run(rig, encoderOutput(frameIndices(4)), state);
    EXPECT_EQ(decoderRuns(state), runs + 1);  // the decoder runs on 7883 before the first joint step
}

TEST(TdtGreedyDecodeTest, BothEncoderLayoutsDecodeAlike) {
    TdtJointScript script;
    // Token 21 at frame 2 advances one frame. Token 23 at frame 4 has class 2 and is followed by a
    // blank keyed to it.
    script.on(2, tokenAnswer(21)).on(4, tokenAnswer(23, 2)).on(4, 23, blankAnswer());
    Rig rig(script);
    for (const bool timeMajor : {false, true}) {
        TdtDecoderState state(2);
        const auto hypothesis = Decode{}.run(rig, encoderOutput(frameIndices(9), timeMajor), state);
        EXPECT_EQ(hypothesis.ySequence, (std::vector<int>{21, 23})) << timeMajor;
        EXPECT_EQ(hypothesis.timestamps, (std::vector<int>{2, 4})) << timeMajor;
    }
}

TEST(TdtGreedyDecodeTest, LanguageFilterAndFrenchBlocklist) {
    // Pieces keyed by token id, used by the language filter to decide a candidate's script.
    const Vocabulary vocabulary{{300, "\u2581hello"}, {301, "\u2581\u043f\u0440\u0438"}, {506, "\u2581the"},
                                {302, "\u2581le"}, {303, "\u2581\u0434\u0430"}};
    TdtJointScript script;
    script.topK = 3;
    // Frame 1: a Latin word whose top-K holds a Cyrillic one. Frame 3: a blocklisted English word.
    script.on(1, {300, 0.9f, 1, {300, 301, blank}, {2.0f, 1.0f, 0.0f}});
    script.on(3, {506, 0.9f, 1, {506, 303, 302}, {3.0f, 2.0f, 1.0f}});
    // A blank follows whichever candidate was actually emitted, because the script keys the next
    // answer on the previous token.
    for (const int previous : {300, 301}) script.on(1, previous, blankAnswer());
    for (const int previous : {506, 303, 302}) script.on(3, previous, blankAnswer());
    Rig rig(script);
    const auto decodeWith = [&](std::optional<Language> language, const Vocabulary* pieces) {
        Decode decode;
        decode.request.language = language;
        decode.request.vocabulary = pieces;
        TdtDecoderState state(2);
        return decode.run(rig, encoderOutput(frameIndices(6)), state);
    };
    const auto russian = decodeWith(Language::russian, &vocabulary);
    EXPECT_EQ(russian.ySequence, (std::vector<int>{301, 303}));
    // The swapped token's confidence is its softmax share within the top-K: e^(1-2) / (e^0 +
    // e^(1-2) + e^(0-2)), with logits taken relative to the top logit of 2.
    const float share = std::exp(1.0f - 2.0f) / (1.0f + std::exp(1.0f - 2.0f) + std::exp(0.0f - 2.0f));
    EXPECT_NEAR(russian.tokenConfidences.front(), share, 1e-5);
    // Without a vocabulary, no script can be judged, and the joint's own choices 300 and 506 pass
    // through.
    EXPECT_EQ(decodeWith(Language::russian, nullptr).ySequence, (std::vector<int>{300, 506}));
    // French: the blocklisted "the" becomes the best Latin candidate that is not blocklisted.
    const auto french = decodeWith(Language::french, &vocabulary);
    EXPECT_EQ(french.ySequence, (std::vector<int>{300, 302}));
    // The French replacement 302 has logit 1 against a top logit of 3: e^(1-3) / (e^0 + e^(2-3) +
    // e^(1-3)).
    const float frenchShare = std::exp(1.0f - 3.0f) / (1.0f + std::exp(2.0f - 3.0f) + std::exp(1.0f - 3.0f));
    EXPECT_NEAR(french.tokenConfidences.back(), frenchShare, 1e-5);
    // English applies no filter here and keeps both top choices.
    EXPECT_EQ(decodeWith(Language::english, &vocabulary).ySequence, (std::vector<int>{300, 506}));
}

TEST(TdtGreedyDecodeTest, V2DecoderUsesItsOwnBlank) {
    TdtJointScript script;
    // The script's blank and its fallback are both 1024, so any frame without a script entry is a
    // blank for the V2 decoder.
    script.blankId = 1024;
    script.fallback = {1024, 1.0f, 1, {}, {}};
    script.on(2, tokenAnswer(9)).on(2, 9, {1024, 1.0f, 1, {}, {}});
    Rig rig(script);
    for (const int configured : {8192, 1024}) {
        ASRConfig config = ASRConfig::defaultConfig();
        config.tdtConfig.blankId = configured;
        TdtDecoderV2 decoder(config);
        // Whether 8192 or 1024 is configured, the V2 decoder's config reports 1024 as its blank.
        EXPECT_EQ(decoder.config().tdtConfig.blankId, 1024);
        TdtDecoderState state(2);
        const auto hypothesis = decoder.decodeWithTimings(encoderOutput(frameIndices(5)), 5, 5, *rig.decoder, *rig.joint,
                                                          state, {});
        EXPECT_EQ(hypothesis.ySequence, (std::vector<int>{9}));
    }
}

TEST(TdtGreedyDecodeTest, CancellationStopsTheLoop) {
    Rig rig(TdtJointScript{});
    std::stop_source source;
    // The stop is requested before the call, so the loop sees it at once and throws
    // `CancellationError`.
    source.request_stop();
    TdtDecoderState state(2);
    EXPECT_THROW(Decode{}.run(rig, encoderOutput(frameIndices(5)), state, source.get_token()), platform::CancellationError);
}

}  // namespace
