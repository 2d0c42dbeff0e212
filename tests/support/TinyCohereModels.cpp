/*
 * Builds a tiny Cohere encoder and decoder with OnnxBuilder and writes them with a vocabulary. The
 * encoder gives only zeros of the right shape. The decoder takes the step from a counter it keeps
 * in k_cache_0, or from position_id when there are no caches, and picks table[step]. It replaces
 * marker values with counts from the masks, the fed token or a remembered language token, then
 * scores the result as a logit peak. The step only advances when each returned k_cache_0 is fed
 * back as the next input.
 */
#include "support/TinyCohereModels.hpp"

#include "support/OnnxTypeCodes.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Fixed sizes: the encoder width, the cache heads, cache positions and head size, and the logit
// vocabulary.
constexpr std::int64_t cohereWidth = 1280;
constexpr std::int64_t heads = 8;
constexpr std::int64_t positions = 108;
constexpr std::int64_t headDim = 128;
constexpr std::int64_t cohereVocabulary = 16384;

// The number of zero elements of a mask, as a [1] float.
void countZeros(OnnxBuilder& model, const std::string& mask, const std::string& result) {
    // Relies on the "zero_cache" and "one_shape" constants that the decoder defines. The mask is
    // compared in its own cache type, and ReduceSum with no axes sums over all of them, so a mask
    // with 5 zeros gives [5].
    model.node("Equal", {mask, "zero_cache"}, {result + "_is"});
    model.node("Cast", {result + "_is"}, {result + "_f"}, {OnnxAttribute("to", onnxFloat)});
    model.node("ReduceSum", {result + "_f"}, {result + "_sum"}, {OnnxAttribute("keepdims", 0)});
    model.node("Reshape", {result + "_sum", "one_shape"}, {result});
}

}  // namespace

OnnxBuilder cohereEncoder(const TinyCohereOptions& options) {
    OnnxBuilder model;
    model.input("input_features", OnnxType::Float32, {1, 128, 3500});
    model.input("feature_length", OnnxType::Int32, {1});
    model.constant("starts", OnnxType::Int64, {3}, {0, 0, 0});
    model.constant("ends", OnnxType::Int64, {3}, {1, 1, 1});
    model.constant("nothing", OnnxType::Float32, {1}, {0});
    model.constant("shape", OnnxType::Int64, {3}, {1, static_cast<double>(options.encoderFrames), cohereWidth});
    model.node("Slice", {"input_features", "starts", "ends"}, {"first"});
    // Multiplying the first feature by zero keeps hidden_states computed from input_features while
    // every value is 0; the result is expanded to [1, encoderFrames, 1280].
    model.node("Mul", {"first", "nothing"}, {"zero"});
    model.node("Expand", {"zero", "shape"}, {"hidden_states"});
    model.output("hidden_states", OnnxType::Float32, {1, options.encoderFrames, cohereWidth});
    return model;
}

