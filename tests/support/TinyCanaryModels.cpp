/*
 * Builds the four tiny Canary graphs with OnnxBuilder and writes them as a model repository. A
 * code taken from the audio's first sample goes from the preprocessor's first feature into channel
 * 0 of the encoder output, where the decoder reads it to pick a table row; the projection turns
 * each hidden state into logits peaking at one id. The options shape every graph except the
 * preprocessor, and writeCanaryRepository writes the same encoder and decoder under the names of
 * each precision.
 */
#include "support/TinyCanaryModels.hpp"

#include "support/OnnxTypeCodes.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Fixed graph sizes: the preprocessor's sample window, the encoder's frames, the hidden width and
// the projection's vocabulary (logits for ids 0 to 16383).
constexpr std::int64_t canaryWindow = 240000;
constexpr std::int64_t canaryFrames = 188;
constexpr std::int64_t hiddenSize = 1024;
constexpr std::int64_t canaryVocabulary = 16384;

std::vector<double> int64Values(std::initializer_list<std::int64_t> values) { return {values.begin(), values.end()}; }

// Names the final value `name`, as Float16 when asked.
void finish(OnnxBuilder& model, const std::string& value, const std::string& name, bool half, std::vector<OnnxDim> shape) {
    // Either way the output ends up under the requested name with the caller's shape; only the
    // element type changes.
    if (half) {
        model.node("Cast", {value}, {name}, {OnnxAttribute("to", onnxFloat16)});
        model.output(name, OnnxType::Float16, std::move(shape));
    } else {
        model.node("Identity", {value}, {name});
        model.output(name, OnnxType::Float32, std::move(shape));
    }
}

// Without a declared length, the table rows and the decoder's hidden state use 128 positions.
std::int64_t decoderLength(const TinyCanaryOptions& options) { return options.declaredLength.value_or(128); }

}  // namespace

OnnxBuilder canaryPreprocessor() {
    OnnxBuilder model;
    model.input("audio_signal", OnnxType::Float32, {1, canaryWindow});
    model.input("audio_length", OnnxType::Int32, {1});
    model.constant("starts", OnnxType::Int64, {2}, {0, 0});
    model.constant("ends", OnnxType::Int64, {2}, {1, 1});
    model.constant("hundred", OnnxType::Float32, {1}, {100});
    model.constant("cube", OnnxType::Int64, {3}, {1, 1, 1});
    model.constant("pads", OnnxType::Int64, {6}, {0, 0, 0, 0, 127, 1500});
    // Slicing [0:1, 0:1] keeps the first sample as [1, 1]; times 100 it is the code, so a sample
    // of 0.05 gives 5.
    model.node("Slice", {"audio_signal", "starts", "ends"}, {"first"});
    model.node("Mul", {"first", "hundred"}, {"code"});
    model.node("Reshape", {"code", "cube"}, {"code3"});
    // Pads list every axis's start and then every axis's end: 127 after axis 1 and 1500 after axis
    // 2 turn [1, 1, 1] into [1, 128, 1501], which is zero except for the code at [0, 0, 0].
    model.node("Pad", {"code3", "pads"}, {"processed"});
    model.output("processed", OnnxType::Float32, {1, 128, 1501});
    model.node("Identity", {"audio_length"}, {"processed_length"});
    model.output("processed_length", OnnxType::Int32, {1});
    return model;
}

OnnxBuilder canaryEncoder(const TinyCanaryOptions& options) {
    OnnxBuilder model;
    model.input("features", OnnxType::Float32, {1, 128, 1501});
    model.input("features_length", OnnxType::Int32, {1});
    model.constant("starts", OnnxType::Int64, {3}, {0, 0, 0});
    model.constant("ends", OnnxType::Int64, {3}, {1, 1, 1});
    model.constant("row", OnnxType::Int64, {3}, int64Values({1, 1, canaryFrames}));
    model.constant("pads", OnnxType::Int64, {6}, int64Values({0, 0, 0, 0, options.encoderChannels - 1, 0}));
    // The code at features[0, 0, 0] is repeated over the 188 frames and padded with
    // encoderChannels - 1 zero channels, giving [1, encoderChannels, 188].
    model.node("Slice", {"features", "starts", "ends"}, {"code"});
    model.node("Expand", {"code", "row"}, {"code_row"});
    model.node("Pad", {"code_row", "pads"}, {"frames"});
    finish(model, "frames", "encoder", options.halfOutputs, {1, options.encoderChannels, canaryFrames});
    if (options.encoderLengthOutput) {
        model.constant("frames_per_window", OnnxType::Float32, {1}, {static_cast<double>(canaryFrames)});
        model.constant("window", OnnxType::Float32, {1}, {static_cast<double>(canaryWindow)});
        // The length becomes ceil(length x 188 / 240000), computed in float: 240000 samples give
        // 188 frames, 120000 give 94, and a single sample still gives 1.
        model.node("Cast", {"features_length"}, {"length"}, {OnnxAttribute("to", onnxFloat)});
        model.node("Mul", {"length", "frames_per_window"}, {"scaled"});
        model.node("Div", {"scaled", "window"}, {"ratio"});
        model.node("Ceil", {"ratio"}, {"ceiled"});
        model.node("Cast", {"ceiled"}, {"encoder_length"}, {OnnxAttribute("to", onnxInt32)});
        model.output("encoder_length", OnnxType::Int32, {1});
    }
    return model;
}

