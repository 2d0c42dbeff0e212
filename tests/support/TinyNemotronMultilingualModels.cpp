/*
 * Writes a tiny multilingual streaming transducer repository whose outputs are scripted per prompt
 * and chunk. The encoder looks up a table of frame codes by prompt_id and cache_len. Each decoder
 * or joint form turns a frame's code and the last fed token into a fixed logit row. scriptRow is
 * the one rule behind the bare joint, the fused models and the batched joint, so their scores
 * agree. The encoder's cache_len_out becomes the next call's cache_len, which advances it through
 * a prompt's chunks. metadata.json and tokenizer.json are written last.
 */
#include "support/TinyNemotronMultilingualModels.hpp"

#include "support/OnnxBuilder.hpp"
#include "support/TinyTdtModels.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t multilingualWidth = 4;  // encoder_dim
constexpr std::int64_t multilingualProjection = 640;
constexpr std::int64_t layers = 1;
// tokens counts the blank too, so logit rows are tokens wide and the blank is their last entry.
constexpr int tokens = multilingualBlank + 1;
constexpr int columns = tokens + 1;      // fed tokens 0..32 as themselves, anything larger as the last column
constexpr int prompts = 3;
// The encoder passes the caches through and the metadata declares them; their contents never
// affect the script.
const std::vector<std::int64_t> channelShape{1, 2, 3, 4}, timeShape{1, 2, 4, 2};

std::vector<OnnxDim> onnxDims(const std::vector<std::int64_t>& shape) { return {shape.begin(), shape.end()}; }

void write(const fs::path& folder, const std::string& name, const OnnxBuilder& model, const TinyMultilingualOptions& options,
           const OnnxBundleMetadata& metadata = {}) {
    // packages picks writePackage over writeCompiledBundle for every model of the variant, so one
    // option switches the whole repository's format.
    if (options.packages) {
        writePackage(folder, name, model, metadata);
    } else {
        writeCompiledBundle(folder, name, model, metadata);
    }
}

void stateInputs(OnnxBuilder& model) {
    model.input("token", OnnxType::Int32, {1, 1})
        .input("token_length", OnnxType::Int32, {1})
        .input("h_in", OnnxType::Float32, {layers, 1, multilingualProjection})
        .input("c_in", OnnxType::Float32, {layers, 1, multilingualProjection});
}

// h and c count the symbols fed, so a state dropped or fed twice is visible to nobody but the decoder itself;
// they pass through unchanged, which keeps every arrangement equal.
void stateOutputs(OnnxBuilder& model) {
    model.node("Identity", {"h_in"}, {"h_out"});
    model.node("Identity", {"c_in"}, {"c_out"});
    model.output("h_out", OnnxType::Float32, {layers, 1, multilingualProjection}).output("c_out", OnnxType::Float32, {layers, 1, multilingualProjection});
}

// "fed": the token input as an int64 [1] column index.
void fedColumn(OnnxBuilder& model) {
    model.constant("flat", OnnxType::Int64, {1}, {1});
    model.constant("last_column", OnnxType::Int64, {1}, {static_cast<double>(columns - 1)});
    // Type 7 is ONNX int64. Min moves any token at or above the last column onto it, so a large
    // token such as 500 reads the shared last column.
    model.node("Cast", {"token"}, {"token_wide"}, {OnnxAttribute("to", std::int64_t{7})});
    model.node("Reshape", {"token_wide", "flat"}, {"token_flat"});
    model.node("Min", {"token_flat", "last_column"}, {"fed"});
}

// The scores for a frame's code after token `fed`: 10 for the answer, 0 elsewhere, and the code's runner-up.
std::vector<double> scriptRow(int code, int fed, const TinyMultilingualOptions& options) {
    const auto runnerUp = options.blankRunnerUps.find(code);
    // A frame speaks its code only when that code is a real token (neither 0 nor the blank or
    // beyond), differs from the token just fed and has no runner-up entry; otherwise the blank
    // scores 10. Emitting the code feeds it back, so the next step on the same frame sees code ==
    // fed and answers blank, and each frame's token comes out once.
    const bool blank = code == 0 || code >= tokens - 1 || code == fed || runnerUp != options.blankRunnerUps.end();
    std::vector<double> row(tokens, 0.0);
    row[static_cast<std::size_t>(blank ? multilingualBlank : code)] = 10.0;
    // A runner-up entry (token, score) adds its score beside the winning blank, except when that
    // token was just fed. With {5: {7, 4.0}}, code 5 after token 0 gives 10 on the blank and 4 on
    // token 7.
    if (runnerUp != options.blankRunnerUps.end() && runnerUp->second.first != fed) {
        row[static_cast<std::size_t>(runnerUp->second.first)] = runnerUp->second.second;
    }
    return row;
}

