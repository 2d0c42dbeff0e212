/*
 * Builds the small ONNX graphs declared in the header from fixed numeric pieces: windowed-sinc
 * band-pass taps, a mean-removing centring matrix and seeded orthonormal projections.
 * addBandEnergies is the shared front end of the segmentation and embedding models, and
 * addMaskedMeanEmbedding turns masked energy sums into embeddings. Both add nodes to a builder the
 * caller owns, so their names share one ONNX graph and must not repeat names the caller already
 * produced. Each random matrix comes from a fixed seed, so every build yields the same weights.
 */
#include "DiarizationTestModels.hpp"

#include "../OnnxTestTypes.hpp"

#include <cmath>
#include <numbers>
#include <random>

namespace diarizationtest {

using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;

namespace {

using dorivetest::f32;
using dorivetest::i64;

// Rows of taps laid end to end form the [bands, 1, taps] Conv weight; every band uses the default
// tap count, so the rows have equal length.
std::vector<double> filterBank(const std::vector<Band>& bands) {
    std::vector<double> taps;
    for (const auto& band : bands) {
        const auto one = bandPassTaps(band);
        taps.insert(taps.end(), one.begin(), one.end());
    }
    return taps;
}

}  // namespace

// Rows of unit length, orthogonal to each other (Gram-Schmidt over seeded random vectors).
std::vector<double> orthonormalRows(std::size_t rows, std::size_t columns, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal;
    std::vector<std::vector<double>> made;
    for (std::size_t r = 0; r < rows; ++r) {
        std::vector<double> row(columns);
        for (auto& value : row) value = normal(random);
        // Removes the part along each earlier row using the partly reduced row; callers keep rows
        // at most columns (three or 80 rows against 256 or 192 columns), since beyond that the
        // residual is numerically zero and cannot be normalised.
        for (const auto& previous : made) {
            double dot = 0;
            for (std::size_t c = 0; c < columns; ++c) dot += row[c] * previous[c];
            for (std::size_t c = 0; c < columns; ++c) row[c] -= dot * previous[c];
        }
        double norm = 0;
        for (double value : row) norm += value * value;
        for (auto& value : row) value /= std::sqrt(norm);
        made.push_back(row);
    }
    std::vector<double> flat;
    for (const auto& row : made) flat.insert(flat.end(), row.begin(), row.end());
    return flat;
}

// I - 1/n: subtracts the mean of n values.
std::vector<double> centring(std::size_t n) {
    // A row vector times this matrix loses its mean: for n = 3, {1, 2, 6} has mean 3 and becomes
    // {-2, -1, 3}; the matrix is symmetric, so it centres from either side.
    std::vector<double> matrix(n * n);
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t c = 0; c < n; ++c) matrix[r * n + c] = (r == c ? 1.0 : 0.0) - 1.0 / static_cast<double>(n);
    }
    return matrix;
}

void addBandEnergies(OnnxBuilder& model, const std::string& input, const std::vector<Band>& bands, const std::string& output) {
    // The tap count comes from the first band, so all bands must share it. Padding 63 each side of
    // 127 taps keeps 160,000 outputs, and the pool then gives (160000 - 991) / 270 + 1 = 589
    // frames, rounded down.
    const auto taps = static_cast<std::int64_t>(bandPassTaps(bands.front()).size());
    model.constant("filters", f32, {static_cast<std::int64_t>(bands.size()), 1, taps}, filterBank(bands))
        .node("Conv", {input, "filters"}, {"filtered"}, {OnnxAttribute::ints("pads", {taps / 2, taps / 2})})
        .node("Mul", {"filtered", "filtered"}, {"power"})
        .node("AveragePool", {"power"}, {output},
              {OnnxAttribute::ints("kernel_shape", {991}), OnnxAttribute::ints("strides", {270})});
}

std::vector<Band> conversationBands() { return {{150, 650}, {1000, 1900}, {2600, 4600}}; }

