// Declared result types against what the operations produce: refused at load where the program's own
// types settle it, on the run where a size is only known then, and at the model's outputs where
// metadata.json narrows them. Each program is written in both syntax generations.

#include "Platform/ML/MLModel.hpp"
#include "ProgramTesting.hpp"

#include "../ModelTesting.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace programtesting;
using platform::ml::runtime::RuntimeError;
using testsupport::MilWriter;

namespace {

// Each program is written once per generation. The version goes into the program header,
// newerSpelling switches the writer's syntax, and opset names the function's target.
struct Generation {
    const char* name;
    const char* version;
    bool newerSpelling;
    const char* opset;
};
const Generation generations[] = {{"older syntax", "1.0", false, "ios17"}, {"newer syntax", "1.3", true, "ios18"}};

// The value of x does not matter to these shape and type checks, only its element type and shape.
Tensor zeros(ElementType type, std::vector<std::int64_t> shape) { return Tensor(type, std::move(shape)); }

// The RuntimeError's message, or "" when `action` throws none.
std::string runtimeErrorOf(const std::function<void()>& action) {
    // Only RuntimeError is caught, and any other exception passes through to the test. A caught
    // error must also be of kind invalidModel.
    try {
        action();
    } catch (const RuntimeError& error) {
        EXPECT_EQ(error.kind(), RuntimeError::Kind::invalidModel) << error.what();
        return error.what();
    }
    return "";
}

}  // namespace

