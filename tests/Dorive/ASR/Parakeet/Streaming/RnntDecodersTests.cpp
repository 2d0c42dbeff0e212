// The greedy RNN-T searches of the end-of-utterance and unified engines on scripted joints: frame ranges, the
// end of utterance at the first step, the symbol cap, a decoder output of several time steps, and state
// carried across calls. The decoder's h_out is h_in + 1 and its output holds the fed token, so the joint's
// answer shows which token was fed and the state shows how many tokens were taken.

#include "Dorive/ASR/Parakeet/Streaming/RnntDecoder.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "support/OnnxBuilder.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/TinyStreamingModels.hpp"

#include <gtest/gtest.h>

namespace dorive {
namespace {

using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using testsupport::OnnxType;

// Channel 0 of frame t holds codes[t]; [1, 4, T].
std::shared_ptr<MLMultiArray> encoderFrames(const std::vector<int>& codes) {
    auto encoded = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 4, static_cast<std::int64_t>(codes.size())},
                                                  platform::ml::MLMultiArrayDataType::float32);
    for (std::size_t t = 0; t < codes.size(); ++t) encoded->data<float>()[t] = static_cast<float>(codes[t]);
    return encoded;
}

// Code c emits token c (then the blank when c was fed); code 12 after token 11 emits 13; code 60 emits 60
// whatever was fed; code 50 is the end of utterance.
testsupport::TdtJointScript rnntScript(int blank) {
    testsupport::TdtJointScript s;
    s.blankId = blank;
    s.fallback = {blank, 1.0f, 1, {}, {}};
    for (const int code : {11, 12, 14}) {
        s.on(code, {code, 0.9f, 1, {}, {}});
        s.on(code, code, {blank, 1.0f, 1, {}, {}});
    }
    s.on(12, 11, {13, 0.8f, 1, {}, {}});
    s.on(12, 13, {blank, 1.0f, 1, {}, {}});
    s.on(60, {60, 0.7f, 1, {}, {}});
    s.on(50, {RnntDecoder::eouId, 1.0f, 1, {}, {}});
    return s;
}

class EouDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::writeEouRepository(folder.path(), {}, {{0}}, rnntScript(RnntDecoder::blankId), {});
        decoder = std::make_unique<RnntDecoder>(MLModel::load(folder / "decoder.mlmodelc"),
                                                MLModel::load(folder / "joint_decision.mlmodelc"));
        decoder->resetState();
    }
    float h() const { return decoder->state().hState->data<float>()[0]; }

    testsupport::TemporaryFolder folder;
    std::unique_ptr<RnntDecoder> decoder;
};

TEST_F(EouDecoderTest, FrameRangesEndOfUtteranceAndTheSymbolCap) {
    struct Case {
        std::vector<int> codes;
        std::int64_t skip;
        std::optional<std::int64_t> validOutLen;
        std::vector<std::int64_t> tokens, frames;
        bool eou;
    };
    const std::vector<Case> cases{
        {{11, 0, 0, 0, 0, 0, 14}, 0, std::nullopt, {11, 14}, {0, 6}, false},  // all 7 frames
        {{11, 0, 0, 0, 0, 0, 14}, 0, 4, {11}, {0}, false},                     // frames 0-3 only
        {{11, 0, 14}, 1, std::nullopt, {14}, {2}, false},                      // skipped frame 0
        {{11, 14}, 2, std::nullopt, {}, {}, false},                            // nothing left to decode
        {{11, 12}, 0, std::nullopt, {11, 13}, {0, 1}, false},                  // the fed token carries
        {{60, 14}, 0, std::nullopt, {60, 60, 14}, {0, 0, 1}, false},           // two per frame, then the next
        {{11, 50, 14}, 0, std::nullopt, {11}, {0}, true},                      // the rest of the chunk is left
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        decoder->resetState();
        const auto result = decoder->decodeWithEOU(*encoderFrames(cases[i].codes), 0, cases[i].skip, cases[i].validOutLen);
        EXPECT_EQ(result.tokenIds, cases[i].tokens) << i;
        EXPECT_EQ(result.tokenFrames, cases[i].frames) << i;
        EXPECT_EQ(result.eouDetected, cases[i].eou) << i;
        EXPECT_EQ(h(), static_cast<float>(cases[i].tokens.size())) << i;  // one state update per token
    }
}

