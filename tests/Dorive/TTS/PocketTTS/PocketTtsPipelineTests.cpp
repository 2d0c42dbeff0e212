/*
 * Exercises PocketTtsSynthesizer's static pipeline steps against the tiny TinyPack models, whose
 * arithmetic is simple enough to trace expected values by hand. Cache states are built empty, from
 * voice snapshots or by cloning. They are then fed through conditioning prefill (block model or
 * one step per token), flow LM steps, flow decoding with seeded noise, and the Mimi decoder with
 * carried state. The latent helpers give each token a known sum, so a conditioning step that maps
 * a cache to 2 x cache + sum yields checkable numbers. Failures are asserted through the payload
 * of a processingFailed PocketTTSError.
 */
#include "PocketTtsFixtures.hpp"
#include "PocketTtsModels.hpp"

#include "Dorive/TTS/PocketTTS/PocketTTSError.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

using namespace dorive;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using S = PocketTtsSynthesizer;
using Kind = PocketTtsLayerKeys::ModelKind;

namespace {

using pockettest::tinyLayers;

// Returns the payload of the PocketTTSError the call must throw, after checking that its kind is
// processingFailed. If the call returns normally, it records a failure and yields an empty string,
// so the caller's comparison fails too. Exceptions of other types are not caught and end the test.
std::string pipelineFailure(const std::function<void()>& call) {
    try {
        call();
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.kind(), PocketTTSError::Kind::processingFailed);
        return error.payload();
    }
    ADD_FAILURE() << "no PocketTTSError";
    return {};
}

// Reads one element of the array as a float through its subscript, whatever the element type.
float floatAt(const S::Array& array, std::int64_t index) { return (*array)[index].floatValue(); }

// Token t of a list: every value (t + 1) / 1024, so the token sums to t + 1.
std::vector<float> latentTokens(std::int64_t count, float base = 0.0f) {
    std::vector<float> flat(static_cast<std::size_t>(count * 1024));
    // Integer division i / 1024 gives the token number, so token t sums to base + t + 1. With base
    // 1 and count 3, the tokens sum to 2, 3 and 4.
    for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = (base + static_cast<float>(i / 1024 + 1)) / 1024.0f;
    return flat;
}

std::vector<std::vector<float>> rows(std::int64_t count, float value) {
    // Each of the count rows holds 1024 copies of value / 1024 and so sums to value; rows(2, 5.0f)
    // is two text rows of sum 5.
    return std::vector<std::vector<float>>(static_cast<std::size_t>(count), std::vector<float>(1024, value / 1024.0f));
}

class PocketTtsPipelineTest : public ::testing::Test {
protected:
    // Layer keys discovered from the cond_step model for the 2-layer pack.
    static PocketTtsLayerKeys condKeys() { return PocketTtsLayerKeys::discover(*pack().condStep, Kind::cond, tinyLayers, "cond_step"); }

    // All tests share one TinyPack, so the models are written and loaded once per test program.
    static const pockettest::TinyPack& pack() { return pockettest::TinyPack::shared(); }
};

// Each layer gets positions key rows of 1.0 followed by positions value rows of 2.0, at 1024
// floats per row (2 x positions x 1024 in all). cacheSeqLen is set to positions and every layer's
// offset to offset.
PocketTtsVoiceCacheSnapshot snapshot(int snapshotLayers, std::int64_t positions, std::int64_t offset) {
    PocketTtsVoiceCacheSnapshot result;
    result.cacheSeqLen = positions;
    for (int i = 0; i < snapshotLayers; ++i) {
        PocketTtsVoiceCacheSnapshot::LayerCache layer;
        layer.cache.resize(static_cast<std::size_t>(2 * positions * 1024));
        for (std::size_t k = 0; k < layer.cache.size(); ++k) layer.cache[k] = k < layer.cache.size() / 2 ? 1.0f : 2.0f;
        layer.offset = offset;
        result.layers.push_back(std::move(layer));
    }
    return result;
}

}  // namespace