// "logits" [1, 1, 1, 33] from "code" and "fed" (int64 [1]).
void scriptedLogits(OnnxBuilder& model, int codes, const TinyMultilingualOptions& options, const std::string& out = "logits") {
    // Rows are laid out code-major, `columns` per code, so key = code × columns + fed addresses
    // the pair; code 2 after token 5 is row 2 × columns + 5.
    std::vector<std::vector<double>> rows;
    for (int code = 0; code < codes; ++code) {
        for (int fed = 0; fed < columns; ++fed) rows.push_back(scriptRow(code, fed, options));
    }
    model.constant("width", OnnxType::Int64, {1}, {static_cast<double>(columns)});
    model.node("Mul", {"code", "width"}, {"row"});
    model.node("Add", {"row", "fed"}, {"key"});
    model.scriptedOutput(out, "key", OnnxType::Float32, {1, 1, 1, tokens}, rows);
}

}  // namespace

// Each encoder frame spans 8 mel frames, plus 9 pre-encode cache frames. framesPerChunk 2 gives 16
// chunk frames and 25 in total, the same count the encoder's mel input is declared with.
std::string multilingualMetadata(std::int64_t framesPerChunk) {
    nlohmann::ordered_json m;
    m["chunk_mel_frames"] = 8 * framesPerChunk;
    m["pre_encode_cache"] = 9;
    m["total_mel_frames"] = 8 * framesPerChunk + 9;
    m["mel_features"] = 128;
    // vocab_size leaves out the blank, whose id equals it.
    m["vocab_size"] = multilingualBlank;
    m["encoder_dim"] = multilingualWidth;
    m["decoder_hidden"] = multilingualProjection;
    m["decoder_layers"] = layers;
    m["cache_channel_shape"] = channelShape;
    m["cache_time_shape"] = timeShape;
    m["num_prompts"] = prompts;
    m["default_prompt_id"] = 0;
    m["prompt_dictionary"] = {{"auto", 0}, {"en", 1}, {"ru", 2}};
    m["lang_tag_token_ids"] = {20, 21, 22};
    return m.dump();
}

