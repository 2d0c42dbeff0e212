#include "support/TinyStreamingModels.hpp"

#include "support/OnnxBuilder.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t hidden = 4;

void writeVocabulary(const fs::path& file, const std::map<int, std::string>& vocabulary) {
    nlohmann::json pieces = nlohmann::json::object();
    for (const auto& [id, piece] : vocabulary) pieces[std::to_string(id)] = piece;
    std::ofstream(file) << pieces.dump();
}

std::string stem(const std::string& file) { return fs::path(file).stem().string(); }

void writeDecoderAndJoint(const fs::path& folder, const std::string& decoder, const std::string& joint, int layers,
                          const TdtJointScript& script) {
    TinyTdtOptions options;
    options.encoderHiddenSize = static_cast<int>(hidden);
    options.decoderLayers = layers;
    writeTdtDecoder(folder, decoder, options);
    writeTdtJoint(folder, joint, script, options);
}

}  // namespace

void writeEouRepository(const fs::path& folder, const TinyEouGeometry& geometry,
                        const std::vector<std::vector<int>>& chunkCodes, const TdtJointScript& script,
                        const std::map<int, std::string>& vocabulary) {
    fs::create_directories(folder);
    const std::int64_t frames = geometry.outputFrames;
    std::vector<std::vector<double>> rows;
    for (const auto& codes : chunkCodes) {
        std::vector<double> row(static_cast<std::size_t>(hidden * frames), 0.0);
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
    writeDecoderAndJoint(folder, "decoder", "joint_decision", 1, script);
    writeVocabulary(folder / "vocab.json", vocabulary);
}

void writeUnifiedRepository(const fs::path& folder, const std::string& encoderFile, std::int64_t melFrames,
                            std::int64_t encoderFrames, const TdtJointScript& script,
                            const std::map<int, std::string>& vocabulary) {
    fs::create_directories(folder);
    std::vector<double> table(static_cast<std::size_t>(hidden * encoderFrames), 0.0);
    for (std::int64_t t = 0; t < encoderFrames; ++t) table[static_cast<std::size_t>(t)] = static_cast<double>(t + 1);
    OnnxBuilder encoder;
    encoder.input("mel", OnnxType::Float32, {1, 128, melFrames}).input("mel_length", OnnxType::Int32, {1});
    encoder.constant("frames", OnnxType::Float32, {1, hidden, encoderFrames}, table);
    encoder.constant("eight", OnnxType::Int32, {1}, {8});
    encoder.constant("one", OnnxType::Int32, {1}, {1});
    encoder.constant("most", OnnxType::Int32, {1}, {static_cast<double>(encoderFrames)});
    encoder.node("Identity", {"frames"}, {"encoder"});
    encoder.node("Div", {"mel_length", "eight"}, {"eighth"});
    encoder.node("Add", {"eighth", "one"}, {"counted"});
    encoder.node("Min", {"counted", "most"}, {"encoder_length"});
    encoder.output("encoder", OnnxType::Float32, {1, hidden, encoderFrames}).output("encoder_length", OnnxType::Int32, {1});
    writeCompiledBundle(folder, stem(encoderFile), encoder);
    writeDecoderAndJoint(folder, "parakeet_unified_decoder", "parakeet_unified_joint_decision_single_step", 2, script);
    writeVocabulary(folder / "vocab.json", vocabulary);
    std::ofstream(folder / "metadata.json") << "{}";
}

}  // namespace testsupport
