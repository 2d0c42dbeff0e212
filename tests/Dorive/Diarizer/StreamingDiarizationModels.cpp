/*
 * Builds small ONNX graphs for diarization tests whose speaker scores come straight from log-mel
 * energy in fixed frequency bands. speakerBandGroups maps the mel bands of the shared filterbank
 * onto the conversation's speaker bands. groupHead turns those groups into a linear sigmoid head,
 * and each model builder wires that head behind its own framing of the input. Groups must be
 * computed with the same sample rate, FFT size and mel count as the features the model will
 * receive, or the band indices point at the wrong bands.
 */
#include "StreamingDiarizationModels.hpp"

#include "../OnnxTestTypes.hpp"
#include "DiarizationTestModels.hpp"
#include "Dorive/Shared/AudioLogMel.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace diarizationtest {

using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;

namespace {

using dorivetest::f32;
using dorivetest::i32;
using dorivetest::i64;

// Natural-log mel levels: speech in a band lies far above this, digital silence (ln 2^-24) far below.
constexpr double sortformerThreshold = -12.0;
// The head's logit is slope * (group mean - threshold), so the slope sets how sharply a slot
// switches between silent and speaking.
constexpr double sortformerSlope = 0.9;
// Base-10 log-mel after the running-mean normalisation: a band that speaks lies above its long-term mean.
constexpr double lseendThreshold = 1.2;
// With slope 2.5, a group mean of 2.0 gives 2.5 * (2.0 - 1.2) = 2.0, about 0.88 after the sigmoid.
constexpr double lseendSlope = 2.5;

// A [rows, 4] head over band features: slot s scores the mean of group s, slot 3 never speaks. The bias row is
// returned separately.
std::pair<std::vector<double>, std::vector<double>> groupHead(const std::vector<std::vector<int>>& groups,
                                                              std::int64_t rows, double threshold, double slope) {
    // Row-major [rows, 4]: entry band * 4 + s links a band to a slot, so rows must exceed the
    // largest band index in any group. Every other entry stays zero.
    std::vector<double> weights(static_cast<std::size_t>(rows * 4), 0.0);
    // A bias of -30 gives a sigmoid near 1e-13, so slot 3 and any slot without a group stay silent
    // whatever the input.
    std::vector<double> bias(4, -30.0);
    // Only the first three groups are used; extra groups are ignored.
    for (std::size_t s = 0; s < groups.size() && s < 3; ++s) {
        for (int band : groups[s]) {
            // Each weight is slope divided by the group size, so the dot product equals slope
            // times the group's mean level.
            weights[static_cast<std::size_t>(band) * 4 + s] = slope / static_cast<double>(groups[s].size());
        }
        // Example with the Sortformer constants: a group mean of -2 gives 0.9 * (-2 + 12) = 9,
        // about 0.9999. Silence near -16.6 gives about -4.2, about 0.015.
        bias[s] = -slope * threshold;
    }
    return {weights, bias};
}

}  // namespace

// Returns one group per entry of conversationBands(), in the same order. A group may be empty, and
// a mel band may belong to no group.
std::vector<std::vector<int>> speakerBandGroups(int sampleRate, int nFFT, int nMels) {
    const auto filters =
        dorive::AudioMelSpectrogram::createMelFilterbank(nFFT, nMels, sampleRate, 0.0f, sampleRate / 2.0f);
    std::vector<std::vector<int>> groups;
    for (const auto& [low, high] : conversationBands()) {
        std::vector<int> group;
        for (int band = 0; band < nMels; ++band) {
            const auto& row = filters[static_cast<std::size_t>(band)];
            // The filter's peak FFT bin; if several bins tie, max_element returns the first.
            const auto peak = std::max_element(row.begin(), row.end()) - row.begin();
            // Bin to hertz: for example, bin 32 at 16000 Hz with a 512-point FFT is 1000 Hz.
            const double frequency = static_cast<double>(peak) * sampleRate / nFFT;
            // Inside the band with a margin, so leakage at the band's edges does not count.
            if (frequency >= low * 1.1 && frequency <= high * 0.95) group.push_back(band);
        }
        // Empty groups are still pushed, so group index s keeps matching speaker s.
        groups.push_back(group);
    }
    return groups;
}

