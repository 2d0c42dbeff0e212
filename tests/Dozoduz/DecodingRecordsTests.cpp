// Decoder inputs and their reset, fallback verdicts, the models' feature providers and the model wrapper.

#include "Dozoduz/Core/Models/DecodingInputs.hpp"
#include "Dozoduz/Core/Models/DecodingResult.hpp"
#include "Dozoduz/Core/Models/FeatureProviders.hpp"
#include "Dozoduz/Core/Models/WhisperMLModel.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelError.hpp"

#include "support/OnnxBuilder.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dozoduz {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;

// Builds a fresh array of the given shape and type and writes fill into every element by flat
// index. Each input below can then carry its own marker value (3, 4, 5, 7, 9, 42, 17), and a later
// read shows which array a value came from.
MultiArray array(std::vector<std::int64_t> shape, MLMultiArrayDataType type, double fill = 0) {
    auto made = std::make_shared<MLMultiArray>(std::move(shape), type);
    for (std::int64_t i = 0; i < made->count(); ++i) (*made)[i] = fill;
    return made;
}

// Reads the stored 16-bit pattern at a flat index through offset, so a float16 element is compared
// bit for bit instead of after conversion to double.
std::uint16_t halfBits(const MLMultiArray& array, std::int64_t index) {
    return array.data<std::uint16_t>()[array.offset(index)];
}

// reset(n) rewrites the first n entries of the two masks inside the tensors already held and
// zeroes the cache length. Every other array and the prompt stay as they were.
TEST(DecodingInputs, ResetRewritesTheMasksInPlaceUpToTheTokenContext) {
    const auto keyCache = array({1, 4, 1, 230}, MLMultiArrayDataType::float16, 3);
    // Masks and caches are 230 wide. Passing 224 to reset leaves positions 224 to 229 to show
    // where the rewrite stops.
    DecodingInputs inputs({50258, 50259}, array({1}, MLMultiArrayDataType::int32, 42), array({1}, MLMultiArrayDataType::int32, 17),
                          keyCache, array({1, 4, 1, 230}, MLMultiArrayDataType::float16, 4),
                          array({230, 5}, MLMultiArrayDataType::float16, 5), array({1, 230}, MLMultiArrayDataType::int32, 7),
                          array({1, 230}, MLMultiArrayDataType::float16, 9));
    // Kept as a raw pointer so the check after reset can prove the same tensor was written, not
    // swapped for a new one.
    const MLMultiArray* updateMask = inputs.kvCacheUpdateMask().get();
    inputs.reset(224);
    EXPECT_EQ(inputs.kvCacheUpdateMask().get(), updateMask);  // no new tensor
    // The cache length, filled with 17, starts over at 0.
    EXPECT_EQ((*inputs.cacheLength())[0].intValue(), 0);
    // Position 0 is the only open one, with update mask 1 and padding 0. Positions 1 to 223 get
    // update 0 and the masking value.
    EXPECT_EQ((*inputs.kvCacheUpdateMask())[0].intValue(), 1);
    EXPECT_EQ((*inputs.decoderKeyPaddingMask())[0].doubleValue(), 0);
    for (std::int64_t i = 1; i < 224; ++i) {
        EXPECT_EQ((*inputs.kvCacheUpdateMask())[i].intValue(), 0);
        EXPECT_EQ(halfBits(*inputs.decoderKeyPaddingMask(), i), 0xF0E2);  // the half-precision -10000.0
    }
    for (std::int64_t i = 224; i < 230; ++i) {  // beyond the context: untouched
        EXPECT_EQ((*inputs.kvCacheUpdateMask())[i].intValue(), 7);
        EXPECT_EQ((*inputs.decoderKeyPaddingMask())[i].doubleValue(), 9);
    }
    // The key cache is the same shared pointer with its fill unchanged. reset leaves caches, ids,
    // alignment weights and the initial prompt alone.
    EXPECT_EQ(inputs.keyCache(), keyCache);
    EXPECT_EQ((*inputs.keyCache())[5].doubleValue(), 3);
    EXPECT_EQ((*inputs.inputIds())[0].intValue(), 42);
    EXPECT_EQ((*inputs.alignmentWeights())[3].doubleValue(), 5);
    EXPECT_EQ(inputs.initialPrompt(), (std::vector<std::int64_t>{50258, 50259}));

    (*inputs.kvCacheUpdateMask())[1] = 5;
    // With n = 1 only position 0 is written, so the 5 placed at position 1 by hand survives.
    inputs.reset(1);
    EXPECT_EQ((*inputs.kvCacheUpdateMask())[1].intValue(), 5);  // only index 0 written
    // The context must lie in 1 to 230. Both 0 and 231, one past the mask width, throw
    // WhisperError.
    for (std::int64_t bad : {std::int64_t{0}, std::int64_t{231}}) EXPECT_THROW(inputs.reset(bad), WhisperError) << bad;

    // A chunk whose seek offset is 48000 and which holds no samples. 48000 / 16000 gives 3.0.
    const AudioChunk chunk{48000, {}};
    EXPECT_EQ(static_cast<float>(chunk.seekOffsetIndex) / 16000.0f, 3.0f);
}

