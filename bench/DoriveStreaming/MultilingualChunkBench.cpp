// The multilingual Nemotron engine on one variant folder at real widths (a 2 x 640 LSTM prediction network, a
// 640 -> 13,088 joint, 28 encoder frames of 1,024 per 2.24 s chunk, random weights; the blank is made to win
// every frame, a mostly blank chunk):
//   - decode time of one chunk through speculative windows (K 8) against the per-frame argmax (B2) loop;
//   - the time of four chunks with the next-chunk prefetch against without it.
//
//   build/bench/DoriveStreaming/MultilingualChunkBench [--benchmark_filter=...]
//
// The decode comparison times only the engine's decode stage (its decNanos), so the encoder does not dilute it.

#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "support/OnnxBuilder.hpp"
#include "support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <random>

namespace {

using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;
namespace fs = std::filesystem;

// Sizes of the synthetic variant. blank is the last of the 13,088 joint outputs, and k is how many
// encoder frames the batched joint scores at once.
constexpr std::int64_t hidden = 640, encoderDim = 1024, tokens = 13088, blank = 13087, frames = 28, k = 8;
// A 224-frame chunk plus 9 leading frames. The encoder's slice from 9 to 233 in steps of 8 takes
// frames 9, 17, ..., 225, exactly 28 of them.
constexpr std::int64_t melFrames = 224 + 9;
const auto f32 = OnnxType::Float32;

// Fixed seeds make every weight identical across runs. We (seed 40) and Wd (seed 41) are drawn
// twice with the same seeds, so the per-frame and batched joints share their weights.
std::vector<double> randomValues(std::size_t count, double scale, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, scale);
    std::vector<double> values(count);
    for (auto& v : values) v = normal(random);
    return values;
}

// Inputs shared by the decoder and argmax models: the fed token, its length, and the two-layer
// LSTM state.
void stateIo(OnnxBuilder& model) {
    model.input("token", OnnxType::Int32, {1, 1})
        .input("token_length", OnnxType::Int32, {1})
        .input("h_in", f32, {2, 1, hidden})
        .input("c_in", f32, {2, 1, hidden});
}

// The fed token through the embedding and two LSTM layers: "prediction" [1, 640], "h_out", "c_out".
void predictionNetwork(OnnxBuilder& model) {
    model.constant("embedding", f32, {tokens, hidden}, randomValues(tokens * hidden, 0.1, 1));
    model.constant("token_shape", OnnxType::Int64, {2}, {1, 1});
    // The token becomes a [1, 1] index, so Gather yields [1, 1, 640], the
    // sequence-by-batch-by-feature input that ONNX LSTM expects.
    model.node("Reshape", {"token", "token_shape"}, {"token_index"});
    model.node("Gather", {"embedding", "token_index"}, {"embedded"}, {OnnxAttribute("axis", std::int64_t{0})});
    model.constant("split", OnnxType::Int64, {2}, {1, 1});
    // Splitting along axis 0 gives each layer its own [1, 1, 640] initial hidden and cell state.
    model.node("Split", {"h_in", "split"}, {"h0", "h1"}, {OnnxAttribute("axis", std::int64_t{0})});
    model.node("Split", {"c_in", "split"}, {"c0", "c1"}, {OnnxAttribute("axis", std::int64_t{0})});
    std::string input = "embedded";
    for (int layer = 0; layer < 2; ++layer) {
        const auto l = std::to_string(layer);
        // ONNX LSTM weights for one direction. W and R are stacked over the four gates, and B
        // holds input and recurrent biases together, hence 8 × 640.
        model.constant("W" + l, f32, {1, 4 * hidden, hidden}, randomValues(4 * hidden * hidden, 0.05, 10 + layer));
        model.constant("R" + l, f32, {1, 4 * hidden, hidden}, randomValues(4 * hidden * hidden, 0.05, 20 + layer));
        model.constant("B" + l, f32, {1, 8 * hidden}, randomValues(8 * hidden, 0.05, 30 + layer));
        // The empty name skips the optional sequence-length input; the layer's final states become
        // h_out and c_out.
        model.node("LSTM", {input, "W" + l, "R" + l, "B" + l, "", "h" + l, "c" + l}, {"y" + l, "h_out" + l, "c_out" + l},
                   {OnnxAttribute("hidden_size", hidden)});
        // LSTM output Y is [seq, directions, batch, hidden]; flattening it back to [1, 1, 640]
        // makes it the next layer's input.
        model.constant("ySqueeze" + l, OnnxType::Int64, {3}, {1, 1, static_cast<double>(hidden)});
        model.node("Reshape", {"y" + l, "ySqueeze" + l}, {"layer" + l});
        input = "layer" + l;
    }
    // Layer states rejoin along axis 0 into the [2, 1, 640] shape of h_in and c_in, so outputs can
    // be fed back as the next call's state.
    model.node("Concat", {"h_out0", "h_out1"}, {"h_out"}, {OnnxAttribute("axis", std::int64_t{0})});
    model.node("Concat", {"c_out0", "c_out1"}, {"c_out"}, {OnnxAttribute("axis", std::int64_t{0})});
    model.constant("flat", OnnxType::Int64, {2}, {1, static_cast<double>(hidden)});
    // prediction is not a graph output here; each model that includes this network reshapes or
    // consumes it itself.
    model.node("Reshape", {input, "flat"}, {"prediction"});
    model.output("h_out", f32, {2, 1, hidden}).output("c_out", f32, {2, 1, hidden});
}

