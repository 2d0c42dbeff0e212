/*
 * Writes the folders of tiny streaming model sets (end-of-utterance, unified Parakeet, English
 * Nemotron) whose encoders output scripted frames and whose decoders and joints answer by a
 * script. Each encoder puts its frame codes in channel 0 of a [1, 4, frames] tensor; the EOU and
 * Nemotron encoders pick a row by the incoming cache length and return it plus one, while the
 * unified one outputs fixed codes t + 1. The EOU and unified sets reuse writeTdtDecoder and
 * writeTdtJoint through writeDecoderAndJoint, while the Nemotron writer builds its own decoder and
 * joint that look up a one-hot logits row by code and fed token.
 */
#include "support/TinyStreamingModels.hpp"

#include "support/OnnxBuilder.hpp"
#include "support/VocabularyFiles.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Encoder channel count; flattened rows are channel-major, so index t of a row is channel 0 of
// frame t and index frames is channel 1 of frame 0.
constexpr std::int64_t hidden = 4;

// Drops the directory and the last extension, so the encoder bundle is written under the bare name
// given.
std::string stem(const std::string& file) { return fs::path(file).stem().string(); }

// The decoder and joint must share the same hidden size and failing code, so one options object
// feeds both writers.
void writeDecoderAndJoint(const fs::path& folder, const std::string& decoder, const std::string& joint, int layers,
                          const TdtJointScript& script, int failingCode) {
    TinyTdtOptions options;
    options.failingCode = failingCode;
    options.encoderHiddenSize = static_cast<int>(hidden);
    options.decoderLayers = layers;
    writeTdtDecoder(folder, decoder, options);
    writeTdtJoint(folder, joint, script, options);
}

}  // namespace

void writeEouRepository(const fs::path& folder, const TinyEouGeometry& geometry,
                        const std::vector<std::vector<int>>& chunkCodes, const TdtJointScript& script,
                        const std::map<int, std::string>& vocabulary, int failingCode) {
    fs::create_directories(folder);
    const std::int64_t frames = geometry.outputFrames;
    std::vector<std::vector<double>> rows;
    for (const auto& codes : chunkCodes) {
        std::vector<double> row(static_cast<std::size_t>(hidden * frames), 0.0);
        // Codes past the output's frames are dropped and missing ones stay 0. With 4 frames and
        // codes {3, 5} the 16-value row starts [3, 5, 0, 0].
        for (std::size_t t = 0; t < codes.size() && t < static_cast<std::size_t>(frames); ++t) row[t] = codes[t];
        rows.push_back(std::move(row));
    }
    OnnxBuilder encoder;
    encoder.input("audio_signal", OnnxType::Float32, {1, 128, geometry.melFrames})
        .input("audio_length", OnnxType::Int32, {1})
        .input("pre_cache", OnnxType::Float32, {1, 128, geometry.preCache})
        .input("cache_last_channel", OnnxType::Float32, {17, 1, 70, 512})
        .input("cache_last_time", OnnxType::Float32, {17, 1, 512, 8})
        .input("cache_last_channel_len", OnnxType::Int32, {1});
    // scriptedOutput keys the rows by cache_last_channel_len, and the graph returns that length +
    // 1, which is how each chunk reaches the next row. The caches themselves pass through
    // unchanged.
    encoder.scriptedOutput("encoded_output", "cache_last_channel_len", OnnxType::Float32, {1, hidden, frames}, rows);
    encoder.constant("one", OnnxType::Int32, {1}, {1});
    encoder.node("Add", {"cache_last_channel_len", "one"}, {"new_cache_last_channel_len"});
    encoder.node("Identity", {"pre_cache"}, {"new_pre_cache"});
    encoder.node("Identity", {"cache_last_channel"}, {"new_cache_last_channel"});
    encoder.node("Identity", {"cache_last_time"}, {"new_cache_last_time"});
    encoder.output("new_cache_last_channel_len", OnnxType::Int32, {1})
        .output("new_pre_cache", OnnxType::Float32, {1, 128, geometry.preCache})
        .output("new_cache_last_channel", OnnxType::Float32, {17, 1, 70, 512})
        .output("new_cache_last_time", OnnxType::Float32, {17, 1, 512, 8});
    writeCompiledBundle(folder, "streaming_encoder", encoder);
    writeDecoderAndJoint(folder, "decoder", "joint_decision", 1, script, failingCode);
    writeVocabularyJson(folder / "vocab.json", vocabulary);
}

