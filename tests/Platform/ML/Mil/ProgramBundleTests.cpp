// Compiled ML-program bundles through MLModel: the same small transducer (encoder, stateful decoder,
// joint) written as ONNX twins and as programs with float16 and palettised weights, and the model
// description built from the program and metadata.json.

#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/Numerics/Half.hpp"
#include "support/MilWriter.hpp"
#include "support/OnnxBuilder.hpp"
#include "support/TemporaryFolder.hpp"

#include "../ModelTesting.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <random>

using namespace platform::ml;
using testsupport::MilStorage;
using testsupport::MilWriter;
using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxBundleMetadata;
using testsupport::OnnxType;
using testsupport::arrayValues;
using testsupport::modelErrorKind;
using testsupport::multiArray;

namespace {

// The sizes are kept small so every tensor is a few dozen values. The joint adds an encoder frame
// of `width` values to a decoder state of `hidden` values, so the two must stay equal. The
// convolution weight holds width × channels × 3 = 6 × 4 × 3 = 72 values.
constexpr std::int64_t channels = 4, frames = 5, width = 6, vocabulary = 7, hidden = 6;

// The same seed always gives the same values, drawn uniformly from [-0.5, 0.5). Each weight uses
// its own seed, so the two Weights built in one test hold identical unpalettised matrices, and
// each twin is built from exactly the numbers its program gets.
std::vector<double> randomNetworkValues(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> distribution(-0.5, 0.5);
    std::vector<double> values(count);
    for (auto& v : values) v = distribution(generator);
    return values;
}

// Rounds through float16 and back. A value passed through this is exactly representable in fp16,
// so a float32 ONNX constant and an fp16 program table holding it agree bit for bit.
double half(double v) { return platform::numerics::halfToFloat(platform::numerics::floatToHalf(static_cast<float>(v))); }

// The network's weights; `palette` replaces every weight by one of 16 values (so a 4-bit table holds it).
struct Weights {
    std::vector<double> convolution, projection, embedding, inputToHidden, hiddenToHidden, joint;
    std::vector<double> palette;                    // 16 fp16 values
    std::map<std::string, std::vector<double>> indices;  // per weight, when palettised

    // Only convolution, projection and joint are palettised. Embedding and the two recurrent
    // matrices stay as drawn and reach the program as plain fp16 or fp32 constants.
    explicit Weights(bool palettised) {
        convolution = randomNetworkValues(static_cast<std::size_t>(width * channels * 3), 1);
        projection = randomNetworkValues(static_cast<std::size_t>(width * width), 2);
        embedding = randomNetworkValues(static_cast<std::size_t>(vocabulary * hidden), 3);
        inputToHidden = randomNetworkValues(static_cast<std::size_t>(hidden * hidden), 4);
        hiddenToHidden = randomNetworkValues(static_cast<std::size_t>(hidden * hidden), 5);
        joint = randomNetworkValues(static_cast<std::size_t>(vocabulary * width), 6);
        if (!palettised) return;
        palette = randomNetworkValues(16, 7);
        // Palette entries are pre-rounded so the dequantised weights in both the ONNX twin and the
        // program are the same numbers.
        for (auto& p : palette) p = half(p);
        // A separate generator for the indices keeps the palette draw (seed 7) independent of how
        // many indices are taken.
        std::mt19937 generator(8);
        auto palettise = [&](const std::string& name, std::vector<double>& values) {
            auto& chosen = indices[name];
            for (auto& v : values) {
                // Each weight gets an index in 0..15 and is overwritten by that palette entry. The
                // index list is later written as the uint4 table, and the overwritten values feed
                // the float32 twin.
                chosen.push_back(static_cast<double>(generator() % 16));
                v = palette[static_cast<std::size_t>(chosen.back())];
            }
        };
        palettise("convolution", convolution);
        palettise("projection", projection);
        palettise("joint", joint);
    }
};

// ---- ONNX twins (float32 weights) ------------------------------------------------------------------------

std::vector<double> transposed(const std::vector<double>& m, std::int64_t rows, std::int64_t columns) {
    // Turns a row-major rows × columns matrix into columns × rows. For rows 2 and columns 3,
    // element (0, 2) at index 2 moves to index 2 × 2 + 0 = 4. The programs use `linear`, which
    // multiplies by the weight's transpose, while the ONNX twins use MatMul. Transposing here
    // makes both compute the same product.
    std::vector<double> t(m.size());
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < columns; ++c) t[static_cast<std::size_t>(c * rows + r)] = m[static_cast<std::size_t>(r * columns + c)];
    return t;
}

