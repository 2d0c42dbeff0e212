/*
 * Writes on-disk fixtures for the TTS tests. Small ONNX graphs carrying the input and output names
 * and shapes of each Kokoro stage go through testsupport::writeCompiledBundle, and their
 * arithmetic is simple enough that outputs can be predicted from inputs. The file also builds a
 * JSON vocabulary, raw voice-pack bytes, a G2P vocabulary with an encoder and decoder pair whose
 * decoder picks out encoder values, and a decoder that replays a fixed table of logit rows.
 * StageOptions can leave named stages out and rewrite each bundle's model.mil with or without a
 * flexible-shape marker.
 */
#include "TtsFixtures.hpp"

#include "../OnnxTestTypes.hpp"
#include "support/OnnxTypeCodes.hpp"

#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

namespace ttsfixtures {

namespace fs = std::filesystem;
using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;

namespace {


// Names in options.omit are never written, and the bundle name drops the last nine characters, the
// ".mlmodelc" suffix. When programWithMarker is set, model.mil is overwritten: true writes the
// FlexibleShapeInformation line, false a program without it. When unset, the file
// writeCompiledBundle produced is kept.
void writeStage(const fs::path& folder, const std::string& name, const OnnxBuilder& model, const StageOptions& options) {
    if (options.omit.contains(name)) return;
    const fs::path bundle = testsupport::writeCompiledBundle(folder, name.substr(0, name.size() - 9), model);
    if (options.programWithMarker) {
        writeFile(bundle / "model.mil", *options.programWithMarker
                                            ? "program(1.0)\n[FlexibleShapeInformation = tuple<>]\nfunc main() {}\n"
                                            : "program(1.0)\nfunc main() {}\n");
    }
}

}  // namespace

void writeKokoroStages(const fs::path& folder, const StageOptions& options) {
    OnnxBuilder albert;
    // Albert only casts the token ids to fp16 as bert_dur, so each position's value is its token
    // id.
    albert.input("input_ids", OnnxType::Int32, {1, "n"})
        .input("attention_mask", OnnxType::Int32, {1, "n"})
        .node("Cast", {"input_ids"}, {"bert_dur"}, {OnnxAttribute("to", testsupport::onnxFloat16)})
        .output("bert_dur", OnnxType::Float16, {1, "n"});
    writeStage(folder, "KokoroAlbert.mlmodelc", albert, options);

    OnnxBuilder postAlbert;
    // Duration is input_id / 10 × speed, so id 20 at speed 1 gives 2.0, while d and t_en pass
    // bert_dur through unchanged.
    postAlbert.input("bert_dur", OnnxType::Float16, {1, "n"})
        .input("input_ids", OnnxType::Int32, {1, "n"})
        .input("attention_mask", OnnxType::Int32, {1, "n"})
        .input("style_s", OnnxType::Float16, {1, 128})
        .input("speed", OnnxType::Float16, {1})
        .constant("ten", OnnxType::Float32, {1}, {10})
        .node("Cast", {"input_ids"}, {"ids_f"}, {OnnxAttribute("to", testsupport::onnxFloat)})
        .node("Cast", {"speed"}, {"speed_f"}, {OnnxAttribute("to", testsupport::onnxFloat)})
        .node("Div", {"ids_f", "ten"}, {"tenths"})
        .node("Mul", {"tenths", "speed_f"}, {"duration"})
        .node("Identity", {"bert_dur"}, {"d"})
        .node("Identity", {"bert_dur"}, {"t_en"})
        .output("duration", OnnxType::Float32, {1, "n"})
        .output("d", OnnxType::Float16, {1, "n"})
        .output("t_en", OnnxType::Float16, {1, "n"});
    writeStage(folder, "KokoroPostAlbert.mlmodelc", postAlbert, options);

    OnnxBuilder alignment;
    // en is pred_dur in fp16, and asr is zeros of shape [1, sum(pred_dur)], so durations 2 and 3
    // give five frames.
    alignment.input("pred_dur", OnnxType::Int32, {1, "m"})
        .input("d", OnnxType::Float16, {1, "n"})
        .input("t_en", OnnxType::Float16, {1, "n"})
        .constant("one", OnnxType::Int64, {1}, {1})
        .node("Cast", {"pred_dur"}, {"en"}, {OnnxAttribute("to", testsupport::onnxFloat16)})
        .node("Cast", {"pred_dur"}, {"dur64"}, {OnnxAttribute("to", testsupport::onnxInt64)})
        .node("ReduceSum", {"dur64"}, {"total2d"}, {OnnxAttribute("keepdims", 0)})
        .node("Reshape", {"total2d", "one"}, {"total"})
        .node("Concat", {"one", "total"}, {"asr_shape"}, {OnnxAttribute("axis", 0)})
        .node("ConstantOfShape", {"asr_shape"}, {"asr"})
        .output("en", OnnxType::Float16, {1, "m"})
        .output("asr", OnnxType::Float32, {1, "frames"});
    writeStage(folder, "KokoroAlignment.mlmodelc", alignment, options);

    OnnxBuilder prosody;
    // F0 is twice en and N is en itself, both per input position.
    prosody.input("en", OnnxType::Float16, {1, "m"})
        .input("style_s", OnnxType::Float16, {1, 128})
        .constant("two", OnnxType::Float32, {1}, {2})
        .node("Cast", {"en"}, {"en_f"}, {OnnxAttribute("to", testsupport::onnxFloat)})
        .node("Mul", {"en_f", "two"}, {"F0"})
        .node("Identity", {"en"}, {"N"})
        .output("F0", OnnxType::Float32, {1, "m"})
        .output("N", OnnxType::Float16, {1, "m"});
    writeStage(folder, "KokoroProsody.mlmodelc", prosody, options);

    OnnxBuilder noise;
    // x_source_0 copies F0_curve, and x_source_1 is the mean over style_timbre kept at shape [1,
    // 1].
    noise.input("F0_curve", OnnxType::Float32, {1, "m"})
        .input("style_timbre", OnnxType::Float32, {1, 128})
        .node("Identity", {"F0_curve"}, {"x_source_0"})
        .node("ReduceMean", {"style_timbre"}, {"x_source_1"}, {OnnxAttribute("keepdims", 1)})
        .output("x_source_0", OnnxType::Float32, {1, "m"})
        .output("x_source_1", OnnxType::Float32, {1, 1});
    writeStage(folder, "KokoroNoise_v2.mlmodelc", noise, options);

    OnnxBuilder vocoder;
    // Because asr is all zeros, adding the [1, 1] x_source_1 broadcasts to make every frame of
    // x_pre equal the style_timbre mean.
    vocoder.input("asr", OnnxType::Float16, {1, "frames"})
        .input("F0_curve", OnnxType::Float16, {1, "m"})
        .input("N_pred", OnnxType::Float16, {1, "m"})
        .input("x_source_0", OnnxType::Float16, {1, "m"})
        .input("x_source_1", OnnxType::Float16, {1, 1})
        .input("style_timbre", OnnxType::Float16, {1, 128})
        .node("Add", {"asr", "x_source_1"}, {"x_pre"})
        .output("x_pre", OnnxType::Float16, {1, "frames"});
    writeStage(folder, "KokoroVocoder.mlmodelc", vocoder, options);

    OnnxBuilder tail;
    // Tile repeats the row samplesPerFrame times along axis 1, so audio has frames ×
    // samplesPerFrame samples; since all frames are equal, every sample carries the same value.
    tail.input("x_pre", OnnxType::Float32, {1, "frames"})
        .constant("repeats", OnnxType::Int64, {2}, {1, samplesPerFrame})
        .node("Tile", {"x_pre", "repeats"}, {"audio"})
        .output("audio", OnnxType::Float32, {1, "samples"});
    writeStage(folder, "KokoroTail_v2.mlmodelc", tail, options);
}

void writeVocab(const fs::path& file, const std::map<std::string, int>& vocab) {
    // Keys come from a std::map and so are written in sorted order, each mapped to its integer id.
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [key, id] : vocab) json[key] = id;
    writeFile(file, json.dump());
}

