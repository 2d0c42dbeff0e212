/*
 * Drives MLModel end to end against small ONNX graphs that the test support writes into compiled
 * bundles or packages together with metadata. Tests load a bundle, pass MLMultiArray inputs
 * through a dictionary feature provider and read outputs back by name. They check values, model
 * descriptions and shape constraints, output backings with any strides and float type, state
 * buffers that persist across calls and across the functions of one bundle, memory limits,
 * concurrent and batched prediction, package compilation, and the MLModelError kind and message of
 * each failure. Each test works in its own temporary folder from the fixture.
 */
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "support/Mutations.hpp"
#include "support/OnnxBuilder.hpp"
#include "support/TemporaryFolder.hpp"

#include "ModelTesting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

using namespace platform::ml;
using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxBundleMetadata;
using testsupport::OnnxType;
using testsupport::arrayValues;
using testsupport::modelErrorKind;
using testsupport::multiArray;

namespace {

// Fetches a named output as a multi-array, throwing with the name when it is missing or of another
// kind, so a wrong output fails the test with a readable message instead of a null dereference.
std::shared_ptr<MLMultiArray> output(const std::shared_ptr<MLFeatureProvider>& result, const std::string& name) {
    auto value = result->featureValue(name);
    if (!value || !value->multiArrayValue()) throw std::runtime_error("no output " + name);
    return value->multiArrayValue();
}

// Wraps name-to-array pairs into the provider that prediction reads its inputs from.
MLDictionaryFeatureProvider inputs(const std::map<std::string, std::shared_ptr<MLMultiArray>>& arrays) {
    return MLDictionaryFeatureProvider(arrays);
}

// y = x + bias, with x of shape [1, frames, 3] (frames open).
OnnxBuilder addBias() {
    OnnxBuilder model;
    // The bias of shape [3] broadcasts over the last axis: for x = [[1, 2, 3], [4, 5, 6]] the
    // output is [[11, 22, 33], [14, 25, 36]].
    model.input("x", OnnxType::Float32, {1, "frames", 3})
        .constant("bias", OnnxType::Float32, {3}, {10, 20, 30})
        .node("Add", {"x", "bias"}, {"y"})
        .output("y", OnnxType::Float32, {1, "frames", 3});
    return model;
}

// Only the name is set; each test fills in the shape, range or type it wants to declare in the
// bundle metadata.
testsupport::OnnxFeatureSchema feature(std::string name) {
    testsupport::OnnxFeatureSchema schema;
    schema.name = std::move(name);
    return schema;
}

// Selects one function of a multi-function bundle by name when loading.
MLModelConfiguration function(std::string name) {
    MLModelConfiguration configuration;
    configuration.functionName = std::move(name);
    return configuration;
}

}  // namespace

class MLModelTest : public ::testing::Test {
protected:
    // One folder per test, so bundles with the same name in different tests never meet.
    testsupport::TemporaryFolder folder;
};