OnnxBuilder onnxEncoder(const Weights& w) {
    OnnxBuilder g;
    // With kernel 3 and one frame of padding on each side, the convolution keeps the frame count:
    // 5 + 2 − 3 + 1 = 5. LayerNormalization gets a scale of ones and no bias, matching the
    // program's layer_norm, which has neither gamma nor beta.
    g.input("features", OnnxType::Float32, {1, channels, "frames"})
        .constant("conv_w", OnnxType::Float32, {width, channels, 3}, w.convolution)
        .constant("ones", OnnxType::Float32, {width}, std::vector<double>(width, 1.0))
        .constant("proj_w", OnnxType::Float32, {width, width}, transposed(w.projection, width, width))
        .node("Conv", {"features", "conv_w"}, {"conv"}, {OnnxAttribute::ints("pads", {1, 1})})
        .node("Transpose", {"conv"}, {"frames_first"}, {OnnxAttribute::ints("perm", {0, 2, 1})})
        .node("LayerNormalization", {"frames_first", "ones"}, {"normed"}, {OnnxAttribute("axis", -1)})
        .node("MatMul", {"normed", "proj_w"}, {"projected"})
        .node("Relu", {"projected"}, {"encoded"})
        .output("encoded", OnnxType::Float32, {1, "frames", width});
    return g;
}

// h' = tanh(E[token] Wi^T + h Wh^T), h given and returned.
OnnxBuilder onnxDecoder(const Weights& w) {
    OnnxBuilder g;
    // Gather on the [1, 1] token gives [1, 1, hidden]. The Reshape to {1, hidden} drops the middle
    // axis so MatMul and Add work on [1, hidden] like the state h.
    g.input("token", OnnxType::Int32, {1, 1})
        .input("h", OnnxType::Float32, {1, hidden})
        .constant("embedding", OnnxType::Float32, {vocabulary, hidden}, w.embedding)
        .constant("wi", OnnxType::Float32, {hidden, hidden}, transposed(w.inputToHidden, hidden, hidden))
        .constant("wh", OnnxType::Float32, {hidden, hidden}, transposed(w.hiddenToHidden, hidden, hidden))
        .constant("flat", OnnxType::Int64, {2}, {1, hidden})
        .node("Gather", {"embedding", "token"}, {"embedded3"})
        .node("Reshape", {"embedded3", "flat"}, {"embedded"})
        .node("MatMul", {"embedded", "wi"}, {"a"})
        .node("MatMul", {"h", "wh"}, {"b"})
        .node("Add", {"a", "b"}, {"sum"})
        .node("Tanh", {"sum"}, {"decoded"})
        .output("decoded", OnnxType::Float32, {1, hidden});
    return g;
}

OnnxBuilder onnxJoint(const Weights& w) {
    OnnxBuilder g;
    // The joint weight is stored vocabulary × width, so transposing it gives the width ×
    // vocabulary matrix MatMul needs. The 6 activations then become 7 logits.
    g.input("encoder_frame", OnnxType::Float32, {1, width})
        .input("decoder_state", OnnxType::Float32, {1, hidden})
        .constant("joint_w", OnnxType::Float32, {width, vocabulary}, transposed(w.joint, vocabulary, width))
        .node("Add", {"encoder_frame", "decoder_state"}, {"sum"})
        .node("Tanh", {"sum"}, {"activated"})
        .node("MatMul", {"activated", "joint_w"}, {"logits"})
        .node("Softmax", {"logits"}, {"probabilities"}, {OnnxAttribute("axis", -1)})
        .output("probabilities", OnnxType::Float32, {1, vocabulary});
    return g;
}

// ---- programs (fp16 weights in weight.bin, or 4-bit palettes) -------------------------------------------

// A weight as a constant: fp16 in the weight file, or a 4-bit table decoded at load.
std::string weight(MilWriter& mil, const Weights& w, const std::string& name, const std::string& key, std::vector<std::int64_t> shape,
                   const std::vector<double>& values) {
    // Weights with no entry in `indices` go to the weight file as fp16, so the float16 case rounds
    // every weight. A palettised weight instead becomes a constexpr_lut_to_dense op.
    auto found = w.indices.find(key);
    if (found == w.indices.end()) return mil.constant(name, "fp16", shape, values, MilStorage::weightFile);
    // The table shape is one 1 per weight dimension, then 16 entries, then a vector length of 1.
    // For example, {6, 4, 3} gives {1, 1, 1, 16, 1}.
    std::vector<std::int64_t> lutShape(shape.size(), 1);
    lutShape.push_back(16);
    lutShape.push_back(1);
    mil.op(mil.type("fp16", shape) + " " + name, "constexpr_lut_to_dense",
           "indices = " + mil.blob("uint4", shape, found->second) + ", lut = " + mil.blob("fp16", lutShape, w.palette) + ", vector_axis = int32(0)");
    return name;
}