OnnxBuilder streamingSortformerModel(const SortformerModelOptions& options) {
    // Output frames per chunk: 112 / 8 = 14. The Reshape below needs chunkFrames to be a multiple
    // of 8, because truncation here would leave frames unaccounted for.
    const std::int64_t g = options.chunkFrames / 8;
    const auto groups = speakerBandGroups(16000, 512, 128);
    std::vector<double> toEmbedding(128 * 512, 0.0);
    // The 128 band means are copied into columns 0..127 of each embedding; columns 128..511 stay
    // zero.
    for (int b = 0; b < 128; ++b) toEmbedding[static_cast<std::size_t>(b) * 512 + b] = 1.0;
    // The head has 512 rows to match the embedding width, but only band rows carry weight.
    const auto [weights, bias] = groupHead(groups, 512, sortformerThreshold, sortformerSlope);
    const std::string suffix = options.plainNames ? "" : "_out";

    OnnxBuilder model;
    // Pipeline: [1, g, 8, 128] averaged over axis 2 gives per-8-frame band means. Lengths round up
    // as (len + 7) / 8, so 100 gives 13. Only the first spkcache_lengths and fifo_lengths rows are
    // kept, and the prediction row count is left symbolic as "rows".
    model.input("chunk", f32, {1, options.chunkFrames, 128})
        .input("chunk_lengths", i32, {1})
        .input("spkcache", f32, {1, options.spkcacheLen, 512})
        .input("spkcache_lengths", i32, {1})
        .input("fifo", f32, {1, options.fifoLen, 512})
        .input("fifo_lengths", i32, {1})
        .constant("frames_shape", i64, {4}, {1, static_cast<double>(g), 8, 128})
        .constant("to_embedding", f32, {128, 512}, toEmbedding)
        .constant("head", f32, {512, 4}, weights)
        .constant("head_bias", f32, {4}, bias)
        .constant("seven", i32, {1}, {7})
        .constant("eight", i32, {1}, {8})
        .constant("zero", i32, {1}, {0})
        .constant("axis1", i32, {1}, {1})
        .node("Reshape", {"chunk", "frames_shape"}, {"framed"})
        .node("ReduceMean", {"framed"}, {"band_means"}, {OnnxAttribute::ints("axes", {2}), OnnxAttribute("keepdims", 0)})
        .node("MatMul", {"band_means", "to_embedding"}, {"embeddings"})
        .node("Add", {"chunk_lengths", "seven"}, {"lengths_up"})
        .node("Div", {"lengths_up", "eight"}, {"chunk_pre_encoder_lengths" + suffix})
        .node("Slice", {"spkcache", "zero", "spkcache_lengths", "axis1"}, {"cache_rows"})
        .node("Slice", {"fifo", "zero", "fifo_lengths", "axis1"}, {"fifo_rows"})
        .node("Concat", {"cache_rows", "fifo_rows", "embeddings"}, {"rows"}, {OnnxAttribute("axis", 1)})
        .node("MatMul", {"rows", "head"}, {"logits_raw"})
        .node("Add", {"logits_raw", "head_bias"}, {"logits"})
        .node("Sigmoid", {"logits"}, {"speaker_preds" + suffix})
        .output("speaker_preds" + suffix, f32, {1, std::string("rows"), 4})
        .output("chunk_pre_encoder_lengths" + suffix, i32, {1});
    // The Cast attribute value 10 is ONNX's FLOAT16 element type.
    if (options.halfEmbeddings) {
        model.node("Cast", {"embeddings"}, {"chunk_pre_encoder_embs" + suffix}, {OnnxAttribute("to", 10)})
            .output("chunk_pre_encoder_embs" + suffix, OnnxType::Float16, {1, g, 512});
    } else {
        // Identity gives the embeddings a separate output name while the same tensor also feeds
        // the Concat.
        model.node("Identity", {"embeddings"}, {"chunk_pre_encoder_embs" + suffix})
            .output("chunk_pre_encoder_embs" + suffix, f32, {1, g, 512});
    }
    if (options.emptyLengthsOut) {
        // Slicing from 0 to 0 yields a zero-length tensor, declared with the symbolic dimension
        // "none".
        model.node("Slice", {"chunk_pre_encoder_lengths" + suffix, "zero", "zero"}, {"chunk_pre_encoder_lengths_out"})
            .output("chunk_pre_encoder_lengths_out", i32, {std::string("none")});
    }
    // Metadata is copied as given and is not derived from fifoLen, spkcacheLen or chunkFrames.
    for (const auto& [key, value] : options.metadata) model.metadata(key, value);
    return model;
}