TEST_F(MLModelTest, PredictsFreshOutputsOnEveryCall) {
    // writeCompiledBundle writes the graph into a compiled bundle under the fixture's folder and
    // returns the path that load takes.
    auto model = MLModel::load(writeCompiledBundle(folder.path(), "Add", addBias()));
    auto x = multiArray({1, 2, 3}, {1, 2, 3, 4, 5, 6});
    auto first = output(model->prediction(inputs({{"x", x}})), "y");
    EXPECT_EQ(arrayValues(*first), (std::vector<double>{11, 22, 33, 14, 25, 36}));
    auto second = output(model->prediction(inputs({{"x", x}})), "y");
    // Outputs get new memory on every call and never alias the input.
    EXPECT_NE(first->dataPointer(), second->dataPointer());
    EXPECT_NE(first->dataPointer(), x->dataPointer());
    EXPECT_EQ(first->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(first->shape(), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(MLModelTest, DescribesInputsOutputsAndConstraints) {
    OnnxBuilder graph;
    // features has an open frames axis bounded by a range, mode an open axis limited to enumerated
    // shapes, and length is a 64-bit integer; the graph also carries a metadata entry of its own.
    graph.input("features", OnnxType::Float32, {1, 64, "frames"})
        .input("length", OnnxType::Int64, {1})
        .input("mode", OnnxType::Float32, {1, "n"})
        .node("Identity", {"features"}, {"logits"})
        .node("Identity", {"length"}, {"encoded_length"})
        .node("Identity", {"mode"}, {"mode_out"})
        .output("logits", OnnxType::Float32, {1, 64, "frames"})
        .output("encoded_length", OnnxType::Int64, {1})
        .output("mode_out", OnnxType::Float32, {1, "n"})
        .metadata("producer_note", "from the graph");
    OnnxBundleMetadata metadata;
    metadata.author = "Quendel";
    metadata.userDefined = {{"config", "{\"chunk_size\": 10}"}};
    metadata.inputSchema = {feature("features"), feature("mode")};
    // Ranges are given per dimension as lower and upper bound; only the last axis varies, from 100
    // to 3000.
    metadata.inputSchema[0].shapeRange = {{1, 1}, {64, 64}, {100, 3000}};
    metadata.inputSchema[1].enumeratedShapes = {{1, 2}, {1, 4}};
    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    // The compute units are kept as configured and read back below.
    auto model = MLModel::load(writeCompiledBundle(folder.path(), "Described", graph, metadata), configuration);
    const auto& description = model->modelDescription();
    EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(description.metadata.author, "Quendel");
    EXPECT_EQ(description.metadata.creatorDefined.at("config"), "{\"chunk_size\": 10}");
    // Entries from the graph's own metadata appear next to the bundle's user-defined ones.
    EXPECT_EQ(description.metadata.creatorDefined.at("producer_note"), "from the graph");
    EXPECT_TRUE(description.stateDescriptionsByName.empty());

    const auto& features = *description.inputDescriptionsByName.at("features").multiArrayConstraint;
    EXPECT_EQ(features.shape, (std::vector<std::int64_t>{1, 64, 100}));  // the lower bounds
    EXPECT_EQ(features.shapeConstraint.type, MLMultiArrayShapeConstraint::Type::range);
    EXPECT_EQ(features.shapeConstraint.sizeRangeForDimension[2], (MLMultiArrayShapeConstraint::SizeRange{100, 3000}));
    const auto& length = *description.inputDescriptionsByName.at("length").multiArrayConstraint;
    EXPECT_EQ(length.dataType, MLMultiArrayDataType::int32);  // 64-bit integers travel as Int32
    const auto& mode = *description.inputDescriptionsByName.at("mode").multiArrayConstraint;
    EXPECT_EQ(mode.shapeConstraint.type, MLMultiArrayShapeConstraint::Type::enumerated);
    // An enumerated input reports the first listed shape as its default.
    EXPECT_EQ(mode.shape, (std::vector<std::int64_t>{1, 2}));
    const auto& logits = *description.outputDescriptionsByName.at("logits").multiArrayConstraint;
    EXPECT_EQ(logits.shape, (std::vector<std::int64_t>{1, 64, -1}));  // known only when the model runs
    EXPECT_EQ(description.outputDescriptionsByName.at("encoded_length").multiArrayConstraint->dataType, MLMultiArrayDataType::int32);

    auto length7 = multiArray({1}, {7}, MLMultiArrayDataType::int32);
    // 120 frames lie inside 100 to 3000, and [1, 4] is one of the enumerated shapes, so this call
    // passes every constraint; the Int32 length 7 comes back as Int32.
    auto result = model->prediction(inputs({{"features", multiArray({1, 64, 120}, {})}, {"length", length7}, {"mode", multiArray({1, 4}, {})}}));
    EXPECT_EQ(output(result, "logits")->shape(), (std::vector<std::int64_t>{1, 64, 120}));
    EXPECT_EQ(output(result, "encoded_length")->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ((*output(result, "encoded_length"))[0].int32Value(), 7);

    // modelErrorKind stores the error text in message, which the checks below search.
    std::string message;
    // 99 frames fall one below the range, and the error quotes the offending shape.
    EXPECT_EQ(modelErrorKind([&] { model->prediction(inputs({{"features", multiArray({1, 64, 99}, {})}, {"length", length7}, {"mode", multiArray({1, 4}, {})}})); }, &message),
              MLModelError::Kind::invalidInput);
    EXPECT_NE(message.find("[1, 64, 99]"), std::string::npos) << message;
    // [1, 3] is neither of the enumerated shapes [1, 2] and [1, 4].
    EXPECT_EQ(modelErrorKind([&] { model->prediction(inputs({{"features", multiArray({1, 64, 120}, {})}, {"length", length7}, {"mode", multiArray({1, 3}, {})}})); }),
              MLModelError::Kind::invalidInput);
}

TEST_F(MLModelTest, Float16InputsAndOutputs) {
    OnnxBuilder graph;
    graph.input("x", OnnxType::Float16, {3})
        .constant("offset", OnnxType::Float16, {3}, {0.5, 0.25, 1024})
        .node("Add", {"x", "offset"}, {"sum"})
        .node("Cast", {"sum"}, {"wide"}, {OnnxAttribute("to", 1)})
        .output("sum", OnnxType::Float16, {3})
        .output("wide", OnnxType::Float32, {3});
    OnnxBundleMetadata metadata;
    metadata.outputSchema = {feature("wide")};
    metadata.outputSchema[0].dataType = "Float16";  // delivered as Float16 although computed wider
    auto model = MLModel::load(writeCompiledBundle(folder.path(), "Half", graph, metadata));
    EXPECT_EQ(model->modelDescription().inputDescriptionsByName.at("x").multiArrayConstraint->dataType, MLMultiArrayDataType::float16);

    // The Float16 input accepts a Float32 array too, and both give the same half-precision
    // results.
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32}) {
        auto result = model->prediction(inputs({{"x", multiArray({3}, {1, 2, 1}, type)}}));
        auto sum = output(result, "sum");
        EXPECT_EQ(sum->dataType(), MLMultiArrayDataType::float16);
        EXPECT_EQ(arrayValues(*sum), (std::vector<double>{1.5, 2.25, 1025}));
        auto wide = output(result, "wide");
        // The output schema overrides the graph's Float32 type for wide, so it arrives as Float16.
        EXPECT_EQ(wide->dataType(), MLMultiArrayDataType::float16);
        EXPECT_EQ(arrayValues(*wide), (std::vector<double>{1.5, 2.25, 1025}));
    }
}

TEST_F(MLModelTest, OutputBackingsTakeAnyStridesAndType) {
    auto model = MLModel::load(writeCompiledBundle(folder.path(), "Add", addBias()));
    // 32 half-precision slots filled with 0xFFFF; the backing views two rows of three with rows 16
    // elements apart, so only elements 0 to 2 and 16 to 18 get written.
    std::vector<std::uint16_t> memory(2 * 16, 0xFFFF);
    auto backing = std::make_shared<MLMultiArray>(memory.data(), std::vector<std::int64_t>{2, 3}, MLMultiArrayDataType::float16,
                                                  std::vector<std::int64_t>{16, 1});
    MLPredictionOptions options;
    options.outputBackings["y"] = backing;
    // The graph computes Float32, and the values are converted into the Float16 backing.
    auto result = model->prediction(inputs({{"x", multiArray({1, 2, 3}, {1, 2, 3, 4, 5, 6})}}), options);
    EXPECT_EQ(output(result, "y"), backing);  // the very array
    EXPECT_EQ(arrayValues(*backing), (std::vector<double>{11, 22, 33, 14, 25, 36}));
    EXPECT_EQ(memory[3], 0xFFFF);  // the padding stays untouched
    // Slots 3 and 19 are the first ones after each written row.
    EXPECT_EQ(memory[19], 0xFFFF);
}

TEST_F(MLModelTest, OutputBackingsOfEveryFloatTypeDenseOrPadded) {
    // Logits land in half, single or double arrays, dense or with padded rows; exactly the six elements
    // are written, whatever the layout.
    auto model = MLModel::load(writeCompiledBundle(folder.path(), "Add", addBias()));
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64}) {
        // A row stride of 3 is dense; 16 leaves 13 padding elements after each row.
        for (std::int64_t rowStride : {3, 16}) {
            SCOPED_TRACE(description(type) + " with rows " + std::to_string(rowStride) + " apart");
            // Room in bytes for two rows of 16 elements, filled with 0xAB to mark memory nobody
            // touched.
            std::vector<std::uint8_t> memory(2 * 16 * elementSize(type), 0xAB);
            auto backing = std::make_shared<MLMultiArray>(memory.data(), std::vector<std::int64_t>{1, 2, 3}, type,
                                                          std::vector<std::int64_t>{2 * rowStride, rowStride, 1});
            MLPredictionOptions options;
            options.outputBackings["y"] = backing;
            auto result = model->prediction(inputs({{"x", multiArray({1, 2, 3}, {1, 2, 3, 4, 5, 6})}}), options);
            EXPECT_EQ(output(result, "y"), backing);
            EXPECT_EQ(arrayValues(*backing), (std::vector<double>{11, 22, 33, 14, 25, 36}));
            // Exactly six elements' worth of bytes lost the marker: for Float64 with stride 16, 48
            // of the 256 bytes.
            EXPECT_EQ(std::count(memory.begin(), memory.end(), 0xAB), static_cast<std::ptrdiff_t>(memory.size() - 6 * elementSize(type)));
        }
    }
}

