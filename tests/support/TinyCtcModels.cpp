/*
 * Builds the tiny CTC repository. A feature model averages each 1,280-sample frame, and an encoder
 * turns each average into a code and looks up that code's logit row. The vocabulary and byte-pair
 * tokenizer files are written beside the two models. writeCtcRepository creates the folder and
 * then calls the writers in turn. Both models share the frame count, and `twin` switches their
 * feature shape together, so both must be built with the same options. letterVocabulary, letterId
 * and spell give tests the codes that a letter path needs.
 */
#include "support/TinyCtcModels.hpp"

#include "support/FileWriting.hpp"
#include "support/OnnxBuilder.hpp"
#include "support/OnnxTypeCodes.hpp"
#include "support/VocabularyFiles.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// 188 frames of 1,280 samples cover 240,640 samples, 640 more than the window, which is why the
// feature model pads the tail with zeros before framing.
constexpr std::int64_t ctcFrame = 1280;
constexpr std::int64_t ctcWindow = 240000;
constexpr std::int64_t ctcFrames = 188;

}  // namespace

// Row `code` holds `strength` at column `code`, except row 0, which puts it at blankId; a winner
// outside [0, width) leaves its row all zero. With width 29 and blankId 28, row 0 peaks at column
// 28 and row 5 at column 5.
std::vector<std::vector<float>> oneHotCodeRows(int width, int blankId, float strength) {
    std::vector<std::vector<float>> rows;
    for (int code = 0; code < width; ++code) {
        std::vector<float> row(static_cast<std::size_t>(width), 0.0f);
        const int winner = code == 0 ? blankId : code;
        if (winner >= 0 && winner < width) row[static_cast<std::size_t>(winner)] = strength;
        rows.push_back(std::move(row));
    }
    return rows;
}

fs::path writeCtcMelSpectrogram(const fs::path& folder, const TinyCtcOptions& options) {
    OnnxBuilder model;
    // Both branches end in "audio_row" as Float32 [1, 240000], so the framing below is shared; the
    // twin input arrives flat and Float16 and is cast and reshaped first.
    if (options.twin) {
        model.input("audio", OnnxType::Float16, {ctcWindow});
        model.node("Cast", {"audio"}, {"audio32"}, {OnnxAttribute("to", onnxFloat)});
        model.constant("row_shape", OnnxType::Int64, {2}, {1, static_cast<double>(ctcWindow)});
        model.node("Reshape", {"audio32", "row_shape"}, {"audio_row"});
    } else {
        model.input("audio", OnnxType::Float32, {1, ctcWindow});
        model.node("Identity", {"audio"}, {"audio_row"});
    }
    model.input("audio_length", OnnxType::Int32, {1});
    // These 640 zeros complete the last frame (188 × 1,280 − 240,000), so that frame's mean
    // averages 640 real samples with 640 zeros.
    model.constant("tail", OnnxType::Float32, {1, ctcFrames * ctcFrame - ctcWindow},
                   std::vector<double>(static_cast<std::size_t>(ctcFrames * ctcFrame - ctcWindow), 0.0));
    model.constant("frames_shape", OnnxType::Int64, {3}, {1, static_cast<double>(ctcFrames), static_cast<double>(ctcFrame)});
    model.node("Concat", {"audio_row", "tail"}, {"padded"}, {OnnxAttribute("axis", 1)});
    model.node("Reshape", {"padded", "frames_shape"}, {"framed"});
    // Axis 2 holds the 1,280 samples of a frame, so each of the 188 frames collapses to one mean;
    // keepdims 0 leaves [1, 188].
    model.node("ReduceMean", {"framed"}, {"means"}, {OnnxAttribute::ints("axes", {2}), OnnxAttribute("keepdims", 0)});
    const std::vector<double> featureShape = options.twin ? std::vector<double>{1, 1, ctcFrames, 1} : std::vector<double>{1, 1, ctcFrames};
    model.constant("feature_shape", OnnxType::Int64, {static_cast<std::int64_t>(featureShape.size())}, featureShape);
    model.node("Reshape", {"means", "feature_shape"}, {"melspectrogram_features"});
    model.output("melspectrogram_features", OnnxType::Float32,
                 options.twin ? std::vector<OnnxDim>{1, 1, ctcFrames, 1} : std::vector<OnnxDim>{1, 1, ctcFrames});
    // mel_length is ceil(audio_length / 1280) as Int32: 16,000 samples give 12.5, reported as 13
    // frames.
    if (options.melLengthOutput) {
        model.constant("frame_size", OnnxType::Float32, {1}, {static_cast<double>(ctcFrame)});
        model.node("Cast", {"audio_length"}, {"length_float"}, {OnnxAttribute("to", onnxFloat)});
        model.node("Div", {"length_float", "frame_size"}, {"length_ratio"});
        model.node("Ceil", {"length_ratio"}, {"length_ceil"});
        model.node("Cast", {"length_ceil"}, {"mel_length"}, {OnnxAttribute("to", onnxInt32)});
        model.output("mel_length", OnnxType::Int32, {1});
    }
    return writeCompiledBundle(folder, "MelSpectrogram", model);
}