void programEncoder(MilWriter& mil, const Weights& w) {
    // The frame axis is left open ("?"). The range it may take comes from metadata.json in the
    // tests that load this program.
    mil.function("main", "ios18").input("tensor<fp32, [1, 4, ?]>", "features");
    // The whole encoder runs in fp16 after this cast, and the result is cast back to fp32 at the
    // end. This is why its outputs differ from the float32 twin by more than rounding of the
    // weights alone.
    mil.op("tensor<fp16, [1, 4, ?]> x", "cast", "x = features, dtype = string(\"fp16\")");
    weight(mil, w, "conv_w", "convolution", {width, channels, 3}, w.convolution);
    mil.op("tensor<fp16, [1, 6, ?]> conv", "conv",
           "x = x, weight = conv_w, pad_type = string(\"custom\"), pad = tensor<int32, [2]>([1, 1]), strides = tensor<int32, [1]>([1]), "
           "dilations = tensor<int32, [1]>([1]), groups = int32(1)");
    mil.op("tensor<fp16, [1, ?, 6]> frames_first", "transpose", "x = conv, perm = tensor<int32, [3]>([0, 2, 1])");
    mil.op("tensor<fp16, [1, ?, 6]> normed", "layer_norm", "x = frames_first, axes = tensor<int32, [1]>([-1]), epsilon = fp16(0x1.5p-17)");
    weight(mil, w, "proj_w", "projection", {width, width}, w.projection);
    mil.op("tensor<fp16, [1, ?, 6]> projected", "linear", "x = normed, weight = proj_w");
    mil.op("tensor<fp16, [1, ?, 6]> activated", "relu", "x = projected");
    mil.op("tensor<fp32, [1, ?, 6]> encoded", "cast", "x = activated, dtype = string(\"fp32\")");
    mil.output("encoded");
}

// Two functions sharing one weight file: a stateful decoder step and the joint.
void programDecoderAndJoint(MilWriter& mil, const Weights& w) {
    // h is declared as a state, not an input, so the caller never passes it. Each prediction reads
    // it and writes it back through the MLState given to the prediction.
    mil.function("decoder", "ios18").input("tensor<int32, [1, 1]>", "token").state("tensor<fp16, [1, 6]>", "h");
    mil.constant("embedding", "fp16", {vocabulary, hidden}, w.embedding, MilStorage::weightFile);
    // wi and wh are kept in fp32 while the embedding is fp16. The gathered row is therefore cast
    // to fp32 before the rnn, so the recurrence itself runs in float32.
    mil.constant("wi", "fp32", {hidden, hidden}, w.inputToHidden, MilStorage::weightFile);
    mil.constant("wh", "fp32", {hidden, hidden}, w.hiddenToHidden, MilStorage::weightFile);
    mil.op("tensor<fp16, [1, 1, 6]> embedded", "gather", "x = embedding, indices = token, axis = int32(0), batch_dims = int32(0)");
    mil.op("tensor<fp32, [1, 1, 6]> step_input", "cast", "x = embedded, dtype = string(\"fp32\")");
    mil.op("tensor<fp16, [1, 6]> previous", "read_state", "input = h");
    mil.op("tensor<fp32, [1, 6]> previous32", "cast", "x = previous, dtype = string(\"fp32\")");
    // A single-step rnn with output_sequence false. Its second result is the new hidden vector,
    // which is the same tanh(input·Wi^T + h·Wh^T) the ONNX twin spells out with MatMuls.
    mil.op("tensor<fp32, [1, 1, 6]> sequence, tensor<fp32, [1, 6]> decoded", "rnn",
           "x = step_input, initial_h = previous32, weight_ih = wi, weight_hh = wh, output_sequence = bool(false), activation = string(\"tanh\")");
    // The new h is rounded to fp16 before it is stored. The next step therefore starts from a
    // rounded state, while the twin is handed the unrounded one.
    mil.op("tensor<fp16, [1, 6]> stored", "cast", "x = decoded, dtype = string(\"fp16\")");
    mil.op("", "write_state", "data = stored, input = h");
    mil.output("decoded");

    // The joint is a second function in the same program text and weight file. Which one a loaded
    // MLModel runs is chosen through MLModelConfiguration::functionName.
    mil.function("joint", "ios18").input("tensor<fp32, [1, 6]>", "encoder_frame").input("tensor<fp32, [1, 6]>", "decoder_state");
    mil.op("tensor<fp32, [1, 6]> sum", "add", "x = encoder_frame, y = decoder_state");
    mil.op("tensor<fp32, [1, 6]> activated", "tanh", "x = sum");
    weight(mil, w, "joint_w", "joint", {vocabulary, width}, w.joint);
    mil.op("tensor<fp32, [1, 7]> logits", "linear", "x = activated, weight = joint_w");
    mil.op("tensor<fp32, [1, 7]> probabilities", "softmax", "x = logits, axis = int32(-1)");
    mil.output("probabilities");
}

