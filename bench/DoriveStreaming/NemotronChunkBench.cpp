// One chunk of the English Nemotron engine at the real tensor sizes of each chunk size (mel [1, 128, 9 + new
// frames], caches [1, 24, 70, 1024] and [1, 24, 1024, 8], a 2 x 640 LSTM prediction network and a 1024 + 640 ->
// 1,025 joint): how much of a chunk's time the engine spends outside the model calls (mel features, the mel
// cache, cache hand-over, frame slicing, the greedy loop's bookkeeping).
//
//   build/bench/DoriveStreaming/NemotronChunkBench [--benchmark_filter=...]
//
// The encoder is a stand-in with the real inputs and outputs (caches passed through, "encoded" a projection of
// every eighth mel frame), far cheaper than the real conformer, so the share outside the models is an upper
// bound. The joint favours the blank, so each encoder frame costs one decoder and one joint call. The model
// time is each model's median call time (the same inputs replayed) times its calls per chunk.

#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Platform/Audio/PCMBuffer.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "PeerTiming.hpp"
#include "StreamingBenchSupport.hpp"
#include "support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

namespace {

using namespace rnntbench;
namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Inputs = std::map<std::string, std::shared_ptr<MLMultiArray>>;

// preEncodeCache is the frame index where the encoder's Slice starts reading mel frames, so the
// first nine frames of each mel input never reach "encoded".
constexpr std::int64_t melBands = 128, preEncodeCache = 9;

// Builds an encoder graph with the engine's input and output names and shapes. "encoded" is an
// affine map of every eighth mel frame from frame 9 on, and the caches pass through unchanged.
OnnxBuilder encoderGraph(std::int64_t melFrames, std::int64_t frames) {
    const auto f32 = OnnxType::Float32;
    OnnxBuilder model;
    model.input("mel", f32, {1, melBands, melFrames})
        .input("mel_length", OnnxType::Int32, {1})
        .input("cache_channel", f32, {1, 24, 70, encoderDim})
        .input("cache_time", f32, {1, 24, encoderDim, 8})
        .input("cache_len", OnnxType::Int32, {1});
    // Slice parameters: axis 2 (time), from frame 9 to melFrames, step 8. For example, 9 + 56 = 65
    // mel frames keep frames 9, 17, ..., 57, which is 7 frames, equal to 56 / 8, matching the
    // declared `frames` output length.
    model.constant("starts", OnnxType::Int64, {1}, {static_cast<double>(preEncodeCache)});
    model.constant("ends", OnnxType::Int64, {1}, {static_cast<double>(melFrames)});
    model.constant("axes", OnnxType::Int64, {1}, {2});
    model.constant("steps", OnnxType::Int64, {1}, {8});
    model.node("Slice", {"mel", "starts", "ends", "axes", "steps"}, {"strided"});  // [1, 128, frames]
    // The [1024, 128] projection times the strided [1, 128, frames] mel broadcasts to [1, 1024,
    // frames]. The fixed seeds give the same graph on every run.
    model.constant("projection", f32, {encoderDim, melBands}, randomValues(encoderDim * melBands, 0.05, 50));
    // The [1024, 1] offset broadcasts over every frame column.
    model.constant("offset", f32, {encoderDim, 1}, randomValues(encoderDim, 0.5, 51));
    model.node("MatMul", {"projection", "strided"}, {"projected"});
    model.node("Add", {"projected", "offset"}, {"encoded"});
    // Identity keeps the full-size cache tensors in the outputs, so the engine still receives and
    // hands over [1, 24, 70, 1024] and [1, 24, 1024, 8] each chunk.
    model.node("Identity", {"cache_channel"}, {"cache_channel_out"});
    model.node("Identity", {"cache_time"}, {"cache_time_out"});
    model.constant("one", OnnxType::Int32, {1}, {1});
    // cache_len_out is cache_len + 1, an int32 Add with the constant one.
    model.node("Add", {"cache_len", "one"}, {"cache_len_out"});
    model.output("encoded", f32, {1, encoderDim, frames})
        .output("cache_channel_out", f32, {1, 24, 70, encoderDim})
        .output("cache_time_out", f32, {1, 24, encoderDim, 8})
        .output("cache_len_out", OnnxType::Int32, {1});
    return model;
}

// Builds a decoder graph from the shared prediction network, its [1, 640] output reshaped to the
// [1, 640, 1] column the engine's decoder yields.
OnnxBuilder decoderGraph() {
    const auto f32 = OnnxType::Float32;
    OnnxBuilder model;
    model.input("token", OnnxType::Int32, {1, 1})
        .input("token_length", OnnxType::Int32, {1})
        .input("h_in", f32, {2, 1, hidden})
        .input("c_in", f32, {2, 1, hidden});
    addPredictionNetwork(model);
    model.constant("column", OnnxType::Int64, {3}, {1, static_cast<double>(hidden), 1});
    model.node("Reshape", {"prediction", "column"}, {"decoder_out"});
    model.output("decoder_out", f32, {1, hidden, 1}).output("h_out", f32, {2, 1, hidden}).output("c_out", f32, {2, 1, hidden});
    return model;
}

OnnxBuilder jointGraph() {
    const auto f32 = OnnxType::Float32;
    OnnxBuilder model;
    // The joint takes columns [1, 1024, 1] and [1, 640, 1] and flattens them to the [1, D] rows
    // addJoint multiplies.
    model.input("encoder", f32, {1, encoderDim, 1}).input("decoder", f32, {1, hidden, 1});
    model.constant("encoderRow", OnnxType::Int64, {2}, {1, static_cast<double>(encoderDim)});
    model.constant("decoderRow", OnnxType::Int64, {2}, {1, static_cast<double>(hidden)});
    model.node("Reshape", {"encoder", "encoderRow"}, {"encoderFlat"});
    model.node("Reshape", {"decoder", "decoderRow"}, {"decoderFlat"});
    // A blank bias of 100 is added to the last score, id 1024. With weights of scale 0.03 the
    // other scores stay far below it, so argmax lands on the blank.
    addJoint(model, "encoderFlat", "decoderFlat", 100.0);
    model.constant("logitShape", OnnxType::Int64, {4}, {1, 1, 1, static_cast<double>(vocabulary)});
    // Reshapes the [1, 1025] scores to the [1, 1, 1, 1025] logits shape of the engine's joint.
    model.node("Reshape", {"scores", "logitShape"}, {"logits"});
    model.output("logits", f32, {1, 1, 1, vocabulary});
    return model;
}

// Only float32 arrays are filled, with N(0, 0.5) values from `seed`. Arrays of other types are
// left as the MLMultiArray constructor made them.
std::shared_ptr<MLMultiArray> randomArray(std::vector<std::int64_t> shape, MLMultiArrayDataType type, unsigned seed) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), type);
    if (type == MLMultiArrayDataType::float32) {
        const auto values = randomValues(static_cast<std::size_t>(array->count()), 0.5, seed);
        std::copy(values.begin(), values.end(), array->data<float>());
    }
    return array;
}