// The verdict is decided in a fixed order: first-token log probability, then silence, then
// compression ratio, then average log probability. The cases below let earlier tests pass so that
// a later one can decide.
TEST(DecodingFallback, TheFirstTestThatHoldsDecidesAndComparisonsAreStrict) {
    const DecodingOptions defaults;
    // With all four thresholds unset, even extreme values (no-speech 0.99, ratio 99, log
    // probability -99) give no verdict.
    const DecodingOptions unset({.compressionRatioThreshold = std::nullopt, .logProbThreshold = std::nullopt,
                                 .firstTokenLogProbThreshold = std::nullopt, .noSpeechThreshold = std::nullopt});
    // NaN compares false against every threshold, so the last case triggers nothing.
    const float nan = std::nanf("");
    struct Case {
        const DecodingOptions* options;
        bool firstTokenTooLow;
        float noSpeech, compression, logProb;
        std::optional<DecodingFallback> verdict;
    };
    // Case 2 wins over a high no-speech value. Case 3 reports silence without fallback even though
    // its ratio of 3.0 would trip the next test. Case 5 has the same ratio with low no-speech, so
    // it falls back on compression.
    const std::vector<Case> cases{
        {&unset, false, 0.99f, 99, -99, std::nullopt},
        {&defaults, true, 0.99f, 99, -99, DecodingFallback(true, "firstTokenLogProbThreshold")},
        {&defaults, false, 0.7f, 3.0f, -0.5f, DecodingFallback(false, "silence")},
        {&defaults, false, 0.6f, 2.4f, -1.0f, std::nullopt},  // each exactly at its threshold
        {&defaults, false, 0.1f, 3.0f, -0.5f, DecodingFallback(true, "compressionRatioThreshold")},
        {&defaults, false, 0.1f, 1.0f, -1.2f, DecodingFallback(true, "logProbThreshold")},
        {&defaults, false, nan, nan, nan, std::nullopt},
    };
    // The index is streamed so that a failure names its case.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(DecodingFallback::make(*c.options, c.firstTokenTooLow, c.noSpeech, c.compression, c.logProb), c.verdict) << i;
    }
    // The empty result has no text and no tokens, and carries neither a fallback verdict nor a
    // cache.
    const DecodingResult empty = DecodingResult::emptyResults();
    EXPECT_TRUE(empty.text.empty());
    EXPECT_TRUE(empty.tokens.empty());
    EXPECT_FALSE(empty.fallback);
    EXPECT_FALSE(empty.cache);
}