TEST_F(MLModelTest, BackingsMayBeTheInputArrays) {
    // A recurrent step writes its new state over the arrays it read: h' = h + c, c' = h - c, plus a swap
    // through Identity, which a runtime may answer with the input's own memory.
    OnnxBuilder graph;
    graph.input("h_in", OnnxType::Float32, {1, 1, 4})
        .input("c_in", OnnxType::Float32, {1, 1, 4})
        .node("Add", {"h_in", "c_in"}, {"h_out"})
        .node("Sub", {"h_in", "c_in"}, {"c_out"})
        .node("Identity", {"c_in"}, {"swapped_h"})
        .node("Identity", {"h_in"}, {"swapped_c"})
        .output("h_out", OnnxType::Float32, {1, 1, 4})
        .output("c_out", OnnxType::Float32, {1, 1, 4})
        .output("swapped_h", OnnxType::Float32, {1, 1, 4})
        .output("swapped_c", OnnxType::Float32, {1, 1, 4});
    auto model = MLModel::load(writeCompiledBundle(folder.path(), "Step", graph));
    auto h = multiArray({1, 1, 4}, {1, 2, 3, 4});
    auto c = multiArray({1, 1, 4}, {10, 20, 30, 40});
    MLPredictionOptions options;
    // The outputs are backed by the very arrays passed as inputs, so the model must finish reading
    // h and c before overwriting them.
    options.outputBackings = {{"h_out", h}, {"c_out", c}};
    auto result = model->prediction(inputs({{"h_in", h}, {"c_in", c}}), options);
    // From h = [1, 2, 3, 4] and c = [10, 20, 30, 40]: h + c = [11, 22, 33, 44] and h - c = [-9,
    // -18, -27, -36].
    EXPECT_EQ(arrayValues(*h), (std::vector<double>{11, 22, 33, 44}));
    EXPECT_EQ(arrayValues(*c), (std::vector<double>{-9, -18, -27, -36}));
    // Unbacked outputs are fresh: they keep the values read, not the arrays' new contents.
    EXPECT_EQ(arrayValues(*output(result, "swapped_h")), (std::vector<double>{10, 20, 30, 40}));
    EXPECT_EQ(arrayValues(*output(result, "swapped_c")), (std::vector<double>{1, 2, 3, 4}));

    // Now the two Identity outputs are backed by the inputs crosswise; a true swap needs both
    // inputs read before either is written.
    options.outputBackings = {{"swapped_h", h}, {"swapped_c", c}};
    model->prediction(inputs({{"h_in", h}, {"c_in", c}}), options);
    // h takes c's previous values and c takes h's.
    EXPECT_EQ(arrayValues(*h), (std::vector<double>{-9, -18, -27, -36}));
    EXPECT_EQ(arrayValues(*c), (std::vector<double>{11, 22, 33, 44}));
}

