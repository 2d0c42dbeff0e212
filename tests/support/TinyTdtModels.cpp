/*
 * Writes a tiny four-stage speech model set. Each stage is either an ONNX graph built with
 * OnnxBuilder and compiled by writeCompiledBundle, or, with asPrograms, an ML program built with
 * MilWriter; the paired builders compute the same values. Data runs from preprocessor to encoder
 * to decoder and joint. The window is padded to tdtFrames frames and averaged per frame, and each
 * mean is scaled and rounded into channel 0 of its encoder frame. The decoder copies its token
 * into channel 0 of its projection, and the joint turns the two channel-0 values into a row key
 * for tables built from a TdtJointScript, while the tdt* constants fix the shapes every stage must
 * agree on.
 */
#include "support/TinyTdtModels.hpp"

#include "support/MilWriter.hpp"
#include "support/OnnxBuilder.hpp"
#include "support/OnnxTypeCodes.hpp"
#include "support/VocabularyFiles.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Samples per frame; 188 frames hold 240640 samples, so the 240000-sample window gets a 640-sample
// zero tail before it can be reshaped into frames.
constexpr std::int64_t tdtFrame = 1280;
// Samples in each preprocessor input window.
constexpr std::int64_t tdtWindow = 240000;
constexpr std::int64_t tdtFrames = 188;  // ceil(240000 / 1280)
// Width of the decoder projection and of each layer's h and c state rows.
constexpr std::int64_t tdtProjection = 640;

// frames = ceil(length / 1280) as int32, from an int32 sample count.
void frameCount(OnnxBuilder& model, const std::string& length, const std::string& out) {
    // Every constant and intermediate is named from out, so each call in one graph needs its own
    // out.
    model.constant(out + "_frame", OnnxType::Float32, {1}, {static_cast<double>(tdtFrame)});
    // The length is cast to float first so Div yields a fraction for Ceil; for example 2560
    // samples give 2.0 and so 2 frames, while 2561 give about 2.0008 and so 3.
    model.node("Cast", {length}, {out + "_float"}, {OnnxAttribute("to", onnxFloat)});
    model.node("Div", {out + "_float", out + "_frame"}, {out + "_ratio"});
    model.node("Ceil", {out + "_ratio"}, {out + "_ceil"});
    model.node("Cast", {out + "_ceil"}, {out}, {OnnxAttribute("to", onnxInt32)});
}

// The per-frame means of the padded window as "<prefix>mel" [1, 188].
void frameMeans(OnnxBuilder& model, const std::string& mel) {
    // The zero tail brings the window to 188 × 1280 = 240640 samples; without it the Reshape to
    // [1, 188, 1280] would fail.
    model.constant("tail", OnnxType::Float32, {1, tdtFrames * tdtFrame - tdtWindow},
                   std::vector<double>(static_cast<std::size_t>(tdtFrames * tdtFrame - tdtWindow), 0.0));
    model.constant("frames_shape", OnnxType::Int64, {3}, {1, static_cast<double>(tdtFrames), static_cast<double>(tdtFrame)});
    model.node("Concat", {"audio_signal", "tail"}, {"padded"}, {OnnxAttribute("axis", 1)});
    model.node("Reshape", {"padded", "frames_shape"}, {"framed"});
    // Averaging axis 2 without keepdims leaves [1, 188]; the last frame mixes 640 real samples
    // with 640 tail zeros, so a constant value v there averages to v / 2.
    model.node("ReduceMean", {"framed"}, {mel}, {OnnxAttribute::ints("axes", {2}), OnnxAttribute("keepdims", 0)});
}

