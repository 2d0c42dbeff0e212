/*
 * Provides the sizes, seeded random values and ONNX graph pieces that the streaming benchmarks
 * share. addPredictionNetwork reads the graph inputs "token", "h_in" and "c_in" and defines
 * "prediction", "h_out" and "c_out". addJoint reads two named rows and defines "scores". Both add
 * nodes and constants under fixed names such as "split", "We" or "Bo", so a graph can hold each
 * piece only once. Every weight comes from a fixed seed, so each graph built with these pieces
 * carries the same weights.
 */
#pragma once

// What the streaming benchmarks share: the prediction network and joint of the streaming engines at their real
// sizes (a 2 x 640 LSTM over a 1,025-entry embedding; a joint of 1024 + 640 -> 640 -> 1,025 scores) with random
// weights, as ONNX graph pieces.

#include "support/OnnxBuilder.hpp"
#include "support/PeerProcess.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace rnntbench {

using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;
using testsupport::median;

// Sizes shared by every graph: LSTM width, encoder frame width, and vocabulary including the blank
// as its last id.
constexpr std::int64_t hidden = 640, encoderDim = 1024, vocabulary = 1025;

// `count` draws from N(0, scale). The same seed always yields the same sequence. The values are
// doubles, the form OnnxBuilder constants take.
inline std::vector<double> randomValues(std::size_t count, double scale, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, scale);
    std::vector<double> values(count);
    for (auto& v : values) v = normal(random);
    return values;
}

// From the inputs "token" (int32 [1, 1]), "h_in" and "c_in" (float [2, 1, 640]): "prediction" [1, 640], "h_out"
// and "c_out" [2, 1, 640].
inline void addPredictionNetwork(OnnxBuilder& model) {
    const auto f32 = OnnxType::Float32;
    // A [1025, 640] embedding table, one row per id including the blank.
    model.constant("embedding", f32, {vocabulary, hidden}, randomValues(vocabulary * hidden, 0.1, 1));
    // Gathering row `token` from a [1, 1] index gives [1, 1, 640]: sequence length 1 and batch 1,
    // the layout the LSTM input expects.
    model.node("Gather", {"embedding", "token"}, {"embedded"}, {OnnxAttribute("axis", std::int64_t{0})});  // [1, 1, 640]
    model.constant("split", OnnxType::Int64, {2}, {1, 1});
    // Splits the [2, 1, 640] states into one [1, 1, 640] initial state per layer.
    model.node("Split", {"h_in", "split"}, {"h0", "h1"}, {OnnxAttribute("axis", std::int64_t{0})});
    model.node("Split", {"c_in", "split"}, {"c0", "c1"}, {OnnxAttribute("axis", std::int64_t{0})});
    std::string input = "embedded";
    for (int layer = 0; layer < 2; ++layer) {
        const auto l = std::to_string(layer);
        // W and R stack the four gates as [1, 2560, 640]. B holds the input and recurrent biases
        // in one [1, 5120] row. The per-layer seed offsets keep the layers' weights distinct.
        model.constant("W" + l, f32, {1, 4 * hidden, hidden}, randomValues(4 * hidden * hidden, 0.05, 10 + layer));
        model.constant("R" + l, f32, {1, 4 * hidden, hidden}, randomValues(4 * hidden * hidden, 0.05, 20 + layer));
        model.constant("B" + l, f32, {1, 8 * hidden}, randomValues(8 * hidden, 0.05, 30 + layer));
        // The empty fifth input leaves out sequence_lens. The LSTM yields y [1, 1, 1, 640]
        // (sequence, direction, batch, hidden) and final states [1, 1, 640].
        model.node("LSTM", {input, "W" + l, "R" + l, "B" + l, "", "h" + l, "c" + l}, {"y" + l, "h_out" + l, "c_out" + l},
                   {OnnxAttribute("hidden_size", hidden)});
        // Dropping the direction axis gives [1, 1, 640], so the next layer reads this layer's
        // output as its input sequence.
        model.constant("ySqueeze" + l, OnnxType::Int64, {3}, {1, 1, static_cast<double>(hidden)});
        model.node("Reshape", {"y" + l, "ySqueeze" + l}, {"layer" + l});
        input = "layer" + l;
    }
    // Joins the per-layer final states back to [2, 1, 640] in layer order.
    model.node("Concat", {"h_out0", "h_out1"}, {"h_out"}, {OnnxAttribute("axis", std::int64_t{0})});
    model.node("Concat", {"c_out0", "c_out1"}, {"c_out"}, {OnnxAttribute("axis", std::int64_t{0})});
    model.constant("flat", OnnxType::Int64, {2}, {1, static_cast<double>(hidden)});
    // The second layer's output flattened to [1, 640].
    model.node("Reshape", {input, "flat"}, {"prediction"});
}

// From `encoder` [1, 1024] and `prediction` [1, 640]: "scores" [1, 1025]; `blankBias` is added to the last
// (blank) score.
inline void addJoint(OnnxBuilder& model, const std::string& encoder, const std::string& prediction, double blankBias = 0) {
    const auto f32 = OnnxType::Float32;
    // Joint weights: We [1024, 640], Wd [640, 640], Wo [640, 1025], with fixed seeds 40 to 42.
    model.constant("We", f32, {encoderDim, hidden}, randomValues(encoderDim * hidden, 0.03, 40));
    model.constant("Wd", f32, {hidden, hidden}, randomValues(hidden * hidden, 0.03, 41));
    model.constant("Wo", f32, {hidden, vocabulary}, randomValues(hidden * vocabulary, 0.03, 42));
    model.node("MatMul", {encoder, "We"}, {"fromEncoder"});
    model.node("MatMul", {prediction, "Wd"}, {"fromPrediction"});
    model.node("Add", {"fromEncoder", "fromPrediction"}, {"joined"});
    model.node("Relu", {"joined"}, {"activated"});
    // A zero bias adds no Bo constant, and "scores" comes straight from the matmul.
    if (blankBias == 0) {
        model.node("MatMul", {"activated", "Wo"}, {"scores"});
        return;
    }
    // Only the last entry, the blank, gets the bias; every other score is unchanged.
    std::vector<double> bias(vocabulary, 0.0);
    bias.back() = blankBias;
    model.constant("Bo", f32, {1, vocabulary}, bias);
    model.node("MatMul", {"activated", "Wo"}, {"unbiased"});
    model.node("Add", {"unbiased", "Bo"}, {"scores"});
}

}  // namespace rnntbench