fs::path writeCtcEncoder(const fs::path& folder, const std::vector<std::vector<float>>& rows, const TinyCtcOptions& options) {
    // Every row is taken to be as wide as the first; the flattened table below is declared [codes,
    // width] from these two numbers.
    if (rows.empty()) throw std::invalid_argument("the code table needs rows");
    const auto width = static_cast<std::int64_t>(rows.front().size());
    const auto codes = static_cast<std::int64_t>(rows.size());
    OnnxBuilder model;
    model.input("melspectrogram_features", OnnxType::Float32,
                options.twin ? std::vector<OnnxDim>{1, 1, ctcFrames, 1} : std::vector<OnnxDim>{1, 1, ctcFrames});
    model.input("mel_length", OnnxType::Int32, {1});
    model.input("input_1", OnnxType::Float16, {1, 1, 1, 1});
    std::vector<double> table;
    for (const auto& row : rows) table.insert(table.end(), row.begin(), row.end());
    model.constant("table", OnnxType::Float32, {codes, width}, table);
    model.constant("flat", OnnxType::Int64, {1}, {static_cast<double>(ctcFrames)});
    model.constant("scale", OnnxType::Float32, {1}, {options.codeScale});
    model.constant("lowest", OnnxType::Float32, {}, {0});
    model.constant("highest", OnnxType::Float32, {}, {static_cast<double>(codes - 1)});
    // Traced for codeScale 100: a frame whose mean is 0.05 scales to 5, rounds to code 5 and
    // gathers row 5. Clip keeps the code in [0, codes − 1], so negative means read row 0 and codes
    // past the table read its last row.
    model.node("Reshape", {"melspectrogram_features", "flat"}, {"means"});
    model.node("Mul", {"means", "scale"}, {"scaled"});
    model.node("Round", {"scaled"}, {"rounded"});
    model.node("Clip", {"rounded", "lowest", "highest"}, {"clipped"});
    model.node("Cast", {"clipped"}, {"codes"}, {OnnxAttribute("to", onnxInt64)});
    model.node("Gather", {"table", "codes"}, {"rows"}, {OnnxAttribute("axis", 0)});  // [188, V]
    std::string logits = "rows";
    std::vector<OnnxDim> shape{1, ctcFrames, width};
    // Transposing before the reshape puts each token's 188 frame scores together, giving [1, V, 1,
    // 188] rather than a reinterpretation of the [188, V] buffer.
    if (options.vocabularyMajor) {
        model.node("Transpose", {"rows"}, {"rows_t"}, {OnnxAttribute::ints("perm", {1, 0})});
        model.constant("head_shape", OnnxType::Int64, {4}, {1, static_cast<double>(width), 1, static_cast<double>(ctcFrames)});
        model.node("Reshape", {"rows_t", "head_shape"}, {"head"});
        shape = {1, width, 1, ctcFrames};
    } else {
        model.constant("head_shape", OnnxType::Int64, {3}, {1, static_cast<double>(ctcFrames), static_cast<double>(width)});
        model.node("Reshape", {"rows", "head_shape"}, {"head"});
    }
    // Only one output set is built: twin gives a Float16 ctc_head_output alone, noHead names the
    // scores "logits", and otherwise rawOutput and softmaxOutput each add their own output.
    if (options.twin) {
        model.node("Cast", {"head"}, {"ctc_head_output"}, {OnnxAttribute("to", onnxFloat16)});
        model.output("ctc_head_output", OnnxType::Float16, shape);
    } else if (options.noHead) {
        model.node("Identity", {"head"}, {"logits"});
        model.output("logits", OnnxType::Float32, shape);
    } else {
        if (options.rawOutput) {
            model.node("Identity", {"head"}, {"ctc_head_raw_output"});
            model.output("ctc_head_raw_output", OnnxType::Float32, shape);
        }
        if (options.softmaxOutput) {
            // The scores turned around, so a test sees which of the two outputs was read.
            model.constant("offset", OnnxType::Float32, {1}, {-50.0});
            // For one-hot rows with a positive strength, a winning 10 becomes −500 while the zeros
            // stay zero, so this output's argmax never lands on the scripted token.
            model.node("Mul", {"head", "offset"}, {"ctc_head_output"});
            model.output("ctc_head_output", OnnxType::Float32, shape);
        }
    }
    return writeCompiledBundle(folder, "AudioEncoder", model);
}