void writeMultilingualVariant(const fs::path& folder, const std::vector<std::vector<std::vector<int>>>& chunkCodes,
                              const std::map<int, std::string>& vocabulary, const TinyMultilingualOptions& options) {
    fs::create_directories(folder);
    const std::int64_t frames = options.framesPerChunk;
    // Row (prompt * maxChunks + cache_len): channel 0 of every frame holds its code.
    std::vector<std::vector<double>> encodedRows, projectedRows;
    // Every (prompt, cache_len) pair gets a row. Pairs without scripted codes, including cache_len
    // 0 and chunks past a prompt's list, stay all zero and so read code 0, the blank, on every
    // frame.
    for (int prompt = 0; prompt < prompts; ++prompt) {
        for (int length = 0; length < options.maxChunks; ++length) {
            std::vector<double> encoded(static_cast<std::size_t>(multilingualWidth * frames), 0.0);
            std::vector<double> projected(static_cast<std::size_t>(frames * multilingualProjection), 0.0);
            const int chunk = length - 1;  // cache_len is 1 after a reset
            if (prompt < static_cast<int>(chunkCodes.size()) && chunk >= 0 &&
                chunk < static_cast<int>(chunkCodes[static_cast<std::size_t>(prompt)].size())) {
                const auto& codes = chunkCodes[static_cast<std::size_t>(prompt)][static_cast<std::size_t>(chunk)];
                // Codes beyond the chunk's frame count are dropped. encoded is [1, 4, frames] in
                // row-major order, so channel 0 of frame t is element t; projected is [1, frames,
                // 640], which puts it at t × 640.
                for (std::size_t t = 0; t < codes.size() && t < static_cast<std::size_t>(frames); ++t) {
                    encoded[t] = codes[t];
                    projected[t * multilingualProjection] = codes[t];
                }
            }
            encodedRows.push_back(std::move(encoded));
            projectedRows.push_back(std::move(projected));
        }
    }

    OnnxBuilder encoder;
    encoder.input("mel", OnnxType::Float32, {1, 128, 8 * frames + 9})
        .input("mel_length", OnnxType::Int32, {1})
        .input("cache_channel", OnnxType::Float32, onnxDims(channelShape))
        .input("cache_time", OnnxType::Float32, onnxDims(timeShape))
        .input("cache_len", OnnxType::Int32, {1})
        .input("prompt_id", OnnxType::Int32, {1});
    // script_key = prompt_id × maxChunks + cache_len: with maxChunks 4, prompt 2 at cache_len 3
    // reads row 11, which holds that prompt's chunk 2.
    encoder.constant("chunks", OnnxType::Int32, {1}, {static_cast<double>(options.maxChunks)});
    encoder.node("Mul", {"prompt_id", "chunks"}, {"prompt_rows"});
    encoder.node("Add", {"prompt_rows", "cache_len"}, {"script_key"});
    encoder.scriptedOutput("encoded", "script_key", OnnxType::Float32, {1, multilingualWidth, frames}, encodedRows);
    if (options.encoderProjection) {
        encoder.scriptedOutput("encoder_proj", "script_key", options.float16Projection ? OnnxType::Float16 : OnnxType::Float32,
                               {1, frames, multilingualProjection}, projectedRows);
    }
    encoder.constant("one", OnnxType::Int32, {1}, {1});
    // Returning cache_len + 1 moves the next call to the following chunk, while both caches come
    // back unchanged.
    encoder.node("Add", {"cache_len", "one"}, {"cache_len_out"});
    encoder.node("Identity", {"cache_channel"}, {"cache_channel_out"});
    encoder.node("Identity", {"cache_time"}, {"cache_time_out"});
    encoder.output("cache_len_out", OnnxType::Int32, {1})
        .output("cache_channel_out", OnnxType::Float32, onnxDims(channelShape))
        .output("cache_time_out", OnnxType::Float32, onnxDims(timeShape));
    OnnxBundleMetadata encoderMetadata;
    // With stateful, the metadata names the two caches as state, with their shapes and their input
    // and output names.
    if (options.stateful) {
        encoderMetadata.stateSchema = {{"cache_channel", "Float32", channelShape, "cache_channel", "cache_channel_out"},
                                       {"cache_time", "Float32", timeShape, "cache_time", "cache_time_out"}};
    }
    write(folder, "encoder", encoder, options, encoderMetadata);

    const int codes = tokens;
    if (options.bare) {
        OnnxBuilder decoder;
        stateInputs(decoder);
        // The bare decoder writes the token, cast to float (type 1), into channel 0 of a [1, 640,
        // 1] output. Pad's end padding of 639 on axis 1 fills the rest with zeros, which leaves
        // the fed token readable from that channel.
        decoder.constant("cell_shape", OnnxType::Int64, {3}, {1, 1, 1});
        decoder.constant("pads", OnnxType::Int64, {6}, {0, 0, 0, 0, multilingualProjection - 1, 0});
        decoder.node("Cast", {"token"}, {"token_float"}, {OnnxAttribute("to", std::int64_t{1})});
        decoder.node("Reshape", {"token_float", "cell_shape"}, {"token_cell"});
        decoder.node("Pad", {"token_cell", "pads"}, {"decoder_out"});
        decoder.output("decoder_out", OnnxType::Float32, {1, multilingualProjection, 1});
        stateOutputs(decoder);
        write(folder, "decoder", decoder, options);

        OnnxBuilder joint;
        joint.input("encoder", OnnxType::Float32, {1, multilingualWidth, 1}).input("decoder", OnnxType::Float32, {1, multilingualProjection, 1});
        // channelZero gives the joint "code" from the encoder frame and "fed" from the decoder
        // output, bounded by the last code and the last column, before the same scripted table is
        // keyed.
        channelZero(joint, "encoder", "code", codes - 1);
        channelZero(joint, "decoder", "fed", columns - 1);
        scriptedLogits(joint, codes, options);
        write(folder, "joint", joint, options);
    }
    // Each fused form takes the token and state directly, so its fed column comes from fedColumn
    // rather than from a decoder output; frameInput is the encoder frame or, for the noencproj
    // form, a projected frame.
    const auto fused = [&](const std::string& name, const std::string& frameInput, std::vector<OnnxDim> frameShape,
                           bool argmax) {
        OnnxBuilder model;
        stateInputs(model);
        model.input(frameInput, OnnxType::Float32, frameShape);
        fedColumn(model);
        channelZero(model, frameInput, "code", codes - 1);
        if (argmax) {
            scriptedLogits(model, codes, options, "scores");
            model.constant("id_shape", OnnxType::Int64, {1}, {1});
            // ArgMax over axis 3, the token axis of [1, 1, 1, tokens], gives an int64 index that
            // is reshaped to [1] and cast (type 6) to the Int32 token_id.
            model.node("ArgMax", {"scores"}, {"best"}, {OnnxAttribute("axis", std::int64_t{3})});
            model.node("Reshape", {"best", "id_shape"}, {"best_flat"});
            model.node("Cast", {"best_flat"}, {"token_id"}, {OnnxAttribute("to", std::int64_t{6})});
            model.output("token_id", OnnxType::Int32, {1});
        } else {
            scriptedLogits(model, codes, options);
        }
        stateOutputs(model);
        write(folder, name, model, options);
    };
    if (options.merged) fused("decoder_joint", "encoder", {1, multilingualWidth, 1}, false);
    if (options.argmax) fused("decoder_joint_argmax", "encoder", {1, multilingualWidth, 1}, true);
    if (options.noEncoderProjection) fused("decoder_joint_noencproj", "encoder_proj", {1, 1, multilingualProjection}, false);
    if (options.batchedK > 0) {
        // Row k answers for the code in channel 0 of projected frame k and the fed token in the decoder output.
        const std::int64_t k = options.batchedK;
        OnnxBuilder batched;
        batched.input("encoder_proj", OnnxType::Float32, {1, k, multilingualProjection}).input("decoder", OnnxType::Float32, {1, multilingualProjection, 1});
        // Slicing [0:1, 0:k, 0:1] takes channel 0 of each of the k projected frames; rounding and
        // clipping to [0, codes − 1] turn it into a valid table code.
        batched.constant("row_starts", OnnxType::Int64, {3}, {0, 0, 0});
        batched.constant("row_ends", OnnxType::Int64, {3}, {1, static_cast<double>(k), 1});
        batched.constant("row_shape", OnnxType::Int64, {1}, {static_cast<double>(k)});
        batched.constant("code_min", OnnxType::Float32, {}, {0});
        batched.constant("code_max", OnnxType::Float32, {}, {static_cast<double>(codes - 1)});
        batched.node("Slice", {"encoder_proj", "row_starts", "row_ends"}, {"row_cells"});
        batched.node("Reshape", {"row_cells", "row_shape"}, {"row_values"});
        batched.node("Round", {"row_values"}, {"row_rounded"});
        batched.node("Clip", {"row_rounded", "code_min", "code_max"}, {"row_clipped"});
        batched.node("Cast", {"row_clipped"}, {"code"}, {OnnxAttribute("to", std::int64_t{7})});
        channelZero(batched, "decoder", "fed", columns - 1);
        std::vector<double> table;
        for (int code = 0; code < codes; ++code) {
            for (int fed = 0; fed < columns; ++fed) {
                const auto row = scriptRow(code, fed, options);
                table.insert(table.end(), row.begin(), row.end());
            }
        }
        // This is the same code-major table that scriptedLogits builds; Gather picks one row per
        // frame, [k, tokens], which is then reshaped to [1, k, 1, tokens].
        batched.constant("table", OnnxType::Float32, {codes * columns, tokens}, table);
        batched.constant("width", OnnxType::Int64, {1}, {static_cast<double>(columns)});
        batched.constant("logit_shape", OnnxType::Int64, {4}, {1, static_cast<double>(k), 1, tokens});
        batched.node("Mul", {"code", "width"}, {"row"});
        batched.node("Add", {"row", "fed"}, {"key"});
        batched.node("Gather", {"table", "key"}, {"rows"}, {OnnxAttribute("axis", std::int64_t{0})});
        const auto type = options.float16BatchedLogits ? OnnxType::Float16 : OnnxType::Float32;
        // Float16 logits are cast after the reshape, and the declared output type follows the same
        // option.
        if (options.float16BatchedLogits) {
            batched.node("Reshape", {"rows", "logit_shape"}, {"logits_wide"});
            batched.node("Cast", {"logits_wide"}, {"logits"}, {OnnxAttribute("to", std::int64_t{10})});
        } else {
            batched.node("Reshape", {"rows", "logit_shape"}, {"logits"});
        }
        batched.output("logits", type, {1, k, 1, tokens});
        write(folder, "joint_noencproj_batched", batched, options);
    }

    nlohmann::json pieces = nlohmann::json::object();
    // tokenizer.json here is a plain id-to-piece object with the ids as string keys.
    for (const auto& [id, piece] : vocabulary) pieces[std::to_string(id)] = piece;
    std::ofstream(folder / "tokenizer.json") << pieces.dump();
    std::ofstream(folder / "metadata.json") << multilingualMetadata(frames);
}

}  // namespace testsupport