namespace {

// acc_out = acc + x (the state in half precision), y = acc_out widened.
OnnxBuilder accumulator() {
    OnnxBuilder graph;
    // x is cast to half precision before the add, so the accumulation stays in Float16 and only y
    // is widened.
    graph.input("x", OnnxType::Float32, {1, 4})
        .input("acc", OnnxType::Float16, {1, 4})
        .node("Cast", {"x"}, {"x_half"}, {OnnxAttribute("to", 10)})
        .node("Add", {"acc", "x_half"}, {"acc_out"})
        .node("Cast", {"acc_out"}, {"y"}, {OnnxAttribute("to", 1)})
        .output("acc_out", OnnxType::Float16, {1, 4})
        .output("y", OnnxType::Float32, {1, 4});
    return graph;
}

OnnxBundleMetadata accumulatorState() {
    OnnxBundleMetadata metadata;
    // Declaring acc as a Float16 [1, 4] state removes acc from the inputs and acc_out from the
    // outputs; as the next test shows, acc_out's value becomes the next acc.
    metadata.stateSchema = {{"acc", "Float16", {1, 4}, "", ""}};
    return metadata;
}

}  // namespace

TEST_F(MLModelTest, StatesPersistAcrossCallsAndStayApart) {
    auto model = MLModel::load(writeCompiledBundle(folder.path(), "Stateful", accumulator(), accumulatorState()));
    const auto& description = model->modelDescription();
    // The state is described on its own, with the buffer shape from the state schema.
    ASSERT_EQ(description.stateDescriptionsByName.count("acc"), 1u);
    EXPECT_EQ(description.stateDescriptionsByName.at("acc").stateConstraint->bufferShape, (std::vector<std::int64_t>{1, 4}));
    EXPECT_EQ(description.inputDescriptionsByName.size(), 1u);  // the state is not an input ...
    EXPECT_EQ(description.outputDescriptionsByName.count("acc_out"), 0u);  // ... nor an output

    auto x = multiArray({1, 4}, {1, 2, 3, 4});
    std::string message;
    // A stateful model refuses a prediction without a state and names the state it needs.
    EXPECT_EQ(modelErrorKind([&] { model->prediction(inputs({{"x", x}})); }, &message), MLModelError::Kind::stateRequired);
    EXPECT_NE(message.find("acc"), std::string::npos) << message;

    auto state = model->makeState();
    // Two states from one model, each with a buffer of its own.
    auto other = model->makeState();
    state->withMultiArray("acc", [](MLMultiArray& buffer) {
        EXPECT_EQ(buffer.dataType(), MLMultiArrayDataType::float16);
        // A new state starts zeroed.
        EXPECT_EQ(arrayValues(buffer), (std::vector<double>{0, 0, 0, 0}));
    });
    model->prediction(inputs({{"x", x}}), *state);
    // Two steps with x = [1, 2, 3, 4] add it twice to the zeroed state, giving [2, 4, 6, 8].
    auto y = output(model->prediction(inputs({{"x", x}}), *state), "y");
    EXPECT_EQ(arrayValues(*y), (std::vector<double>{2, 4, 6, 8}));
    // withMultiArray returns whatever its callback returns.
    EXPECT_EQ(state->withMultiArray("acc", [](MLMultiArray& buffer) { return arrayValues(buffer); }), (std::vector<double>{2, 4, 6, 8}));

    // Writes through the buffer change what the next prediction reads.
    state->withMultiArray("acc", [](MLMultiArray& buffer) { buffer[0] = 100; });
    // [100, 4, 6, 8] plus x gives [101, 6, 9, 12].
    EXPECT_EQ(arrayValues(*output(model->prediction(inputs({{"x", x}}), *state), "y")), (std::vector<double>{101, 6, 9, 12}));
    // The other state was never used, so it still holds zeros and y equals x.
    EXPECT_EQ(arrayValues(*output(model->prediction(inputs({{"x", x}}), *other), "y")), (std::vector<double>{1, 2, 3, 4}));
    // An unknown state name throws MLModelError.
    EXPECT_THROW(state->withMultiArray("missing", [](MLMultiArray&) {}), MLModelError);
}