std::map<std::string, int> sampleVocab() {
    // Keys are UTF-8 strings; "g" and "ɡ" are separate characters and get separate ids.
    return {{" ", 16}, {",", 12}, {".", 14}, {"!", 15}, {"h", 20}, {"ə", 21}, {"l", 22}, {"o", 23}, {"ʊ", 24},
            {"w", 25}, {"ɜ", 26}, {"d", 27}, {"ˈ", 28}, {"k", 29}, {"æ", 30}, {"t", 31}, {"s", 32}, {"e", 33},
            {"ɪ", 34}, {"n", 35}, {"a", 36}, {"i", 37}, {"j", 38}, {"u", 39}, {"b", 40}, {"ɹ", 41}, {"z", 42},
            {"ɑ", 43}, {"m", 44}, {"ɛ", 45}, {"f", 46}, {"v", 47}, {"p", 48}, {"θ", 49}, {"ɔ", 50}, {"ŋ", 51},
            {"g", 52}, {"r", 53}, {"A", 54}, {"I", 55}, {"ɡ", 56}, {"ʌ", 57}, {"ð", 58}, {"y", 59}, {"c", 60}};
}

std::string voicePackBytes(float offset) {
    // The pack holds 510 rows of 256 float32 values, each written least-significant byte first
    // whatever the host order. The first 128 columns hold (row + 1) / 1000 + offset and the rest
    // −(row + 1) / 1000, so with offset 0.5 row 0 is 0.501 and −0.001. Packs made with different
    // offsets differ only in their first half.
    std::string bytes(510 * 256 * 4, '\0');
    for (int row = 0; row < 510; ++row) {
        for (int column = 0; column < 256; ++column) {
            const float value = column < 128 ? static_cast<float>(row + 1) / 1000.0f + offset
                                             : -static_cast<float>(row + 1) / 1000.0f;
            std::uint32_t word;
            std::memcpy(&word, &value, 4);
            const std::size_t at = (static_cast<std::size_t>(row) * 256 + static_cast<std::size_t>(column)) * 4;
            for (int b = 0; b < 4; ++b) bytes[at + static_cast<std::size_t>(b)] = static_cast<char>((word >> (8 * b)) & 0xFF);
        }
    }
    return bytes;
}