// Each case computes y under a correct and a wrong declaration: the correct one loads and runs with y of
// the declared shape, the wrong one is refused at load with the operation and both types named.
TEST(ProgramDeclaredTypes, MismatchesTheProgramSettlesAreRefusedAtLoad) {
    struct Case {
        const char* name;
        std::string inputType;  // "x" in the older spelling's tensor form
        ElementType inputElement;
        std::vector<std::int64_t> inputShape;
        // Writes the statement that defines y with the given declared type, so a correct and a
        // wrong declaration run through the same code.
        std::function<void(MilWriter&, const std::string& declared)> statements;
        std::string good, bad;  // y's declared type (older spelling)
        std::string message;
        // A state input is declared as a state instead of an input, and such programs always use
        // the ios18 opset whatever the generation.
        bool stateInput = false;
    };
    const Case cases[] = {
        {"a dimension", "tensor<fp32, [1, 4]>", ElementType::Float32, {1, 4},
         [](MilWriter& mil, const std::string& declared) {
             // x [1, 4] times the transpose of a [3, 4] weight gives [1, 3], so [1, 4] is wrong.
             std::string w = mil.constant("w", "fp32", {3, 4}, std::vector<double>(12, 0.5));
             mil.line(declared + " y = linear(x = x, weight = " + w + ")[name = " + mil.text("y") + "];");
         },
         "tensor<fp32, [1, 3]>", "tensor<fp32, [1, 4]>", "linear 'y' produces tensor<fp32, [1, 3]> but is declared tensor<fp32, [1, 4]>"},
        {"fp16 declared as fp32", "tensor<fp16, [1, 4]>", ElementType::Float16, {1, 4},
         [](MilWriter& mil, const std::string& declared) { mil.line(declared + " y = relu(x = x)[name = " + mil.text("y") + "];"); },
         "tensor<fp16, [1, 4]>", "tensor<fp32, [1, 4]>", "relu 'y' produces tensor<fp16, [1, 4]> but is declared tensor<fp32, [1, 4]>"},
        {"a rank the reduction drops", "tensor<fp32, [2, 3]>", ElementType::Float32, {2, 3},
         [](MilWriter& mil, const std::string& declared) {
             // Summing axis 1 of [2, 3] without keep_dims leaves [2]. Keeping the axis would give
             // [2, 1], which is the wrong declaration.
             mil.line(declared + " y = reduce_sum(x = x, axes = " + mil.literal("int32", {1}, {1}) + ", keep_dims = " + mil.scalar("bool", 0) +
                      ")[name = " + mil.text("y") + "];");
         },
         "tensor<fp32, [2]>", "tensor<fp32, [2, 1]>", "reduce_sum 'y' produces tensor<fp32, [2]> but is declared tensor<fp32, [2, 1]>"},
        {"broadcasting", "tensor<fp32, [2, 3]>", ElementType::Float32, {2, 3},
         [](MilWriter& mil, const std::string& declared) {
             // [2, 3] plus [3] broadcasts to [2, 3].
             mil.line(declared + " y = add(x = x, y = " + mil.literal("fp32", {3}, {1, 2, 3}) + ")[name = " + mil.text("y") + "];");
         },
         "tensor<fp32, [2, 3]>", "tensor<fp32, [3, 3]>", "add 'y' produces tensor<fp32, [2, 3]> but is declared tensor<fp32, [3, 3]>"},
        {"a comparison declared as numbers", "tensor<fp32, [2, 3]>", ElementType::Float32, {2, 3},
         [](MilWriter& mil, const std::string& declared) {
             mil.line(declared + " y = greater(x = x, y = " + mil.scalar("fp32", 0) + ")[name = " + mil.text("y") + "];");
         },
         "tensor<bool, [2, 3]>", "tensor<fp32, [2, 3]>", "greater 'y' produces tensor<bool, [2, 3]> but is declared tensor<fp32, [2, 3]>"},
        {"a concatenation", "tensor<fp32, [2, 3]>", ElementType::Float32, {2, 3},
         [](MilWriter& mil, const std::string& declared) {
             // Joining two [2, 3] tensors along axis 1 gives [2, 6].
             mil.line(declared + " y = concat(values = (x, x), axis = " + mil.scalar("int32", 1) + ", interleave = " + mil.scalar("bool", 0) +
                      ")[name = " + mil.text("y") + "];");
         },
         "tensor<fp32, [2, 6]>", "tensor<fp32, [2, 5]>", "concat 'y' produces tensor<fp32, [2, 6]> but is declared tensor<fp32, [2, 5]>"},
        {"a reshape", "tensor<fp32, [2, 3]>", ElementType::Float32, {2, 3},
         [](MilWriter& mil, const std::string& declared) {
             // Six elements reshaped to [3, -1] give the -1 the value 6 / 3 = 2, so the result is
             // [3, 2].
             mil.line(declared + " y = reshape(x = x, shape = " + mil.literal("int32", {2}, {3, -1}) + ")[name = " + mil.text("y") + "];");
         },
         "tensor<fp32, [3, 2]>", "tensor<fp32, [2, 3]>", "reshape 'y' produces tensor<fp32, [3, 2]> but is declared tensor<fp32, [2, 3]>"},
        {"a constant's value", "tensor<fp32, [2, 3]>", ElementType::Float32, {2, 3},
         [](MilWriter& mil, const std::string& declared) {
             mil.line(declared + " y = const()[name = " + mil.text("y") + ", val = " + mil.literal("fp32", {3}, {1, 2, 3}) + "];");
         },
         "tensor<fp32, [3]>", "tensor<fp32, [4]>", "const 'y' produces tensor<fp32, [3]> but is declared tensor<fp32, [4]>"},
        {"a state read", "tensor<fp16, [2]>", ElementType::Float16, {2},
         [](MilWriter& mil, const std::string& declared) { mil.line(declared + " y = read_state(input = x)[name = " + mil.text("y") + "];"); },
         "tensor<fp16, [2]>", "tensor<fp16, [1, 2]>", "read_state 'y' produces tensor<fp16, [2]> but is declared tensor<fp16, [1, 2]>", true},
    };
    testsupport::TemporaryFolder folder;
    for (const auto& generation : generations) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(generation.name) + ": " + c.name);
            for (bool wrong : {false, true}) {
                MilWriter mil(generation.version, generation.newerSpelling);
                // A fresh writer per declaration keeps the correct and the wrong program fully
                // separate.
                auto& function = mil.function("main", c.stateInput ? "ios18" : generation.opset);
                if (c.stateInput) function.state(c.inputType, "x");
                else function.input(c.inputType, "x");
                c.statements(mil, wrong ? c.bad : c.good);
                mil.output("y");
                if (wrong) {
                    // A wrong declaration must fail at load, and the message must name the program
                    // line as well as the operation, the name and both types.
                    std::string message = runtimeErrorOf([&] { load(mil, folder); });
                    EXPECT_NE(message.find("model.mil line "), std::string::npos) << message;
                    EXPECT_NE(message.find(c.message), std::string::npos) << message << "\n" << mil.program();
                    continue;
                }
                std::unordered_map<std::string, Tensor> outputs;
                try {
                    outputs = run(mil, folder, {{"x", zeros(c.inputElement, c.inputShape)}});
                } catch (const std::exception& error) {
                    ADD_FAILURE() << error.what() << "\n" << mil.program();
                    continue;
                }
                // Parses the correct declaration through a throwaway function signature to read
                // its dims. The expected output shape then comes from the same string the program
                // used.
                auto declared = platform::ml::runtime::mil::parseProgram("program(1.0) { func main<ios17>(" + c.good + " y) { } -> (y); }");
                const auto& dims = declared.functions[0].parameters[0].type.dims;
                EXPECT_EQ(outputs.at("y").shape(), dims);
            }
        }
    }
}

