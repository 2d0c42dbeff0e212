/*
 * Builds tiny ONNX graphs that stand in for the offline Paraformer and SenseVoice models and
 * writes them, with a vocabulary, as repository folders. audioForFrames writes audio whose
 * per-half means carry a code, the shared preprocessor turns those means back into features 0 and
 * 1, and each encoder copies or rounds them into tokens. pickScores turns a token tensor into
 * logits that peak at that token, and channel slices one feature out. The repository writers need
 * the builders' input and output names and shapes to match one another.
 */
#include "support/TinyOfflineModels.hpp"

#include "support/OnnxTypeCodes.hpp"
#include "support/VocabularyFiles.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// The feature width every preprocessor output and encoder input uses; only features 0 and 1 carry
// data, the rest are zero padding.
constexpr std::int64_t featureDim = 560;
constexpr std::int64_t paraformerWidth = 512;

// scores = -(range(vocabulary) - k)^2 for k of shape [..., 1].
void pickScores(OnnxBuilder& model, const std::string& k, const std::string& out, std::int64_t vocabulary) {
    model.constant("v_zero", OnnxType::Float32, {}, {0});
    model.constant("v_count", OnnxType::Float32, {}, {static_cast<double>(vocabulary)});
    model.constant("v_step", OnnxType::Float32, {}, {1});
    model.node("Range", {"v_zero", "v_count", "v_step"}, {"v_ids"});
    model.node("Sub", {"v_ids", k}, {"v_difference"});
    model.node("Mul", {"v_difference", "v_difference"}, {"v_square"});
    model.node("Neg", {"v_square"}, {out});
}

// Channel c of a [1, F, 560] tensor as [1, F, 1].
void channel(OnnxBuilder& model, const std::string& input, int c, const std::string& out) {
    model.constant(out + "_s", OnnxType::Int64, {1}, {static_cast<double>(c)});
    model.constant(out + "_e", OnnxType::Int64, {1}, {static_cast<double>(c + 1)});
    model.constant(out + "_a", OnnxType::Int64, {1}, {2});
    // Slices [c, c + 1) on axis 2, so the feature axis keeps size 1 and later Concat and Div
    // broadcast along it.
    model.node("Slice", {input, out + "_s", out + "_e", out + "_a"}, {out});
}

}  // namespace

std::vector<float> audioForFrames(const std::vector<OfflineFrame>& frames) {
    std::vector<float> audio;
    for (const auto& frame : frames) {
        for (std::int64_t i = 0; i < offlineFrameSamples; ++i) {
            // offlineFrameSamples / 2 = 480 is even, so each half has as many +loud as -loud
            // samples and its mean is exactly code / 32768 or second / 32768.
            const double base = (i < offlineFrameSamples / 2 ? frame.code : frame.second) / 32768.0;
            audio.push_back(static_cast<float>(base + (i % 2 == 0 ? frame.loud : -frame.loud)));
        }
    }
    return audio;
}

OnnxBuilder offlinePreprocessor() {
    OnnxBuilder model;
    model.input("waveform", OnnxType::Float32, {1, std::string("N")});
    // Reshape [1, N] to [1, F, 2, 480]; N must be a multiple of 960 or the Reshape fails. For N =
    // 1920: [1, 2, 2, 480], the means [1, 2, 2], padded to [1, 2, 560].
    model.constant("halves", OnnxType::Int64, {4}, {1, -1, 2, static_cast<double>(offlineFrameSamples / 2)});
    model.constant("axis3", OnnxType::Int64, {1}, {3});
    // ONNX pads list all begins, then all ends: only the last axis grows, by 558 at its end.
    model.constant("pads", OnnxType::Int64, {6}, {0, 0, 0, 0, 0, featureDim - 2});
    model.node("Reshape", {"waveform", "halves"}, {"framed"});
    model.node("ReduceMean", {"framed"}, {"means"}, {OnnxAttribute::ints("axes", {3}), OnnxAttribute("keepdims", 0)});
    model.node("Pad", {"means", "pads"}, {"features"});
    model.output("features", OnnxType::Float32, {1, std::string("F"), featureDim});
    return model;
}