void writeBpeTokenizer(const fs::path& folder, const std::map<int, std::string>& vocabulary,
                       const std::vector<std::pair<std::string, std::string>>& merges) {
    nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
    // Keys are pieces, so if two ids share a piece, the larger id (written last in the map's
    // order) is the one kept.
    for (const auto& [id, piece] : vocabulary) vocab[piece] = id;
    nlohmann::ordered_json mergeList = nlohmann::ordered_json::array();
    // Each merge becomes one "left right" string, in the order given.
    for (const auto& [left, right] : merges) mergeList.push_back(left + " " + right);
    nlohmann::ordered_json document = {{"version", "1.0"},
                                       {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", mergeList}}}};
    writeFileText(folder / "tokenizer.json", document.dump());
}

void writeCtcRepository(const fs::path& folder, const std::map<int, std::string>& vocabulary,
                        const std::vector<std::vector<float>>& rows, const TinyCtcOptions& options,
                        const std::vector<std::pair<std::string, std::string>>& merges) {
    // The folder must exist before the bundle writers run; tokenizer.json is written on every
    // call, with an empty merge list when none is passed.
    fs::create_directories(folder);
    writeCtcMelSpectrogram(folder, options);
    writeCtcEncoder(folder, rows, options);
    writeVocabularyJson(folder / "vocab.json", vocabulary);
    writeBpeTokenizer(folder, vocabulary, merges);
}

std::map<int, std::string> letterVocabulary() {
    std::map<int, std::string> vocabulary{{0, "<unk>"}, {1, "\u2581"}};
    for (char c = 'a'; c <= 'z'; ++c) vocabulary[2 + (c - 'a')] = std::string(1, c);
    return vocabulary;
}

int letterId(const std::string& piece) {
    // Both "▁" and a plain space map to 1, so spell can look up the separator it prepends; upper
    // case folds onto the same ids as lower case.
    if (piece == "\u2581" || piece == " ") return 1;
    if (piece.size() == 1 && piece[0] >= 'a' && piece[0] <= 'z') return 2 + (piece[0] - 'a');
    if (piece.size() == 1 && piece[0] >= 'A' && piece[0] <= 'Z') return 2 + (piece[0] - 'A');
    throw std::invalid_argument("not a letter: " + piece);
}

// The text is prefixed with a space, so the first code is 1, the word start. "hi" with one blank
// gives 1, 0, 9, 0, 10, 0: h is 2 + 7 and i is 2 + 8, each followed by blank code 0. A character
// that is neither a letter nor a space throws.
std::vector<int> spell(const std::string& text, int blanks) {
    std::vector<int> codes;
    for (const char c : " " + text) {
        codes.push_back(letterId(std::string(1, c)));
        codes.insert(codes.end(), static_cast<std::size_t>(blanks), 0);
    }
    return codes;
}

}  // namespace testsupport