OnnxBuilder offlineSortformerModel(bool rotateSlotsByLength) {
    const auto groups = speakerBandGroups(16000, 512, 128);
    // The head here has 128 rows because the band means feed it directly, with no embedding step.
    const auto [weights, bias] = groupHead(groups, 128, sortformerThreshold, sortformerSlope);
    OnnxBuilder model;
    // The 3072 input frames are reshaped to [1, 128, 384, 8] and averaged over the last axis. The
    // result is transposed to time-major [1, 384, 128]. mel_length is read only when slots rotate.
    model.input("mel", f32, {1, 128, 3072})
        .input("mel_length", i32, {1})
        .constant("frames_shape", i64, {4}, {1, 128, 384, 8})
        .constant("head", f32, {128, 4}, weights)
        .constant("head_bias", f32, {4}, bias)
        .node("Reshape", {"mel", "frames_shape"}, {"framed"})
        .node("ReduceMean", {"framed"}, {"band_means"}, {OnnxAttribute::ints("axes", {3}), OnnxAttribute("keepdims", 0)})
        .node("Transpose", {"band_means"}, {"frames"}, {OnnxAttribute::ints("perm", {0, 2, 1})})
        .node("MatMul", {"frames", "head"}, {"logits_raw"})
        .node("Add", {"logits_raw", "head_bias"}, {"logits"});
    // rotation[i] = (i + mel_length mod 4) mod 4, and Gather on axis 2 places source slot
    // rotation[i] in output slot i. For example, mel_length 3001 gives shift 1 and rotation {1, 2,
    // 3, 0}, which moves the silent slot 3 to output slot 2.
    if (rotateSlotsByLength) {
        model.constant("slots", i32, {4}, {0, 1, 2, 3})
            .constant("four", i32, {1}, {4})
            .node("Sigmoid", {"logits"}, {"ordered"})
            .node("Mod", {"mel_length", "four"}, {"shift"})
            .node("Add", {"slots", "shift"}, {"shifted"})
            .node("Mod", {"shifted", "four"}, {"rotation"})
            .node("Gather", {"ordered", "rotation"}, {"speaker_preds"}, {OnnxAttribute("axis", 2)});
    } else {
        model.node("Sigmoid", {"logits"}, {"speaker_preds"});
    }
    model.output("speaker_preds", f32, {1, 384, 4});
    return model;
}

// ordered_json keeps keys in insertion order, and dump() writes the document compactly on one
// line.
std::string lseendConfigDocument(const LSEENDModelGeometry& g, bool snakeCase) {
    nlohmann::ordered_json document;
    const auto put = [&](const char* snake, const char* camel, const nlohmann::json& value) {
        document[snakeCase ? snake : camel] = value;
    };
    put("chunk_size", "chunkSize", g.chunkSize);
    put("frame_duration_seconds", "frameDurationSeconds", g.frameDurationSeconds);
    put("max_speakers", "maxSpeakers", g.maxSpeakers);
    put("sample_rate", "sampleRate", g.sampleRate);
    put("max_nspks", "maxNspks", g.maxNspks);
    put("hop_length", "hopLength", g.hopLength);
    put("win_length", "winLength", g.winLength);
    put("n_mels", "nMels", g.nMels);
    put("context_size", "contextSize", g.contextSize);
    // "subsampling" is the same in both styles, so both branches write the same key.
    put("subsampling", "subsampling", g.subsampling);
    put("conv_delay", "convDelay", g.convDelay);
    put("n_units", "nUnits", g.nUnits);
    put("n_heads", "nHeads", g.nHeads);
    put("enc_n_layers", "encNLayers", g.encNLayers);
    put("dec_n_layers", "decNLayers", g.decNLayers);
    put("conv_kernel_size", "convKernelSize", g.convKernelSize);
    return document.dump();
}