TEST_F(MLModelTest, TheConfigurationSetsTheMemoryOneTensorOrStateMayTake) {
    auto stateful = writeCompiledBundle(folder.path(), "Stateful", accumulator(), accumulatorState());
    MLModelConfiguration tight;
    tight.tensorMemoryLimit = 6;  // the state takes 8 bytes
    std::string message;
    // The state is checked when the model loads: four Float16 elements need 8 bytes, over the
    // limit of 6.
    EXPECT_EQ(modelErrorKind([&] { MLModel::load(stateful, tight); }, &message), MLModelError::Kind::invalidBundle);
    // The message names the state, its shape, the bytes it needs and the limit.
    EXPECT_NE(message.find("state 'acc' of shape [1, 4] needs 8 bytes; one tensor may take at most 6 bytes"), std::string::npos) << message;
    // A limit equal to the state's size is allowed.
    tight.tensorMemoryLimit = 8;
    auto model = MLModel::load(stateful, tight);
    EXPECT_EQ(model->configuration().tensorMemoryLimit, 8u);
    // The graph's own tensors of 16 bytes are over it when the model runs.
    EXPECT_EQ(modelErrorKind([&] { model->prediction(inputs({{"x", multiArray({1, 4}, {1, 2, 3, 4})}}), *model->makeState()); }, &message),
              MLModelError::Kind::predictionFailed);
    EXPECT_NE(message.find("needs 16 bytes"), std::string::npos) << message;
    // Without a limit the same bundle loads and predicts, here with a state made by a second load
    // of the same bundle.
    EXPECT_NO_THROW(MLModel::load(stateful)->prediction(inputs({{"x", multiArray({1, 4}, {1, 2, 3, 4})}}), *MLModel::load(stateful)->makeState()));
}

TEST_F(MLModelTest, MutatedMetadataLoadsOrFailsWithinTheTimeLimit) {
    // Metadata rich enough that mutations can hit state, input, output and user-defined fields.
    OnnxBundleMetadata metadata = accumulatorState();
    metadata.author = "tests";
    metadata.userDefined = {{"rate", "16000"}};
    metadata.inputSchema = {feature("x")};
    metadata.inputSchema[0].shapeRange = {{1, 1}, {1, 4}};
    metadata.outputSchema = {feature("y")};
    metadata.outputSchema[0].dataType = "Float32";
    auto bundle = writeCompiledBundle(folder.path(), "Mutated", accumulator(), metadata);
    std::string original;
    {
        // The metadata.json written for the bundle is the seed the mutations start from.
        std::ifstream file(bundle / "metadata.json", std::ios::binary);
        original.assign(std::istreambuf_iterator<char>(file), {});
    }
    // States a mutation makes large are refused by small limits rather than allocated.
    MLModelConfiguration configuration;
    // 16 MiB per tensor and 32 MiB for the model; a shift by 20 multiplies by 1,048,576.
    configuration.tensorMemoryLimit = std::size_t{16} << 20;
    configuration.modelMemoryLimit = std::size_t{32} << 20;
    auto outcome = testsupport::runMutations({"bundle metadata", 5, 300}, original, [&](const std::string& text) {
        // Each mutation overwrites the bundle's metadata in place, and load plus makeState then
        // either succeed or throw.
        std::ofstream(bundle / "metadata.json", std::ios::binary | std::ios::trunc) << text;
        MLModel::load(bundle, configuration)->makeState();
    });
    // Records both counts as properties in the test report.
    RecordProperty("accepted", outcome.accepted);
    RecordProperty("rejected", outcome.rejected);
    // Both outcomes must occur, so the mutations reach valid metadata as well as broken metadata.
    EXPECT_GT(outcome.accepted, 0);
    EXPECT_GT(outcome.rejected, 0);
}

TEST_F(MLModelTest, AFailedPredictionLeavesBackingsAndStateUntouched) {
    // The echo's backing fits the description (its length is open) but not this call's input, which shows
    // only after the graph ran: the other backing and the state must keep their values.
    OnnxBuilder graph;
    graph.input("x", OnnxType::Float32, {1, "n"})
        .input("acc", OnnxType::Float16, {1, 4})
        .constant("one", OnnxType::Float16, {1}, {1})
        .node("Add", {"acc", "one"}, {"acc_out"})
        .node("Cast", {"acc_out"}, {"level"}, {OnnxAttribute("to", 1)})
        .node("Identity", {"x"}, {"echo"})
        .output("acc_out", OnnxType::Float16, {1, 4})
        .output("level", OnnxType::Float32, {1, 4})
        .output("echo", OnnxType::Float32, {1, "n"});
    auto model = MLModel::load(writeCompiledBundle(folder.path(), "Counter", graph, accumulatorState()));
    auto state = model->makeState();
    auto level = multiArray({1, 4}, {-1, -1, -1, -1});
    MLPredictionOptions options;
    // level has the right shape; the echo backing holds three elements while this call's x has
    // two.
    options.outputBackings = {{"level", level}, {"echo", multiArray({1, 3}, {})}};
    std::string message;
    EXPECT_EQ(modelErrorKind([&] { model->prediction(inputs({{"x", multiArray({1, 2}, {7, 8})}}), *state, options); }, &message),
              MLModelError::Kind::invalidOutputBacking);
    EXPECT_NE(message.find("echo"), std::string::npos) << message;
    // Still the -1 fill: the failed call wrote nothing into level.
    EXPECT_EQ(arrayValues(*level), (std::vector<double>{-1, -1, -1, -1}));
    // The state was not advanced either.
    EXPECT_EQ(state->withMultiArray("acc", [](MLMultiArray& buffer) { return arrayValues(buffer); }), (std::vector<double>{0, 0, 0, 0}));

    // Replacing only the echo backing with one of the right length lets the same call through.
    options.outputBackings["echo"] = multiArray({1, 2}, {});
    model->prediction(inputs({{"x", multiArray({1, 2}, {7, 8})}}), *state, options);
    // acc starts at zero and gains one, so level is [1, 1, 1, 1] and the state moves to the same
    // values.
    EXPECT_EQ(arrayValues(*level), (std::vector<double>{1, 1, 1, 1}));
    EXPECT_EQ(arrayValues(*options.outputBackings["echo"]), (std::vector<double>{7, 8}));
    EXPECT_EQ(state->withMultiArray("acc", [](MLMultiArray& buffer) { return arrayValues(buffer); }), (std::vector<double>{1, 1, 1, 1}));
}