// Wraps the inputs in a feature provider, runs the stateful prediction overload when a state is
// given, and returns the named output's values flattened in array order.
std::vector<double> predict(const MLModel& model, const std::map<std::string, std::shared_ptr<MLMultiArray>>& inputs, const std::string& output,
                            MLState* state = nullptr) {
    MLDictionaryFeatureProvider provider(inputs);
    auto result = state ? model.prediction(provider, *state) : model.prediction(provider);
    return arrayValues(*result->featureValue(output)->multiArrayValue());
}

void expectCloseToTwin(const std::vector<double>& a, const std::vector<double>& b, double tolerance) {
    // ASSERT rather than EXPECT, so the loop below never indexes past the shorter vector.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tolerance) << "at " << i;
}

MLModelConfiguration functionNamed(const std::string& name) {
    MLModelConfiguration configuration;
    // The function name chooses which function of a multi-function bundle the model loads and
    // describes.
    configuration.functionName = name;
    return configuration;
}

}  // namespace

class ProgramBundleTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder;
};

TEST_F(ProgramBundleTest, ProgramsGiveTheOutputsOfTheirOnnxTwins) {
    // The whole comparison runs once with fp16 weights and once with palettised ones. The suffix
    // keeps the six bundles of each run apart in the shared folder.
    for (bool palettised : {false, true}) {
        SCOPED_TRACE(palettised ? "palettised weights" : "float16 weights");
        Weights w(palettised);
        std::string suffix = palettised ? "Palette" : "Half";
        auto encoderTwin = MLModel::load(testsupport::writeCompiledBundle(folder.path(), "EncoderTwin" + suffix, onnxEncoder(w)));
        auto decoderTwin = MLModel::load(testsupport::writeCompiledBundle(folder.path(), "DecoderTwin" + suffix, onnxDecoder(w)));
        auto jointTwin = MLModel::load(testsupport::writeCompiledBundle(folder.path(), "JointTwin" + suffix, onnxJoint(w)));

        MilWriter encoderProgram;
        programEncoder(encoderProgram, w);
        OnnxBundleMetadata encoderMetadata;
        testsupport::OnnxFeatureSchema features;
        features.name = "features";
        features.dataType = "Float32";
        // The frame axis may take 1 to 100, so the 5 frames used below are accepted. Batch and
        // channel stay fixed at 1 and 4.
        features.shapeRange = {{1, 1}, {4, 4}, {1, 100}};
        encoderMetadata.inputSchema = {features};
        auto encoder = MLModel::load(encoderProgram.writeBundle(folder.path(), "Encoder" + suffix, encoderMetadata));
        MilWriter rest;
        programDecoderAndJoint(rest, w);
        auto bundle = rest.writeBundle(folder.path(), "DecoderJoint" + suffix);
        // One bundle is loaded twice, once per function, and both loads read the same weight file.
        auto decoder = MLModel::load(bundle, functionNamed("decoder"));
        auto joint = MLModel::load(bundle, functionNamed("joint"));

        double tolerance = palettised ? 2e-2 : 2e-2;  // fp16 weights and activations against float32
        auto featureValues = randomNetworkValues(static_cast<std::size_t>(channels * frames), 9);
        // The same feature values go to the program and its twin, so any difference comes from
        // precision and weight encoding alone.
        auto encoded = predict(*encoder, {{"features", multiArray({1, channels, frames}, featureValues)}}, "encoded");
        auto encodedTwin = predict(*encoderTwin, {{"features", multiArray({1, channels, frames}, featureValues)}}, "encoded");
        expectCloseToTwin(encoded, encodedTwin, tolerance);

        // The decoder keeps h in its state across steps; the twin is given it back each time.
        auto state = decoder->makeState();
        // The twin starts from zeros, matching the program's fresh state, which the check after
        // the loop relies on.
        std::vector<double> h(hidden, 0.0);
        // Every token must stay below the vocabulary size of 7. The repeated 6 checks that the
        // output changes through the state even when the input does not.
        for (int token : {3, 0, 6, 6}) {
            auto tokenArray = multiArray({1, 1}, {double(token)}, MLMultiArrayDataType::int32);
            auto decoded = predict(*decoder, {{"token", tokenArray}}, "decoded", state.get());
            auto twin = predict(*decoderTwin, {{"token", tokenArray}, {"h", multiArray({1, hidden}, h)}}, "decoded");
            expectCloseToTwin(decoded, twin, tolerance);
            // The twin's output becomes its next h, reproducing by hand what the program's
            // write_state does.
            h = twin;
            // The first `width` values of the [1, frames, width] encoding are the first frame. The
            // same frame is paired with every decoder step.
            std::vector<double> frame(encoded.begin(), encoded.begin() + width);
            // Each side's joint gets its own decoder output, so errors from the decoder carry into
            // the probabilities that are compared.
            auto probabilities = predict(*joint, {{"encoder_frame", multiArray({1, width}, frame)}, {"decoder_state", multiArray({1, hidden}, decoded)}}, "probabilities");
            auto twinProbabilities = predict(*jointTwin, {{"encoder_frame", multiArray({1, width}, frame)}, {"decoder_state", multiArray({1, hidden}, twin)}}, "probabilities");
            expectCloseToTwin(probabilities, twinProbabilities, tolerance);
        }
        // The state holds the last h, rounded to fp16.
        state->withMultiArray("h", [&](MLMultiArray& buffer) {
            for (std::int64_t j = 0; j < hidden; ++j) EXPECT_NEAR(buffer[j].doubleValue(), h[static_cast<std::size_t>(j)], tolerance);
            return 0;
        });
    }
}

