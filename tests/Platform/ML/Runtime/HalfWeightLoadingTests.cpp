// Weights a model file stores in half precision, loaded from an external weight file as the published bundles
// are: they stay half from the file to the packed panels (never all widened to float at once, never the file read
// whole), and the graph computes what the same weights stored in float32 give.

#include "Platform/ML/Runtime/ElementConversion.hpp"
#include "Platform/ML/Runtime/Graph.hpp"
#include "Platform/ML/Runtime/Kernels/PackedMatrix.hpp"
#include "Platform/ML/Runtime/Mil/ProgramLoader.hpp"
#include "Platform/Numerics/Half.hpp"

#include "support/MilWriter.hpp"
#include "support/OnnxBuilder.hpp"
#include "support/OnnxTypeCodes.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <unordered_map>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using namespace platform::ml::runtime;
using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;

constexpr std::int64_t chainWidth = 1024;
constexpr int chainLayers = 8;

// Half-precision values in about +-1/sqrt(chainWidth), different for every layer.
std::vector<double> chainLayerWeights(int layer, std::int64_t taps = 1) {
    std::vector<double> values(static_cast<std::size_t>(chainWidth * chainWidth * taps));
    std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(layer + 1);
    for (auto& v : values) {
        state = state * 1664525u + 1013904223u;
        v = platform::numerics::halfToFloat(platform::numerics::floatToHalf((static_cast<float>(state >> 8) / 16777216.0f - 0.5f) / 16.0f));
    }
    return values;
}

// The positions of the convolutions' chains.
constexpr std::int64_t chainPositions = 3;

// x [1, chainWidth] through `chainLayers` products by constant matrices, each followed by a bias, with every weight stored
// as `type` in the external weight file; half-precision ones are cast to float where the graph reads them. With
// `taps` (1: pointwise), x is [1, chainWidth, chainPositions] and each layer a convolution of that many taps with
// its bias, padded to keep the positions.
std::filesystem::path writeChain(const std::filesystem::path& folder, ElementType type, std::int64_t taps = 0) {
    OnnxBuilder builder;
    builder.externalWeights(1024);
    const bool convolutions = taps > 0;
    const std::vector<std::int64_t> shape = convolutions ? std::vector<std::int64_t>{1, chainWidth, chainPositions} : std::vector<std::int64_t>{1, chainWidth};
    builder.input("x", ElementType::Float32, {shape.begin(), shape.end()});
    std::string value = "x";
    for (int layer = 0; layer < chainLayers; ++layer) {
        const std::string name = "w" + std::to_string(layer), bias = "b" + std::to_string(layer);
        builder.constant(name, type, convolutions ? std::vector<std::int64_t>{chainWidth, chainWidth, taps} : std::vector<std::int64_t>{chainWidth, chainWidth},
                         chainLayerWeights(layer, std::max<std::int64_t>(taps, 1)));
        builder.constant(bias, type, {chainWidth}, std::vector<double>(static_cast<std::size_t>(chainWidth), 0.125 * layer));
        std::string weight = name, offset = bias;
        if (type == ElementType::Float16) {
            weight = name + "_float";
            offset = bias + "_float";
            builder.node("Cast", {name}, {weight}, {OnnxAttribute("to", testsupport::onnxFloat)});
            builder.node("Cast", {bias}, {offset}, {OnnxAttribute("to", testsupport::onnxFloat)});
        }
        const std::string product = "p" + std::to_string(layer), next = "y" + std::to_string(layer);
        if (convolutions) {
            builder.node("Conv", {value, weight, offset}, {next}, {OnnxAttribute::ints("pads", {(taps - 1) / 2, taps / 2})});
        } else {
            builder.node("MatMul", {value, weight}, {product});
            builder.node("Add", {product, offset}, {next});
        }
        value = next;
    }
    builder.node("Identity", {value}, {"y"});
    builder.output("y", ElementType::Float32, {shape.begin(), shape.end()});
    const auto file = folder / "model.onnx";
    builder.write(file, folder);
    return file;
}

// The same chain as a compiled program computing in half precision, its weights in the bundle's weight file.
std::filesystem::path writeChainProgram(const std::filesystem::path& folder) {
    testsupport::MilWriter mil;
    const std::string row = mil.type("fp16", {1, chainWidth});
    mil.function("main").input(row, "x");
    std::string value = "x";
    for (int layer = 0; layer < chainLayers; ++layer) {
        const std::string weight = mil.constant("w" + std::to_string(layer), "fp16", {chainWidth, chainWidth}, chainLayerWeights(layer),
                                                testsupport::MilStorage::weightFile);
        const std::string next = "y" + std::to_string(layer);
        mil.op(row + " " + next, "linear", "x = " + value + ", weight = " + weight);
        value = next;
    }
    mil.output(value);
    return mil.writeBundle(folder, "Chain");
}