TEST_F(PocketTtsPipelineTest, CacheStatesAreMadeEmptyFromSnapshotsAndByCopy) {
    // Combined layout: one {2, 1, 512, 16, 64} array per layer holds keys and values, there are no
    // separate value arrays, and positions start at 0.
    const auto combined = S::emptyKVCacheState(6, false);
    ASSERT_EQ(combined.caches.size(), 6u);
    EXPECT_FALSE(combined.vCaches);
    EXPECT_EQ(combined.caches[5]->shape(), (std::vector<std::int64_t>{2, 1, 512, 16, 64}));
    EXPECT_EQ(floatAt(combined.positions[5], 0), 0.0f);
    // The split layout keeps values in their own {1, 512, 16, 64} arrays.
    const auto split = S::emptyKVCacheState(6, true);
    ASSERT_EQ(split.vCaches->size(), 6u);
    EXPECT_EQ((*split.vCaches)[0]->shape(), (std::vector<std::int64_t>{1, 512, 16, 64}));

    // Keys go to the start, values to the second half (combined) or their own array (split); positions from offsets.
    const auto fromSnapshot = S::kvCacheStateFromSnapshot(snapshot(2, 3, 7), 2, false);
    // For snapshot(2, 3, 7), three key rows of 1.0 fill indices 0 to 3071, so 3072 is still empty.
    // Values start at 512 x 1024, one half of the combined array, and stop after three rows, so
    // 515 x 1024 is 0.
    EXPECT_EQ(floatAt(fromSnapshot.caches[1], 3 * 1024 - 1), 1.0f);
    EXPECT_EQ(floatAt(fromSnapshot.caches[1], 3 * 1024), 0.0f);
    EXPECT_EQ(floatAt(fromSnapshot.caches[1], 512 * 1024), 2.0f);
    EXPECT_EQ(floatAt(fromSnapshot.caches[1], 515 * 1024), 0.0f);
    // The position comes from the layer offset 7, not from cacheSeqLen 3.
    EXPECT_EQ(floatAt(fromSnapshot.positions[0], 0), 7.0f);
    const auto splitSnapshot = S::kvCacheStateFromSnapshot(snapshot(2, 3, 3), 2, true);
    EXPECT_EQ(floatAt((*splitSnapshot.vCaches)[0], 0), 2.0f);
    EXPECT_EQ(floatAt(splitSnapshot.caches[0], 0), 1.0f);
    // A snapshot filling all 512 positions still fits; 513 is refused below.
    EXPECT_NO_THROW(S::kvCacheStateFromSnapshot(snapshot(1, 512, 512), 1, false));

    EXPECT_EQ(pipelineFailure([] { S::kvCacheStateFromSnapshot(snapshot(1, 2, 2), 2, false); }),
              "voice snapshot layer count 1 != model layer count 2");
    EXPECT_EQ(pipelineFailure([] { S::kvCacheStateFromSnapshot(snapshot(1, 513, 513), 1, false); }),
              "voice snapshot seqLen 513 exceeds model capacity 512");
    auto short1 = snapshot(2, 2, 2);
    // Dropping one float leaves 4095 of the 2 x 2 x 1024 = 4096 that a two-position layer needs.
    short1.layers[1].cache.pop_back();
    EXPECT_EQ(pipelineFailure([&] { S::kvCacheStateFromSnapshot(short1, 2, false); }),
              "voice snapshot layer 1 has 4095 floats, expected 4096");

    // A copy is deep and keeps each array's element type.
    auto state = S::emptyKVCacheState(1, true);
    // A float16 position array lets the clone show that it keeps each element type.
    state.positions[0] = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::float16);
    (*state.positions[0])[0] = 12.5;
    (*state.caches[0])[5] = 3.0;
    // Writing 4.0 after cloning leaves the clone at 3.0, so the cache data was copied, not shared.
    const auto clone = S::cloneKVCacheState(state);
    (*state.caches[0])[5] = 4.0;
    EXPECT_EQ(clone.positions[0]->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(floatAt(clone.positions[0], 0), 12.5f);
    EXPECT_EQ(floatAt(clone.caches[0], 5), 3.0f);
    EXPECT_TRUE(clone.vCaches);

    S::Inputs inputs;
    // A split state adds three inputs for one layer; the k and v entries are the state's own
    // arrays (pointer equality).
    S::addCacheInputs(inputs, state, 1);
    EXPECT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs.at("k_cache0"), state.caches[0]);
    EXPECT_EQ(inputs.at("v_cache0"), (*state.vCaches)[0]);
    S::Inputs combinedInputs;
    S::addCacheInputs(combinedInputs, combined, 1);
    // A combined state uses cacheN and positionN names instead.
    EXPECT_TRUE(combinedInputs.contains("cache0") && combinedInputs.contains("position0"));
}