// "encoder" from the frame means: the rounded, scaled mean in channel 0 of every frame.
void encoderFrames(OnnxBuilder& model, const std::string& mel, const TinyTdtOptions& options) {
    const auto hidden = static_cast<std::int64_t>(options.encoderHiddenSize);
    model.constant("code_scale", OnnxType::Float32, {1}, {options.codeScale});
    // The code is round(mean × codeScale): a frame averaging 0.07 with the default scale 100 gives
    // 7.
    model.node("Mul", {mel, "code_scale"}, {"scaled"});
    model.node("Round", {"scaled"}, {"codes"});
    // The 188 codes go along the time axis with a single channel: [1, 188, 1] when time-major, [1,
    // 1, 188] otherwise.
    const std::vector<double> column = options.encoderTimeMajor ? std::vector<double>{1, tdtFrames, 1}
                                                                : std::vector<double>{1, 1, tdtFrames};
    model.constant("code_shape", OnnxType::Int64, {3}, column);
    model.node("Reshape", {"codes", "code_shape"}, {"code_column"});
    const double rest = static_cast<double>(hidden - 1);
    // ONNX pads list all begin amounts, then all end amounts, one per axis; the one nonzero entry
    // appends hidden − 1 zeros after channel 0 on the channel axis (axis 2 time-major, axis 1
    // otherwise), e.g. 1023 for a hidden size of 1024.
    model.constant("encoder_pads", OnnxType::Int64, {6},
                   options.encoderTimeMajor ? std::vector<double>{0, 0, 0, 0, 0, rest} : std::vector<double>{0, 0, 0, 0, rest, 0});
    // For Float16 the pad result is kept under encoder32 so the Cast can produce the name encoder,
    // which the declared output below uses in both cases.
    const std::string padded = options.float16Encoder ? "encoder32" : "encoder";
    model.node("Pad", {"code_column", "encoder_pads"}, {padded});
    if (options.float16Encoder) model.node("Cast", {padded}, {"encoder"}, {OnnxAttribute("to", onnxFloat16)});
    const std::vector<OnnxDim> shape = options.encoderTimeMajor ? std::vector<OnnxDim>{1, tdtFrames, hidden}
                                                                : std::vector<OnnxDim>{1, hidden, tdtFrames};
    model.output("encoder", options.float16Encoder ? OnnxType::Float16 : OnnxType::Float32, shape);
}

}  // namespace

// Channel 0 of a [1, n, 1] input as a clipped int64 index [1].
void channelZero(OnnxBuilder& model, const std::string& input, const std::string& out, double maximum) {
    // Slicing [0, 1) on each of three axes keeps element [0, 0, 0] of any rank-3 input; all
    // constant names derive from out, so out must be unique per graph.
    model.constant(out + "_starts", OnnxType::Int64, {3}, {0, 0, 0});
    model.constant(out + "_ends", OnnxType::Int64, {3}, {1, 1, 1});
    model.constant(out + "_flat", OnnxType::Int64, {1}, {1});
    model.constant(out + "_min", OnnxType::Float32, {}, {0});
    model.constant(out + "_max", OnnxType::Float32, {}, {maximum});
    model.node("Slice", {input, out + "_starts", out + "_ends"}, {out + "_cell"});
    model.node("Reshape", {out + "_cell", out + "_flat"}, {out + "_value"});
    model.node("Round", {out + "_value"}, {out + "_rounded"});
    // Clipping bounds the later Gather index: 6.7 rounds to 7, −2 clips to 0, and anything above
    // maximum becomes maximum.
    model.node("Clip", {out + "_rounded", out + "_min", out + "_max"}, {out + "_clipped"});
    // Int64 suits the Gather in writeTdtJoint and the Mul with the Int64 row_width there.
    model.node("Cast", {out + "_clipped"}, {out}, {OnnxAttribute("to", onnxInt64)});
}