OnnxBuilder paraformerEncoder(const TinyParaformerOptions& options) {
    OnnxBuilder model;
    model.input("speech", OnnxType::Float32, {1, std::string("B"), featureDim});
    model.input("speech_lengths", OnnxType::Int32, {1});
    channel(model, "speech", 0, "code");
    channel(model, "speech", 1, "weight");
    model.constant("zero", OnnxType::Float32, {1}, {0});
    model.constant("one", OnnxType::Float32, {1}, {1});
    // code * 0 + 1 gives a ones tensor of the dynamic shape [1, B, 1]; a constant could not match
    // B.
    model.node("Mul", {"code", "zero"}, {"nothing"});
    model.node("Add", {"nothing", "one"}, {"ones"});
    model.node("Concat", {"code", "ones", "weight"}, {"rows"}, {OnnxAttribute("axis", 2)});
    // Rows are [code, 1, weight], padded after the third channel by 509 to the 512 width.
    model.constant("pads", OnnxType::Int64, {6}, {0, 0, 0, 0, 0, paraformerWidth - 3});
    model.node("Pad", {"rows", "pads"}, {"padded"});
    if (options.halfEncoder) {
        model.node("Cast", {"padded"}, {"enc_out"}, {OnnxAttribute("to", onnxFloat16)});
        model.output("enc_out", OnnxType::Float16, {1, std::string("B"), paraformerWidth});
    } else {
        model.node("Identity", {"padded"}, {"enc_out"});
        model.output("enc_out", OnnxType::Float32, {1, std::string("B"), paraformerWidth});
    }
    return model;
}

OnnxBuilder paraformerCifAlphas(const TinyParaformerOptions& options) {
    OnnxBuilder model;
    model.input("enc_out", options.halfEncoder ? OnnxType::Float16 : OnnxType::Float32, {1, std::string("B"), paraformerWidth});
    // The Cast lets one graph accept either encoder precision; for Float32 input it changes
    // nothing.
    model.node("Cast", {"enc_out"}, {"rows"}, {OnnxAttribute("to", onnxFloat)});
    channel(model, "rows", 2, "weights3");
    model.constant("flat", OnnxType::Int64, {2}, {1, -1});
    model.node("Reshape", {"weights3", "flat"}, {"alphas"});
    model.output("alphas", OnnxType::Float32, {1, std::string("B")});
    return model;
}

// Reads the accumulated CIF vectors: channel 0 sums code × weight, channel 1 sums the weights, so
// their ratio is the weighted mean code. For sum 15 and mass 3 the ratio 5 rounds to token 5.
OnnxBuilder paraformerDecoder(const TinyParaformerOptions& options) {
    OnnxBuilder model;
    model.input("enc", OnnxType::Float32, {1, 512, paraformerWidth});
    model.input("elen", OnnxType::Int32, {1});
    model.input("ac", OnnxType::Float32, {1, 128, paraformerWidth});
    model.input("tn", OnnxType::Int32, {1});
    channel(model, "ac", 0, "sum");
    channel(model, "ac", 1, "mass");
    model.constant("tiny", OnnxType::Float32, {1}, {1e-6});
    // Clamping the mass at 1e-6 keeps positions CIF never filled (sum and mass 0) at ratio 0
    // instead of dividing by zero.
    model.node("Max", {"mass", "tiny"}, {"safe_mass"});
    model.node("Div", {"sum", "safe_mass"}, {"ratio"});
    model.node("Round", {"ratio"}, {"token"});  // [1, 128, 1]
    std::string k = "token";
    std::int64_t positions = 128;
    // Keeps only the first decoderPositions positions on axis 1, so logits become [1, n, V]
    // instead of [1, 128, V].
    if (options.decoderPositions) {
        positions = *options.decoderPositions;
        model.constant("cut_s", OnnxType::Int64, {1}, {0});
        model.constant("cut_e", OnnxType::Int64, {1}, {static_cast<double>(positions)});
        model.constant("cut_a", OnnxType::Int64, {1}, {1});
        model.node("Slice", {"token", "cut_s", "cut_e", "cut_a"}, {"cut"});
        k = "cut";
    }
    pickScores(model, k, "logits", options.vocabularySize);
    model.output("logits", OnnxType::Float32, {1, positions, options.vocabularySize});
    return model;
}