std::int64_t processStatusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::stringstream text;
    text << status.rdbuf();
    std::smatch match;
    const std::string content = text.str();
    if (!std::regex_search(content, match, std::regex(field + ":\\s+(\\d+)"))) return -1;
    return std::stoll(match[1].str());
}

Tensor chainInput(bool convolutions = false) {
    Tensor x(ElementType::Float32, convolutions ? std::vector<std::int64_t>{1, chainWidth, chainPositions} : std::vector<std::int64_t>{1, chainWidth});
    for (std::int64_t i = 0; i < x.elementCount(); ++i) x.data<float>()[i] = static_cast<float>((i % 7) - 3) / 4.0f;
    return x;
}

// Linear layers, pointwise convolutions and wider ones alike.
TEST(HalfWeightLoading, halfWeightsGiveTheFloatWeightsResultsBitForBit) {
    for (std::int64_t taps : {0, 1, 3}) {
        SCOPED_TRACE(taps == 0 ? "products" : std::to_string(taps) + "-tap convolutions");
        const bool convolutions = taps > 0;
        testsupport::TemporaryFolder halfFolder, floatFolder;
        const auto half = loadOnnx(writeChain(halfFolder.path(), ElementType::Float16, taps));
        const auto single = loadOnnx(writeChain(floatFolder.path(), ElementType::Float32, taps));
        const Tensor fromHalf = half->run({{"x", chainInput(convolutions)}}).at("y"), fromSingle = single->run({{"x", chainInput(convolutions)}}).at("y");
        ASSERT_EQ(fromHalf.type(), ElementType::Float32);
        ASSERT_EQ(fromHalf.shape(), fromSingle.shape());
        EXPECT_EQ(0, std::memcmp(fromHalf.rawData(), fromSingle.rawData(), fromHalf.byteCount()));
        // The weights the graph keeps are counted as the file stores them.
        EXPECT_LT(half->residentBytes(), single->residentBytes() * 6 / 10);
    }
}

// A decoder's embedding and recurrent cell: the token table picked from by Gather, then an LSTM (or GRU, or RNN)
// over the picked rows, every weight stored as `type` (half-precision ones cast to float where the graph reads them). Values are
// whole halves, so both types hold the same weights.
struct RecurrentDecoder {
    std::int64_t vocabulary, input, hidden;
    std::string cell = "LSTM";

    std::int64_t gates() const { return cell == "LSTM" ? 4 : cell == "GRU" ? 3 : 1; }
    std::vector<std::string> outputs() const { return cell == "LSTM" ? std::vector<std::string>{"y", "h", "c"} : std::vector<std::string>{"y", "h"}; }

    std::vector<double> values(std::size_t count, std::uint32_t seed) const {
        std::vector<double> v(count);
        for (auto& e : v) {
            seed = seed * 1664525u + 1013904223u;
            e = platform::numerics::halfToFloat(platform::numerics::floatToHalf((static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) / 4.0f));
        }
        return v;
    }

    std::filesystem::path write(const std::filesystem::path& folder, ElementType type) const {
        OnnxBuilder builder;
        builder.externalWeights(1024);
        builder.input("t", ElementType::Int64, {"time", "batch"});
        builder.input("h0", ElementType::Float32, {1, "batch", hidden});
        if (cell == "LSTM") builder.input("c0", ElementType::Float32, {1, "batch", hidden});
        builder.output("y", ElementType::Float32, {"time", 1, "batch", hidden});
        builder.output("h", ElementType::Float32, {1, "batch", hidden});
        if (cell == "LSTM") builder.output("c", ElementType::Float32, {1, "batch", hidden});
        const std::int64_t rows = gates() * hidden;
        const std::map<std::string, std::vector<std::int64_t>> shapes{
            {"table", {vocabulary, input}}, {"w", {1, rows, input}}, {"r", {1, rows, hidden}}, {"b", {1, 2 * rows}}};
        std::map<std::string, std::string> read;
        std::uint32_t seed = 11;
        for (const auto& [name, shape] : shapes) {
            std::size_t count = 1;
            for (auto d : shape) count *= static_cast<std::size_t>(d);
            builder.constant(name, type, shape, values(count, seed++));
            read[name] = name;
            if (type == ElementType::Float16) {
                read[name] = name + "_float";
                builder.node("Cast", {name}, {read[name]}, {OnnxAttribute("to", testsupport::onnxFloat)});
            }
        }
        builder.node("Gather", {read["table"], "t"}, {"x"});
        if (cell == "LSTM")
            builder.node("LSTM", {"x", read["w"], read["r"], read["b"], "", "h0", "c0"}, {"y", "h", "c"}, {OnnxAttribute("hidden_size", hidden)});
        else
            builder.node(cell, {"x", read["w"], read["r"], read["b"], "", "h0"}, {"y", "h"}, {OnnxAttribute("hidden_size", hidden)});
        const auto file = folder / "model.onnx";
        builder.write(file, folder);
        return file;
    }