void lookupKey(OnnxBuilder& model, const std::string& row, const std::string& column, const std::string& input,
               int failingCode) {
    // Without a failing code the key is a plain sum and no guard nodes are added.
    if (failingCode <= 0) {
        model.node("Add", {row, column}, {"key"});
        return;
    }
    // The guard nodes use fixed names, so lookupKey can be added once per graph; the code is
    // clipped only at 1e9, so a code at or above failingCode keeps its value and misses the table.
    channelZero(model, input, "guard_code", 1e9);
    // Every guard entry is 0, so an in-range code leaves the key unchanged; with failingCode 5,
    // code 4 gathers guard_table[4] = 0 while code 5 indexes past the five entries.
    model.constant("guard_table", OnnxType::Int64, {failingCode}, std::vector<double>(static_cast<std::size_t>(failingCode), 0.0));
    model.node("Gather", {"guard_table", "guard_code"}, {"guard"}, {OnnxAttribute("axis", 0)});
    model.node("Add", {row, column}, {"unguarded_key"});
    model.node("Add", {"unguarded_key", "guard"}, {"key"});
}

namespace {

// ---- the same models as ML programs ----

std::string milInts(const MilWriter& mil, const std::vector<std::int64_t>& values) {
    // A 1-D int32 literal whose length is the number of values; the integers pass through double
    // because the literal takes doubles.
    return mil.literal("int32", {static_cast<std::int64_t>(values.size())}, std::vector<double>(values.begin(), values.end()));
}

// frames = ceil(length / 1280) as int32, from an int32 sample count.
void programFrameCount(MilWriter& mil, const std::string& length, const std::string& out) {
    // Mirrors frameCount: cast to fp32, real_div by 1280, ceil, then cast back to int32.
    mil.op(mil.type("fp32", {1}) + " " + out + "_float", "cast", "x = " + length + ", dtype = " + mil.text("fp32"));
    mil.op(mil.type("fp32", {1}) + " " + out + "_ratio", "real_div", "x = " + out + "_float, y = " + mil.scalar("fp32", tdtFrame));
    mil.op(mil.type("fp32", {1}) + " " + out + "_ceil", "ceil", "x = " + out + "_ratio");
    mil.op(mil.type("int32", {1}) + " " + out, "cast", "x = " + out + "_ceil, dtype = " + mil.text("int32"));
}

void programFrameMeans(MilWriter& mil, const std::string& mel) {
    // MIL pad takes begin/end pairs for the trailing axes, so {0, 640} appends the zero tail after
    // the last axis only, giving the same [1, 240640] as the ONNX Concat.
    mil.op(mil.type("fp32", {1, tdtFrames * tdtFrame}) + " padded", "pad",
           "x = audio_signal, pad = " + milInts(mil, {0, tdtFrames * tdtFrame - tdtWindow}) + ", mode = " + mil.text("constant") +
               ", constant_val = " + mil.scalar("fp32", 0));
    mil.op(mil.type("fp32", {1, tdtFrames, tdtFrame}) + " framed", "reshape", "x = padded, shape = " + milInts(mil, {1, tdtFrames, tdtFrame}));
    // keep_dims false leaves [1, 188], matching the ONNX ReduceMean.
    mil.op(mil.type("fp32", {1, tdtFrames}) + " " + mel, "reduce_mean",
           "x = framed, axes = " + milInts(mil, {2}) + ", keep_dims = " + mil.scalar("bool", 0));
}

void programEncoderFrames(MilWriter& mil, const std::string& mel, const TinyTdtOptions& options) {
    const auto hidden = static_cast<std::int64_t>(options.encoderHiddenSize);
    const std::vector<std::int64_t> column = options.encoderTimeMajor ? std::vector<std::int64_t>{1, tdtFrames, 1}
                                                                      : std::vector<std::int64_t>{1, 1, tdtFrames};
    const std::vector<std::int64_t> shape = options.encoderTimeMajor ? std::vector<std::int64_t>{1, tdtFrames, hidden}
                                                                     : std::vector<std::int64_t>{1, hidden, tdtFrames};
    mil.op(mil.type("fp32", {1, tdtFrames}) + " scaled", "mul", "x = " + mel + ", y = " + mil.scalar("fp32", options.codeScale));
    mil.op(mil.type("fp32", {1, tdtFrames}) + " codes", "round", "x = scaled");
    mil.op(mil.type("fp32", column) + " code_column", "reshape", "x = codes, shape = " + milInts(mil, column));
    // The pairs apply to trailing axes: time-major pads only the last (channel) axis after index
    // 0, while {0, hidden − 1, 0, 0} pads axis 1 after channel 0 and leaves the time axis as is.
    const auto pads = options.encoderTimeMajor ? std::vector<std::int64_t>{0, hidden - 1}
                                               : std::vector<std::int64_t>{0, hidden - 1, 0, 0};
    const std::string padded = options.float16Encoder ? "encoder32" : "encoder";
    mil.op(mil.type("fp32", shape) + " " + padded, "pad",
           "x = code_column, pad = " + milInts(mil, pads) + ", mode = " + mil.text("constant") + ", constant_val = " + mil.scalar("fp32", 0));
    // As in encoderFrames, the fp16 cast keeps the output named encoder whichever type it has.
    if (options.float16Encoder) mil.op(mil.type("fp16", shape) + " encoder", "cast", "x = encoder32, dtype = " + mil.text("fp16"));
    mil.output("encoder");
}

// Channel 0 of a [1, n, 1] input as a clipped int32 index [1].
void programChannelZero(MilWriter& mil, const std::string& input, const std::string& out, double maximum) {
    // Takes the same element [0, 0, 0] as channelZero, but casts the result to int32 so it can
    // serve as gather indices in the program.
    mil.op(mil.type("fp32", {1, 1, 1}) + " " + out + "_cell", "slice_by_index",
           "x = " + input + ", begin = " + milInts(mil, {0, 0, 0}) + ", end = " + milInts(mil, {1, 1, 1}));
    mil.op(mil.type("fp32", {1}) + " " + out + "_value", "reshape", "x = " + out + "_cell, shape = " + milInts(mil, {1}));
    mil.op(mil.type("fp32", {1}) + " " + out + "_rounded", "round", "x = " + out + "_value");
    mil.op(mil.type("fp32", {1}) + " " + out + "_clipped", "clip",
           "x = " + out + "_rounded, alpha = " + mil.scalar("fp32", 0) + ", beta = " + mil.scalar("fp32", maximum));
    mil.op(mil.type("int32", {1}) + " " + out, "cast", "x = " + out + "_clipped, dtype = " + mil.text("int32"));
}

// The row `key` of a table of one row per key, shaped as the output.
void programScriptedOutput(MilWriter& mil, const std::string& output, const std::string& dataType, const std::vector<std::int64_t>& shape,
                           const std::vector<std::vector<double>>& rows) {
    // Each row must hold the product of the output shape's dimensions, e.g. 5 values for {1, 1, 1,
    // 5}; rows are laid end to end into a [rows, rowSize] table.
    std::int64_t rowSize = 1;
    for (const auto d : shape) rowSize *= d;
    std::vector<double> table;
    for (const auto& row : rows) table.insert(table.end(), row.begin(), row.end());
    const auto name = mil.constant(output + "_table", dataType, {static_cast<std::int64_t>(rows.size()), rowSize}, table, MilStorage::weightFile);
    // The indices come from the variable key, which the caller must define first; the gathered [1,
    // rowSize] row is then reshaped into the output shape.
    mil.op(mil.type(dataType, {1, rowSize}) + " " + output + "_row", "gather",
           "x = " + name + ", indices = key, axis = " + mil.scalar("int32", 0) + ", batch_dims = " + mil.scalar("int32", 0));
    mil.op(mil.type(dataType, shape) + " " + output, "reshape", "x = " + output + "_row, shape = " + milInts(mil, shape));
    mil.output(output);
}

}  // namespace