TEST_F(PocketTtsPipelineTest, BlockPrefillRunsBlocksOf256InOrder) {
    const auto keys = PocketTtsLayerKeys::discover(*pack().condPrefill, Kind::cond, tinyLayers, "cond_prefill");
    auto state = S::emptyKVCacheState(tinyLayers, false);
    const auto before = state.caches[0];
    // A valid length of 0 runs no prediction, so the cache is still the same array object.
    S::runCondPrefill(latentTokens(300), 0, state, *pack().condPrefill, keys);
    EXPECT_EQ(state.caches[0], before);  // no prediction at all

    // Blocks of 256 and 44 tokens summing to 1 each: 2 x 256 + 44; positions 256 + 44.
    std::vector<float> ones(300 * 1024, 1.0f / 1024.0f);
    S::runCondPrefill(ones, 300, state, *pack().condPrefill, keys);
    EXPECT_EQ(S::cachePosition(state), 300);
    // Any index works because the model sets every cache element alike; 12345 lies in the key
    // half.
    EXPECT_FLOAT_EQ(floatAt(state.caches[1], 12345), 2.0f * 256 + 44);
    EXPECT_FLOAT_EQ(floatAt(state.positions[1], 0), 300.0f);

    // A short flat list leaves zeros for the missing tokens.
    auto shortState = S::emptyKVCacheState(tinyLayers, false);
    // Two tokens summing to 1 and 2 are given a valid length of 5. This is one block with the
    // missing tokens zero, so the cache becomes 2 x 0 + 3 = 3 and the position advances by the
    // valid length.
    S::runCondPrefill(latentTokens(2), 5, shortState, *pack().condPrefill, keys);
    EXPECT_FLOAT_EQ(floatAt(shortState.caches[0], 0), 3.0f);
    EXPECT_EQ(S::cachePosition(shortState), 5);
}

TEST_F(PocketTtsPipelineTest, PrefillConditionsVoiceThenTextOnBothPaths) {
    const auto cond = condKeys();
    const auto prefill = PocketTtsLayerKeys::discover(*pack().condPrefill, Kind::cond, tinyLayers, "cond_prefill");
    const std::vector<float> bos(1024, 1.0f / 1024.0f);  // sums to 1
    // A voice prompt of three frames with no cache snapshot.
    PocketTtsVoiceData cloned{latentTokens(3, 1.0f), 3, nullptr};  // frames sum to 2, 3, 4

    // Fast: one block for bos + 3 frames (position 4, sum 10), one for the 2 text rows (sum 2 x 5).
    const auto fast = S::prefillKVCache(cloned, rows(2, 5.0f), bos, *pack().condStep, cond, *pack().condPrefill, prefill, true);
    EXPECT_EQ(S::cachePosition(fast), 6);
    EXPECT_FLOAT_EQ(floatAt(fast.caches[0], 0), 2.0f * 10 + 10);
    // Slow: one step per token, bos first: ((((1*2 + 2)*2 + 3)*2 + 4)*2 + 5)*2 + 5.
    const auto slow = S::prefillKVCache(cloned, rows(2, 5.0f), bos, *pack().condStep, cond, *pack().condStep, std::nullopt, true);
    EXPECT_EQ(S::cachePosition(slow), 6);
    EXPECT_FLOAT_EQ(floatAt(slow.caches[1], 7), ((((1.0f * 2 + 2) * 2 + 3) * 2 + 4) * 2 + 5) * 2 + 5);

    // A voice with neither snapshot nor prompt prefills only the text and needs no bos_before_voice.
    const auto textOnly = S::prefillKVCache({}, rows(1, 5.0f), std::nullopt, *pack().condStep, cond, *pack().condStep, std::nullopt, false);
    EXPECT_EQ(S::cachePosition(textOnly), 1);
    // A snapshot wins over a prompt and starts at its offset.
    PocketTtsVoiceData named{latentTokens(1), 1, std::make_shared<PocketTtsVoiceCacheSnapshot>(snapshot(tinyLayers, 4, 10))};
    const auto fromNamed = S::prefillKVCache(named, {}, std::nullopt, *pack().condStep, cond, *pack().condPrefill, prefill, true);
    EXPECT_EQ(S::cachePosition(fromNamed), 10);
    // Element 0 is still the snapshot's key value 1.0, so no conditioning step ran, since no text
    // rows were given.
    EXPECT_EQ(floatAt(fromNamed.caches[0], 0), 1.0f);

    // rfind at position 0 tests that the payload starts with this text; whatever follows the
    // parenthesis is not compared.
    EXPECT_EQ(pipelineFailure([&] { S::prefillKVCache(cloned, {}, std::nullopt, *pack().condStep, cond, *pack().condStep, std::nullopt, false); })
                  .rfind("PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language "
                         "pack to get constants_bin/bos_before_voice.bin (", 0),
              0u);
    // A bos embedding must be exactly 1024 floats.
    EXPECT_EQ(pipelineFailure([&] { S::prefillKVCache(cloned, {}, std::vector<float>(1000), *pack().condStep, cond, *pack().condStep, std::nullopt, false); }),
              "bos_before_voice has 1000 floats, expected 1024");
}