// Difference of two ideal low-pass responses with cut-offs as fractions of the 16 kHz rate (150 Hz
// is 0.009375), centred on tap taps / 2 and Hamming-windowed; sinc(0) is set to 1 to avoid 0/0,
// and taps must be at least 2 for the taps - 1 divisor.
std::vector<double> bandPassTaps(Band band, int taps) {
    std::vector<double> h(static_cast<std::size_t>(taps));
    const double low = band.first / 16000.0, high = band.second / 16000.0;
    for (int i = 0; i < taps; ++i) {
        const double n = i - taps / 2;
        const auto sinc = [](double x) { return x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); };
        const double ideal = 2 * high * sinc(2 * high * n) - 2 * low * sinc(2 * low * n);
        const double hamming = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (taps - 1));
        h[static_cast<std::size_t>(i)] = ideal * hamming;
    }
    return h;
}

// A class's bias is -threshold per speaker, so with threshold -15 class {0} scores logE0 + 15
// against 0 for the empty class: a speaker is active once its log energy clears the threshold. A
// pair also pays 1, so {0,1} beats {0} only when speaker 1 clears it by more than 1. The [3, 7]
// table fixes three speakers, so bands needs exactly three entries for the MatMul to fit.
OnnxBuilder segmentationModel(const std::vector<Band>& bands, double threshold, testsupport::OnnxDim batch) {
    OnnxBuilder model;
    model.input("audio", f32, {batch, 1, 160000});
    addBandEnergies(model, "audio", bands, "energy");
    // Powerset classes: none, {0}, {1}, {2}, {0,1}, {0,2}, {1,2}; a pair pays 1 so that it needs both speakers.
    const std::vector<std::vector<int>> classes = {{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}};
    std::vector<double> weights(3 * 7, 0.0), bias(7, 0.0);
    for (std::size_t c = 0; c < classes.size(); ++c) {
        for (int speaker : classes[c]) weights[static_cast<std::size_t>(speaker) * 7 + c] = 1.0;
        bias[c] = -threshold * static_cast<double>(classes[c].size()) - (classes[c].size() == 2 ? 1.0 : 0.0);
    }
    // Padding is not counted in the average, so edge frames average only real frames and the
    // length stays 589; the floor keeps Log finite on silent frames.
    model.node("AveragePool", {"energy"}, {"smoothed"},
               {OnnxAttribute::ints("kernel_shape", {21}), OnnxAttribute::ints("strides", {1}),
                OnnxAttribute::ints("pads", {10, 10}), OnnxAttribute("count_include_pad", 0)})
        .constant("floor", f32, {}, {1e-10})
        .node("Add", {"smoothed", "floor"}, {"floored"})
        .node("Log", {"floored"}, {"logEnergy"})
        .node("Transpose", {"logEnergy"}, {"frames"}, {OnnxAttribute::ints("perm", {0, 2, 1})})
        .constant("classWeights", f32, {3, 7}, weights)
        .constant("classBias", f32, {7}, bias)
        .node("MatMul", {"frames", "classWeights"}, {"scores"})
        .node("Add", {"scores", "classBias"}, {"segments"})
        .output("segments", f32, {batch, 589, 7});
    return model;
}

OnnxBuilder embeddingModel(const std::vector<Band>& bands) {
    OnnxBuilder model;
    const auto n = static_cast<std::int64_t>(bands.size());
    // The reshape to [3, 1, 160000] lets the Conv treat the three rows as a batch; the mask,
    // unsqueezed to [3, 1, 589], weights every band's frames alike.
    model.input("waveform", f32, {3, 160000})
        .input("mask", f32, {3, 589})
        .constant("waveShape", i64, {3}, {3, 1, 160000})
        .node("Reshape", {"waveform", "waveShape"}, {"rows"});
    addBandEnergies(model, "rows", bands, "energy");
    model.constant("maskAxes", i64, {1}, {1})
        .node("Unsqueeze", {"mask", "maskAxes"}, {"mask3"})
        .node("Mul", {"energy", "mask3"}, {"masked"})
        .constant("frameAxis", i64, {1}, {2})
        .node("ReduceSum", {"masked", "frameAxis"}, {"sums"}, {OnnxAttribute("keepdims", 0)});
    addMaskedMeanEmbedding(model, "sums", "mask", static_cast<std::size_t>(n), 7, "embedding");
    model.output("embedding", f32, {3, 256});
    return model;
}