void writeUnifiedRepository(const fs::path& folder, const std::string& encoderFile, std::int64_t melFrames,
                            std::int64_t encoderFrames, const TdtJointScript& script,
                            const std::map<int, std::string>& vocabulary, int failingCode) {
    fs::create_directories(folder);
    std::vector<double> table(static_cast<std::size_t>(hidden * encoderFrames), 0.0);
    // Frame t gets code t + 1 in channel 0, so no frame has code 0 and every window carries the
    // same codes.
    for (std::int64_t t = 0; t < encoderFrames; ++t) table[static_cast<std::size_t>(t)] = static_cast<double>(t + 1);
    OnnxBuilder encoder;
    encoder.input("mel", OnnxType::Float32, {1, 128, melFrames}).input("mel_length", OnnxType::Int32, {1});
    encoder.constant("frames", OnnxType::Float32, {1, hidden, encoderFrames}, table);
    encoder.constant("eight", OnnxType::Int32, {1}, {8});
    encoder.constant("one", OnnxType::Int32, {1}, {1});
    encoder.constant("most", OnnxType::Int32, {1}, {static_cast<double>(encoderFrames)});
    encoder.node("Identity", {"frames"}, {"encoder"});
    // Int32 Div truncates: mel_length 100 gives 12 + 1 = 13 frames and 1501 gives 188; Min caps
    // the count at encoderFrames.
    encoder.node("Div", {"mel_length", "eight"}, {"eighth"});
    encoder.node("Add", {"eighth", "one"}, {"counted"});
    encoder.node("Min", {"counted", "most"}, {"encoder_length"});
    encoder.output("encoder", OnnxType::Float32, {1, hidden, encoderFrames}).output("encoder_length", OnnxType::Int32, {1});
    writeCompiledBundle(folder, stem(encoderFile), encoder);
    writeDecoderAndJoint(folder, "parakeet_unified_decoder", "parakeet_unified_joint_decision_single_step", 2, script,
                         failingCode);
    writeVocabularyJson(folder / "vocab.json", vocabulary);
    // The unified set always gets an empty JSON object as its metadata.
    std::ofstream(folder / "metadata.json") << "{}";
}