// Holds one loaded engine per chunk size, the model bundles it reads in a temporary folder, and
// one noise chunk that every processChunk call feeds again.
struct ChunkFixture {
    dorive::NemotronChunkSize size;
    std::int64_t chunkSamples, melFrames, frames;
    testsupport::TemporaryFolder folder;
    std::unique_ptr<dorive::StreamingNemotronAsrManager> engine;
    platform::audio::PCMBuffer chunk;

    // Members initialise in declaration order, so chunkSamples is set before makeChunk reads it
    // and folder exists before the body writes into it. Reordering the fields would break this.
    explicit ChunkFixture(dorive::NemotronChunkSize chunkSize)
        : size(chunkSize),
          chunkSamples(dorive::NemotronStreamingConfig::forChunkSize(chunkSize).chunkSamples()),
          melFrames(dorive::NemotronStreamingConfig::forChunkSize(chunkSize).totalMelFrames),
          frames(dorive::NemotronStreamingConfig::forChunkSize(chunkSize).chunkMelFrames / 8),
          chunk(makeChunk(chunkSamples)) {
        // The encoder sits in its own "encoder" folder as encoder_int8, which is the path
        // modelMsPerChunk loads back; the decoder and joint sit at the folder's root.
        fs::create_directories(folder / "encoder");
        testsupport::writeCompiledBundle(folder / "encoder", "encoder_int8", encoderGraph(melFrames, frames));
        testsupport::writeCompiledBundle(folder.path(), "decoder", decoderGraph());
        testsupport::writeCompiledBundle(folder.path(), "joint", jointGraph());
        // A two-entry tokenizer for ids 0 and 1.
        std::ofstream(folder / "tokenizer.json") << R"({"0": "<unk>", "1": "\u2581the"})";
        engine = std::make_unique<dorive::StreamingNemotronAsrManager>(std::nullopt, size);
        // The bundles are written before loadModelsFrom, so the engine loads the graphs built
        // above.
        engine->loadModelsFrom(folder.path());
    }