TEST_F(ProgramBundleTest, DescribesTheFunctionFromTheProgramAndMetadata) {
    Weights w(false);
    MilWriter encoderProgram;
    programEncoder(encoderProgram, w);
    OnnxBundleMetadata metadata;
    metadata.author = "Quendel tests";
    metadata.userDefined = {{"com.github.apple.coremltools.version", "8.3.0"}};
    testsupport::OnnxFeatureSchema features;
    features.name = "features";
    features.dataType = "Float32";
    // Frames may take 2 to 50. The description's default shape takes the lower bound, giving {1,
    // 4, 2} below.
    features.shapeRange = {{1, 1}, {4, 4}, {2, 50}};
    metadata.inputSchema = {features};
    testsupport::OnnxFeatureSchema encoded;
    encoded.name = "encoded";
    encoded.dataType = "Float32";
    metadata.outputSchema = {encoded};
    auto model = MLModel::load(encoderProgram.writeBundle(folder.path(), "Described", metadata));
    const auto& description = model->modelDescription();
    EXPECT_EQ(description.metadata.author, "Quendel tests");
    EXPECT_EQ(description.metadata.creatorDefined.at("com.github.apple.coremltools.version"), "8.3.0");
    const auto& input = *description.inputDescriptionsByName.at("features").multiArrayConstraint;
    EXPECT_EQ(input.dataType, MLMultiArrayDataType::float32);
    EXPECT_EQ(input.shape, (std::vector<std::int64_t>{1, 4, 2}));
    EXPECT_EQ(input.shapeConstraint.type, MLMultiArrayShapeConstraint::Type::range);
    const auto& output = *description.outputDescriptionsByName.at("encoded").multiArrayConstraint;
    // The open frame axis is reported as -1.
    EXPECT_EQ(output.shape, (std::vector<std::int64_t>{1, -1, 6}));  // known after a prediction only
    // 51 frames is one above the range and 1 frame is one below it. Both are refused before the
    // program runs.
    EXPECT_EQ(modelErrorKind([&] { predict(*model, {{"features", multiArray({1, 4, 51}, {})}}, "encoded"); }), MLModelError::Kind::invalidInput);
    EXPECT_EQ(modelErrorKind([&] { predict(*model, {{"features", multiArray({1, 4, 1}, {})}}, "encoded"); }), MLModelError::Kind::invalidInput);

    MilWriter both;
    programDecoderAndJoint(both, w);
    auto bundle = both.writeBundle(folder.path(), "Functions");
    auto decoder = MLModel::load(bundle, functionNamed("decoder"));
    const auto& states = decoder->modelDescription().stateDescriptionsByName;
    ASSERT_EQ(states.count("h"), 1u);
    EXPECT_EQ(states.at("h").stateConstraint->bufferShape, (std::vector<std::int64_t>{1, hidden}));
    EXPECT_EQ(states.at("h").stateConstraint->dataType, MLMultiArrayDataType::float16);
    // The state h appears only among the state descriptions, not the inputs.
    EXPECT_EQ(decoder->modelDescription().inputDescriptionsByName.count("h"), 0u);  // a state is no input
    // Calling the stateful decoder through the overload without an MLState fails with
    // stateRequired rather than running from some implicit state.
    EXPECT_EQ(modelErrorKind([&] { predict(*decoder, {{"token", multiArray({1, 1}, {1}, MLMultiArrayDataType::int32)}}, "decoded"); }),
              MLModelError::Kind::stateRequired);
    // Without a name and without "main", the first function in the text.
    EXPECT_EQ(MLModel::load(bundle)->modelDescription().stateDescriptionsByName.count("h"), 1u);
    std::string message;
    // An unknown function name fails, and the message lists the functions the bundle does have.
    EXPECT_EQ(modelErrorKind([&] { MLModel::load(bundle, functionNamed("prefill")); }, &message), MLModelError::Kind::functionNotFound);
    EXPECT_NE(message.find("decoder, joint"), std::string::npos) << message;
}