OnnxBuilder lseendModel(const LSEENDModelGeometry& g) {
    // The smallest power of two at or above winLength: 200 gives 256, matching the filterbank used
    // for the groups.
    std::int64_t nFFT = 1;
    while (nFFT < g.winLength) nFFT *= 2;
    // Integer division: 8 units over 2 heads gives head dimension 4.
    const std::int64_t headDim = g.nUnits / g.nHeads;
    // The feature length that an unpadded Conv with this kernel and stride turns into exactly
    // chunkSize outputs. Defaults: (5 - 1) * 10 + 15 = 55, and (55 - 15) / 10 + 1 = 5.
    const std::int64_t melFrames = (g.chunkSize - 1) * g.subsampling + 2 * g.contextSize + 1;
    const std::int64_t kernel = 2 * g.contextSize + 1;
    const std::int64_t delay = g.convDelay;
    const auto groups = speakerBandGroups(static_cast<int>(g.sampleRate), static_cast<int>(nFFT), static_cast<int>(g.nMels));

    // Unit u < 3 averages speaker u's band group over the frame's whole feature window.
    std::vector<double> window(static_cast<std::size_t>(g.nUnits * g.nMels * kernel), 0.0);
    // Kernel layout [nUnits, nMels, kernel]. Each tap weight is 1 / (group size * kernel), so unit
    // u is speaker u's band mean averaged over the frame's whole window.
    for (std::size_t u = 0; u < groups.size() && static_cast<std::int64_t>(u) < g.nUnits; ++u) {
        for (int band : groups[u]) {
            for (std::int64_t k = 0; k < kernel; ++k) {
                window[(u * static_cast<std::size_t>(g.nMels) + static_cast<std::size_t>(band)) * static_cast<std::size_t>(kernel) +
                       static_cast<std::size_t>(k)] = 1.0 / static_cast<double>(groups[u].size() * static_cast<std::size_t>(kernel));
            }
        }
    }
    // Unit u drives only speaker u, for at most three units; every other speaker keeps the -30
    // bias.
    std::vector<double> head(static_cast<std::size_t>(g.nUnits * g.maxSpeakers), 0.0);
    std::vector<double> bias(static_cast<std::size_t>(g.maxSpeakers), -30.0);
    for (std::size_t u = 0; u < 3 && static_cast<std::int64_t>(u) < g.maxSpeakers; ++u) {
        head[u * static_cast<std::size_t>(g.maxSpeakers) + u] = lseendSlope;
        bias[u] = -lseendSlope * lseendThreshold;
    }

    OnnxBuilder model;
    // The Conv output [1, nUnits, chunkSize] is appended to cnn_window's 2 * delay frames. Output
    // frames come from history positions [delay, delay + chunkSize), and the last 2 * delay frames
    // become the new window. Defaults: history has 9 frames, output uses 2..6, and the window
    // keeps 5..8, so results lag by delay frames. ReduceSum without axes totals the whole mask and
    // broadcasts it onto each decoder layer's scale.
    model.input("features", f32, {1, melFrames, g.nMels})
        .input("valid_mask", f32, {g.chunkSize})
        .input("enc_kv", f32, {g.encNLayers, 1, g.nHeads, headDim, headDim})
        .input("enc_scale", f32, {g.encNLayers, 1})
        .input("enc_conv_cache", f32, {g.encNLayers, 1, g.convKernelSize, g.nUnits})
        .input("cnn_window", f32, {1, g.nUnits, 2 * delay})
        .input("dec_kv", f32, {g.decNLayers, g.maxNspks, g.nHeads, headDim, headDim})
        .input("dec_scale", f32, {g.decNLayers, 1})
        .constant("window", f32, {g.nUnits, g.nMels, kernel}, window)
        .constant("head", f32, {g.nUnits, g.maxSpeakers}, head)
        .constant("head_bias", f32, {g.maxSpeakers}, bias)
        .constant("one", f32, {1}, {1.0})
        .constant("out_start", i64, {1}, {static_cast<double>(delay)})
        .constant("out_end", i64, {1}, {static_cast<double>(delay + g.chunkSize)})
        .constant("keep_start", i64, {1}, {static_cast<double>(g.chunkSize)})
        .constant("keep_end", i64, {1}, {static_cast<double>(g.chunkSize + 2 * delay)})
        .constant("time_axis", i64, {1}, {2})
        .node("Transpose", {"features"}, {"bands_by_time"}, {OnnxAttribute::ints("perm", {0, 2, 1})})
        .node("Conv", {"bands_by_time", "window"}, {"units"}, {OnnxAttribute::ints("strides", {g.subsampling})})
        .node("Concat", {"cnn_window", "units"}, {"history"}, {OnnxAttribute("axis", 2)})
        .node("Slice", {"history", "out_start", "out_end", "time_axis"}, {"delayed"})
        .node("Slice", {"history", "keep_start", "keep_end", "time_axis"}, {"cnn_window_new"})
        .node("Transpose", {"delayed"}, {"frames"}, {OnnxAttribute::ints("perm", {0, 2, 1})})
        .node("MatMul", {"frames", "head"}, {"logits_raw"})
        .node("Add", {"logits_raw", "head_bias"}, {"logits"})
        .node("Sigmoid", {"logits"}, {"probs"})
        .node("Add", {"enc_scale", "one"}, {"enc_scale_new"})
        .node("ReduceSum", {"valid_mask"}, {"mask_sum"}, {OnnxAttribute("keepdims", 1)})
        .node("Add", {"dec_scale", "mask_sum"}, {"dec_scale_new"})
        .node("Identity", {"enc_kv"}, {"enc_kv_new"})
        .node("Identity", {"enc_conv_cache"}, {"enc_conv_cache_new"})
        .node("Identity", {"dec_kv"}, {"dec_kv_new"})
        .output("probs", f32, {1, g.chunkSize, g.maxSpeakers})
        .output("enc_kv_new", f32, {g.encNLayers, 1, g.nHeads, headDim, headDim})
        .output("enc_scale_new", f32, {g.encNLayers, 1})
        .output("enc_conv_cache_new", f32, {g.encNLayers, 1, g.convKernelSize, g.nUnits})
        .output("cnn_window_new", f32, {1, g.nUnits, 2 * delay})
        .output("dec_kv_new", f32, {g.decNLayers, g.maxNspks, g.nHeads, headDim, headDim})
        .output("dec_scale_new", f32, {g.decNLayers, 1})
        .metadata("config", lseendConfigDocument(g));
    // The "config" metadata uses the snake_case document, so it describes the same geometry the
    // graph was built from.
    return model;
}

}  // namespace diarizationtest