// fused makes the preprocessor also run the encoder stage, emitting encoder and encoder_length
// instead of mel and mel_length; both lengths use the same ceil(length / 1280).
fs::path writeTdtPreprocessor(const fs::path& folder, const std::string& name, const TinyTdtOptions& options, bool fused) {
    if (options.asPrograms) {
        MilWriter mil;
        mil.function("main").input(mil.type("fp32", {1, tdtWindow}), "audio_signal").input(mil.type("int32", {1}), "audio_length");
        programFrameMeans(mil, "mel");
        if (fused) {
            programEncoderFrames(mil, "mel", options);
            programFrameCount(mil, "audio_length", "encoder_length");
            mil.output("encoder_length");
        } else {
            programFrameCount(mil, "audio_length", "mel_length");
            mil.output("mel").output("mel_length");
        }
        return mil.writeBundle(folder, name);
    }
    OnnxBuilder model;
    model.input("audio_signal", OnnxType::Float32, {1, tdtWindow}).input("audio_length", OnnxType::Int32, {1});
    frameMeans(model, "mel");
    if (fused) {
        encoderFrames(model, "mel", options);
        frameCount(model, "audio_length", "encoder_length");
        model.output("encoder_length", OnnxType::Int32, {1});
    } else {
        frameCount(model, "audio_length", "mel_length");
        model.output("mel", OnnxType::Float32, {1, tdtFrames}).output("mel_length", OnnxType::Int32, {1});
    }
    return writeCompiledBundle(folder, name, model);
}