TEST_F(ProgramBundleTest, InputFlexibilityComesFromMetadataTheProgramAttributeOrAnySize) {
    auto program = [](const std::string& attributes) {
        MilWriter mil;
        // y doubles x through an open axis. m adds 1 to a scalar, so n = 41 must give 42, and 42
        // in turn shows the scalar went through.
        mil.function("main", "ios18", attributes).input("tensor<fp32, [1, ?]>", "x").input("int32", "n");
        mil.op("tensor<fp32, [1, ?]> y", "mul", "x = x, y = fp32(2)");
        mil.op("int32 m", "add", "x = n, y = int32(1)");
        mil.output("y").output("m");
        return mil;
    };
    struct Case {
        std::string name;
        std::string attributes;
        std::optional<OnnxBundleMetadata> metadata;
        std::vector<std::int64_t> defaultShape;
        std::vector<std::vector<std::int64_t>> accepted, refused;
    };
    OnnxBundleMetadata enumerated;
    testsupport::OnnxFeatureSchema x;
    x.name = "x";
    x.enumeratedShapes = {{1, 3}, {1, 8}};
    enumerated.inputSchema = {x};
    // Defaults follow from each source. The first enumerated shape gives {1, 3}. The attribute's
    // DefaultShapes gives {1, 4}. With nothing declared, every "?" defaults to 1. In the last case
    // {1, 0} is refused for being empty and {2, 5} because the first axis is fixed at 1.
    std::vector<Case> cases = {
        {"enumerated in metadata.json", "", enumerated, {1, 3}, {{1, 3}, {1, 8}}, {{1, 4}}},
        {"ranges in the program's attribute",
         "[FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>, tuple<string, dict<string, list<tensor<int32, [2]>, ?>>>>"
         "(((\"DefaultShapes\", {{\"x\", [1, 4]}}), (\"RangeDims\", {{\"x\", [[1, 1], [2, 16]]}})))]",
         std::nullopt, {1, 4}, {{1, 2}, {1, 16}}, {{1, 1}, {1, 17}}},
        {"nothing declared: any size from 1", "", std::nullopt, {1, 1}, {{1, 1}, {1, 1000}}, {{1, 0}, {2, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer difference gives each case's index (0, 1, 2), so each case writes its own
        // bundle directory.
        auto model = MLModel::load(program(c.attributes).writeBundle(folder.path(), "Flexible" + std::to_string(&c - cases.data()), c.metadata));
        const auto& input = *model->modelDescription().inputDescriptionsByName.at("x").multiArrayConstraint;
        EXPECT_EQ(input.shape, c.defaultShape);
        auto n = multiArray({1}, {41}, MLMultiArrayDataType::int32);
        for (const auto& shape : c.accepted) {
            // Every accepted shape has a leading 1, so shape[1] values fill x exactly.
            auto result = model->prediction(MLDictionaryFeatureProvider({{"x", multiArray(shape, std::vector<double>(static_cast<std::size_t>(shape[1]), 1.5))}, {"n", n}}));
            EXPECT_EQ(result->featureValue("y")->multiArrayValue()->shape(), shape);
            auto m = result->featureValue("m")->multiArrayValue();  // a scalar travels as [1]
            EXPECT_EQ(m->shape(), (std::vector<std::int64_t>{1}));
            EXPECT_EQ((*m)[0].int32Value(), 42);
        }
        for (const auto& shape : c.refused)
            EXPECT_EQ(modelErrorKind([&] { model->prediction(MLDictionaryFeatureProvider({{"x", multiArray(shape, {})}, {"n", n}})); }), MLModelError::Kind::invalidInput);
    }
}

TEST_F(ProgramBundleTest, MetadataThatDisagreesWithTheProgramIsRefused) {
    MilWriter mil;
    mil.function("main", "ios17").input("tensor<fp32, [1, 3]>", "x");
    mil.op("tensor<fp32, [1, 3]> y", "relu", "x = x");
    mil.output("y");
    // Starts from metadata that agrees with the program (x, Float32, {1, 3}) and applies one edit,
    // so each case breaks exactly one thing.
    auto variant = [](std::function<void(OnnxBundleMetadata&)> edit) {
        OnnxBundleMetadata metadata;
        testsupport::OnnxFeatureSchema x;
        x.name = "x";
        x.dataType = "Float32";
        x.shape = std::vector<std::int64_t>{1, 3};
        metadata.inputSchema = {x};
        edit(metadata);
        return metadata;
    };
    // Each edit introduces one disagreement: the element type, the rank, an input name the program
    // lacks, or a state the program never declares. Each key is also the text the refusal's
    // message must contain.
    std::vector<std::pair<std::string, OnnxBundleMetadata>> cases = {
        {"Float16", variant([](OnnxBundleMetadata& m) { m.inputSchema[0].dataType = "Float16"; })},
        {"rank", variant([](OnnxBundleMetadata& m) { m.inputSchema[0].shape = std::vector<std::int64_t>{3}; })},
        {"mel", variant([](OnnxBundleMetadata& m) { m.inputSchema[0].name = "mel"; })},
        {"cache", variant([](OnnxBundleMetadata& m) { m.stateSchema = {{"cache", "Float16", {1, 2}, "", ""}}; })},
    };
    int index = 0;
    for (const auto& [mention, metadata] : cases) {
        SCOPED_TRACE(mention);
        std::string message;
        // One program text is written into several bundles, each with its own metadata.
        auto bundle = mil.writeBundle(folder.path(), "Disagreeing" + std::to_string(index++), metadata);
        // All four disagreements are caught at load as invalidBundle, before any prediction.
        EXPECT_EQ(modelErrorKind([&] { MLModel::load(bundle); }, &message), MLModelError::Kind::invalidBundle);
        EXPECT_NE(message.find(mention), std::string::npos) << message;
    }
}

TEST_F(ProgramBundleTest, OnnxGraphWinsOverTheProgramInOneBundle) {
    MilWriter mil;
    mil.function("main", "ios17").input("tensor<fp32, [1]>", "x");
    mil.op("tensor<fp32, [1]> y", "mul", "x = x, y = fp32(3)");
    mil.output("y");
    auto bundle = mil.writeBundle(folder.path(), "Both");
    // Before the ONNX file is added, the program runs, and y = 3 × 2 = 6.
    EXPECT_EQ(predict(*MLModel::load(bundle), {{"x", multiArray({1}, {2})}}, "y"), std::vector<double>{6});
    OnnxBuilder twice;
    twice.input("x", OnnxType::Float32, {1}).node("Add", {"x", "x"}, {"y"}).output("y", OnnxType::Float32, {1});
    // Writing model.onnx into the same bundle switches the model to the graph on the next load, so
    // y = 2 + 2 = 4.
    twice.write(bundle / "model.onnx");
    EXPECT_EQ(predict(*MLModel::load(bundle), {{"x", multiArray({1}, {2})}}, "y"), std::vector<double>{4});
}

TEST_F(ProgramBundleTest, EnumeratedInputsTakeEntriesOfOneIndex) {
    MilWriter mil;
    // b is rank 1 and is broadcast across a's last axis, so both must have the same length at run
    // time.
    mil.function("main", "ios18").input("tensor<fp32, [1, ?]>", "a").input("tensor<fp32, [?]>", "b");
    mil.op("tensor<fp32, [1, ?]> y", "add", "x = a, y = b");
    mil.output("y");
    OnnxBundleMetadata metadata;
    testsupport::OnnxFeatureSchema a, b;
    a.name = "a";
    a.enumeratedShapes = {{1, 2}, {1, 4}};
    b.name = "b";
    b.enumeratedShapes = {{2}, {4}};
    // Enumerated shapes pair up by position: index 0 allows a {1, 2} with b {2}, and index 1
    // allows a {1, 4} with b {4}.
    metadata.inputSchema = {a, b};
    auto model = MLModel::load(mil.writeBundle(folder.path(), "Enumerated", metadata));
    // Both inputs use index 1, and a + 1 gives {2, 3, 4, 5}.
    EXPECT_EQ(predict(*model, {{"a", multiArray({1, 4}, {1, 2, 3, 4})}, {"b", multiArray({4}, {1, 1, 1, 1})}}, "y"), (std::vector<double>{2, 3, 4, 5}));
    std::string message;
    // a {1, 2} comes from index 0 and b {4} from index 1. Each is listed alone, but the mix is
    // refused.
    EXPECT_EQ(modelErrorKind([&] { predict(*model, {{"a", multiArray({1, 2}, {})}, {"b", multiArray({4}, {})}}, "y"); }, &message), MLModelError::Kind::invalidInput);
    EXPECT_NE(message.find("same index"), std::string::npos) << message;
}

TEST_F(ProgramBundleTest, KeyValueCacheInAStateGrowsAcrossPredictions) {
    // The usual cache pattern: read the state, write the new frame at the given position, write it back.
    MilWriter mil;
    mil.function("main", "ios18").input("tensor<fp16, [1, 2]>", "frame").input("tensor<int32, [1]>", "position").state("tensor<fp16, [3, 2]>", "cache");
    mil.op("tensor<fp16, [3, 2]> old", "read_state", "input = cache");
    mil.op("tensor<int32, [1]> end", "add", "x = position, y = int32(1)");
    // begin2 is [position, 0] and end2 is [position + 1, 2], so slice_update replaces exactly one
    // row of the 3 × 2 cache.
    mil.op("tensor<int32, [2]> begin2", "concat", "values = (position, tensor<int32, [1]>([0])), axis = int32(0), interleave = bool(false)");
    mil.op("tensor<int32, [2]> end2", "concat", "values = (end, tensor<int32, [1]>([2])), axis = int32(0), interleave = bool(false)");
    mil.op("tensor<fp16, [3, 2]> updated", "slice_update", "x = old, update = frame, begin = begin2, end = end2");
    // coreml_update_state both stores the updated cache and returns it, so the sum below already
    // includes this step's frame.
    mil.op("tensor<fp16, [3, 2]> seen", "coreml_update_state", "state = cache, value = updated");
    mil.op("tensor<fp16, [2]> total", "reduce_sum", "x = seen, axes = tensor<int32, [1]>([0]), keep_dims = bool(false)");
    mil.output("total");
    auto model = MLModel::load(mil.writeBundle(folder.path(), "Cache"));
    auto state = model->makeState();
    std::vector<std::vector<double>> totals;
    for (int step = 0; step < 3; ++step) {
        auto frame = multiArray({1, 2}, {double(step + 1), 10.0 * (step + 1)}, MLMultiArrayDataType::float16);
        totals.push_back(predict(*model, {{"frame", frame}, {"position", multiArray({1}, {double(step)}, MLMultiArrayDataType::int32)}}, "total", state.get()));
    }
    // Step 0 writes {1, 10} into row 0, giving {1, 10}. Step 1 adds {2, 20} in row 1, giving {3,
    // 30}. Step 2 adds {3, 30} in row 2, giving {6, 60}.
    EXPECT_EQ(totals, (std::vector<std::vector<double>>{{1, 10}, {3, 30}, {6, 60}}));
    state->withMultiArray("cache", [](MLMultiArray& cache) {
        EXPECT_EQ(arrayValues(cache), (std::vector<double>{1, 10, 2, 20, 3, 30}));
        return 0;
    });
    // A second state starts from zeros, independent of the first.
    auto fresh = model->makeState();
    // The fresh state's rows are all zero, so writing {5, 5} into row 2 gives a total of exactly
    // {5, 5}.
    EXPECT_EQ(predict(*model, {{"frame", multiArray({1, 2}, {5, 5}, MLMultiArrayDataType::float16)}, {"position", multiArray({1}, {2}, MLMultiArrayDataType::int32)}},
                      "total", fresh.get()),
              (std::vector<double>{5, 5}));
}

TEST_F(ProgramBundleTest, WeightsAndStatesTogetherAreHeldToTheModelLimit) {
    // Four states and one weight of 1000 bytes each: every one passes the limit of one tensor.
    MilWriter mil;
    mil.function("main", "ios18").input("tensor<fp32, [1, 250]>", "x");
    // Each fp32 [1, 250] tensor takes 1000 bytes, under the per-tensor limit of 1024 set below.
    // Four states and the weight together take 5000 bytes.
    for (const char* name : {"s0", "s1", "s2", "s3"}) mil.state("tensor<fp32, [1, 250]>", name);
    mil.constant("w", "fp32", {1, 250}, std::vector<double>(250, 0.5), MilStorage::weightFile);
    mil.op("tensor<fp32, [1, 250]> old", "read_state", "input = s0");
    mil.op("tensor<fp32, [1, 250]> sum", "add", "x = old, y = w");
    mil.op("tensor<fp32, [1, 250]> y", "add", "x = sum, y = x");
    // Only s0 is read and written. The other three states count toward the limit without taking
    // part in the computation.
    mil.op("", "write_state", "data = sum, input = s0");
    mil.output("y");
    auto bundle = mil.writeBundle(folder.path(), "FourStates");

    struct Case {
        std::size_t modelLimit;
        MLModelError::Kind kind;  // predictionFailed: loads and runs
        std::string fragment;
    };
    // With 4500, weights plus states (5000) are too many and the load fails. With 900, the
    // 1000-byte weight alone is too many. With 5200, the model loads, and y = 0 (fresh s0) + 0.5 +
    // 1 = 1.5.
    const Case cases[] = {
        {4500, MLModelError::Kind::invalidBundle, "the weights and states of the model need 50"},
        {900, MLModelError::Kind::invalidModel, "the model's weights need 10"},
        {5200, MLModelError::Kind::predictionFailed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modelLimit);
        MLModelConfiguration configuration;
        configuration.tensorMemoryLimit = 1024;
        configuration.modelMemoryLimit = c.modelLimit;
        // An empty fragment marks the case that must load and run. For that case the kind field is
        // not checked.
        if (c.fragment.empty()) {
            auto model = MLModel::load(bundle, configuration);
            auto state = model->makeState();
            EXPECT_EQ(predict(*model, {{"x", multiArray({1, 250}, std::vector<double>(250, 1))}}, "y", state.get()), std::vector<double>(250, 1.5));
            continue;
        }
        std::string message;
        EXPECT_EQ(modelErrorKind([&] { MLModel::load(bundle, configuration); }, &message), c.kind);
        EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
        // Every refusal also names the configured model limit in bytes.
        EXPECT_NE(message.find("one model may keep at most " + std::to_string(c.modelLimit) + " bytes"), std::string::npos) << message;
    }
}