OnnxBuilder canaryDecoder(const TinyCanaryOptions& options) {
    const std::int64_t length = decoderLength(options);
    std::vector<double> table;
    for (const auto& row : options.table) {
        // Each row must have exactly one entry per decoder position; the rows are laid end to end
        // into the [rows, length] table constant.
        if (static_cast<std::int64_t>(row.size()) != length) throw std::invalid_argument("a table row per position");
        table.insert(table.end(), row.begin(), row.end());
    }
    OnnxBuilder model;
    // A declared length fixes both sequence inputs to that size; otherwise they take the symbolic
    // size "L".
    if (options.declaredLength) {
        model.input("input_ids", OnnxType::Int32, {1, length});
        model.input("decoder_mask", OnnxType::Float32, {1, length});
    } else {
        model.input("input_ids", OnnxType::Int32, {1, std::string("L")});
        model.input("decoder_mask", OnnxType::Float32, {1, std::string("L")});
    }
    model.input("encoder_embeddings", OnnxType::Float32, {1, canaryFrames, hiddenSize});
    model.input("encoder_mask", OnnxType::Float32, {1, canaryFrames});
    model.constant("table", OnnxType::Float32, {static_cast<std::int64_t>(options.table.size()), length}, table);
    model.constant("starts", OnnxType::Int64, {3}, {0, 0, 0});
    model.constant("ends", OnnxType::Int64, {3}, {1, 1, 1});
    model.constant("one", OnnxType::Int64, {1}, {1});
    model.constant("axis1", OnnxType::Int64, {1}, {1});
    model.constant("thousand", OnnxType::Float32, {1}, {1000});
    model.constant("one_float", OnnxType::Float32, {1}, {1});
    model.constant("frame_marker", OnnxType::Float32, {1}, {canaryFrameMarker});
    model.constant("echo_marker", OnnxType::Float32, {1}, {canaryEchoMarker});
    // The code is encoder_embeddings[0, 0, 0] rounded to an integer, and gathering it from the
    // table gives that row, so code 2 picks the third row.
    model.node("Slice", {"encoder_embeddings", "starts", "ends"}, {"code_cube"});
    model.node("Round", {"code_cube"}, {"code_round"});
    model.node("Cast", {"code_round"}, {"code_long"}, {OnnxAttribute("to", onnxInt64)});
    model.node("Reshape", {"code_long", "one"}, {"code"});
    model.node("Gather", {"table", "code"}, {"raw"}, {OnnxAttribute("axis", 0)});  // [1, L]
    // The sum of encoder_mask is the valid frame count, and the frame marker becomes 1000 + that
    // count, so 94 ones give 1094.
    model.node("ReduceSum", {"encoder_mask", "axis1"}, {"valid"}, {OnnxAttribute("keepdims", 1)});
    model.node("Add", {"valid", "thousand"}, {"valid_token"});
    model.node("Equal", {"raw", "frame_marker"}, {"is_frames"});
    model.node("Where", {"is_frames", "valid_token", "raw"}, {"with_frames"});
    model.node("Cast", {"input_ids"}, {"ids"}, {OnnxAttribute("to", onnxFloat)});
    // The markers are replaced one after another, each test running on the previous result: first
    // the frame marker, then the echo marker (by input_ids at the same position), then the
    // language marker (by input_ids[0, 4] + 1 wherever it appears).
    model.node("Equal", {"with_frames", "echo_marker"}, {"is_echo"});
    model.node("Where", {"is_echo", "ids", "with_frames"}, {"echoed"});
    model.constant("language_marker", OnnxType::Float32, {1}, {canaryLanguageMarker});
    model.constant("language_slot", OnnxType::Int64, {1}, {4});
    model.node("Gather", {"ids", "language_slot"}, {"language"}, {OnnxAttribute("axis", 1)});  // [1, 1]
    model.node("Add", {"language", "one_float"}, {"after_language"});
    model.node("Equal", {"echoed", "language_marker"}, {"is_language"});
    model.node("Where", {"is_language", "after_language", "echoed"}, {"tokens"});
    std::string tokens = "tokens";
    std::int64_t positions = length;
    // decoderPositions keeps only that many leading positions of the tokens, so the hidden output
    // is shorter than the inputs.
    if (options.decoderPositions) {
        positions = *options.decoderPositions;
        model.constant("cut_starts", OnnxType::Int64, {1}, {0});
        model.constant("cut_ends", OnnxType::Int64, {1}, {static_cast<double>(positions)});
        model.node("Slice", {"tokens", "cut_starts", "cut_ends", "axis1"}, {"cut"});
        tokens = "cut";
    }
    model.constant("column", OnnxType::Int64, {3}, int64Values({1, positions, 1}));
    model.constant("pads", OnnxType::Int64, {6}, int64Values({0, 0, 0, 0, 0, hiddenSize - 1}));
    // The tokens are laid out as [1, positions, 1] and padded with 1023 zeros on the last axis, so
    // h[p][0] holds the token for position p.
    model.node("Reshape", {tokens, "column"}, {"token_column"});
    model.node("Pad", {"token_column", "pads"}, {"hidden"});
    finish(model, "hidden", "decoder", options.halfOutputs, {1, positions, hiddenSize});
    return model;
}