    // One chunk of 16 kHz mono Gaussian noise (sd 0.1, seed 60). The frame length is set to the
    // full capacity so that all samples count as audio.
    static platform::audio::PCMBuffer makeChunk(std::int64_t samples) {
        auto buffer = platform::audio::PCMBuffer::make(platform::audio::monoFloatFormat(16000), static_cast<std::uint32_t>(samples));
        const auto noise = randomValues(static_cast<std::size_t>(samples), 0.1, 60);
        std::copy(noise.begin(), noise.end(), buffer->floatChannel(0));
        buffer->setFrameLength(static_cast<std::uint32_t>(samples));
        return *buffer;
    }

    // Feeds the same buffer on every call.
    void processChunk() { engine->process(chunk); }

    // Median time of each model's call on inputs of the engine's shapes, times the calls of one chunk.
    double modelMsPerChunk() const {
        // Loads fresh model instances from the same bundles, so the timed calls run apart from the
        // engine's own.
        const auto encoder = platform::ml::MLModel::load(folder / "encoder" / "encoder_int8.mlmodelc");
        const auto decoder = platform::ml::MLModel::load(folder / "decoder.mlmodelc");
        const auto joint = platform::ml::MLModel::load(folder / "joint.mlmodelc");
        // Inputs of the engine's shapes. The float inputs are random and the int32 inputs are left
        // unfilled, because the graphs' cost does not depend on their values.
        const platform::ml::MLDictionaryFeatureProvider encoderInputs(Inputs{
            {"mel", randomArray({1, melBands, melFrames}, MLMultiArrayDataType::float32, 1)},
            {"mel_length", randomArray({1}, MLMultiArrayDataType::int32, 2)},
            {"cache_channel", randomArray({1, 24, 70, encoderDim}, MLMultiArrayDataType::float32, 3)},
            {"cache_time", randomArray({1, 24, encoderDim, 8}, MLMultiArrayDataType::float32, 4)},
            {"cache_len", randomArray({1}, MLMultiArrayDataType::int32, 5)}});
        const platform::ml::MLDictionaryFeatureProvider decoderInputs(Inputs{
            {"token", randomArray({1, 1}, MLMultiArrayDataType::int32, 6)},
            {"token_length", randomArray({1}, MLMultiArrayDataType::int32, 7)},
            {"h_in", randomArray({2, 1, hidden}, MLMultiArrayDataType::float32, 8)},
            {"c_in", randomArray({2, 1, hidden}, MLMultiArrayDataType::float32, 9)}});
        const platform::ml::MLDictionaryFeatureProvider jointInputs(Inputs{
            {"encoder", randomArray({1, encoderDim, 1}, MLMultiArrayDataType::float32, 10)},
            {"decoder", randomArray({1, hidden, 1}, MLMultiArrayDataType::float32, 11)}});
        // The encoder runs once per chunk and gets fewer timed repetitions than the per-frame
        // decoder and joint.
        const double encoderMs = testsupport::medianMilliseconds(31, [&] { benchmark::DoNotOptimize(encoder->prediction(encoderInputs)); });
        const double decoderMs = testsupport::medianMilliseconds(301, [&] { benchmark::DoNotOptimize(decoder->prediction(decoderInputs)); });
        const double jointMs = testsupport::medianMilliseconds(301, [&] { benchmark::DoNotOptimize(joint->prediction(jointInputs)); });
        // One encoder call plus one decoder and one joint call per encoder frame. For example, 7
        // frames at 2 ms encoder, 0.1 ms decoder and 0.05 ms joint give 2 + 7 × 0.15 = 3.05 ms.
        return encoderMs + static_cast<double>(frames) * (decoderMs + jointMs);
    }
};

