#pragma once

// Tiny PocketTTS models with the engine's exact tensor contracts and traceable arithmetic (L layers):
//   conditioning (block 1 = cond_step, 256 = cond_prefill): every cache -> 2 * cache + sum(conditioning),
//       every position -> position + valid_len (block prefill) or + 1 (step). Combined outputs are named
//       new_cache_<2i+1>_<x> and var_<10 + 3i> so that neither string order nor graph order is layer order;
//       split (ane) outputs are new_k_cache<i>, new_v_cache<i>, new_position<i>.
//   flowlm_step: caches unchanged, positions + 1; transformer = new position of layer 0 everywhere,
//       eos logit = new position - eosAt - 4, so the logit passes -4 once the position exceeds eosAt.
//   flow decoder: latent_final = latent_init + mean(transformer_out).
//   pocket_state (stateful, states k_cache<i>/v_cache<i> of [1, 512, 16, 64]):
//       prefill: every cache -> cache + sum(conditioning), new_position = position + valid_len;
//       generate: caches unchanged, latent_final = latent_init + mean(sequence) + k_cache0[0],
//       is_eos = position + 1 - eosAt - 4 (the flow step's rule).
//   Mimi decoder: audio = sum(latent) + attn0_offset everywhere; attn0_offset -> +1, conv0_prev -> +2,
//       outputs named var_7 and var_3.

#include "Platform/ML/MLModel.hpp"
#include "support/OnnxBuilder.hpp"
#include "support/TemporaryFolder.hpp"

#include <memory>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pockettest {

testsupport::OnnxBuilder conditioningModel(int layers, std::int64_t block, bool split);
testsupport::OnnxBuilder flowStepModel(int layers, double eosAt, bool split = false);
testsupport::OnnxBuilder flowDecoderModel(const std::string& outputName = "latent_final");
testsupport::OnnxBuilder mimiDecoderModel();
// Mimi encoder: audio [1, 1, 240000] -> conditioning [1, 125, 1024] holding the first 128000 samples in
// order (frame f, value d = sample f x 1024 + d).
testsupport::OnnxBuilder mimiEncoderModel();
struct StateModelOptions {
    int layers = 2;
    double eosAt = 14;
    bool newPosition = true;  // prefill reports "new_position"
    bool eosOutput = true;    // generate reports "is_eos"
    std::string stateType = "Float16";
};
// Writes folder/pocket_state.mlmodelc with its "prefill" and "generate" functions sharing the states.
std::filesystem::path writeStateBundle(const std::filesystem::path& folder, const StateModelOptions& options = {});

// A model whose outputs are constants of these shapes, for key discovery (inputs are declared, unused); an
// output named like an input passes that input through.
testsupport::OnnxBuilder shapedModel(const std::vector<std::pair<std::string, std::vector<std::int64_t>>>& inputs,
                                     const std::vector<std::pair<std::string, std::vector<std::int64_t>>>& outputs);

// The models above for a 2-layer pack, written and loaded once per test program.
struct TinyPack {
    static constexpr int layers = 2;
    testsupport::TemporaryFolder folder;
    std::shared_ptr<platform::ml::MLModel> condStep, condPrefill, aneStep;
    std::shared_ptr<platform::ml::MLModel> flowEos2, flowEos14, flowNever;  // the logit passes -4 after 2, 14, never
    std::shared_ptr<platform::ml::MLModel> decoder, otherDecoder;            // outputs "latent_final", "var_12"
    std::shared_ptr<platform::ml::MLModel> mimi;

    TinyPack();
    static const TinyPack& shared();
};
constexpr int tinyLayers = TinyPack::layers;

}  // namespace pockettest