void addMaskedMeanEmbedding(OnnxBuilder& model, const std::string& sums, const std::string& weights, std::size_t bands,
                            unsigned seed, const std::string& output) {
    // The 1e-6 keeps the division finite: an all-zero mask gives zero means, equal floored logs in
    // every band and, after centring, an all-zero embedding. Centring also cancels overall gain,
    // which adds the same log to each band.
    const auto n = static_cast<std::int64_t>(bands);
    model.constant("maskAxis", i64, {1}, {1})
        .node("ReduceSum", {weights, "maskAxis"}, {"weight"}, {OnnxAttribute("keepdims", 1)})
        .constant("tiny", f32, {}, {1e-6})
        .node("Add", {"weight", "tiny"}, {"weightSafe"})
        .node("Div", {sums, "weightSafe"}, {"mean"})
        .constant("floor", f32, {}, {1e-10})
        .node("Add", {"mean", "floor"}, {"floored"})
        .node("Log", {"floored"}, {"logs"})
        .constant("centre", f32, {n, n}, centring(bands))
        .node("MatMul", {"logs", "centre"}, {"centred"})
        .constant("projection", f32, {n, 256}, orthonormalRows(bands, 256, seed))
        .node("MatMul", {"centred", "projection"}, {output});
}

OnnxBuilder vadModel(double threshold, double slope) {
    OnnxBuilder model;
    // The Slice keeps samples 64 to 4160, 4,096 values; the probability is 0.5 where log mean
    // power equals threshold, and with slope 2 one unit above gives sigmoid(2), about 0.88. The
    // [1, 1] probability broadcasts over all 128 hidden values.
    model.input("audio_input", f32, {1, 4160})
        .input("hidden_state", f32, {1, 128})
        .input("cell_state", f32, {1, 128})
        .constant("starts", i64, {1}, {64})
        .constant("ends", i64, {1}, {4160})
        .constant("axes", i64, {1}, {1})
        .node("Slice", {"audio_input", "starts", "ends", "axes"}, {"chunk"})
        .node("Mul", {"chunk", "chunk"}, {"power"})
        .node("ReduceMean", {"power"}, {"meanPower"}, {OnnxAttribute::ints("axes", {1}), OnnxAttribute("keepdims", 1)})
        .constant("floor", f32, {}, {1e-10})
        .node("Add", {"meanPower", "floor"}, {"floored"})
        .node("Log", {"floored"}, {"logPower"})
        .constant("threshold", f32, {}, {threshold})
        .node("Sub", {"logPower", "threshold"}, {"above"})
        .constant("slope", f32, {}, {slope})
        .node("Mul", {"above", "slope"}, {"logit"})
        .node("Sigmoid", {"logit"}, {"vad_output"})
        .constant("half", f32, {}, {0.5})
        .node("Mul", {"hidden_state", "half"}, {"decayed"})
        .node("Add", {"decayed", "vad_output"}, {"new_hidden_state"})
        .constant("one", f32, {}, {1.0})
        .node("Add", {"cell_state", "one"}, {"new_cell_state"})
        .output("vad_output", f32, {1, 1})
        .output("new_hidden_state", f32, {1, 128})
        .output("new_cell_state", f32, {1, 128});
    return model;
}