TEST_F(MLModelTest, TwoFunctionsShareOneState) {
    // "prefill" adds its input to the cache; "generate" reads it (y = 2 * cache) and advances it by one.
    OnnxBuilder prefill = accumulator();
    OnnxBuilder generate;
    generate.input("acc", OnnxType::Float16, {1, 4})
        .constant("one", OnnxType::Float16, {1}, {1})
        .constant("two", OnnxType::Float32, {1}, {2})
        .node("Add", {"acc", "one"}, {"acc_out"})
        .node("Cast", {"acc"}, {"acc_wide"}, {OnnxAttribute("to", 1)})
        .node("Mul", {"acc_wide", "two"}, {"y"})
        .output("acc_out", OnnxType::Float16, {1, 4})
        .output("y", OnnxType::Float32, {1, 4});
    OnnxBundleMetadata metadata = accumulatorState();
    // generate is the function chosen when the configuration names none.
    metadata.defaultFunctionName = "generate";
    auto bundle = writeMultiFunctionBundle(folder.path(), "pocket_state", {{"prefill", prefill}, {"generate", generate}}, metadata);

    auto prefillModel = MLModel::load(bundle, function("prefill"));
    auto generateModel = MLModel::load(bundle, function("generate"));
    EXPECT_EQ(prefillModel->modelDescription().inputDescriptionsByName.count("x"), 1u);
    EXPECT_TRUE(generateModel->modelDescription().inputDescriptionsByName.empty());
    // A state made from the generate model is used by prefill as well.
    auto state = generateModel->makeState();
    // prefill adds [1, 2, 3, 4] to the zeroed cache.
    prefillModel->prediction(inputs({{"x", multiArray({1, 4}, {1, 2, 3, 4})}}), *state);
    // An empty provider, since generate takes no inputs.
    MLDictionaryFeatureProvider none(std::map<std::string, MLFeatureValue>{});
    // y doubles the cache before advancing it: 2 × [1, 2, 3, 4] here, then 2 × [2, 3, 4, 5] = [4,
    // 6, 8, 10] on the next call.
    EXPECT_EQ(arrayValues(*output(generateModel->prediction(none, *state), "y")), (std::vector<double>{2, 4, 6, 8}));
    EXPECT_EQ(arrayValues(*output(generateModel->prediction(none, *state), "y")), (std::vector<double>{4, 6, 8, 10}));

    auto defaultModel = MLModel::load(bundle);  // the default function
    EXPECT_TRUE(defaultModel->modelDescription().inputDescriptionsByName.empty());
    std::string message;
    EXPECT_EQ(modelErrorKind([&] { MLModel::load(bundle, function("write_state")); }, &message),
              MLModelError::Kind::functionNotFound);
    // The error lists the available functions in the order the bundle was written.
    EXPECT_NE(message.find("prefill, generate"), std::string::npos) << message;
}