fs::path writeTdtEncoder(const fs::path& folder, const std::string& name, const TinyTdtOptions& options) {
    if (options.asPrograms) {
        MilWriter mil;
        mil.function("main").input(mil.type("fp32", {1, tdtFrames}), "mel");
        // With encoderReadsAudioLength the frame count is recomputed from the sample count;
        // otherwise mel_length passes through unchanged as encoder_length.
        if (options.encoderReadsAudioLength) {
            mil.input(mil.type("int32", {1}), "audio_length");
            programFrameCount(mil, "audio_length", "encoder_length");
        } else {
            mil.input(mil.type("int32", {1}), "mel_length");
            mil.op(mil.type("int32", {1}) + " encoder_length", "identity", "x = mel_length");
        }
        programEncoderFrames(mil, "mel", options);
        mil.output("encoder_length");
        return mil.writeBundle(folder, name);
    }
    OnnxBuilder model;
    model.input("mel", OnnxType::Float32, {1, tdtFrames});
    if (options.encoderReadsAudioLength) {
        model.input("audio_length", OnnxType::Int32, {1});
        frameCount(model, "audio_length", "encoder_length");
    } else {
        model.input("mel_length", OnnxType::Int32, {1});
        model.node("Identity", {"mel_length"}, {"encoder_length"});
    }
    encoderFrames(model, "mel", options);
    model.output("encoder_length", OnnxType::Int32, {1});
    return writeCompiledBundle(folder, name, model);
}

