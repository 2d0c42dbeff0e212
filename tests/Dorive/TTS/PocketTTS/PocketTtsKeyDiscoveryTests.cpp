/*
 * Checks how PocketTtsLayerKeys and PocketTtsMimiKeys find tensor names in a loaded model: the
 * conditioning and flow caches, their positions, the flow outputs, and the Mimi decoder's
 * input-to-output state pairs. Each test builds a tiny model whose inputs and outputs have chosen
 * names and shapes, loads it, and compares the discovered keys or the exact error text. Roles are
 * found by shape and put in order by numbers inside the names, so the tests mix shuffled numbers,
 * decoy names and wrong counts.
 */
#include "PocketTtsModels.hpp"

#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

using namespace dorive;
using Shapes = std::vector<std::pair<std::string, std::vector<std::int64_t>>>;
using Kind = PocketTtsLayerKeys::ModelKind;

namespace {

// The combined cache shape; any output of this shape counts as a cache output, whatever its name.
const std::vector<std::int64_t> cache = {2, 1, 512, 16, 64};

class PocketTtsKeyDiscoveryTest : public ::testing::Test {
protected:
    // Gives each model its own bundle name, m0, m1 and so on from count_, so bundles in the shared
    // temporary folder never overwrite one another, then loads it.
    std::shared_ptr<platform::ml::MLModel> model(const Shapes& inputs, const Shapes& outputs) {
        const auto name = "m" + std::to_string(count_++);
        return platform::ml::MLModel::load(
            testsupport::writeCompiledBundle(folder_.path(), name, pockettest::shapedModel(inputs, outputs)));
    }

    // Runs call and returns the message of the expected Error type; any other exception type
    // escapes to the test. If nothing is thrown it records a failure and returns an empty string,
    // which then also fails the caller's comparison.
    template <class Error, class Call>
    std::string failure(Call call) {
        try {
            call();
        } catch (const Error& error) {
            return error.what();
        }
        ADD_FAILURE() << "no error";
        return {};
    }

private:
    testsupport::TemporaryFolder folder_;
    int count_ = 0;
};

}  // namespace

TEST_F(PocketTtsKeyDiscoveryTest, OrdersLayersByCacheIndexAndPositionsByTrailingNumber) {
    Shapes outputs;
    // Cache numbers are odd and shuffled; the expected order 1, 3, ..., 11 is layer order 0 to 5.
    for (int n : {11, 3, 1, 9, 5, 7}) outputs.push_back({"new_cache_" + std::to_string(n) + "_t", cache});
    // Position names sort by number, not as text: var_100 comes last although "var_100" sorts
    // before "var_13" as a string.
    for (int n : {21, 4, 100, 9, 13, 2}) outputs.push_back({"var_" + std::to_string(n), {1}});
    outputs.push_back({"hidden", {1, 1, 1024}});
    outputs.push_back({"stop", {1, 1, 1}});
    // An output whose shape fits no role is left out without an error.
    outputs.push_back({"ignored", {1, 2}});
    const auto flow = model({{"sequence", {1, 1, 32}}}, outputs);
    const auto keys = PocketTtsLayerKeys::discover(*flow, Kind::flowLM, 6, "flowlm_step");
    EXPECT_EQ(keys.cacheKeys, (std::vector<std::string>{"new_cache_1_t", "new_cache_3_t", "new_cache_5_t", "new_cache_7_t",
                                                        "new_cache_9_t", "new_cache_11_t"}));
    EXPECT_EQ(keys.positionKeys, (std::vector<std::string>{"var_2", "var_4", "var_9", "var_13", "var_21", "var_100"}));
    EXPECT_EQ(keys.transformerOut, "hidden");
    EXPECT_EQ(keys.eosLogit, "stop");
    EXPECT_FALSE(keys.vCacheKeys);

    // The same model as the conditioning model keeps no flow outputs.
    const auto cond = PocketTtsLayerKeys::discover(*flow, Kind::cond, 6, "cond_prefill");
    EXPECT_FALSE(cond.transformerOut);
    EXPECT_FALSE(cond.eosLogit);
    // Asking for 7 layers when 6 cache outputs exist fails, and the message gives both counts.
    EXPECT_EQ(failure<PocketTtsLayerKeys::DiscoveryError>([&] { PocketTtsLayerKeys::discover(*flow, Kind::cond, 7, "cond_prefill"); }),
              "PocketTTS layer-key discovery on cond_prefill: expected 7 cache outputs, found 6");
}