std::string g2pVocabJson() {
    // Letters a–z get ids 10–35, and each id maps back to the uppercase letter, so "c" → 12 → "C".
    nlohmann::json graphemes = nlohmann::json::object();
    nlohmann::json phonemes = nlohmann::json::object();
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        const int id = 10 + (letter - 'a');
        graphemes[std::string(1, letter)] = id;
        phonemes[std::to_string(id)] = std::string(1, static_cast<char>(letter - 'a' + 'A'));
    }
    return nlohmann::json{{"grapheme_to_id", graphemes}, {"id_to_phoneme", phonemes}}.dump();
}

void writeG2PEchoModels(const fs::path& folder) {
    OnnxBuilder encoder;
    // The encoder's hidden state at position k is simply the k-th input id as a float.
    encoder.input("input_ids", OnnxType::Int32, {1, "N"})
        .node("Cast", {"input_ids"}, {"encoder_hidden_states"}, {OnnxAttribute("to", testsupport::onnxFloat)})
        .output("encoder_hidden_states", OnnxType::Float32, {1, "N"});
    testsupport::writeCompiledBundle(folder, "G2PEncoder", encoder);

    // The range 0–39 is the decoder's vocabulary. Every output position gets logits −(v −
    // target)², which peak at v = target. Target is the encoder value at min(max(position_ids) −
    // 1, N − 1); the cap keeps Gather in bounds past the input's end.
    std::vector<double> range;
    for (int v = 0; v < 40; ++v) range.push_back(v);
    // With position_ids up to 3 and N = 5, the index is min(2, 4) = 2, so the third encoder value
    // wins. The decoder ids enter only through "zeros", which gives the [1, T, 1] shape that
    // broadcasts the row to every position.
    OnnxBuilder decoder;
    decoder.input("decoder_input_ids", OnnxType::Int32, {1, "T"})
        .input("position_ids", OnnxType::Int32, {1, "T"})
        .input("causal_mask", OnnxType::Float32, {1, "T", "T"})
        .input("encoder_hidden_states", OnnxType::Float32, {1, "N"})
        .constant("range", OnnxType::Float32, {1, 1, 40}, range)
        .constant("one", OnnxType::Int64, {1}, {1})
        .constant("two", OnnxType::Float32, {1}, {2})
        .constant("axis2", OnnxType::Int64, {1}, {2})
        // step + 1 = max(position_ids) - 1, held within the encoder input
        .node("ReduceMax", {"position_ids"}, {"last_position"}, {OnnxAttribute("keepdims", 0)})
        .node("Cast", {"last_position"}, {"last64"}, {OnnxAttribute("to", testsupport::onnxInt64)})
        .node("Reshape", {"last64", "one"}, {"last1"})
        .node("Sub", {"last1", "one"}, {"wanted"})
        .node("Shape", {"encoder_hidden_states"}, {"enc_shape"})
        .node("Slice", {"enc_shape", "one", "axis2"}, {"enc_len"})
        .node("Sub", {"enc_len", "one"}, {"enc_last"})
        .node("Min", {"wanted", "enc_last"}, {"index"})
        .node("Gather", {"encoder_hidden_states", "index"}, {"target"}, {OnnxAttribute("axis", 1)})
        .node("Unsqueeze", {"target", "axis2"}, {"target3"})
        .node("Sub", {"range", "target3"}, {"distance"})
        .node("Pow", {"distance", "two"}, {"squared"})
        .node("Neg", {"squared"}, {"row"})
        .node("Cast", {"decoder_input_ids"}, {"ids_f"}, {OnnxAttribute("to", testsupport::onnxFloat)})
        .node("Unsqueeze", {"ids_f", "axis2"}, {"ids3"})
        .node("Mul", {"ids3", "range"}, {"spread"})
        .node("Mul", {"spread", "two"}, {"spread2"})
        .node("Sub", {"spread2", "spread2"}, {"zeros"})
        .node("Add", {"zeros", "row"}, {"logits"})
        .output("logits", OnnxType::Float32, {1, "T", 40});
    testsupport::writeCompiledBundle(folder, "G2PDecoder", decoder);
    writeFile(folder / "g2p_vocab.json", g2pVocabJson());
}