OnnxBuilder senseVoiceEncoder(std::int64_t vocabularySize) {
    OnnxBuilder model;
    model.input("speech", OnnxType::Float32, {1, std::string("B"), featureDim});
    model.input("speech_lengths", OnnxType::Int32, {1});
    model.input("language", OnnxType::Int32, {1});
    model.input("textnorm", OnnxType::Int32, {1});
    channel(model, "speech", 0, "code");
    channel(model, "speech", 1, "present");
    model.constant("zero", OnnxType::Float32, {1}, {0});
    model.constant("junk", OnnxType::Float32, {1}, {7});
    model.node("Round", {"code"}, {"rounded"});
    model.node("Equal", {"present", "zero"}, {"padding"});
    // Frames whose feature 1 is exactly 0 count as padding and get token 7; all others get
    // round(feature 0).
    model.node("Where", {"padding", "junk", "rounded"}, {"frame_tokens"});  // [1, B, 1]
    model.constant("base_language", OnnxType::Float32, {1}, {100});
    model.constant("base_norm", OnnxType::Float32, {1}, {120});
    model.constant("query_shape", OnnxType::Int64, {3}, {1, 1, 1});
    model.constant("blanks", OnnxType::Float32, {1, 2, 1}, {0, 0});
    model.node("Cast", {"language"}, {"language_f"}, {OnnxAttribute("to", onnxFloat)});
    model.node("Cast", {"textnorm"}, {"norm_f"}, {OnnxAttribute("to", onnxFloat)});
    model.node("Add", {"language_f", "base_language"}, {"language_token"});
    model.node("Add", {"norm_f", "base_norm"}, {"norm_token"});
    model.node("Reshape", {"language_token", "query_shape"}, {"q0"});
    model.node("Reshape", {"norm_token", "query_shape"}, {"q1"});
    // Axis-1 order is [language + 100, textnorm + 120, 0, 0, frame tokens], so F = B + 4; language
    // 2 gives token 102 first. The two zeros score highest at id 0.
    model.node("Concat", {"q0", "q1", "blanks", "frame_tokens"}, {"tokens"}, {OnnxAttribute("axis", 1)});
    pickScores(model, "tokens", "ctc_logits", vocabularySize);
    model.output("ctc_logits", OnnxType::Float32, {1, std::string("F"), vocabularySize});
    return model;
}

void writeParaformerRepository(const fs::path& folder, const std::map<int, std::string>& vocabulary,
                               const TinyParaformerOptions& options, const std::vector<std::string>& precisions) {
    fs::create_directories(folder);
    writeCompiledBundle(folder, "ParaformerPreprocessor", offlinePreprocessor());
    writeCompiledBundle(folder, "ParaformerCifAlphas", paraformerCifAlphas(options));
    for (const auto& precision : precisions) {
        // Any precision other than "int8" ("fp16" or an unknown name) gets no suffix, so those
        // share one bundle name and the later write replaces the earlier.
        const std::string suffix = precision == "int8" ? "_int8" : "";
        writeCompiledBundle(folder, "ParaformerEncoder" + suffix, paraformerEncoder(options));
        writeCompiledBundle(folder, "ParaformerDecoder" + suffix, paraformerDecoder(options));
    }
    writeVocabularyJson(folder / "vocab.json", vocabulary);
}

void writeSenseVoiceRepository(const fs::path& folder, const std::map<int, std::string>& vocabulary,
                               const std::vector<std::string>& precisions) {
    fs::create_directories(folder);
    writeCompiledBundle(folder, "SenseVoicePreprocessor", offlinePreprocessor());
    for (const auto& precision : precisions) {
        // "int8" maps to "_int8", "fp32" to "_fp32", anything else to no suffix. The encoder is
        // always built with the default vocabulary size of 200.
        const std::string suffix = precision == "int8" ? "_int8" : precision == "fp32" ? "_fp32" : "";
        writeCompiledBundle(folder, "SenseVoiceSmall" + suffix, senseVoiceEncoder());
    }
    writeVocabularyJson(folder / "vocab.json", vocabulary);
}

}  // namespace testsupport