OnnxBuilder canaryProjection(const TinyCanaryOptions& options) {
    OnnxBuilder model;
    model.input("hidden", OnnxType::Float32, {1, hiddenSize});
    model.constant("starts", OnnxType::Int64, {2}, {0, 0});
    model.constant("ends", OnnxType::Int64, {2}, {1, 1});
    model.constant("zero", OnnxType::Float32, {}, {0});
    model.constant("count", OnnxType::Float32, {}, {static_cast<double>(canaryVocabulary)});
    model.constant("step", OnnxType::Float32, {}, {1});
    // k is hidden[0, 0]; the logits -(i - k)^2 are 0 at i = k and negative elsewhere, so k = 7
    // gives 0 at id 7 and -1 at ids 6 and 8.
    model.node("Slice", {"hidden", "starts", "ends"}, {"k"});
    model.node("Range", {"zero", "count", "step"}, {"ids"});
    model.node("Sub", {"ids", "k"}, {"difference"});  // [1, V]
    model.node("Mul", {"difference", "difference"}, {"square"});
    model.node("Neg", {"square"}, {"scores"});
    finish(model, "scores", "logits", options.halfOutputs, {1, canaryVocabulary});
    return model;
}

std::vector<double> canaryRow(std::size_t promptLength, const std::vector<double>& tokens, std::int64_t length) {
    // Unscripted positions hold 3, and the first token goes at promptLength - 1, the prompt's last
    // position: promptLength 5, tokens {10, 11} and length 16 give row[4] = 10, row[5] = 11 and 3
    // everywhere else. Tokens past the end of the row are dropped.
    std::vector<double> row(static_cast<std::size_t>(length), 3);
    for (std::size_t i = 0; i < tokens.size() && promptLength - 1 + i < row.size(); ++i) row[promptLength - 1 + i] = tokens[i];
    return row;
}

void writeCanaryRepository(const fs::path& folder, const std::map<int, std::string>& vocabulary,
                           const TinyCanaryOptions& options, const std::vector<std::string>& precisions) {
    fs::create_directories(folder);
    writeCompiledBundle(folder, "Preprocessor", canaryPreprocessor());
    writeCompiledBundle(folder, "Projection", canaryProjection(options));
    for (const auto& precision : precisions) {
        // "int4" and "int8" get the Int4 and Int8 bundle names; any other precision, such as
        // "fp16", gets the plain "Encoder" and "Decoder" names. Every precision gets the same
        // graphs.
        const std::string suffix = precision == "int4" ? "Int4" : precision == "int8" ? "Int8" : "";
        writeCompiledBundle(folder, "Encoder" + suffix, canaryEncoder(options));
        writeCompiledBundle(folder, "Decoder" + suffix, canaryDecoder(options));
    }
    nlohmann::json pieces = nlohmann::json::object();
    // The keys are the ids as strings; nlohmann::json keeps object keys sorted as strings, so "10"
    // is written before "2".
    for (const auto& [id, piece] : vocabulary) pieces[std::to_string(id)] = piece;
    std::ofstream(folder / "vocab.json", std::ios::binary) << pieces.dump();
}

}  // namespace testsupport