TEST_F(EouDecoderTest, EndOfUtteranceAtTheFirstStepLeavesTheStateAndStateCarriesAcrossChunks) {
    decoder->decodeWithEOU(*encoderFrames({11}), 0, 0, std::nullopt);
    const auto before = decoder->state();
    const auto eou = decoder->decodeWithEOU(*encoderFrames({50, 14}), 0, 0, std::nullopt);
    EXPECT_TRUE(eou.tokenIds.empty());
    EXPECT_TRUE(eou.eouDetected);
    EXPECT_EQ(decoder->state().lastToken, 11);
    EXPECT_EQ(decoder->state().hState, before.hState);
    // The next chunk is fed token 11 from the one before: code 12 gives 13.
    EXPECT_EQ(decoder->decodeWithEOU(*encoderFrames({12}), 0, 0, std::nullopt).tokenIds, std::vector<std::int64_t>{13});
    decoder->resetState();
    EXPECT_EQ(decoder->state().lastToken, RnntDecoder::blankId);
    EXPECT_EQ(h(), 0.0f);
    EXPECT_EQ(decoder->decodeWithEOU(*encoderFrames({12}), 0, 0, std::nullopt).tokenIds, std::vector<std::int64_t>{12});
}

TEST_F(EouDecoderTest, ADecoderOutputOfSeveralStepsIsReadAtItsLast) {
    // Decoder output [1, 640, 3]: the fed token in the last step, 99 in the first two.
    testsupport::OnnxBuilder model;
    model.input("targets", OnnxType::Int32, {1, 1})
        .input("target_length", OnnxType::Int32, {1})
        .input("h_in", OnnxType::Float32, {1, 1, 640})
        .input("c_in", OnnxType::Float32, {1, 1, 640});
    model.constant("cell_shape", OnnxType::Int64, {3}, {1, 1, 1});
    model.constant("pads", OnnxType::Int64, {6}, {0, 0, 0, 0, 639, 0});
    model.constant("earlier", OnnxType::Float32, {1, 640, 2}, std::vector<double>(1280, 99.0));
    model.constant("one", OnnxType::Float32, {1}, {1});
    model.node("Cast", {"targets"}, {"token"}, {testsupport::OnnxAttribute("to", std::int64_t{1})});
    model.node("Reshape", {"token", "cell_shape"}, {"token_cell"});
    model.node("Pad", {"token_cell", "pads"}, {"last"});
    model.node("Concat", {"earlier", "last"}, {"decoder"}, {testsupport::OnnxAttribute("axis", std::int64_t{2})});
    model.node("Add", {"h_in", "one"}, {"h_out"});
    model.node("Identity", {"c_in"}, {"c_out"});
    model.output("decoder", OnnxType::Float32, {1, 640, 3})
        .output("h_out", OnnxType::Float32, {1, 1, 640})
        .output("c_out", OnnxType::Float32, {1, 1, 640});
    testsupport::writeCompiledBundle(folder / "wide", "decoder", model);
    RnntDecoder wide(MLModel::load(folder / "wide" / "decoder.mlmodelc"), MLModel::load(folder / "joint_decision.mlmodelc"));
    wide.resetState();
    // Read at its first step the fed token would look like 99, and code 12 would give 12.
    EXPECT_EQ(wide.decodeWithEOU(*encoderFrames({11, 12}), 0, 0, std::nullopt).tokenIds, (std::vector<std::int64_t>{11, 13}));
}

TEST(UnifiedDecoderTest, AStreamDecodedInPiecesEqualsOneCall) {
    testsupport::TemporaryFolder folder;
    const auto config = UnifiedConfig::withContext(2, 2);
    testsupport::writeUnifiedRepository(folder.path(), "parakeet_unified_encoder_int8.mlmodelc", 1501, 188, rnntScript(1024),
                                        {});
    const auto decoder = MLModel::load(folder / "parakeet_unified_decoder.mlmodelc");
    const auto joint = MLModel::load(folder / "parakeet_unified_joint_decision_single_step.mlmodelc");
    const auto frames = encoderFrames({11, 0, 12, 60, 0, 14, 12, 0});
    const MLMultiArray& encoded = *frames;

    UnifiedRnntDecoder whole(decoder, joint, config);
    whole.reset();
    const auto once = whole.decode(encoded, 0, 8, 100);
    ASSERT_EQ(once.size(), 14u);  // 11; 13; 60 ten times (the cap); 14; 12
    EXPECT_EQ(once[1], (UnifiedRnntDecoder::Emission{13, 102, 0.8f}));  // fed 11, frame 2 + offset 100

    for (const std::int64_t cut : {1, 3, 4, 7}) {
        UnifiedRnntDecoder pieces(decoder, joint, config);
        pieces.reset();
        auto joined = pieces.decode(encoded, 0, cut, 100);
        const auto rest = pieces.decode(encoded, cut, 8, 100);
        joined.insert(joined.end(), rest.begin(), rest.end());
        EXPECT_EQ(joined, once) << cut;
        EXPECT_EQ(pieces.lastToken(), whole.lastToken()) << cut;
    }
}

}  // namespace
}  // namespace dorive