OnnxBuilder campPreprocessorModel() {
    // The unpadded stride-160 Conv gives floor((N - 64) / 160) + 1 frames, 100 for 16,000 samples;
    // adding 1 before the log keeps silence at log 1 = 0.
    std::mt19937 random(11);
    std::normal_distribution<double> normal(0.0, 0.1);
    std::vector<double> filters(80 * 64);
    for (auto& value : filters) value = normal(random);
    OnnxBuilder model;
    model.input("waveform", f32, {1, "samples"})
        .constant("shape", i64, {3}, {1, 1, -1})
        .node("Reshape", {"waveform", "shape"}, {"signal"})
        .constant("filters", f32, {80, 1, 64}, filters)
        .node("Conv", {"signal", "filters"}, {"filtered"}, {OnnxAttribute::ints("strides", {160})})
        .node("Mul", {"filtered", "filtered"}, {"power"})
        .constant("one", f32, {}, {1.0})
        .node("Add", {"power", "one"}, {"floored"})
        .node("Log", {"floored"}, {"logs"})
        .node("Transpose", {"logs"}, {"features"}, {OnnxAttribute::ints("perm", {0, 2, 1})})
        .output("features", f32, {1, "frames", 80});
    return model;
}

OnnxBuilder campEmbeddingModel() {
    // (mean x C) x P equals mean x (C x P), so one MatMul both centres and projects.
    const auto centre = centring(80);
    const auto projection = orthonormalRows(80, 192, 13);
    std::vector<double> weights(80 * 192, 0.0);
    for (std::size_t r = 0; r < 80; ++r) {
        for (std::size_t k = 0; k < 80; ++k) {
            for (std::size_t c = 0; c < 192; ++c) weights[r * 192 + c] += centre[r * 80 + k] * projection[k * 192 + c];
        }
    }
    OnnxBuilder model;
    model.input("feats", f32, {1, "frames", 80})
        .node("ReduceMean", {"feats"}, {"mean"}, {OnnxAttribute::ints("axes", {1}), OnnxAttribute("keepdims", 0)})
        .constant("weights", f32, {80, 192}, weights)
        .node("MatMul", {"mean", "weights"}, {"embedding"})
        .output("embedding", f32, {1, 192});
    return model;
}

OnnxBuilder fsmnPreprocessorModel() {
    // The non-overlapping 160-sample pool gives floor(N / 160) frames; column 0 carries each
    // frame's log(1 + power) unchanged and the other 399 columns 0.01 of it.
    std::vector<double> spread(400, 0.01);
    spread[0] = 1.0;
    OnnxBuilder model;
    model.input("waveform", f32, {1, "samples"})
        .node("Mul", {"waveform", "waveform"}, {"power"})
        .constant("shape", i64, {3}, {1, 1, -1})
        .node("Reshape", {"power", "shape"}, {"signal"})
        .node("AveragePool", {"signal"}, {"framePower"},
              {OnnxAttribute::ints("kernel_shape", {160}), OnnxAttribute::ints("strides", {160})})
        .constant("one", f32, {}, {1.0})
        .node("Add", {"framePower", "one"}, {"floored"})
        .node("Log", {"floored"}, {"logs"})
        .node("Transpose", {"logs"}, {"columns"}, {OnnxAttribute::ints("perm", {0, 2, 1})})
        .constant("spread", f32, {1, 400}, spread)
        .node("MatMul", {"columns", "spread"}, {"features"})
        .output("features", f32, {1, "frames", 400});
    return model;
}

OnnxBuilder fsmnScorerModel(double threshold, double slope) {
    // Only feature column 0 has weights, so for its value x the logits are slope x (threshold - x)
    // and slope x (x - threshold): the silence score is 0.5 at x = threshold, falls as energy
    // rises, and the two scores sum to 1.
    std::vector<double> weights(400 * 2, 0.0);
    weights[0] = -slope;
    weights[1] = slope;
    OnnxBuilder model;
    model.input("feats", f32, {1, "frames", 400})
        .constant("weights", f32, {400, 2}, weights)
        .constant("bias", f32, {2}, {slope * threshold, -slope * threshold})
        .node("MatMul", {"feats", "weights"}, {"logits"})
        .node("Add", {"logits", "bias"}, {"shifted"})
        .node("Sigmoid", {"shifted"}, {"scores"})
        .output("scores", f32, {1, "frames", 2});
    return model;
}

}  // namespace diarizationtest