TEST_F(MLModelTest, ManyThreadsPredictOnOneModel) {
    auto model = MLModel::load(writeCompiledBundle(folder.path(), "Add", addBias()));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // Eight threads run 100 predictions each on the shared model, each with values of its own so
    // that crossed results would show.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                // t * 1000 + i keeps every value distinct across threads, for example 3005 for
                // thread 3 at iteration 5.
                double v = t * 1000 + i;
                auto y = output(model->prediction(inputs({{"x", multiArray({1, 1, 3}, {v, v, v})}})), "y");
                if (arrayValues(*y) != std::vector<double>{v + 10, v + 20, v + 30}) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);

    std::vector<std::shared_ptr<MLFeatureProvider>> items;
    for (int i = 0; i < 5; ++i) {
        items.push_back(std::make_shared<MLDictionaryFeatureProvider>(
            std::map<std::string, std::shared_ptr<MLMultiArray>>{{"x", multiArray({1, 1, 3}, {double(i), 0, 0})}}));
    }
    // Batch prediction returns one result per provider, in order: item i gives y[0] = i + 10.
    auto batch = model->predictions(MLArrayBatchProvider(items));
    ASSERT_EQ(batch->count(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(arrayValues(*output(batch->features(i), "y"))[0], 10 + i);
}

TEST_F(MLModelTest, ScriptedOutputsFollowAStepInput) {
    OnnxBuilder graph;
    // step picks which listed row each scripted output returns; step 0 gives token 5 and scores
    // [0.5, 1.5], and each later step adds 2.
    graph.input("step", OnnxType::Int32, {1})
        .scriptedOutput("token_id", "step", OnnxType::Int32, {1, 1, 1}, {{5}, {7}, {9}})
        .scriptedOutput("scores", "step", OnnxType::Float32, {1, 2}, {{0.5, 1.5}, {2.5, 3.5}, {4.5, 5.5}});
    auto model = MLModel::load(writeCompiledBundle(folder.path(), "Joint", graph));
    for (int step = 0; step < 3; ++step) {
        auto result = model->prediction(inputs({{"step", multiArray({1}, {double(step)}, MLMultiArrayDataType::int32)}}));
        EXPECT_EQ((*output(result, "token_id"))[0].int32Value(), 5 + 2 * step);
        EXPECT_EQ(arrayValues(*output(result, "scores")), (std::vector<double>{0.5 + 2 * step, 1.5 + 2 * step}));
    }
}

TEST_F(MLModelTest, CompiledPackageLoadsAndPredicts) {
    OnnxBuilder graph = addBias();
    // Weights are stored outside the graph, so the package carries a weight file that the compiled
    // bundle must take along.
    graph.externalWeights(0);
    OnnxBundleMetadata metadata;
    metadata.userDefined = {{"config", "packaged"}};
    auto package = writePackage(folder.path(), "gigaam_v3_e2e", graph, metadata);
    ASSERT_TRUE(std::filesystem::exists(package / "Data/com.apple.CoreML/weights/weight.bin"));

    // Compiling writes the bundle outside the test folder, so the guard below removes its parent
    // directory when the test ends.
    auto compiled = MLModel::compileModel(package);
    // A shared_ptr holding null with a custom deleter acts as a scope guard; the deleter runs even
    // though the pointer is null.
    std::shared_ptr<void> cleanup(nullptr, [&](void*) { std::filesystem::remove_all(compiled.parent_path()); });
    EXPECT_EQ(compiled.filename(), "gigaam_v3_e2e.mlmodelc");
    EXPECT_NE(compiled.parent_path(), folder.path());
    // The compiled bundle contains the marker file, the graph, the metadata and the weights.
    for (const char* entry : {"coremldata.bin", "model.onnx", "metadata.json", "weights/weight.bin"}) {
        EXPECT_TRUE(std::filesystem::exists(compiled / entry)) << entry;
    }
    // The bundle stands on its own: moved next to the package, the package gone.
    auto moved = folder / "gigaam_v3_e2e.mlmodelc";
    // Moving the bundle and deleting the package show it needs nothing from either place.
    std::filesystem::rename(compiled, moved);
    std::filesystem::remove_all(package);
    auto model = MLModel::load(moved);
    EXPECT_EQ(model->modelDescription().metadata.creatorDefined.at("config"), "packaged");
    // x = [1, 1, 1] plus the bias gives [11, 21, 31].
    EXPECT_EQ(arrayValues(*output(model->prediction(inputs({{"x", multiArray({1, 1, 3}, {1, 1, 1})}})), "y")),
              (std::vector<double>{11, 21, 31}));
}

TEST_F(MLModelTest, PackagesLoadDirectlyToo) {
    auto package = writePackage(folder.path(), "MelSpectrogram", addBias());
    // Both the package directory and the model file inside it load.
    for (const auto& path : {package, package / "Data/com.apple.CoreML/model.mlmodel"}) {
        auto model = MLModel::load(path);
        // A zero input yields exactly the bias.
        EXPECT_EQ(arrayValues(*output(model->prediction(inputs({{"x", multiArray({1, 1, 3}, {0, 0, 0})}})), "y")),
                  (std::vector<double>{10, 20, 30}));
    }
}

TEST_F(MLModelTest, BrokenBundlesFailWithTheirOwnError) {
    using Kind = MLModelError::Kind;
    // Writes a file, creating its directories first.
    auto write = [](const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    };
    auto good = writeCompiledBundle(folder.path(), "Good", addBias());

    // A good bundle minus its coremldata.bin marker.
    auto noMarker = folder / "NoMarker.mlmodelc";
    std::filesystem::copy(good, noMarker, std::filesystem::copy_options::recursive);
    std::filesystem::remove(noMarker / "coremldata.bin");

    // A bundle holding a model.mil program in place of a graph.
    auto program = folder / "Program.mlmodelc";
    write(program / "coremldata.bin", "");
    write(program / "model.mil", "program(1.3)\n");
    write(program / "weights/weight.bin", "0000");

    // A good bundle whose model.onnx is overwritten with bytes that do not parse.
    auto corrupt = folder / "Corrupt.mlmodelc";
    std::filesystem::copy(good, corrupt, std::filesystem::copy_options::recursive);
    write(corrupt / "model.onnx", "\x12\xff\xff\xff garbage");

    OnnxBuilder unknown;
    // FancyOp is no operator the runtime knows.
    unknown.input("x", OnnxType::Float32, {1}).node("FancyOp", {"x"}, {"y"}).output("y", OnnxType::Float32, {1});
    auto unknownOperator = writeCompiledBundle(folder.path(), "Unknown", unknown);

    auto badMetadata = folder / "BadMetadata.mlmodelc";
    std::filesystem::copy(good, badMetadata, std::filesystem::copy_options::recursive);
    // The metadata gives a shape as a string instead of a list.
    write(badMetadata / "metadata.json", "[{\"inputSchema\": [{\"name\": \"x\", \"shape\": \"[1, x]\"}]}]");

    OnnxBundleMetadata misfit;
    misfit.inputSchema = {feature("x")};
    // A fixed [1, 5, 4] shape contradicts the graph's [1, frames, 3] input.
    misfit.inputSchema[0].shape = std::vector<std::int64_t>{1, 5, 4};
    auto inconsistent = writeCompiledBundle(folder.path(), "Misfit", addBias(), misfit);

    // The graph leaves the state's length open and the metadata asks for 16 GB of it.
    OnnxBuilder openState;
    openState.input("acc", OnnxType::Float16, {1, "n"}).node("Identity", {"acc"}, {"acc_out"}).output("acc_out", OnnxType::Float16, {1, "n"});
    OnnxBundleMetadata hugeState;
    // 1 << 33 = 8,589,934,592 Float16 elements need 17,179,869,184 bytes, a figure the load error
    // must quote.
    hugeState.stateSchema = {{"acc", "Float16", {1, std::int64_t{1} << 33}, "", ""}};
    auto greedy = writeCompiledBundle(folder.path(), "Greedy", openState, hugeState);

    struct Case {
        std::filesystem::path path;
        Kind kind;
        std::string mentions;
    };
    // Each case names the bundle, the kind its load must fail with and a text its message must
    // contain.
    for (const auto& c : {Case{folder / "Missing.mlmodelc", Kind::modelNotFound, "Missing.mlmodelc"},
                          Case{noMarker, Kind::invalidBundle, "coremldata.bin"},
                          Case{program, Kind::invalidModel, "model.mil"},
                          Case{corrupt, Kind::invalidModel, "Corrupt.mlmodelc"},
                          Case{unknownOperator, Kind::unsupportedOperator, "FancyOp"},
                          Case{badMetadata, Kind::invalidBundle, "metadata"},
                          Case{inconsistent, Kind::invalidBundle, "[1, 5, 4]"},
                          Case{greedy, Kind::invalidBundle, "state 'acc' of shape [1, 8589934592] needs 17179869184 bytes"}}) {
        // Labels failures with the bundle's name.
        SCOPED_TRACE(c.path.filename().string());
        std::string message;
        EXPECT_EQ(modelErrorKind([&] { MLModel::load(c.path); }, &message), c.kind);
        EXPECT_NE(message.find(c.mentions), std::string::npos) << message;
    }

    std::string message;
    auto badPackage = writePackage(folder.path(), "Bad", unknown);
    // A package whose graph uses an unknown operator fails to compile, and the error names the
    // operator.
    EXPECT_EQ(modelErrorKind([&] { MLModel::compileModel(badPackage); }, &message), Kind::compilationFailed);
    EXPECT_NE(message.find("FancyOp"), std::string::npos) << message;
    // A compiled bundle is not a package, so compiling it fails too.
    EXPECT_EQ(modelErrorKind([&] { MLModel::compileModel(good); }), Kind::compilationFailed);
    std::filesystem::remove(badPackage / "Manifest.json");
    // Without Manifest.json the package itself counts as invalid rather than as failing to
    // compile.
    EXPECT_EQ(modelErrorKind([&] { MLModel::compileModel(badPackage); }), Kind::invalidBundle);
}

TEST_F(MLModelTest, BadPredictionsFailWithTheirOwnError) {
    using Kind = MLModelError::Kind;
    auto model = MLModel::load(writeCompiledBundle(folder.path(), "Add", addBias()));
    // A [1, 2, 3] Float32 input, the shape addBias accepts.
    auto x = multiArray({1, 2, 3}, {});
    // Builds options that back one named output with the given array.
    auto withBacking = [](const std::string& name, std::shared_ptr<MLMultiArray> array) {
        MLPredictionOptions options;
        options.outputBackings[name] = std::move(array);
        return options;
    };
    auto stateful = MLModel::load(writeCompiledBundle(folder.path(), "Stateful", accumulator(), accumulatorState()));
    // A state from the stateless addBias model, whose graph has no acc.
    auto foreignState = model->makeState();

    struct Case {
        std::string name;
        std::function<void()> run;
        Kind kind;
        std::string mentions;
    };
    std::vector<Case> cases = {
        {"missing input", [&] { model->prediction(inputs({{"other", x}})); }, Kind::invalidInput, "'x'"},
        {"wrong rank", [&] { model->prediction(inputs({{"x", multiArray({2, 3}, {})}})); }, Kind::invalidInput, "[2, 3]"},
        {"wrong fixed size", [&] { model->prediction(inputs({{"x", multiArray({1, 2, 4}, {})}})); }, Kind::invalidInput, "[1, 0..., 3]"},
        {"integers for floats", [&] { model->prediction(inputs({{"x", multiArray({1, 2, 3}, {}, MLMultiArrayDataType::int32)}})); },
         Kind::invalidInput, "Int32 (131104)"},
        {"backing of an unknown output", [&] { model->prediction(inputs({{"x", x}}), withBacking("z", multiArray({1, 2, 3}, {}))); },
         Kind::invalidOutputBacking, "'z'"},
        {"backing of another shape", [&] { model->prediction(inputs({{"x", x}}), withBacking("y", multiArray({1, 3, 2}, {}))); },
         Kind::invalidOutputBacking, "[1, 3, 2]"},
        {"integer backing of a float output",
         [&] { model->prediction(inputs({{"x", x}}), withBacking("y", multiArray({1, 2, 3}, {}, MLMultiArrayDataType::int32))); },
         Kind::invalidOutputBacking, "Int32"},
        {"state of another model", [&] { stateful->prediction(inputs({{"x", multiArray({1, 4}, {})}}), *foreignState); },
         Kind::invalidState, "acc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        EXPECT_EQ(modelErrorKind(c.run, &message), c.kind);
        EXPECT_NE(message.find(c.mentions), std::string::npos) << message;
    }
}