fs::path writeTdtDecoder(const fs::path& folder, const std::string& name, const TinyTdtOptions& options) {
    const auto layers = static_cast<std::int64_t>(options.decoderLayers);
    if (options.asPrograms) {
        MilWriter mil;
        const auto state = mil.type("fp32", {layers, 1, tdtProjection});
        mil.function("main")
            .input(mil.type("int32", {1, 1}), "targets")
            .input(mil.type("int32", {1}), "target_length")
            .input(state, "h_in")
            .input(state, "c_in");
        const auto shape = options.projectionTimeMajor ? std::vector<std::int64_t>{1, 1, tdtProjection}
                                                       : std::vector<std::int64_t>{1, tdtProjection, 1};
        // As in the encoder, the pads append tdtProjection − 1 = 639 zeros after channel 0 on the
        // projection axis.
        const auto pads = options.projectionTimeMajor ? std::vector<std::int64_t>{0, tdtProjection - 1}
                                                      : std::vector<std::int64_t>{0, tdtProjection - 1, 0, 0};
        // The int32 token is cast to fp32 so it can sit in channel 0 of the projection and be
        // added to c_in.
        mil.op(mil.type("fp32", {1, 1}) + " token", "cast", "x = targets, dtype = " + mil.text("fp32"));
        mil.op(mil.type("fp32", {1, 1, 1}) + " token_cell", "reshape", "x = token, shape = " + milInts(mil, {1, 1, 1}));
        mil.op(mil.type("fp32", shape) + " decoder", "pad",
               "x = token_cell, pad = " + milInts(mil, pads) + ", mode = " + mil.text("constant") + ", constant_val = " + mil.scalar("fp32", 0));
        // Both updates broadcast over every layer and position: from zero states, feeding token 42
        // gives h_out of all 1 and c_out of all 42.
        mil.op(state + " h_out", "add", "x = h_in, y = " + mil.scalar("fp32", 1));
        mil.op(state + " c_out", "add", "x = c_in, y = token_cell");
        mil.output("decoder").output("h_out").output("c_out");
        return mil.writeBundle(folder, name);
    }
    OnnxBuilder model;
    model.input("targets", OnnxType::Int32, {1, 1})
        .input("target_length", OnnxType::Int32, {1})
        .input("h_in", OnnxType::Float32, {layers, 1, tdtProjection})
        .input("c_in", OnnxType::Float32, {layers, 1, tdtProjection});
    model.constant("one", OnnxType::Float32, {1}, {1});
    model.constant("cell_shape", OnnxType::Int64, {3}, {1, 1, 1});
    const double rest = static_cast<double>(tdtProjection - 1);
    model.constant("projection_pads", OnnxType::Int64, {6},
                   options.projectionTimeMajor ? std::vector<double>{0, 0, 0, 0, 0, rest} : std::vector<double>{0, 0, 0, 0, rest, 0});
    model.node("Cast", {"targets"}, {"token"}, {OnnxAttribute("to", onnxFloat)});
    model.node("Reshape", {"token", "cell_shape"}, {"token_cell"});
    model.node("Pad", {"token_cell", "projection_pads"}, {"decoder"});
    model.node("Add", {"h_in", "one"}, {"h_out"});
    model.node("Add", {"c_in", "token_cell"}, {"c_out"});
    model.output("decoder", OnnxType::Float32,
                 options.projectionTimeMajor ? std::vector<OnnxDim>{1, 1, tdtProjection} : std::vector<OnnxDim>{1, tdtProjection, 1});
    model.output("h_out", OnnxType::Float32, {layers, 1, tdtProjection});
    model.output("c_out", OnnxType::Float32, {layers, 1, tdtProjection});
    return writeCompiledBundle(folder, name, model);
}