// Where a size is known only on the run (a flexible input), the declaration is compared with each result:
// a fixed declared size must come out, a flexible one ("?") takes any.
TEST(ProgramDeclaredTypes, FlexibleSizesAreCheckedOnEveryRun) {
    testsupport::TemporaryFolder folder;
    for (const auto& generation : generations) {
        SCOPED_TRACE(generation.name);
        MilWriter fixed(generation.version, generation.newerSpelling);
        fixed.function("main", generation.opset).input("tensor<fp32, [1, ?]>", "x");
        // The input width is open, so the load cannot compare [1, 4] with relu's result. The check
        // happens on each run instead.
        fixed.line("tensor<fp32, [1, 4]> y = relu(x = x)[name = " + fixed.text("y") + "];");
        fixed.output("y");
        auto relu = load(fixed, folder);
        EXPECT_EQ(relu.function.graph->run({{"x", zeros(ElementType::Float32, {1, 4})}}).at("y").shape(), (std::vector<std::int64_t>{1, 4}));
        // Width 5 runs, but its result disagrees with the declared 4 and is refused after the
        // operation.
        std::string wider = runtimeErrorOf([&] { relu.function.graph->run({{"x", zeros(ElementType::Float32, {1, 5})}}); });
        EXPECT_NE(wider.find("relu 'y' produced the shape [1, 5] but is declared tensor<fp32, [1, 4]>"), std::string::npos) << wider;

        // "?" takes any size; the slice's size only its kernel knows, so the load cannot settle it either.
        MilWriter open(generation.version, generation.newerSpelling);
        open.function("main", generation.opset).input("tensor<fp32, [1, ?]>", "x");
        open.line("tensor<fp32, [1, ?]> any = sigmoid(x = x)[name = " + open.text("any") + "];");
        // A size of -1 takes the rest of the axis, so the slice's width equals the input's. Width
        // 2 matches the declared [1, 2], and width 3 does not.
        open.line("tensor<fp32, [1, 2]> part = slice_by_size(x = any, begin = " + open.literal("int32", {2}, {0, 0}) + ", size = " +
                  open.literal("int32", {2}, {1, -1}) + ")[name = " + open.text("part") + "];");
        open.output("part");
        auto slicing = load(open, folder);
        EXPECT_EQ(slicing.function.graph->run({{"x", zeros(ElementType::Float32, {1, 2})}}).at("part").shape(), (std::vector<std::int64_t>{1, 2}));
        std::string sliced = runtimeErrorOf([&] { slicing.function.graph->run({{"x", zeros(ElementType::Float32, {1, 3})}}); });
        EXPECT_NE(sliced.find("slice_by_size 'part' produced the shape [1, 3] but is declared tensor<fp32, [1, 2]>"), std::string::npos) << sliced;
    }
}

