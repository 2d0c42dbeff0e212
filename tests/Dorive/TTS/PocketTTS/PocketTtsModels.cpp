/*
 * Builds tiny ONNX models that have the input and output names and shapes of a PocketTTS pack but
 * compute simple sums, so tests can predict every output from its inputs. The conditioning and
 * flow-step models share addCacheFlow, which lays out each layer's cache either as one combined
 * tensor or as split k and v tensors, and advances each layer's position. writeStateBundle writes
 * the stateful form: a two-function bundle whose prefill and generate functions share the KV
 * states. TinyPack loads a fixed set of these models once, for tests that call them directly.
 */
#include "PocketTtsModels.hpp"

#include <algorithm>
#include <functional>

namespace pockettest {

using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxDim;
using testsupport::OnnxType;

namespace {

std::vector<OnnxDim> dims(const std::vector<std::int64_t>& shape) { return {shape.begin(), shape.end()}; }

// The leading 2 of the combined shape is the dimension that the split layout divides into separate
// k and v tensors.
const std::vector<std::int64_t> combinedCache = {2, 1, 512, 16, 64};
const std::vector<std::int64_t> splitCache = {1, 512, 16, 64};

// Odd numbers 2 * layer + 1 (1, 3, 5, ...) followed by a suffix: the pattern the cache-index
// reader maps back to layer order.
std::string combinedCacheName(int layer) { return "new_cache_" + std::to_string(2 * layer + 1) + "_x"; }
// Trailing numbers 10, 13, 16, ... rise with the layer, so sorting positions by number keeps them
// in layer order.
std::string combinedPositionName(int layer) { return "var_" + std::to_string(10 + 3 * layer); }

// Declares the cache inputs and, per layer, calls make(cacheInput, cacheOutput) for each cache tensor and
// adds new position = position + step.
void addCacheFlow(OnnxBuilder& model, int layers, bool split, const std::string& step,
                  const std::function<void(const std::string&, const std::string&)>& make) {
    for (int i = 0; i < layers; ++i) {
        const std::string layer = std::to_string(i);
        if (split) {
            model.input("k_cache" + layer, OnnxType::Float32, dims(splitCache))
                .input("v_cache" + layer, OnnxType::Float32, dims(splitCache));
            make("k_cache" + layer, "new_k_cache" + layer);
            make("v_cache" + layer, "new_v_cache" + layer);
            model.output("new_k_cache" + layer, OnnxType::Float32, dims(splitCache))
                .output("new_v_cache" + layer, OnnxType::Float32, dims(splitCache));
        } else {
            model.input("cache" + layer, OnnxType::Float32, dims(combinedCache));
            make("cache" + layer, combinedCacheName(i));
            model.output(combinedCacheName(i), OnnxType::Float32, dims(combinedCache));
        }
        // Split models use the names new_position<i>; combined ones use var_ names, which
        // discovery finds by shape.
        const std::string position = split ? "new_position" + layer : combinedPositionName(i);
        // Each layer has its own position input, and new position = position + step. A step of
        // valid_len advances by the block's valid length; a step of one advances by 1.
        model.input("position" + layer, OnnxType::Float32, {1})
            .node("Add", {"position" + layer, step}, {position})
            .output(position, OnnxType::Float32, {1});
    }
}

}  // namespace

OnnxBuilder conditioningModel(int layers, std::int64_t block, bool split) {
    OnnxBuilder model;
    // ReduceSum with keepdims and no axes sums the whole conditioning block into a single value of
    // shape [1, 1, 1].
    model.input("conditioning", OnnxType::Float32, {1, block, 1024})
        .constant("two", OnnxType::Float32, {1}, {2})
        .node("ReduceSum", {"conditioning"}, {"total"}, {OnnxAttribute("keepdims", 1)});
    std::string step = "one";
    // Block models (block above 1, such as 256 rows) read the valid length as an input; single-row
    // models advance by the constant one.
    if (block > 1) {
        model.input("valid_len", OnnxType::Float32, {1});
        step = "valid_len";
    } else {
        model.constant("one", OnnxType::Float32, {1}, {1});
    }
    // Every cache output is 2 * cache + total, so it shows both the previous cache and the
    // conditioning that was fed in.
    addCacheFlow(model, layers, split, step, [&](const std::string& in, const std::string& out) {
        model.node("Mul", {in, "two"}, {out + "_twice"}).node("Add", {out + "_twice", "total"}, {out});
    });
    return model;
}

OnnxBuilder flowStepModel(int layers, double eosAt, bool split) {
    OnnxBuilder model;
    // bias is -eosAt - 4. With the new position p + 1, the end-of-speech logit is p + 1 - eosAt -
    // 4.
    model.input("sequence", OnnxType::Float32, {1, 1, 32})
        .constant("one", OnnxType::Float32, {1}, {1})
        .constant("bias", OnnxType::Float32, {1}, {-eosAt - 4})
        .constant("transformer_shape", OnnxType::Int64, {3}, {1, 1, 1024})
        .constant("eos_shape", OnnxType::Int64, {3}, {1, 1, 1});
    // Only the combined layout takes a bos_emb input.
    if (!split) model.input("bos_emb", OnnxType::Float32, {32});
    // Caches pass through unchanged, and each position rises by one per step.
    addCacheFlow(model, layers, split, "one",
                 [&](const std::string& in, const std::string& out) { model.node("Identity", {in}, {out}); });
    const std::string position0 = split ? "new_position0" : combinedPositionName(0);
    const std::string transformer = split ? "transformer_out" : "var_99";
    const std::string eos = split ? "is_eos" : "var_100";
    // The transformer output is the new layer-0 position broadcast to [1, 1, 1024]. The logit is
    // the same position plus bias, broadcast to [1, 1, 1].
    model.node("Expand", {position0, "transformer_shape"}, {transformer})
        .node("Add", {position0, "bias"}, {"logit"})
        .node("Expand", {"logit", "eos_shape"}, {eos})
        .output(transformer, OnnxType::Float32, {1, 1, 1024})
        .output(eos, OnnxType::Float32, {1, 1, 1});
    return model;
}

OnnxBuilder flowDecoderModel(const std::string& outputName) {
    OnnxBuilder model;
    // The latent is latent_init shifted by the mean of transformer_out. outputName lets a test
    // give the decoder an output name of its own.
    model.input("transformer_out", OnnxType::Float32, {1, 1024})
        .input("latent_init", OnnxType::Float32, {1, 32})
        .node("ReduceMean", {"transformer_out"}, {"mean"}, {OnnxAttribute("keepdims", 1)})
        .node("Add", {"latent_init", "mean"}, {outputName})
        .output(outputName, OnnxType::Float32, {1, 32});
    return model;
}

OnnxBuilder mimiDecoderModel() {
    OnnxBuilder model;
    // audio is sum(latent) + attn0_offset at all 1920 samples. The state outputs var_7 = offset +
    // 1 and var_3 = conv0_prev + 2 have names unrelated to their inputs, so they can only be
    // paired by shape.
    model.input("latent", OnnxType::Float32, {1, 32})
        .input("attn0_offset", OnnxType::Float32, {1})
        .input("conv0_prev", OnnxType::Float32, {1, 4})
        .constant("one", OnnxType::Float32, {1}, {1})
        .constant("two", OnnxType::Float32, {1}, {2})
        .constant("audio_shape", OnnxType::Int64, {3}, {1, 1, 1920})
        .node("ReduceSum", {"latent"}, {"total"}, {OnnxAttribute("keepdims", 0)})
        .node("Add", {"total", "attn0_offset"}, {"level"})
        .node("Expand", {"level", "audio_shape"}, {"audio"})
        .node("Add", {"attn0_offset", "one"}, {"var_7"})
        .node("Add", {"conv0_prev", "two"}, {"var_3"})
        .output("audio", OnnxType::Float32, {1, 1, 1920})
        .output("var_7", OnnxType::Float32, {1})
        .output("var_3", OnnxType::Float32, {1, 4});
    return model;
}

OnnxBuilder mimiEncoderModel() {
    OnnxBuilder model;
    // Takes the first 128000 samples of the 240000-sample input and reshapes them into 125 rows of
    // 1024. Conditioning row r, column c is therefore sample r * 1024 + c.
    model.input("audio", OnnxType::Float32, {1, 1, 240000})
        .constant("starts", OnnxType::Int64, {1}, {0})
        .constant("ends", OnnxType::Int64, {1}, {128000})
        .constant("axes", OnnxType::Int64, {1}, {2})
        .constant("shape", OnnxType::Int64, {3}, {1, 125, 1024})
        .node("Slice", {"audio", "starts", "ends", "axes"}, {"head"})
        .node("Reshape", {"head", "shape"}, {"conditioning"})
        .output("conditioning", OnnxType::Float32, {1, 125, 1024});
    return model;
}

std::filesystem::path writeStateBundle(const std::filesystem::path& folder, const StateModelOptions& options) {
    // Cast targets 10 (float16) or 1 (float), the ONNX type codes, keep the prefill's added total
    // in the state's own type.
    const bool half = options.stateType == "Float16";
    const OnnxType stateType = half ? OnnxType::Float16 : OnnxType::Float32;
    testsupport::OnnxBundleMetadata metadata;
    std::vector<std::string> states;
    // Two states per layer, k_cache<i> then v_cache<i>, each declared in the bundle metadata with
    // the split cache shape.
    for (int i = 0; i < options.layers; ++i) {
        for (const char* kind : {"k_cache", "v_cache"}) {
            states.push_back(kind + std::to_string(i));
            metadata.stateSchema.push_back({states.back(), options.stateType, splitCache, "", ""});
        }
    }
    metadata.defaultFunctionName = "generate";

    OnnxBuilder prefill;
    // Prefill adds the sum of the whole 256 x 1024 conditioning block to every element of every
    // state.
    prefill.input("conditioning", OnnxType::Float32, {1, 256, 1024})
        .input("valid_len", OnnxType::Float32, {1})
        .input("position", OnnxType::Float32, {1})
        .node("ReduceSum", {"conditioning"}, {"total"}, {OnnxAttribute("keepdims", 1)})
        .node("Cast", {"total"}, {"total_state"}, {OnnxAttribute("to", half ? 10 : 1)});
    // The new_position output, position + valid_len, is optional, so a test can build a bundle
    // without it.
    if (options.newPosition) {
        prefill.node("Add", {"position", "valid_len"}, {"new_position"}).output("new_position", OnnxType::Float32, {1});
    }

    OnnxBuilder generate;
    // Generate reads the first element of k_cache0 by slicing [0, 1) along all four axes, widens
    // it to float and flattens it to [1]. latent_final = latent_init + mean(sequence) + that
    // value, so the latent reflects what prefill wrote into the state.
    generate.input("sequence", OnnxType::Float32, {1, 1, 32})
        .input("latent_init", OnnxType::Float32, {1, 32})
        .input("position", OnnxType::Float32, {1})
        .constant("first", OnnxType::Int64, {4}, {0, 0, 0, 0})
        .constant("second", OnnxType::Int64, {4}, {1, 1, 1, 1})
        .constant("flat", OnnxType::Int64, {1}, {1})
        .constant("bias", OnnxType::Float32, {1}, {1 - options.eosAt - 4})
        .constant("eos_shape", OnnxType::Int64, {3}, {1, 1, 1})
        .node("Slice", {"k_cache0", "first", "second"}, {"head"})
        .node("Cast", {"head"}, {"head_wide"}, {OnnxAttribute("to", 1)})
        .node("Reshape", {"head_wide", "flat"}, {"head_value"})
        .node("ReduceMean", {"sequence"}, {"sequence_mean"}, {OnnxAttribute("keepdims", 0)})
        .node("Add", {"latent_init", "sequence_mean"}, {"shifted"})
        .node("Add", {"shifted", "head_value"}, {"latent_final"})
        .output("latent_final", OnnxType::Float32, {1, 32});
    if (options.eosOutput) {
        generate.node("Add", {"position", "bias"}, {"logit"})
            .node("Expand", {"logit", "eos_shape"}, {"is_eos"})
            .output("is_eos", OnnxType::Float32, {1, 1, 1});
    }
    // Each state is both an input and an output named <state>_out in both functions: prefill adds
    // the total, and generate passes the state through.
    for (const auto& state : states) {
        prefill.input(state, stateType, dims(splitCache))
            .node("Add", {state, "total_state"}, {state + "_out"})
            .output(state + "_out", stateType, dims(splitCache));
        generate.input(state, stateType, dims(splitCache))
            .node("Identity", {state}, {state + "_out"})
            .output(state + "_out", stateType, dims(splitCache));
    }
    return testsupport::writeMultiFunctionBundle(folder, "pocket_state", {{"prefill", prefill}, {"generate", generate}},
                                                 metadata);
}

OnnxBuilder shapedModel(const std::vector<std::pair<std::string, std::vector<std::int64_t>>>& inputs,
                        const std::vector<std::pair<std::string, std::vector<std::int64_t>>>& outputs) {
    OnnxBuilder model;
    model.constant("seed", OnnxType::Float32, {1}, {0});
    for (const auto& [name, shape] : inputs) model.input(name, OnnxType::Float32, dims(shape));
    for (const auto& [name, shape] : outputs) {
        // An output named like an input passes that input straight through. Any other output is
        // the constant seed 0 expanded to the output's shape.
        const bool passThrough = std::any_of(inputs.begin(), inputs.end(), [&](const auto& in) { return in.first == name; });
        if (passThrough) {
            model.output(name, OnnxType::Float32, dims(shape));
            continue;
        }
        // The shape becomes an int64 constant, given as doubles because the builder's constant()
        // takes its values that way.
        std::vector<double> values(shape.begin(), shape.end());
        model.constant(name + "_shape", OnnxType::Int64, {static_cast<std::int64_t>(shape.size())}, values)
            .node("Expand", {"seed", name + "_shape"}, {name})
            .output(name, OnnxType::Float32, dims(shape));
    }
    return model;
}

TinyPack::TinyPack() {
    // Each model is written under its own bundle name in the pack's folder, so none overwrites
    // another, and then loaded.
    auto load = [&](const std::string& name, const OnnxBuilder& model) {
        return platform::ml::MLModel::load(testsupport::writeCompiledBundle(folder.path(), name, model));
    };
    condStep = load("cond_step", conditioningModel(layers, 1, false));
    condPrefill = load("cond_prefill", conditioningModel(layers, 256, false));
    aneStep = load("cond_step_ane", conditioningModel(layers, 1, true));
    // The three flow steps differ only in eosAt: 2, 14, and 100000, which keeps the logit p + 1 -
    // 100004 far below zero.
    flowEos2 = load("flowlm_step_2", flowStepModel(layers, 2));
    flowEos14 = load("flowlm_step_14", flowStepModel(layers, 14));
    flowNever = load("flowlm_step_never", flowStepModel(layers, 100000));
    decoder = load("flow_decoder_fused", flowDecoderModel());
    // A decoder whose output is named var_12 instead of the default name.
    otherDecoder = load("flow_decoder_other", flowDecoderModel("var_12"));
    mimi = load("mimi_decoder", mimiDecoderModel());
}

// A function-local static: built once on the first call, even with concurrent callers, and shared
// by every later call for the rest of the program.
const TinyPack& TinyPack::shared() {
    static const TinyPack pack;
    return pack;
}

}  // namespace pockettest