fs::path writeTdtJoint(const fs::path& folder, const std::string& name, const TdtJointScript& script,
                       const TinyTdtOptions& options) {
    const auto hidden = static_cast<std::int64_t>(options.encoderHiddenSize);
    // Rows by code (the last code stands for every code beyond the script) and columns by previous token
    // (column 0 for every token the script does not name).
    int maxCode = 0;
    std::set<int> previousTokens;
    // Scans every scripted key: maxCode becomes the largest code (never below 0), and
    // previousTokens the distinct named previous tokens, kept sorted by the set.
    for (const auto& [key, answer] : script.answers) {
        maxCode = std::max(maxCode, key.first);
        if (key.second) previousTokens.insert(*key.second);
    }
    // Rows run from 0 to maxCode + 1; no entry has a code above maxCode, so the extra row always
    // holds the fallback. Example: tokenOnceScript(8192, {3}) gives maxCode 3 and 5 rows.
    const int codes = maxCode + 2;
    const std::vector<int> columns(previousTokens.begin(), previousTokens.end());
    // lastToken exceeds the blank and every named token, so its column entry stays 0; in the
    // example, columns = {3} and lastToken = 8193.
    const int lastToken = std::max(script.blankId, columns.empty() ? 0 : columns.back()) + 1;
    std::vector<double> columnOf(static_cast<std::size_t>(lastToken) + 1, 0.0);
    // Named tokens get columns 1 and up in ascending order, and every other id maps to column 0;
    // in the example, columnOf[3] = 1 and width is 2.
    for (std::size_t c = 0; c < columns.size(); ++c) columnOf[static_cast<std::size_t>(columns[c])] = static_cast<double>(c + 1);
    const auto width = static_cast<double>(columns.size() + 1);

    // Lookup order: the exact (code, previous) entry, then the code's entry for any previous
    // token, then the fallback; column 0 passes nullopt and so skips the first step.
    const auto answerFor = [&](int code, std::optional<int> previous) -> TdtJointAnswer {
        if (previous) {
            if (const auto found = script.answers.find({code, previous}); found != script.answers.end()) return found->second;
        }
        if (const auto found = script.answers.find({code, std::nullopt}); found != script.answers.end()) return found->second;
        return script.fallback;
    };
    std::vector<std::vector<double>> tokens, probabilities, durations, topIds, topLogits;
    // Rows are pushed code-major and column-minor, so list index = code × width + column, the same
    // key the graphs compute; in the example, code 3 after token 3 is row 7 and after the blank is
    // row 6.
    for (int code = 0; code < codes; ++code) {
        for (std::size_t column = 0; column <= columns.size(); ++column) {
            const auto answer = answerFor(code, column == 0 ? std::nullopt : std::optional<int>(columns[column - 1]));
            tokens.push_back({static_cast<double>(answer.token)});
            probabilities.push_back({answer.probability});
            durations.push_back({static_cast<double>(answer.durationClass)});
            // Each top-k row is exactly topK long: missing ids are filled with blankId, missing
            // logits with −30, and extra entries are dropped.
            if (script.topK > 0) {
                std::vector<double> ids(static_cast<std::size_t>(script.topK), static_cast<double>(script.blankId));
                std::vector<double> logits(static_cast<std::size_t>(script.topK), -30.0);
                for (std::size_t k = 0; k < ids.size() && k < answer.topKIds.size(); ++k) ids[k] = answer.topKIds[k];
                for (std::size_t k = 0; k < logits.size() && k < answer.topKLogits.size(); ++k) logits[k] = answer.topKLogits[k];
                topIds.push_back(ids);
                topLogits.push_back(logits);
            }
        }
    }

    // The program path forms the key without lookupKey, so failingCode affects only the ONNX
    // joint.
    if (options.asPrograms) {
        MilWriter mil;
        mil.function("main").input(mil.type("fp32", {1, hidden, 1}), "encoder_step").input(mil.type("fp32", {1, tdtProjection, 1}), "decoder_step");
        // Clipping sends codes beyond the script to the fallback row and previous tokens beyond
        // lastToken to column 0.
        programChannelZero(mil, "encoder_step", "code", codes - 1);
        programChannelZero(mil, "decoder_step", "previous", lastToken);
        const auto columnTable = mil.constant("column_of", "int32", {lastToken + 1}, columnOf, MilStorage::weightFile);
        mil.op(mil.type("int32", {1}) + " column", "gather",
               "x = " + columnTable + ", indices = previous, axis = " + mil.scalar("int32", 0) + ", batch_dims = " + mil.scalar("int32", 0));
        mil.op(mil.type("int32", {1}) + " row", "mul", "x = code, y = " + mil.scalar("int32", width));
        mil.op(mil.type("int32", {1}) + " key", "add", "x = row, y = column");
        programScriptedOutput(mil, "token_id", "int32", {1, 1, 1}, tokens);
        programScriptedOutput(mil, "token_prob", "fp32", {1, 1, 1}, probabilities);
        programScriptedOutput(mil, "duration", "int32", {1, 1, 1}, durations);
        if (script.topK > 0) {
            programScriptedOutput(mil, "top_k_ids", "int32", {1, 1, 1, script.topK}, topIds);
            programScriptedOutput(mil, "top_k_logits", "fp32", {1, 1, 1, script.topK}, topLogits);
        }
        return mil.writeBundle(folder, name);
    }
    OnnxBuilder model;
    model.input("encoder_step", OnnxType::Float32, {1, hidden, 1}).input("decoder_step", OnnxType::Float32, {1, tdtProjection, 1});
    channelZero(model, "encoder_step", "code", codes - 1);
    channelZero(model, "decoder_step", "previous", lastToken);
    // Int64 matches the Int64 code and previous values from channelZero in the Gather, Mul and
    // Add.
    model.constant("column_of", OnnxType::Int64, {lastToken + 1}, columnOf);
    model.constant("row_width", OnnxType::Int64, {1}, {width});
    model.node("Gather", {"column_of", "previous"}, {"column"}, {OnnxAttribute("axis", 0)});
    model.node("Mul", {"code", "row_width"}, {"row"});
    lookupKey(model, "row", "column", "encoder_step", options.failingCode);
    // Each list of rows is in the key order built above, one row per code and column.
    model.scriptedOutput("token_id", "key", OnnxType::Int32, {1, 1, 1}, tokens);
    model.scriptedOutput("token_prob", "key", OnnxType::Float32, {1, 1, 1}, probabilities);
    model.scriptedOutput("duration", "key", OnnxType::Int32, {1, 1, 1}, durations);
    if (script.topK > 0) {
        model.scriptedOutput("top_k_ids", "key", OnnxType::Int32, {1, 1, 1, script.topK}, topIds);
        model.scriptedOutput("top_k_logits", "key", OnnxType::Float32, {1, 1, 1, script.topK}, topLogits);
    }
    return writeCompiledBundle(folder, name, model);
}