// metadata.json must agree with the program about each output, and where it narrows the sizes an output
// takes (enumerated or ranges), the model description says so and a prediction outside them fails.
TEST(ProgramDeclaredTypes, OutputsAgreeWithMetadataAndTheDescription) {
    using platform::ml::MLModel;
    using platform::ml::MLModelError;
    using platform::ml::MLMultiArrayShapeConstraint;
    testsupport::TemporaryFolder folder;
    auto program = [](const Generation& generation) {
        MilWriter mil(generation.version, generation.newerSpelling);
        mil.function("main", generation.opset).input("tensor<fp32, [1, ?]>", "x");
        mil.line("tensor<fp32, [1, ?]> y = relu(x = x)[name = " + mil.text("y") + "];");
        mil.line("tensor<fp32, [1, 4]> z = const()[name = " + mil.text("z") + ", val = " + mil.literal("fp32", {1, 4}, {1, 2, 3, 4}) + "];");
        mil.output("y").output("z");
        return mil;
    };
    auto metadataWith = [](testsupport::OnnxFeatureSchema output) {
        testsupport::OnnxBundleMetadata metadata;
        metadata.outputSchema = {std::move(output)};
        return metadata;
    };
    // Both of these disagree with the program's z, which is fp32 [1, 4]: one changes the element
    // type and the other widens the shape.
    testsupport::OnnxFeatureSchema half;
    half.name = "z";
    half.dataType = "Float16";
    testsupport::OnnxFeatureSchema wider;
    wider.name = "z";
    wider.shape = std::vector<std::int64_t>{1, 8};
    testsupport::OnnxFeatureSchema enumerated;
    enumerated.name = "y";
    // y's width may be 2 or 3 when enumerated, or 1 to 3 when ranged. In both, 3 is allowed and 5
    // is not.
    enumerated.enumeratedShapes = {{1, 2}, {1, 3}};
    testsupport::OnnxFeatureSchema ranged;
    ranged.name = "y";
    ranged.shapeRange = {{1, 1}, {1, 3}};
    // Shared across generations and cases so every bundle gets its own name in the one folder.
    int counter = 0;
    for (const auto& generation : generations) {
        SCOPED_TRACE(generation.name);
        auto bundle = [&](const testsupport::OnnxFeatureSchema& output) {
            return program(generation).writeBundle(folder.path(), "Declared" + std::to_string(counter++), metadataWith(output));
        };
        struct Refused {
            const char* name;
            testsupport::OnnxFeatureSchema schema;
            const char* fragment;
        };
        for (const auto& refused : {Refused{"fp16 in metadata", half, "output 'z'"}, Refused{"a wider shape in metadata", wider, "for 'z'"}}) {
            SCOPED_TRACE(refused.name);
            std::string message;
            EXPECT_EQ(testsupport::modelErrorKind([&] { MLModel::load(bundle(refused.schema)); }, &message), MLModelError::Kind::invalidBundle);
            EXPECT_NE(message.find(refused.fragment), std::string::npos) << message;
        }
        for (const auto& schema : {enumerated, ranged}) {
            auto model = MLModel::load(bundle(schema));
            const auto& y = *model->modelDescription().outputDescriptionsByName.at("y").multiArrayConstraint;
            // A schema with enumerated shapes must be described as enumerated, and any other as a
            // range.
            EXPECT_EQ(y.shapeConstraint.type, schema.enumeratedShapes.empty() ? MLMultiArrayShapeConstraint::Type::range
                                                                              : MLMultiArrayShapeConstraint::Type::enumerated);
            auto predict = [&](std::int64_t width) {
                platform::ml::MLDictionaryFeatureProvider inputs({{"x", testsupport::multiArray({1, width}, {})}});
                return model->prediction(inputs)->featureValue("y")->multiArrayValue()->shape();
            };
            EXPECT_EQ(predict(3), (std::vector<std::int64_t>{1, 3}));
            std::string message;
            // x has no schema, so width 5 is accepted as input. The failure comes after the run,
            // when the output y of [1, 5] falls outside the narrowed sizes.
            EXPECT_EQ(testsupport::modelErrorKind([&] { predict(5); }, &message), MLModelError::Kind::predictionFailed);
            EXPECT_NE(message.find("returned output 'y' of shape [1, 5]"), std::string::npos) << message;
        }
    }
}