// Providers answer only for their exact feature names. Any other name, whether it differs by case,
// has a trailing space or is empty, gives an empty value.
TEST(FeatureProviders, InputsOfferTheirArraysByExactName) {
    const auto audio = array({16}, MLMultiArrayDataType::float32);
    const MelSpectrogramInput mel(audio);
    EXPECT_EQ(mel.featureNames(), std::set<std::string>{"audio"});
    EXPECT_EQ(mel.featureValue("audio")->multiArrayValue(), audio);  // the very array, not a copy
    for (const char* other : {"Audio", "audio ", ""}) EXPECT_FALSE(mel.featureValue(other)) << other;

    // A shaped float array of three values becomes a float32 multiarray under the encoder's input
    // name.
    const AudioEncoderInput encoder(MLShapedArray<float>({1, 2, 3}, {3}));
    EXPECT_EQ(encoder.featureValue("melspectrogram_features")->multiArrayValue()->dataType(), MLMultiArrayDataType::float32);

    // Seven shaped arrays are passed in the order of the names listed below. The int32 ids come
    // back as an int32 multiarray, and the padding mask is served as the member itself.
    const TextDecoderInput decoder(MLShapedArray<std::int32_t>({7}, {1}), MLShapedArray<std::int32_t>({0}, {1}),
                                   MLShapedArray<float>({0, 0}, {1, 2}), MLShapedArray<float>({0, 0}, {1, 2}),
                                   MLShapedArray<float>({1, 0}, {1, 2}), MLShapedArray<float>({0}, {1}),
                                   MLShapedArray<float>({0, -10000}, {1, 2}));
    const std::set<std::string> names{"input_ids", "cache_length", "key_cache", "value_cache", "kv_cache_update_mask",
                                      "encoder_output_embeds", "decoder_key_padding_mask"};
    EXPECT_EQ(decoder.featureNames(), names);
    EXPECT_EQ(decoder.featureValue("input_ids")->multiArrayValue()->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(decoder.featureValue("decoder_key_padding_mask")->multiArrayValue(), decoder.decoder_key_padding_mask);
    EXPECT_FALSE(decoder.featureValue("logits"));

    // Four arrays go in, yet only logits and the two cache updates are offered. With no alignment
    // output, both alignment accessors are empty.
    const TextDecoderOutput made(array({1, 1, 5}, MLMultiArrayDataType::float16), array({1, 2}, MLMultiArrayDataType::float16),
                                 array({1, 2}, MLMultiArrayDataType::float16), array({1}, MLMultiArrayDataType::int32));
    EXPECT_EQ(made.featureNames(), (std::set<std::string>{"key_cache_updates", "logits", "value_cache_updates"}));
    EXPECT_FALSE(made.alignment_heads_weights());
    EXPECT_FALSE(made.alignment_heads_weightsShapedArray());
    // Reading mel features through the decoder output's provider, which has no such feature,
    // throws WhisperError.
    EXPECT_THROW(MelSpectrogramOutput(made.provider).melspectrogramFeatures(), WhisperError);
}

// A text decoder at toy sizes (E = 4, L = 3, W = 2): logits echo the padding mask, the key update is the sum
// of the two caches, the value update the value cache.
OnnxBuilder toyDecoder(bool alignmentHeads) {
    // Each input matches the shape of the arrays built in the prediction test, so a prediction can
    // run on them unchanged.
    OnnxBuilder graph;
    graph.input("input_ids", OnnxType::Int32, {1})
        .input("cache_length", OnnxType::Int32, {1})
        .input("key_cache", OnnxType::Float16, {1, 4, 1, 3})
        .input("value_cache", OnnxType::Float16, {1, 4, 1, 3})
        .input("kv_cache_update_mask", OnnxType::Int32, {1, 3})
        .input("encoder_output_embeds", OnnxType::Float16, {1, 4, 1, 2})
        .input("decoder_key_padding_mask", OnnxType::Float16, {1, 3})
        .output("logits", OnnxType::Float16, {1, 3})
        .output("key_cache_updates", OnnxType::Float16, {1, 4, 1, 3})
        .output("value_cache_updates", OnnxType::Float16, {1, 4, 1, 3})
        .node("Identity", {"decoder_key_padding_mask"}, {"logits"})
        .node("Add", {"key_cache", "value_cache"}, {"key_cache_updates"})
        .node("Identity", {"value_cache"}, {"value_cache_updates"});
    // The alignment output is added only on request, so the optional output can be tested both
    // present and absent.
    if (alignmentHeads) {
        graph.output("alignment_heads_weights", OnnxType::Float16, {1, 4, 1, 2})
            .node("Identity", {"encoder_output_embeds"}, {"alignment_heads_weights"});
    }
    return graph;
}

TEST(FeatureProviders, ADecoderPredictionReadThroughTheOutputView) {
    testsupport::TemporaryFolder folder;
    // Each variant is written to its own subfolder so that the two bundles do not overwrite each
    // other.
    for (bool alignmentHeads : {false, true}) {
        const auto bundle = testsupport::writeCompiledBundle(folder / (alignmentHeads ? "with" : "without"), "TextDecoder",
                                                             toyDecoder(alignmentHeads));
        const auto model = platform::ml::MLModel::load(bundle);
        // The key cache is filled with 1.5 and the value cache with 0.25. Both masks are 3 wide,
        // so reset(3) covers them fully.
        DecodingInputs inputs({}, array({1}, MLMultiArrayDataType::int32), array({1}, MLMultiArrayDataType::int32),
                              array({1, 4, 1, 3}, MLMultiArrayDataType::float16, 1.5),
                              array({1, 4, 1, 3}, MLMultiArrayDataType::float16, 0.25), array({3, 2}, MLMultiArrayDataType::float16),
                              array({1, 3}, MLMultiArrayDataType::int32), array({1, 3}, MLMultiArrayDataType::float16));
        // reset(3) leaves the padding mask as {0, -10000, -10000}, which the toy model copies into
        // the logits.
        inputs.reset(3);
        const TextDecoderInput input(inputs.inputIds(), inputs.cacheLength(), inputs.keyCache(), inputs.valueCache(),
                                     inputs.kvCacheUpdateMask(), array({1, 4, 1, 2}, MLMultiArrayDataType::float16, 0.5),
                                     inputs.decoderKeyPaddingMask());
        const TextDecoderOutput output(model->prediction(input));
        // Logits echo the mask, so index 1 reads -10000.
        EXPECT_EQ(output.logitsShapedArray().scalars()[1].floatValue(), -10000.0f);
        // Every key update is 1.5 + 0.25 = 1.75. Index 11 is the last of the 1 × 4 × 1 × 3 = 12
        // elements.
        EXPECT_EQ((*output.key_cache_updates())[11].doubleValue(), 1.75);
        EXPECT_EQ(output.value_cache_updatesShapedArray().shape(), (std::vector<std::int64_t>{1, 4, 1, 3}));
        // The cache takes the alignment weights as they come, which is empty when the model has no
        // such output.
        const DecodingCache cache{output.key_cache_updates(), output.value_cache_updates(), output.alignment_heads_weights()};
        EXPECT_EQ(static_cast<bool>(cache.alignmentWeights), alignmentHeads);
        if (alignmentHeads) {
            // The alignment output echoes the encoder embeddings, which were filled with 0.5.
            EXPECT_EQ(output.alignment_heads_weightsShapedArray()->scalars()[0].floatValue(), 0.5f);
        }
    }
}

// Only stores the model. Loading, prewarming, state tracking and unloading come from
// WhisperMLModel.
class ToyModel : public WhisperMLModel {
public:
    std::shared_ptr<platform::ml::MLModel> model() const override { return model_; }
    void setModel(std::shared_ptr<platform::ml::MLModel> model) override { model_ = std::move(model); }

private:
    std::shared_ptr<platform::ml::MLModel> model_;
};

TEST(WhisperMLModel, LoadsPrewarmsAndUnloads) {
    testsupport::TemporaryFolder folder;
    const auto bundle = testsupport::writeCompiledBundle(folder.path(), "TextDecoder", toyDecoder(false));
    ToyModel wrapper;
    EXPECT_EQ(wrapper.modelState(), dadodizuroz::ModelState::unloaded);
    // With the last argument true, the model is loaded and then released again.
    wrapper.loadModel(bundle, platform::ml::MLComputeUnits::cpuOnly, true);
    EXPECT_EQ(wrapper.modelState(), dadodizuroz::ModelState::unloaded);  // a prewarm lets the model go
    wrapper.loadModel(bundle, platform::ml::MLComputeUnits::cpuOnly, false);
    ASSERT_EQ(wrapper.modelState(), dadodizuroz::ModelState::loaded);
    // The loaded model keeps the compute units it was asked for.
    EXPECT_EQ(wrapper.model()->configuration().computeUnits, platform::ml::MLComputeUnits::cpuOnly);
    const auto loaded = wrapper.model();
    // A bundle path that does not exist throws the platform's MLModelError.
    EXPECT_THROW(wrapper.loadModel(folder / "Missing.mlmodelc", platform::ml::MLComputeUnits::all, false), platform::ml::MLModelError);
    EXPECT_EQ(wrapper.model(), loaded);  // a failed load leaves the model as it was
    // Unloading returns the state to unloaded.
    wrapper.unloadModel();
    EXPECT_EQ(wrapper.modelState(), dadodizuroz::ModelState::unloaded);
}

}  // namespace
}  // namespace dozoduz