TEST_F(PocketTtsPipelineTest, ConditioningBeyondTheCacheCapacityIsRefused) {
    const auto cond = condKeys();
    const auto prefill = PocketTtsLayerKeys::discover(*pack().condPrefill, Kind::cond, tinyLayers, "cond_prefill");
    // A snapshot at offset 500 leaves 12 free positions of 512.
    PocketTtsVoiceData named{{}, 0, std::make_shared<PocketTtsVoiceCacheSnapshot>(snapshot(tinyLayers, 4, 500))};
    // 500 + 12 = 512 fits exactly; 500 + 13 = 513 is refused.
    EXPECT_NO_THROW(S::prefillKVCache(named, rows(12, 1.0f), std::nullopt, *pack().condStep, cond, *pack().condPrefill, prefill, true));
    EXPECT_EQ(pipelineFailure([&] { S::prefillKVCache(named, rows(13, 1.0f), std::nullopt, *pack().condStep, cond, *pack().condPrefill, prefill, true); }),
              "Conditioning 13 tokens at position 500 exceeds the key/value cache capacity 512");
    // A snapshot at offset 512 leaves no room, so even a single step is refused.
    auto full = S::kvCacheStateFromSnapshot(snapshot(tinyLayers, 4, 512), tinyLayers, false);
    EXPECT_EQ(pipelineFailure([&] { S::runCondStep(S::createConditioningToken(latentTokens(1), 0, 1024), full, *pack().condStep, cond); }),
              "Conditioning 1 tokens at position 512 exceeds the key/value cache capacity 512");
}

TEST_F(PocketTtsPipelineTest, SplitLayoutUsesTheNeuralEngineNames) {
    // ANE keys are built from the fixed split names rather than discovered from a model.
    const auto keys = PocketTtsLayerKeys::aneKeys(tinyLayers, Kind::cond);
    const auto state = S::prefillKVCache({}, rows(3, 1.0f), std::nullopt, *pack().aneStep, keys, *pack().aneStep, std::nullopt, false);
    ASSERT_TRUE(state.vCaches);
    EXPECT_EQ(S::cachePosition(state), 3);
    // Layer 1's value cache after three rows of sum 1: 0 -> 1 -> 3 -> 7.
    EXPECT_FLOAT_EQ(floatAt((*state.vCaches)[1], 99), (1.0f * 2 + 1) * 2 + 1);
}