// Builds each size's fixture on first use and keeps it for the process. The benchmark and
// reportShares therefore share one engine per size, and the bundle writing and model loading
// happen once.
ChunkFixture& fixture(dorive::NemotronChunkSize size) {
    static std::map<dorive::NemotronChunkSize, std::unique_ptr<ChunkFixture>> made;
    auto& slot = made[size];
    if (!slot) slot = std::make_unique<ChunkFixture>(size);
    return *slot;
}

// Index order is what state.range(0) selects: 0 is 2240 ms, 1 is 1120 ms, 2 is 560 ms.
constexpr dorive::NemotronChunkSize sizes[] = {dorive::NemotronChunkSize::ms2240, dorive::NemotronChunkSize::ms1120,
                                               dorive::NemotronChunkSize::ms560};

void BM_NemotronChunk(benchmark::State& state) {
    auto& f = fixture(sizes[state.range(0)]);  // built and loaded outside the timing
    for (auto _ : state) f.processChunk();
    // Records the chunk's audio length in milliseconds next to its time.
    state.counters["audio_ms"] = static_cast<double>(dorive::rawValue(f.size));
}
// DenseRange(0, 2) runs each of the three entries of `sizes`.
BENCHMARK(BM_NemotronChunk)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Pairs of (chunks through the engine, the models' calls replayed), the share outside the models per pair.
void reportShares(int pairs) {
    std::printf("\nNemotron chunk, one thread: median chunk time, model calls within it, share outside the models\n");
    for (const auto size : sizes) {
        auto& f = fixture(size);
        std::vector<double> chunkMs, modelMs, shares;
        for (int p = 0; p < pairs; ++p) {
            // Times the chunk and then replays the model calls right after it, so drift over the
            // run affects both halves of a pair alike.
            chunkMs.push_back(testsupport::medianMilliseconds(21, [&] { f.processChunk(); }));
            modelMs.push_back(f.modelMsPerChunk());
            // share = (chunk − model) / chunk. For example, 4 ms and 3 ms give 0.25. The share
            // turns negative when the replayed calls take longer than the chunk.
            shares.push_back((chunkMs.back() - modelMs.back()) / chunkMs.back());
        }
        // Checked once per size after all pairs. A non-empty transcript means non-blank ids were
        // picked, which adds calls that modelMsPerChunk does not count.
        if (!f.engine->getPartialTranscript().empty()) std::printf("  (tokens were emitted: the call counts are low)\n");
        // "outside" is the median chunk minus the median model time, while the percentage is the
        // median of the per-pair shares, so the two figures can disagree slightly.
        const double chunk = median(chunkMs), model = median(modelMs);
        // The last figure puts the outside time against the audio length. For example, 0.5 ms
        // outside on a 560 ms chunk is 0.09%.
        std::printf("  %4lld ms chunk: %.2f ms, models %.2f ms, outside %.2f ms = %.1f%% of the chunk, %.2f%% of its audio\n",
                    static_cast<long long>(dorive::rawValue(size)), chunk, model, chunk - model, 100.0 * median(shares),
                    100.0 * (chunk - model) / static_cast<double>(dorive::rawValue(size)));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Runs the registered benchmarks and then reportShares with five pairs per size, all on one
    // processor.
    return benchsupport::runOnOneProcessor(argc, argv, [] { reportShares(5); });
}