OnnxBuilder cohereDecoder(const TinyCohereOptions& options) {
    // An empty table throws here, so table.size() - 1 below is never taken of zero.
    if (options.table.empty()) throw std::invalid_argument("the decoder needs a token table");
    const OnnxType cache = options.cacheFloat32 ? OnnxType::Float32 : OnnxType::Float16;
    OnnxBuilder model;
    model.input("input_id", OnnxType::Int32, {1, 1});
    model.input("position_id", OnnxType::Int32, {1, 1});
    model.input("encoder_hidden_states", OnnxType::Float32, {1, options.encoderFrames, cohereWidth});
    // Both masks use the cache type, which is Float16 unless cacheFloat32 is set; with growingMask
    // the self-attention mask has the symbolic length "S", otherwise 108.
    model.input("cross_attention_mask", cache, {1, 1, 1, options.encoderFrames});
    if (options.growingMask) {
        model.input("attention_mask", cache, {1, 1, 1, std::string("S")});
    } else {
        model.input("attention_mask", cache, {1, 1, 1, positions});
    }
    model.constant("one_shape", OnnxType::Int64, {1}, {1});
    model.constant("zero_cache", cache, {1}, {0});
    model.constant("table", OnnxType::Float32, {static_cast<std::int64_t>(options.table.size())}, options.table);
    model.constant("lowest", OnnxType::Float32, {}, {0});
    model.constant("highest", OnnxType::Float32, {}, {static_cast<double>(options.table.size() - 1)});

    std::string count = "count";
    if (options.withCaches) {
        const std::vector<OnnxDim> cacheShape{1, heads, positions, headDim};
        // Eight layers, each with a k cache and a v cache of [1, 8, 108, 128]; every cache not
        // handled specially passes through unchanged.
        for (int i = 0; i < 8; ++i) {
            for (const std::string kind : {"k", "v"}) {
                const std::string name = kind + "_cache_" + std::to_string(i);
                model.input(name, cache, cacheShape);
                // k_cache_0 carries the step counter and v_cache_0 the remembered language, so
                // both get their own outputs below. Because of this continue, shortCacheLayer 0
                // has no effect on v_cache_0 when remembersLanguage is on.
                if (name == "k_cache_0" || (name == "v_cache_0" && options.remembersLanguage)) continue;
                // shortCacheLayer trims that layer's v output to its first 107 positions on axis 2
                // and leaves its k output whole.
                if (kind == "v" && options.shortCacheLayer == i) {
                    model.constant(name + "_s", OnnxType::Int64, {1}, {0});
                    model.constant(name + "_e", OnnxType::Int64, {1}, {positions - 1});
                    model.constant(name + "_a", OnnxType::Int64, {1}, {2});
                    model.node("Slice", {name, name + "_s", name + "_e", name + "_a"}, {name + "_out"});
                    model.output(name + "_out", cache, {1, heads, positions - 1, headDim});
                } else {
                    model.node("Identity", {name}, {name + "_out"});
                    model.output(name + "_out", cache, cacheShape);
                }
            }
        }
        // Step counter in k_cache_0[0, 0, 0, 0].
        model.constant("corner_starts", OnnxType::Int64, {4}, {0, 0, 0, 0});
        model.constant("corner_ends", OnnxType::Int64, {4}, {1, 1, 1, 1});
        model.constant("tick", cache, {1, 1, 1, 1}, {1});
        // Padding the single 1 out to the full cache shape adds 1 at [0, 0, 0, 0] only.
        model.constant("tick_pads", OnnxType::Int64, {8}, {0, 0, 0, 0, 0, heads - 1, positions - 1, headDim - 1});
        model.node("Pad", {"tick", "tick_pads"}, {"tick_full"});
        model.node("Add", {"k_cache_0", "tick_full"}, {"k_cache_0_out"});
        model.output("k_cache_0_out", cache, cacheShape);
        // The step is read from the corner before this call's increment: zero caches give step 0
        // and return a corner of 1, so the fed-back cache gives step 1 on the next call.
        model.node("Slice", {"k_cache_0", "corner_starts", "corner_ends"}, {"corner"});
        model.node("Cast", {"corner"}, {"corner_f"}, {OnnxAttribute("to", onnxFloat)});
        model.node("Reshape", {"corner_f", "one_shape"}, {"count_raw"});
        if (options.remembersLanguage) {
            // v_cache_0[0, 0, 0, 0] gains the token fed at step 4 and keeps it afterwards.
            model.constant("fourth", OnnxType::Float32, {1}, {4});
            model.constant("cube_shape", OnnxType::Int64, {4}, {1, 1, 1, 1});
            // at_fourth is 1 only at step 4, so only that step's input_id is added into the corner
            // of v_cache_0. The remembered value is read from the input corner, so it is still 0
            // at step 4 and holds that token from step 5 on.
            model.node("Equal", {"count_raw", "fourth"}, {"at_fourth"});
            model.node("Cast", {"at_fourth"}, {"at_fourth_f"}, {OnnxAttribute("to", onnxFloat)});
            model.node("Cast", {"input_id"}, {"language_fed"}, {OnnxAttribute("to", onnxFloat)});
            model.node("Reshape", {"language_fed", "one_shape"}, {"language_fed_flat"});
            model.node("Mul", {"at_fourth_f", "language_fed_flat"}, {"language_kept"});
            model.node("Reshape", {"language_kept", "cube_shape"}, {"language_cube"});
            model.node("Cast", {"language_cube"}, {"language_cache"},
                       {OnnxAttribute("to", options.cacheFloat32 ? onnxFloat : onnxFloat16)});
            model.node("Pad", {"language_cache", "tick_pads"}, {"language_full"});
            model.node("Add", {"v_cache_0", "language_full"}, {"v_cache_0_out"});
            model.output("v_cache_0_out", cache, cacheShape);
            model.node("Slice", {"v_cache_0", "corner_starts", "corner_ends"}, {"language_corner"});
            model.node("Cast", {"language_corner"}, {"language_corner_f"}, {OnnxAttribute("to", onnxFloat)});
            model.node("Reshape", {"language_corner_f", "one_shape"}, {"remembered_language"});
        }
    } else {
        // Without caches the step is position_id itself.
        model.node("Cast", {"position_id"}, {"position_f"}, {OnnxAttribute("to", onnxFloat)});
        model.node("Reshape", {"position_f", "one_shape"}, {"count_raw"});
    }
    // Clipping the step to [0, table size - 1] repeats the last entry once the table runs out, so
    // table {5, 6, 3} gives 5, 6, 3, 3, and so on.
    model.node("Clip", {"count_raw", "lowest", "highest"}, {"count_clipped"});
    model.node("Cast", {"count_clipped"}, {count}, {OnnxAttribute("to", onnxInt64)});
    model.node("Gather", {"table", count}, {"raw"}, {OnnxAttribute("axis", 0)});  // [1]

    countZeros(model, "attention_mask", "attended");
    countZeros(model, "cross_attention_mask", "visible");
    model.constant("base_attended", OnnxType::Float32, {1}, {2000});
    model.constant("base_visible", OnnxType::Float32, {1}, {3000});
    model.constant("m1", OnnxType::Float32, {1}, {cohereAttendedMarker});
    model.constant("m2", OnnxType::Float32, {1}, {cohereValidFramesMarker});
    model.constant("m3", OnnxType::Float32, {1}, {cohereFedTokenMarker});
    // An attention mask with 5 zeros turns the attended marker into 2005, and a cross-attention
    // mask with 188 zeros turns the valid-frames marker into 3188.
    model.node("Add", {"attended", "base_attended"}, {"attended_token"});
    model.node("Add", {"visible", "base_visible"}, {"visible_token"});
    model.node("Cast", {"input_id"}, {"fed_f"}, {OnnxAttribute("to", onnxFloat)});
    model.node("Reshape", {"fed_f", "one_shape"}, {"fed_token"});
    // The replacements run in a chain, each on the previous result: attended count, valid frames,
    // fed token, then the language marker.
    model.node("Equal", {"raw", "m1"}, {"is1"});
    model.node("Where", {"is1", "attended_token", "raw"}, {"k1"});
    model.node("Equal", {"k1", "m2"}, {"is2"});
    model.node("Where", {"is2", "visible_token", "k1"}, {"k2"});
    model.node("Equal", {"k2", "m3"}, {"is3"});
    // The language marker is replaced only when there are caches and remembersLanguage is set;
    // otherwise it stays in k as the raw table value.
    if (options.remembersLanguage && options.withCaches) {
        model.constant("m4", OnnxType::Float32, {1}, {cohereLanguageMarker});
        model.node("Where", {"is3", "fed_token", "k2"}, {"k3"});
        model.node("Equal", {"k3", "m4"}, {"is4"});
        model.node("Where", {"is4", "remembered_language", "k3"}, {"k"});
    } else {
        model.node("Where", {"is3", "fed_token", "k2"}, {"k"});
    }

    model.constant("zero", OnnxType::Float32, {}, {0});
    model.constant("count_v", OnnxType::Float32, {}, {static_cast<double>(cohereVocabulary)});
    model.constant("step", OnnxType::Float32, {}, {1});
    model.constant("logit_shape", OnnxType::Int64, {3}, {1, 1, static_cast<double>(cohereVocabulary)});
    // The logits are -(ids - k)^2 over ids 0 to 16383, reshaped to [1, 1, V], so the peak of 0
    // sits at id k.
    model.node("Range", {"zero", "count_v", "step"}, {"ids"});
    model.node("Sub", {"ids", "k"}, {"difference"});
    model.node("Mul", {"difference", "difference"}, {"square"});
    model.node("Neg", {"square"}, {"scores_flat"});
    model.node("Reshape", {"scores_flat", "logit_shape"}, {"scores"});
    if (options.halfLogits) {
        model.node("Cast", {"scores"}, {"logits"}, {OnnxAttribute("to", onnxFloat16)});
        model.output("logits", OnnxType::Float16, {1, 1, cohereVocabulary});
    } else {
        model.node("Identity", {"scores"}, {"logits"});
        model.output("logits", OnnxType::Float32, {1, 1, cohereVocabulary});
    }
    return model;
}

void writeCohereRepository(const fs::path& folder, const std::map<int, std::string>& vocabulary,
                           const TinyCohereOptions& options) {
    fs::create_directories(folder);
    writeCompiledBundle(folder, "cohere_encoder", cohereEncoder(options));
    // growingMask picks the name "cohere_decoder_cache_external", and a fixed mask picks the "_v2"
    // name; the encoder's name never changes.
    writeCompiledBundle(folder, options.growingMask ? "cohere_decoder_cache_external" : "cohere_decoder_cache_external_v2",
                        cohereDecoder(options));
    nlohmann::json pieces = nlohmann::json::object();
    // The vocabulary keys are the ids written as strings.
    for (const auto& [id, piece] : vocabulary) pieces[std::to_string(id)] = piece;
    std::ofstream(folder / "vocab.json", std::ios::binary) << pieces.dump();
}

}  // namespace testsupport