    // The tokens in `batch` columns.
    std::unordered_map<std::string, Tensor> inputs(std::vector<std::int64_t> tokens, std::int64_t batch = 1) const {
        Tensor t(ElementType::Int64, {static_cast<std::int64_t>(tokens.size()) / batch, batch});
        std::copy(tokens.begin(), tokens.end(), t.data<std::int64_t>());
        Tensor h(ElementType::Float32, {1, batch, hidden}), c(ElementType::Float32, {1, batch, hidden});
        for (std::int64_t j = 0; j < batch * hidden; ++j) {
            h.data<float>()[j] = static_cast<float>(j % 5) / 8.0f - 0.25f;
            c.data<float>()[j] = static_cast<float>(j % 3) / 4.0f - 0.25f;
        }
        if (cell != "LSTM") return {{"t", t}, {"h0", h}};
        return {{"t", t}, {"h0", h}, {"c0", c}};
    }
};

// A table small enough is folded into an LSTM's input weights at load (the cell then reads only its recurrent
// weights); a large one is picked from as it is. A step of one token, a sequence, and a sequence of two items;
// sizes off the vector width, and large enough for the products to be shared out.
TEST(HalfWeightLoading, embeddingsAndRecurrentCellsGiveTheFloatWeightsResultsBitForBit) {
    for (const char* cell : {"LSTM", "GRU", "RNN"})
        for (auto [input, hidden] : {std::pair<std::int64_t, std::int64_t>{37, 45}, {200, 130}})
            for (std::int64_t vocabulary : {16, 2000})
                for (std::int64_t items : {0, 1, 2}) {
                    // 0: one token.
                    const std::vector<std::int64_t> tokens = items == 0 ? std::vector<std::int64_t>{9} : std::vector<std::int64_t>{3, 4, 5, 6, 15, 0};
                    const std::int64_t batch = std::max<std::int64_t>(items, 1);
                    SCOPED_TRACE(std::string(cell) + ", input " + std::to_string(input) + ", hidden " + std::to_string(hidden) + ", vocabulary " +
                                 std::to_string(vocabulary) + ", " + std::to_string(tokens.size()) + " tokens in " + std::to_string(batch) + " items");
                    const RecurrentDecoder decoder{vocabulary, input, hidden, cell};
                    testsupport::TemporaryFolder halfFolder, floatFolder;
                    const auto half = loadOnnx(decoder.write(halfFolder.path(), ElementType::Float16));
                    const auto single = loadOnnx(decoder.write(floatFolder.path(), ElementType::Float32));
                    const auto fromHalf = half->run(decoder.inputs(tokens, batch)), fromSingle = single->run(decoder.inputs(tokens, batch));
                    for (const auto& name : decoder.outputs()) {
                        const Tensor& a = fromHalf.at(name);
                        const Tensor& b = fromSingle.at(name);
                        ASSERT_EQ(a.type(), ElementType::Float32) << name;
                        ASSERT_EQ(a.shape(), b.shape()) << name;
                        EXPECT_EQ(0, std::memcmp(a.rawData(), b.rawData(), a.byteCount())) << name;
                    }
                    // A token outside the table is an error, from the table kept half as from the other.
                    EXPECT_THROW(half->run(decoder.inputs({vocabulary})), RuntimeError);
                }
}

// How far above what the process held before `load` its resident memory rose while `load` ran, in KiB.
std::int64_t peakKilobytesWhile(const std::function<void()>& load) {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    // Resets the high-water mark of this process's resident memory to what it holds now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::int64_t before = processStatusKilobytes("VmRSS");
    load();
    return processStatusKilobytes("VmHWM") - before;
}

