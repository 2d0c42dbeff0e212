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
#include <regex>
#include <sstream>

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

}  // namespace