// "scores" [rows, 13088] from "joined" [rows, 640]: ReLU, the output layer, and a bias that makes the blank win.
void outputLayer(OnnxBuilder& model) {
    std::vector<double> bias(tokens, 0.0);
    // A bias of 1000 on the blank outweighs the random scores, so every argmax lands on blank.
    bias[blank] = 1000.0;
    model.constant("Wo", f32, {hidden, tokens}, randomValues(hidden * tokens, 0.03, 42));
    model.constant("Bo", f32, {tokens}, bias);
    model.node("Relu", {"joined"}, {"activated"});
    model.node("MatMul", {"activated", "Wo"}, {"raw_scores"});
    model.node("Add", {"raw_scores", "Bo"}, {"scores"});
}

void writeVariant(const fs::path& folder) {
    fs::create_directories(folder);
    // Encoder: every eighth mel frame through four 1024-wide layers; the projection to 640 beside it.
    OnnxBuilder encoder;
    // These cache shapes serve both as the encoder's cache input and output shapes and as the
    // values written to metadata.
    const std::vector<std::int64_t> channel{1, 2, 4, 8}, time{1, 2, 8, 2};
    encoder.input("mel", f32, {1, 128, melFrames})
        .input("mel_length", OnnxType::Int32, {1})
        .input("cache_channel", f32, {1, 2, 4, 8})
        .input("cache_time", f32, {1, 2, 8, 2})
        .input("cache_len", OnnxType::Int32, {1})
        .input("prompt_id", OnnxType::Int32, {1});
    encoder.constant("starts", OnnxType::Int64, {1}, {9});
    encoder.constant("ends", OnnxType::Int64, {1}, {melFrames});
    encoder.constant("axes", OnnxType::Int64, {1}, {2});
    encoder.constant("steps", OnnxType::Int64, {1}, {8});
    // Every eighth mel frame from 9, giving [1, 128, 28].
    encoder.node("Slice", {"mel", "starts", "ends", "axes", "steps"}, {"picked"});  // [1, 128, 28]
    encoder.constant("perm_shape", OnnxType::Int64, {2}, {128, frames});
    // Drops the batch axis so the transpose gives one 128-wide row per encoder frame.
    encoder.node("Reshape", {"picked", "perm_shape"}, {"picked2"});
    encoder.node("Transpose", {"picked2"}, {"rows"}, {OnnxAttribute::ints("perm", {1, 0})});  // [28, 128]
    encoder.constant("Win", f32, {128, encoderDim}, randomValues(128 * encoderDim, 0.05, 50));
    encoder.node("MatMul", {"rows", "Win"}, {"x0"});
    std::string x = "x0";
    for (int layer = 0; layer < 4; ++layer) {
        const auto l = std::to_string(layer);
        encoder.constant("L" + l, f32, {encoderDim, encoderDim}, randomValues(encoderDim * encoderDim, 0.03, 60 + layer));
        encoder.node("MatMul", {x, "L" + l}, {"m" + l});
        encoder.node("Tanh", {"m" + l}, {"x" + std::to_string(layer + 1)});
        x = "x" + std::to_string(layer + 1);
    }
    // encoded is channel-major [1, 1024, 28]. encoder_proj below is frame-major [1, 28, 640],
    // projected from the same last-layer rows.
    encoder.node("Transpose", {x}, {"columns"}, {OnnxAttribute::ints("perm", {1, 0})});
    encoder.constant("encoded_shape", OnnxType::Int64, {3}, {1, encoderDim, frames});
    encoder.node("Reshape", {"columns", "encoded_shape"}, {"encoded"});
    encoder.constant("We", f32, {encoderDim, hidden}, randomValues(encoderDim * hidden, 0.03, 40));
    encoder.node("MatMul", {x, "We"}, {"projected"});
    encoder.constant("proj_shape", OnnxType::Int64, {3}, {1, frames, hidden});
    encoder.node("Reshape", {"projected", "proj_shape"}, {"encoder_proj"});
    encoder.constant("one", OnnxType::Int32, {1}, {1});
    // cache_len grows by one per call and the caches pass through unchanged, so the engine's state
    // round-trip works without real caching.
    encoder.node("Add", {"cache_len", "one"}, {"cache_len_out"});
    encoder.node("Identity", {"cache_channel"}, {"cache_channel_out"});
    encoder.node("Identity", {"cache_time"}, {"cache_time_out"});
    encoder.output("encoded", f32, {1, encoderDim, frames})
        .output("encoder_proj", f32, {1, frames, hidden})
        .output("cache_len_out", OnnxType::Int32, {1})
        .output("cache_channel_out", f32, {1, 2, 4, 8})
        .output("cache_time_out", f32, {1, 2, 8, 2});
    testsupport::writeCompiledBundle(folder, "encoder", encoder);

    OnnxBuilder decoder;
    stateIo(decoder);
    predictionNetwork(decoder);
    // decoder_out is the prediction as a [1, 640, 1] column, the shape the batched joint takes as
    // its decoder input.
    decoder.constant("out_shape", OnnxType::Int64, {3}, {1, static_cast<double>(hidden), 1});
    decoder.node("Reshape", {"prediction", "out_shape"}, {"decoder_out"});
    decoder.output("decoder_out", f32, {1, hidden, 1});
    testsupport::writeCompiledBundle(folder, "decoder", decoder);

    OnnxBuilder argmax;
    stateIo(argmax);
    // The per-frame model takes one encoder frame plus the decoder state and returns only the best
    // token id.
    argmax.input("encoder", f32, {1, encoderDim, 1});
    predictionNetwork(argmax);
    argmax.constant("frame_shape", OnnxType::Int64, {2}, {1, static_cast<double>(encoderDim)});
    argmax.node("Reshape", {"encoder", "frame_shape"}, {"frame"});
    argmax.constant("We", f32, {encoderDim, hidden}, randomValues(encoderDim * hidden, 0.03, 40));
    argmax.constant("Wd", f32, {hidden, hidden}, randomValues(hidden * hidden, 0.03, 41));
    argmax.node("MatMul", {"frame", "We"}, {"fromEncoder"});
    argmax.node("MatMul", {"prediction", "Wd"}, {"fromPrediction"});
    argmax.node("Add", {"fromEncoder", "fromPrediction"}, {"joined"});
    outputLayer(argmax);
    argmax.node("ArgMax", {"scores"}, {"best"}, {OnnxAttribute("axis", std::int64_t{1})});
    argmax.constant("id_shape", OnnxType::Int64, {1}, {1});
    argmax.node("Reshape", {"best", "id_shape"}, {"best_flat"});
    // ONNX type 6 is INT32, matching the declared token_id output.
    argmax.node("Cast", {"best_flat"}, {"token_id"}, {OnnxAttribute("to", std::int64_t{6})});
    argmax.output("token_id", OnnxType::Int32, {1});
    testsupport::writeCompiledBundle(folder, "decoder_joint_argmax", argmax);

    OnnxBuilder batched;
    // The batched joint gets k frames that are already projected, so it only projects the
    // prediction and adds it to each of the k rows by broadcasting.
    batched.input("encoder_proj", f32, {1, k, hidden}).input("decoder", f32, {1, hidden, 1});
    batched.constant("rows_shape", OnnxType::Int64, {2}, {k, hidden});
    batched.node("Reshape", {"encoder_proj", "rows_shape"}, {"rows"});
    batched.constant("pred_shape", OnnxType::Int64, {2}, {1, hidden});
    batched.node("Reshape", {"decoder", "pred_shape"}, {"prediction"});
    batched.constant("Wd", f32, {hidden, hidden}, randomValues(hidden * hidden, 0.03, 41));
    batched.node("MatMul", {"prediction", "Wd"}, {"fromPrediction"});
    batched.node("Add", {"rows", "fromPrediction"}, {"joined"});
    outputLayer(batched);
    batched.constant("logit_shape", OnnxType::Int64, {4}, {1, k, 1, tokens});
    // One score row per frame: [1, k, 1, tokens].
    batched.node("Reshape", {"scores", "logit_shape"}, {"logits"});
    batched.output("logits", f32, {1, k, 1, tokens});
    testsupport::writeCompiledBundle(folder, "joint_noencproj_batched", batched);

    nlohmann::json vocabulary = nlohmann::json::object();
    // Every id up to and including the blank gets a piece made of w and its number.
    for (int id = 0; id < tokens; ++id) vocabulary[std::to_string(id)] = "\u2581w" + std::to_string(id);
    std::ofstream(folder / "tokenizer.json") << vocabulary.dump();
    // vocab_size takes the blank id's value, 13,087, one below the joint's output count.
    // chunk_mel_frames matches the 224 used in melFrames.
    nlohmann::json metadata{{"chunk_mel_frames", 224}, {"vocab_size", blank}, {"encoder_dim", encoderDim},
                            {"decoder_hidden", hidden},  {"decoder_layers", 2},  {"cache_channel_shape", channel},
                            {"cache_time_shape", time}};
    std::ofstream(folder / "metadata.json") << metadata.dump();
}