void writeTdtRepository(const fs::path& folder, const TdtRepositoryFiles& files, const TdtJointScript& script,
                        const std::map<int, std::string>& vocabulary, const TinyTdtOptions& options) {
    // Bundle names are the stems of the file names, e.g. Encoder.mlmodelc gives Encoder, while the
    // vocabulary keeps its full file name; without an encoder the preprocessor is written fused.
    fs::create_directories(folder);
    writeTdtPreprocessor(folder, fs::path(files.preprocessor).stem().string(), options, !files.encoder);
    if (files.encoder) writeTdtEncoder(folder, fs::path(*files.encoder).stem().string(), options);
    writeTdtDecoder(folder, fs::path(files.decoder).stem().string(), options);
    writeTdtJoint(folder, fs::path(files.joint).stem().string(), script, options);
    writeVocabularyJson(folder / files.vocabulary, vocabulary);
}

std::vector<float> audioForCodes(const std::vector<int>& codes, double codeScale) {
    std::vector<float> samples;
    samples.reserve(codes.size() * static_cast<std::size_t>(tdtFrame));
    // Each code becomes 1,280 samples of code / codeScale; e.g. code 7 at scale 100 gives samples
    // of 0.07, whose frame mean times 100 rounds back to 7. Empty codes give no samples.
    for (const int code : codes) samples.insert(samples.end(), static_cast<std::size_t>(tdtFrame), static_cast<float>(code / codeScale));
    return samples;
}

// For each code, an entry for any previous token emits the code itself with probability 0.9 and
// duration class 1, and a second entry answers the blank once the previous token equals the code;
// repeated codes rewrite the same entries.
TdtJointScript tokenOnceScript(int blank, const std::vector<int>& codes) {
    TdtJointScript script;
    script.blankId = blank;
    script.fallback = {blank, 1.0f, 1, {}, {}};
    for (const int code : codes) {
        script.on(code, {code, 0.9f, 1, {}, {}});
        script.on(code, code, {blank, 1.0f, 1, {}, {}});
    }
    return script;
}

}  // namespace testsupport