void writeNemotronRepository(const fs::path& folder, std::int64_t totalMelFrames, std::int64_t frames,
                             const std::vector<std::vector<int>>& chunkCodes, const TdtJointScript& script,
                             const std::map<int, std::string>& vocabulary, const TinyNemotronOptions& options) {
    fs::create_directories(folder / "encoder");
    // Row 0 stands for no chunk; the load-time probe sees row 1, which must not be all zeros.
    std::vector<std::vector<double>> rows{std::vector<double>(static_cast<std::size_t>(hidden * frames), 0.0)};
    for (const auto& codes : chunkCodes) {
        std::vector<double> row(static_cast<std::size_t>(hidden * frames), 0.0);
        for (std::size_t t = 0; t < codes.size() && t < static_cast<std::size_t>(frames); ++t) row[t] = codes[t];
        // Index frames is channel 1 of frame 0; setting it leaves the channel-0 codes the joint
        // reads untouched. With silentEncoder every row stays all zeros.
        if (!options.silentEncoder) row[static_cast<std::size_t>(frames)] = 1;  // channel 1 of frame 0: never all zeros
        rows.push_back(std::move(row));
    }
    const std::vector<std::int64_t> channelShape{1, 24, 70, 1024}, timeShape{1, 24, 1024, 8};
    OnnxBuilder encoder;
    encoder.input("mel", OnnxType::Float32, {1, 128, totalMelFrames})
        .input("mel_length", OnnxType::Int32, {1})
        .input("cache_channel", OnnxType::Float32, {1, 24, 70, 1024})
        .input("cache_time", OnnxType::Float32, {1, 24, 1024, 8})
        .input("cache_len", OnnxType::Int32, {1});
    encoder.scriptedOutput("encoded", "cache_len", OnnxType::Float32, {1, hidden, frames}, rows);
    encoder.constant("one", OnnxType::Int32, {1}, {1});
    encoder.node("Add", {"cache_len", "one"}, {"cache_len_out"});
    encoder.node("Identity", {"cache_channel"}, {"cache_channel_out"});
    encoder.node("Identity", {"cache_time"}, {"cache_time_out"});
    encoder.output("cache_len_out", OnnxType::Int32, {1})
        .output("cache_channel_out", OnnxType::Float32, {1, 24, 70, 1024})
        .output("cache_time_out", OnnxType::Float32, {1, 24, 1024, 8});
    writeCompiledBundle(folder / "encoder", "encoder_int8", encoder);

    // Decoder: the fed token in channel 0 of [1, 640, 1]; h and c pass through.
    constexpr std::int64_t projection = 640;
    OnnxBuilder decoder;
    decoder.input("token", OnnxType::Int32, {1, 1})
        .input("token_length", OnnxType::Int32, {1})
        .input("h_in", OnnxType::Float32, {2, 1, projection})
        .input("c_in", OnnxType::Float32, {2, 1, projection});
    decoder.constant("cell_shape", OnnxType::Int64, {3}, {1, 1, 1});
    decoder.constant("pads", OnnxType::Int64, {6}, {0, 0, 0, 0, projection - 1, 0});
    // Cast type 1 is ONNX FLOAT; the token, reshaped to [1, 1, 1] and padded by 639 at the end of
    // axis 1, becomes [1, 640, 1] with the token in channel 0.
    decoder.node("Cast", {"token"}, {"token_float"}, {OnnxAttribute("to", std::int64_t{1})});
    decoder.node("Reshape", {"token_float", "cell_shape"}, {"token_cell"});
    decoder.node("Pad", {"token_cell", "pads"}, {"decoder_out"});
    decoder.node("Identity", {"h_in"}, {"h_out"});
    decoder.node("Identity", {"c_in"}, {"c_out"});
    decoder.output("decoder_out", OnnxType::Float32, {1, projection, 1})
        .output("h_out", OnnxType::Float32, {2, 1, projection})
        .output("c_out", OnnxType::Float32, {2, 1, projection});
    writeCompiledBundle(folder, "decoder", decoder);

    // Joint: the script's answer by (code, fed token) as one-hot logits. The fused model reads the fed token
    // from its own input and passes h and c through, as the decoder does.
    int maxCode = 0;
    // The table covers codes 0..maxCode of the script's keys; codes above that have no rows.
    for (const auto& [key, answer] : script.answers) maxCode = std::max(maxCode, key.first);
    const int codes = maxCode + 1;
    const int tokens = 1025;
    // Logits row code × 32 + fed holds the answer for that pair, e.g. code 2 with fed token 5 is
    // row 69.
    const int columns = 32;  // fed tokens 0..30 as themselves, the rest (the blank at a start) as column 31
    std::vector<std::vector<double>> logits;
    for (int code = 0; code < codes; ++code) {
        for (int fed = 0; fed < columns; ++fed) {
            int answer = script.fallback.token;
            // Precedence: the exact (code, fed) answer, then the code's wildcard answer (no fed
            // token), then the script's fallback.
            if (const auto found = script.answers.find({code, fed}); found != script.answers.end()) {
                answer = found->second.token;
            } else if (const auto any = script.answers.find({code, std::nullopt}); any != script.answers.end()) {
                answer = any->second.token;
            }
            std::vector<double> row(tokens, 0.0);
            // A one-hot 10.0 at the answer over 1,025 ids; answers must lie below 1025.
            row[static_cast<std::size_t>(answer)] = 10.0;
            logits.push_back(std::move(row));
        }
    }
    // Both the bare and fused joints use this lambda so their answers match; each must define
    // "fed" first. lookupKey takes the row base, the fed column and the failing code and yields
    // the "key" that selects a logits row.
    const auto jointLogits = [&](OnnxBuilder& model) {
        channelZero(model, "encoder", "code", codes - 1);
        model.constant("width", OnnxType::Int64, {1}, {static_cast<double>(columns)});
        model.node("Mul", {"code", "width"}, {"row"});
        lookupKey(model, "row", "fed", "encoder", options.failingCode);
        model.scriptedOutput("logits", "key", OnnxType::Float32, {1, 1, 1, tokens}, logits);
    };
    OnnxBuilder joint;
    joint.input("encoder", OnnxType::Float32, {1, hidden, 1}).input("decoder", OnnxType::Float32, {1, projection, 1});
    // The bare joint reads the fed token from channel 0 of the decoder output built above.
    channelZero(joint, "decoder", "fed", columns - 1);
    jointLogits(joint);
    writeCompiledBundle(folder, "joint", joint);
    if (options.fused) {
        OnnxBuilder fused;
        fused.input("token", OnnxType::Int32, {1, 1})
            .input("token_length", OnnxType::Int32, {1})
            .input("h_in", OnnxType::Float32, {2, 1, projection})
            .input("c_in", OnnxType::Float32, {2, 1, projection})
            .input("encoder", OnnxType::Float32, {1, hidden, 1});
        fused.constant("flat", OnnxType::Int64, {1}, {1});
        fused.constant("last_column", OnnxType::Int64, {1}, {static_cast<double>(columns - 1)});
        // Cast type 7 is ONNX INT64. Min folds every token id of 31 or more, including the blank
        // 1024 fed at a start, into column 31.
        fused.node("Cast", {"token"}, {"token_wide"}, {OnnxAttribute("to", std::int64_t{7})});
        fused.node("Reshape", {"token_wide", "flat"}, {"token_flat"});
        fused.node("Min", {"token_flat", "last_column"}, {"fed"});
        jointLogits(fused);
        // h and c pass through unchanged, as in the separate decoder.
        fused.node("Identity", {"h_in"}, {"h_out"});
        fused.node("Identity", {"c_in"}, {"c_out"});
        fused.output("h_out", OnnxType::Float32, {2, 1, projection}).output("c_out", OnnxType::Float32, {2, 1, projection});
        writeCompiledBundle(folder, "decoder_joint", fused);
        // The set's preprocessor is downloaded with it but not run (mel features are computed on the host).
        OnnxBuilder preprocessor;
        preprocessor.input("audio", OnnxType::Float32, {1, "samples"});
        preprocessor.node("Identity", {"audio"}, {"features"});
        // Identity with a symbolic sample axis: any length goes in and comes out unchanged.
        preprocessor.output("features", OnnxType::Float32, {1, "samples"});
        writeCompiledBundle(folder, "preprocessor", preprocessor);
    }

    writeVocabularyJson(folder / "tokenizer.json", vocabulary);
    // metadata.json is written only when options.metadata holds text, verbatim.
    if (options.metadata) std::ofstream(folder / "metadata.json") << *options.metadata;
}

}  // namespace testsupport