struct Fixture {
    testsupport::TemporaryFolder folder;
    dorive::StreamingNemotronMultilingualAsrManager engine;
    std::vector<float> audio;
    Fixture() {
        // Random loud audio that decodes to blanks would send every finished stream through the second pass;
        // these figures are about the pipeline.
        ::setenv("DORIVE_DISABLE_BLANK_RESCUE", "1", 1);
        // The environment variable above is set before the models are loaded and stays set for the
        // whole process.
        writeVariant(folder / "variant");
        engine.loadModels(folder / "variant");
        std::mt19937 random(3);
        std::uniform_real_distribution<float> sample(-0.3f, 0.3f);
        // Exactly four chunks of seeded uniform noise, so fourChunks feeds four whole chunks.
        audio.resize(static_cast<std::size_t>(engine.config().chunkSamples() * 4));
        for (auto& s : audio) s = sample(random);
    }
};

Fixture& fixture() {
    static Fixture made;
    return made;
}

// Decode time of one chunk (the engine's own decode clock), with the speculative windows on or off.
void decodeChunk(benchmark::State& state, const char* speculative) {
    auto& f = fixture();
    ::setenv("DORIVE_ENABLE_SMART_SPECULATIVE", speculative, 1);
    // The variable set above chooses the decode path for this benchmark and is unset afterwards,
    // so the other benchmarks do not inherit it. Only the first chunk is decoded.
    const std::span<const float> chunk(f.audio.data(), static_cast<std::size_t>(f.engine.config().chunkSamples()));
    for (auto _ : state) {
        // Reset each iteration so every iteration decodes the same first chunk from a fresh
        // stream.
        f.engine.reset();
        const auto before = f.engine.decNanos();
        f.engine.process(chunk);
        // Only the growth of the engine's decode clock is reported; UseManualTime makes this the
        // measured time, leaving the encoder out.
        state.SetIterationTime(static_cast<double>(f.engine.decNanos() - before) * 1e-9);
    }
    ::unsetenv("DORIVE_ENABLE_SMART_SPECULATIVE");
}
void BM_DecodeSpeculativeWindows(benchmark::State& state) { decodeChunk(state, "1"); }
void BM_DecodePerFrameArgmax(benchmark::State& state) { decodeChunk(state, "0"); }
BENCHMARK(BM_DecodeSpeculativeWindows)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePerFrameArgmax)->UseManualTime()->Unit(benchmark::kMillisecond);