TEST_F(PocketTtsKeyDiscoveryTest, NamesWithoutKeysSortLastAndCountsAreChecked) {
    // Names whose cache index cannot be read (new_cache_5 without a suffix, new_cache_x_1, alpha,
    // zeta) sort after the keyed ones, in plain text order. new_cache_-1_b reads as a negative
    // index and so comes first.
    std::vector<std::string> names = {"new_cache_5", "zeta", "new_cache_3_a", "alpha", "new_cache_x_1", "new_cache_-1_b"};
    sortByKey(names, &PocketTtsLayerKeys::cacheLayerIndex);
    EXPECT_EQ(names, (std::vector<std::string>{"new_cache_-1_b", "new_cache_3_a", "alpha", "new_cache_5", "new_cache_x_1", "zeta"}));
    // The expected indices fit (n - 1) / 2 with integer division: 47 gives 23 and 2 gives 0.
    EXPECT_EQ(PocketTtsLayerKeys::cacheLayerIndex("new_cache_47_q"), 23);
    EXPECT_EQ(PocketTtsLayerKeys::cacheLayerIndex("new_cache_2_q"), 0);
    // Only a tail made entirely of digits counts. A trailing letter or a suffix after the digits
    // gives none, leading zeros are dropped (x007 is 7), and a tail beyond the int64 range gives
    // none instead of wrapping.
    for (const auto& [name, number] : std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
             {"new_position_11", 11}, {"var_12a", std::nullopt}, {"res0_conv1_prev", std::nullopt}, {"x007", 7},
             {"x\u0663", std::nullopt}, {"x99999999999999999999", std::nullopt}}) {
        EXPECT_EQ(PocketTtsLayerKeys::trailingNumber(name), number) << name;
    }

    Shapes five;
    // Five cache outputs against six requested layers; the six position outputs do not make up the
    // count.
    for (int i = 0; i < 5; ++i) five.push_back({"new_cache_" + std::to_string(2 * i + 1) + "_t", cache});
    for (int i = 0; i < 6; ++i) five.push_back({"p" + std::to_string(i), {1}});
    EXPECT_EQ(failure<PocketTtsLayerKeys::DiscoveryError>([&] { PocketTtsLayerKeys::discover(*model({}, five), Kind::cond, 6, "cond_prefill"); }),
              "PocketTTS layer-key discovery on cond_prefill: expected 6 cache outputs, found 5");
    // Names carry no meaning here. c0 and c1 count as caches and p0 as a position purely by shape,
    // so two caches with only one position is an error.
    Shapes fewPositions = {{"c0", cache}, {"p0", {1}}, {"c1", cache}, {"hidden", {1, 1, 1024}}};
    EXPECT_EQ(failure<PocketTtsLayerKeys::DiscoveryError>([&] { PocketTtsLayerKeys::discover(*model({}, fewPositions), Kind::cond, 2, "m"); }),
              "PocketTTS layer-key discovery on m: 2 cache outputs but 1 position outputs");
    // A flowLM model needs both a [1, 1, 1024] transformer output and a [1, 1, 1] end-of-speech
    // output; the message reports which of the two were found.
    Shapes noEos = {{"c0", cache}, {"p0", {1}}, {"hidden", {1, 1, 1024}}};
    EXPECT_EQ(failure<PocketTtsLayerKeys::DiscoveryError>([&] { PocketTtsLayerKeys::discover(*model({}, noEos), Kind::flowLM, 1, "flowlm_step"); }),
              "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)");

    // The ANE key set is built from names alone, with no model: new_k_cache, new_v_cache and
    // new_position numbered 0 to layers - 1, plus fixed flow output names.
    const auto ane = PocketTtsLayerKeys::aneKeys(24, Kind::flowLM);
    EXPECT_EQ(ane.cacheKeys.back(), "new_k_cache23");
    EXPECT_EQ(ane.vCacheKeys->back(), "new_v_cache23");
    EXPECT_EQ(ane.positionKeys.back(), "new_position23");
    EXPECT_EQ(ane.transformerOut, "transformer_out");
    EXPECT_EQ(ane.eosLogit, "is_eos");
    // With zero layers the split value-cache list still exists, but it is empty.
    EXPECT_TRUE(PocketTtsLayerKeys::aneKeys(0, Kind::cond).vCacheKeys->empty());
}

TEST_F(PocketTtsKeyDiscoveryTest, MapsMimiStatesByNameThenShapeInCanonicalOrder) {
    const Shapes inputs = {{"latent", {1, 32}},      {"conv0_first", {1, 4}},   {"conv0_prev", {1, 4}},
                           {"attn0_offset", {1}},   {"attn0_cache", {2, 8}},   {"extra_input", {3}}};
    const Shapes outputs = {{"audio", {1, 1, 1920}}, {"var_20", {1, 4}},       {"var_8", {1, 4}},
                            {"attn0_cache", {2, 8}}, {"var_0", {2, 8}}, {"var_2", {1}},            {"var_1", {1, 4}}};
    const auto keys = PocketTtsMimiKeys::discover(*model(inputs, outputs));
    EXPECT_EQ(keys.audioOutput, "audio");
    // attn0_cache matches by name before any [2, 8] output could; [1, 4] inputs take var_1, var_8 in canonical order.
    EXPECT_EQ(keys.stateMapping, (std::vector<std::pair<std::string, std::string>>{{"attn0_cache", "attn0_cache"},
                                                                                    {"attn0_offset", "var_2"},
                                                                                    {"conv0_prev", "var_1"},
                                                                                    {"conv0_first", "var_8"}}));
    // Every input except latent is recorded with its shape. This includes extra_input, although no
    // output of shape [3] exists for it.
    EXPECT_EQ(keys.stateShapes.size(), 5u);
    EXPECT_FALSE(keys.stateShapes.contains("latent"));
    EXPECT_EQ(keys.stateShapes.at("extra_input"), (std::vector<std::int64_t>{3}));

    const Shapes oneOutput = {{"audio", {1, 1, 1920}}, {"var_20", {1, 4}}};
    // With one [1, 4] output for two [1, 4] state inputs, conv0_prev takes it, and conv0_first is
    // the input reported as unmatched.
    EXPECT_EQ(failure<PocketTtsMimiKeys::DiscoveryError>([&] { PocketTtsMimiKeys::discover(*model({{"conv0_prev", {1, 4}}, {"conv0_first", {1, 4}}}, oneOutput)); }),
              "PocketTTS Mimi decoder: no output of shape [1, 4] for state input 'conv0_first'");
    // The audio output is required even when every state input has a matching output.
    EXPECT_EQ(failure<PocketTtsMimiKeys::DiscoveryError>([&] { PocketTtsMimiKeys::discover(*model({{"conv0_prev", {1, 4}}}, {{"var_1", {1, 4}}})); }),
              "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
}