TEST_F(PocketTtsPipelineTest, FrameStepRunsFlowDecoderAndMimiWithCarriedState) {
    // flowEos2 gives eos logit = new position - 2 - 4.
    const auto flowKeys = PocketTtsLayerKeys::discover(*pack().flowEos2, Kind::flowLM, tinyLayers, "flowlm_step");
    auto state = S::emptyKVCacheState(tinyLayers, false);
    const auto bos = S::createBosEmbedding(std::vector<float>(32, 0.0f));
    // The first step from empty moves the position from 0 to 1, so the logit is 1 - 6 = -5.
    auto step = S::runFlowLMStep(S::createNaNSequence(), bos, state, *pack().flowEos2, flowKeys);
    EXPECT_EQ(S::cachePosition(state), 1);
    EXPECT_EQ(step.eosLogit, 1.0f - 2 - 4);
    step = S::runFlowLMStep(S::createSequenceFromLatent(std::vector<float>(32, 1.0f)), bos, state, *pack().flowEos2, flowKeys);
    EXPECT_EQ(step.eosLogit, -4.0f);  // not yet an end of speech: the test is strict
    // The transformer output is layer 0's new position 2 at every index.
    EXPECT_EQ(floatAt(step.transformerOut, 1023), 2.0f);

    SeededRNG rng(7);
    // replay copies the generator so the noise flowDecode should draw can be recomputed.
    SeededRNG replay = rng;
    const auto latent = S::flowDecode(*step.transformerOut, 0.7f, *pack().decoder, rng);
    const auto noise = replay.frameNoise(0.7f);
    ASSERT_EQ(latent.size(), 32u);
    // The decoder adds mean(transformer_out) = 2 to the noise, so each latent is noise + 2.
    for (int i = 0; i < 32; ++i) EXPECT_FLOAT_EQ(latent[i], noise[i] + 2.0f) << i;
    // Equal states show that flowDecode drew exactly one frame of noise.
    EXPECT_EQ(rng.state(), replay.state());
    // A decoder whose only output has another name still serves.
    EXPECT_EQ(S::flowDecode(*step.transformerOut, 0.0f, *pack().otherDecoder, rng), std::vector<float>(32, 2.0f));

    PocketTtsLayerKeys incomplete = flowKeys;
    // Without the eos key, the step is refused even though the model has that output.
    incomplete.eosLogit.reset();
    EXPECT_EQ(pipelineFailure([&] { S::runFlowLMStep(S::createNaNSequence(), bos, state, *pack().flowEos2, incomplete); }),
              "flowlm_step layer keys missing transformer/eos outputs");
}

TEST_F(PocketTtsPipelineTest, MimiDecoderCarriesItsStateFromTheInitialFiles) {
    testsupport::TemporaryFolder packFolder;
    const auto keys = PocketTtsMimiKeys::discover(*pack().mimi);
    // Each state input is paired with the output carrying its next value.
    EXPECT_EQ(keys.stateMapping, (std::vector<std::pair<std::string, std::string>>{{"attn0_offset", "var_7"},
                                                                                    {"conv0_prev", "var_3"}}));
    pockettest::writeFloats(packFolder / "constants_bin" / "mimi_init_state" / "attn0_offset.bin", {5.0f});
    pockettest::writeFloats(packFolder / "constants_bin" / "mimi_init_state" / "conv0_prev.bin", {9, 9, 9});  // one short
    auto state = S::loadMimiInitialState(packFolder.path(), keys);
    EXPECT_EQ(floatAt(state.tensors.at("attn0_offset"), 0), 5.0f);
    // Index 3 is zero-filled. The 4 expected after two decoder runs of +2 shows that conv0_prev
    // starts from zeros, not the file's 9s.
    EXPECT_EQ(floatAt(state.tensors.at("conv0_prev"), 3), 0.0f);

    const std::vector<float> latent(32, 0.25f);  // sums to 8
    // The latent sums to 8 and attn0_offset is 5, so all 1920 samples are 13; the model raises the
    // offset to 6 for the next call.
    const auto first = S::runMimiDecoder(latent, state, *pack().mimi, keys);
    ASSERT_EQ(first.size(), 1920u);
    EXPECT_EQ(first[1919], 13.0f);
    // The second call reads the carried offset: 8 + 6 = 14.
    EXPECT_EQ(S::runMimiDecoder(latent, state, *pack().mimi, keys)[0], 14.0f);
    EXPECT_EQ(floatAt(state.tensors.at("conv0_prev"), 0), 4.0f);

    // broken is a copy, so erasing conv0_prev there leaves the original state's map intact.
    auto broken = state;
    broken.tensors.erase("conv0_prev");
    const auto offsetBefore = broken.tensors.at("attn0_offset");
    EXPECT_EQ(pipelineFailure([&] { S::runMimiDecoder(latent, broken, *pack().mimi, keys); }), "Mimi state missing tensor 'conv0_prev'");
    // attn0_offset is still the same array object, so the failed run did not replace the state.
    EXPECT_EQ(broken.tensors.at("attn0_offset"), offsetBefore);

    // Half-float outputs are widened value by value.
    MLMultiArray half({1, 4}, MLMultiArrayDataType::float16);
    for (int i = 0; i < 4; ++i) half[i] = 0.5 * i;
    // readFloatArray reads the first 4 values of a float16 array and widens each one to float.
    EXPECT_EQ(S::readFloatArray(half, 4), (std::vector<float>{0.0f, 0.5f, 1.0f, 1.5f}));
}