// Four chunks fed at once (each of the first three with the following one ahead) and finished, so both
// ways encode and decode the same four chunks.
void fourChunks(benchmark::State& state, bool prefetch) {
    auto& f = fixture();
    // Only the no-prefetch run disables the triple stage; both runs force the per-frame decode.
    if (!prefetch) ::setenv("DORIVE_DISABLE_TRIPLE_STAGE", "1", 1);
    ::setenv("DORIVE_ENABLE_SMART_SPECULATIVE", "0", 1);  // per-frame B2, the heavier decode to hide behind
    for (auto _ : state) {
        f.engine.reset();
        f.engine.process(std::span<const float>(f.audio));
        // finish completes the stream, so each iteration encodes and decodes all four chunks.
        benchmark::DoNotOptimize(f.engine.finish());
    }
    // Items are chunks, four per iteration.
    state.SetItemsProcessed(state.iterations() * 4);
    ::unsetenv("DORIVE_DISABLE_TRIPLE_STAGE");
    ::unsetenv("DORIVE_ENABLE_SMART_SPECULATIVE");
}
void BM_FourChunksWithPrefetch(benchmark::State& state) { fourChunks(state, true); }
void BM_FourChunksWithoutPrefetch(benchmark::State& state) { fourChunks(state, false); }
// Real time, since prefetching overlaps work that the benchmark thread's CPU time would not show.
BENCHMARK(BM_FourChunksWithPrefetch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FourChunksWithoutPrefetch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