// Panels in half precision hold the weights once; the plain road's products need them widened (once each).
// Widening them all at load, or holding the file whole beside the panels, adds at least the half weights again.
TEST(HalfWeightLoading, loadingNeverHoldsTheHalfWeightsWidenedOrTheFileWhole) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool addressSanitizer = true;
#else
    constexpr bool addressSanitizer = false;
#endif
    if (addressSanitizer) GTEST_SKIP() << "the address sanitizer's shadow memory hides what loading holds";
    const std::int64_t halfKilobytes = chainLayers * chainWidth * chainWidth * 2 / 1024;
    const std::int64_t kept = kernels::PackedMatrix::panelsAvailable() ? halfKilobytes : 2 * halfKilobytes;
    testsupport::TemporaryFolder graphFolder, programFolder;
    testsupport::TemporaryFolder convolutionFolder, wideFolder;
    const auto graphFile = writeChain(graphFolder.path(), ElementType::Float16);
    const auto convolutionFile = writeChain(convolutionFolder.path(), ElementType::Float16, 1);
    const auto wideFile = writeChain(wideFolder.path(), ElementType::Float16, 3);
    const auto program = writeChainProgram(programFolder.path());
    std::shared_ptr<const Graph> graph, convolutionGraph, wideGraph, programGraph;
    const std::int64_t graphPeak = peakKilobytesWhile([&] { graph = loadOnnx(graphFile); });
    const std::int64_t convolutionPeak = peakKilobytesWhile([&] { convolutionGraph = loadOnnx(convolutionFile); });
    // Three taps: three times the weights, kept half on every road.
    const std::int64_t widePeak = peakKilobytesWhile([&] { wideGraph = loadOnnx(wideFile); });
    EXPECT_LT(widePeak, 3 * halfKilobytes + 3 * halfKilobytes / 2) << "loading the 3-tap convolutions' " << 3 * halfKilobytes
                                                                    << " KiB of half-precision weights peaked at " << widePeak << " KiB more";
    const std::int64_t programPeak = peakKilobytesWhile([&] {
        programGraph = mil::ProgramFile::open(program / "model.mil", program)->load("main").graph;
    });
    for (auto [format, peak] : {std::pair{"ONNX graph", graphPeak}, std::pair{"pointwise convolutions' graph", convolutionPeak},
                                std::pair{"compiled program", programPeak}})
        EXPECT_LT(peak, kept + halfKilobytes / 2) << "loading the " << format << "'s " << halfKilobytes
                                                  << " KiB of half-precision weights peaked at " << peak << " KiB more";
    EXPECT_EQ(graph->run({{"x", chainInput()}}).at("y").shape(), (std::vector<std::int64_t>{1, chainWidth}));
    for (const auto& convolutions : {convolutionGraph, wideGraph})
        EXPECT_EQ(convolutions->run({{"x", chainInput(true)}}).at("y").shape(), (std::vector<std::int64_t>{1, chainWidth, chainPositions}));
    EXPECT_EQ(programGraph->run({{"x", convertTensor(chainInput(), ElementType::Float16)}}).begin()->second.shape(),
              (std::vector<std::int64_t>{1, chainWidth}));
}

// The token table and the cell's weights stay half as well: a decoder of 4 MiB of each, loaded, holds them once.
TEST(HalfWeightLoading, embeddingsAndRecurrentWeightsStayHalf) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory hides what loading holds";
#endif
    const RecurrentDecoder decoder{4096, 512, 512};
    const std::int64_t halfKilobytes = (decoder.vocabulary * decoder.input + 4 * decoder.hidden * (decoder.input + decoder.hidden)) * 2 / 1024;
    testsupport::TemporaryFolder folder;
    const auto file = decoder.write(folder.path(), ElementType::Float16);
    std::shared_ptr<const Graph> graph;
    const std::int64_t peak = peakKilobytesWhile([&] { graph = loadOnnx(file); });
    EXPECT_LT(peak, halfKilobytes + halfKilobytes / 2) << "loading the decoder's " << halfKilobytes << " KiB of half-precision weights peaked at "
                                                       << peak << " KiB more";
    // A step, after a first one has set up what every run shares (the compute team), widens nothing either.
    auto step = [&] { EXPECT_EQ(graph->run(decoder.inputs({7})).at("h").shape(), (std::vector<std::int64_t>{1, 1, 512})); };
    step();
    const std::int64_t stepPeak = peakKilobytesWhile(step);
    EXPECT_LT(stepPeak, halfKilobytes / 8) << "a step widened the weights: " << stepPeak << " KiB more";
}

}  // namespace