// Builds a decoder whose logits come from rows, one row per step. The step is T − 1, the input
// length minus one, and the picked row is min(step, rows − 1), so steps past the table repeat its
// last row. With 3 rows and T = 5 the index is min(4, 2) = 2. Every position receives the same
// row.
OnnxBuilder scriptedDecoder(const std::vector<std::string>& extraInputs, const std::vector<std::vector<double>>& rows) {
    // rows must be non-empty and all as long as the first, which sets the vocabulary width of the
    // table and the output.
    const auto vocabulary = static_cast<std::int64_t>(rows.front().size());
    std::vector<double> table;
    for (const auto& row : rows) table.insert(table.end(), row.begin(), row.end());
    OnnxBuilder decoder;
    decoder.input("decoder_input_ids", OnnxType::Int32, {1, "T"});
    // Extra inputs get their shape from their name: causal_mask is float [1, T, T],
    // encoder_hidden_states is float [1, N], encoder_attention_mask is int [1, N], and any other
    // name is int [1, T].
    for (const auto& name : extraInputs) {
        if (name == "causal_mask") {
            decoder.input(name, OnnxType::Float32, {1, "T", "T"});
        } else if (name == "encoder_hidden_states") {
            decoder.input(name, OnnxType::Float32, {1, "N"});
        } else {
            decoder.input(name, OnnxType::Int32, {1, name == "encoder_attention_mask" ? std::string("N") : std::string("T")});
        }
    }
    // The flattened table is reshaped to rows × vocabulary, and the picked row is reshaped to [1,
    // 1, vocabulary] so adding the zeros from decoder_input_ids broadcasts it to [1, T,
    // vocabulary].
    decoder.constant("table", OnnxType::Float32, {static_cast<std::int64_t>(rows.size()), vocabulary}, table)
        .constant("one", OnnxType::Int64, {1}, {1})
        .constant("two", OnnxType::Int64, {1}, {2})
        .constant("last_row", OnnxType::Int64, {1}, {static_cast<double>(rows.size() - 1)})
        .constant("row_shape", OnnxType::Int64, {3}, {1, 1, static_cast<double>(vocabulary)})
        .constant("axis2", OnnxType::Int64, {1}, {2})
        .node("Shape", {"decoder_input_ids"}, {"ids_shape"})
        .node("Slice", {"ids_shape", "one", "two"}, {"length"})
        .node("Sub", {"length", "one"}, {"step"})
        .node("Min", {"step", "last_row"}, {"index"})
        .node("Gather", {"table", "index"}, {"picked"}, {OnnxAttribute("axis", 0)})
        .node("Reshape", {"picked", "row_shape"}, {"row"})
        .node("Cast", {"decoder_input_ids"}, {"ids_f"}, {OnnxAttribute("to", testsupport::onnxFloat)})
        .node("Unsqueeze", {"ids_f", "axis2"}, {"ids3"})
        .node("Sub", {"ids3", "ids3"}, {"zeros"})
        .node("Add", {"zeros", "row"}, {"logits"})
        .output("logits", OnnxType::Float32, {1, "T", vocabulary});
    return decoder;
}

}  // namespace ttsfixtures
