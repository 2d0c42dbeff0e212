// The program text (both spellings, literals, statements, errors with their line) and the weight file
// (records, sub-byte packing, validation), with the compile-time decompression operations decoded at load.

#include "Platform/ML/Runtime/Graph.hpp"
#include "Platform/ML/Runtime/Mil/Constant.hpp"
#include "Platform/System/Host.hpp"
#include "ProgramTesting.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

using namespace programtesting;
using platform::ml::runtime::RuntimeError;
using testsupport::MilStorage;
using testsupport::MilWeightFile;
using testsupport::MilWriter;
namespace mil = platform::ml::runtime::mil;

namespace {

// Runs the action and returns the message of the RuntimeError it throws, storing the error's kind
// when `kind` is given; other exceptions pass through. With nothing thrown it returns "no error",
// which contains none of the searched fragments, so a load that should have failed shows up as a
// failed find.
std::string errorOf(const std::function<void()>& action, RuntimeError::Kind* kind = nullptr) {
    try {
        action();
    } catch (const RuntimeError& error) {
        if (kind) *kind = error.kind();
        return error.what();
    }
    return "no error";
}

// Parses and lowers "main" of a program text (weights, if any, from `folder`).
void loadText(const std::string& text, const std::filesystem::path& folder) {
    // Creating the folder first lets callers pass a subfolder that does not exist yet, as the
    // error cases do with one per case.
    std::filesystem::create_directories(folder);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before open reads it.
    std::ofstream(folder / "model.mil") << text;
    mil::ProgramFile::open(folder / "model.mil", folder)->load("main");
}

std::string wrap(const std::string& statements, const std::string& outputs = "y") {
    return "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [2]> x) {\n" + statements + "\n  } -> (" + outputs + ");\n}\n";
}

}  // namespace

// One program mixes the older spelling (tensor<T, []>(v) scalars, a buildInfo dict, multi-result
// statements with and without parentheses) and the newer one (bare fp16 and string scalars); the
// test checks the parsed structure, the literal values, and that both functions run.
TEST(ProgramText, BothSpellingsAndEveryStatementFormParse) {
    const std::string older = R"(program(1.0)
[buildInfo = dict<tensor<string, []>, tensor<string, []>>({{"coremlc-version", "3402.4.1"}})]
{
    func main<ios17>(tensor<fp32, [1, 2]> x) [FlexibleShapeInformation = tuple<>((("DefaultShapes", {{"x", [1, 2]}})))] {
            tensor<int32, []> one = const()[name = tensor<string, []>("one"), val = tensor<int32, []>(1)];
            tensor<fp32, [4]> h = const()[name = tensor<string, []>("h"), val = tensor<fp32, [4]>([0x1p+0, -0x1.388p+13, 0x1.5p-17, -inf])];
            tensor<fp32, [1, 1]> a, tensor<fp32, [1, 1]> b = split(x = x, axis = one, num_splits = tensor<int32, []>(2))[name = tensor<string, []>("s")];
            (tensor<fp32, [1, 1]> c, tensor<fp32, [1, 1]> d) = split(x = x, axis = one, num_splits = tensor<int32, []>(2))[name = tensor<string, []>("t")];
            tensor<fp32, [1, 4]> y = concat(axis = one, interleave = tensor<bool, []>(false), values = (a, b, c, d))[name = tensor<string, []>("c")];
        } -> (y);
    func step<CoreML8>(state<tensor<fp16, [2]>> s, fp16 v) {
            fp16 v2 = mul(x = v, y = fp16(2))[name = string("m")];
            tensor<fp16, [2]> filled = fill(shape = tensor<int32, [1]>([2]), value = v2)[name = string("f")];
            write_state(data = filled, input = s)[name = string("w")];
            tensor<fp16, [2]> r = read_state(input = s)[name = string("r")];
        } -> (r);
})";
    auto program = mil::parseProgram(older);
    ASSERT_EQ(program.functions.size(), 2u);
    const auto& main = program.functions[0];
    EXPECT_EQ(main.opsetVersion, 17);
    EXPECT_NE(main.attribute("FlexibleShapeInformation"), nullptr);
    EXPECT_EQ(main.statements[2].results.size(), 2u);  // without parentheses
    EXPECT_EQ(main.statements[3].results.size(), 2u);  // with them
    EXPECT_EQ(main.statements[4].argument("values")->items.size(), 4u);
    EXPECT_EQ(program.functions[1].opsetVersion, 18);  // the protobuf spelling of ios18
    EXPECT_TRUE(program.functions[1].statements[2].results.empty());  // write_state has none
    EXPECT_EQ(program.functions[1].parameters[0].type.kind, mil::Type::Kind::state);

    // Literal values: hex floats exact, the older scalar spelling equal to the newer one.
    mil::WeightSource none("/nonexistent");
    // The hex floats decode exactly: -0x1.388p+13 is 1.220703125 · 8192 = -10000, and 0x1.5p-17 is
    // 1.3125 / 131072 ≈ 1.00136e-5, compared with float tolerance. These values are inline, not
    // BLOBFILE records, so the weight source's folder is never read.
    auto hex = mil::constantOf(*main.statements[1].attribute("val"), none, "h").reals();
    EXPECT_EQ(hex[0], 1.0);
    EXPECT_EQ(hex[1], -10000.0);
    EXPECT_FLOAT_EQ(static_cast<float>(hex[2]), 1.0013580e-5f);
    EXPECT_EQ(hex[3], -INFINITY);
    // The same integer in the newer bare spelling int32(1); its values and its empty dims must
    // equal those of the older tensor<int32, []>(1).
    auto newer = mil::parseProgram("program(1.3) { func main<ios18>() { int32 one = const()[val = int32(1)]; } -> (one); }");
    auto olderValue = mil::constantOf(*main.statements[0].attribute("val"), none, "one");
    auto newerValue = mil::constantOf(*newer.functions[0].statements[0].attribute("val"), none, "one");
    EXPECT_EQ(olderValue.integers(), newerValue.integers());
    EXPECT_EQ(olderValue.type.dims, newerValue.type.dims);

    // Both functions run: the concatenation, and the state written then read within one call.
    testsupport::TemporaryFolder folder;
    std::ofstream(folder.path() / "model.mil") << older;
    auto file = mil::ProgramFile::open(folder.path() / "model.mil", folder.path());
    // Each split yields one element of x, so concatenating a, b, c and d repeats x twice: 5, 6, 5,
    // 6.
    auto y = file->load("main").graph->run({{"x", floats({1, 2}, {5, 6})}}).at("y");
    EXPECT_EQ(valuesOf(y), (std::vector<double>{5, 6, 5, 6}));
    Tensor state(platform::ml::runtime::ElementType::Float16, {2});
    Tensor v(platform::ml::runtime::ElementType::Float16, {1});
    // v is 1.5 as half-precision bits; step doubles it to 3, fills both elements, writes the state
    // and reads it back in the same call, so r shows the write rather than the state passed in.
    v.data<std::uint16_t>()[0] = platform::numerics::floatToHalf(1.5f);
    auto results = file->load("step").graph->run({{"s", state}, {"v", v}});
    EXPECT_EQ(valuesOf(results.at("r")), (std::vector<double>{3, 3}));
    // The written state comes back as an extra output named after the state with a ':written'
    // suffix.
    EXPECT_EQ(valuesOf(results.at("s:written")), (std::vector<double>{3, 3}));
}

// Each case must fail with a message containing its fragment, usually a line number, and with its
// error kind, invalidModel unless the case says otherwise.
TEST(ProgramText, MalformedProgramsNameTheirLine) {
    testsupport::TemporaryFolder folder;
    struct Case {
        std::string name;
        std::string text;
        std::string mentions;
        RuntimeError::Kind kind = RuntimeError::Kind::invalidModel;
    };
    // The unknown-operations case expects both names in one message, so every unknown operator is
    // reported, not just the first; the nesting case wraps one value in 200 levels of brackets.
    std::vector<Case> cases = {
        {"truncated", "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [2]> x) {\n    tensor<fp32, [2]> y = relu(x = ", "line 4"},
        {"unknown opset", "program(1.3)\n{\n func main<ios99>(tensor<fp32, [2]> x) { } -> (x);\n}", "line 3: function 'main' uses the unknown opset 'ios99'"},
        {"a stray character", wrap("    tensor<fp32, [2]> y = relu(x = x) % [name = string(\"r\")];"), "line 4: expected ';', found '%'"},
        {"unknown element type", wrap("    tensor<fp8, [2]> y = relu(x = x)[name = string(\"r\")];"), "line 4: unknown element type 'fp8'"},
        {"undefined variable", wrap("    tensor<fp32, [2]> y = relu(x = z)[name = string(\"r\")];"), "line 4: 'z' is not defined before its use"},
        {"use before definition (a cycle)", wrap("    tensor<fp32, [2]> a = relu(x = y)[name = string(\"a\")];\n    tensor<fp32, [2]> y = relu(x = a)[name = string(\"r\")];"),
         "line 4: 'y' is not defined"},
        {"duplicate definition", wrap("    tensor<fp32, [2]> y = relu(x = x)[name = string(\"r\")];\n    tensor<fp32, [2]> y = relu(x = x)[name = string(\"s\")];"),
         "line 5: 'y' is defined twice"},
        {"unknown operations, all named", wrap("    tensor<fp32, [2]> a = frobnicate(x = x)[name = string(\"r\")];\n    tensor<fp32, [2]> y = wobble(x = a)[name = string(\"s\")];"),
         "frobnicate (line 4), wobble (line 5)", RuntimeError::Kind::unsupportedOperator},
        {"control flow", wrap("    tensor<fp32, [2]> y = cond(pred = x)[name = string(\"c\")] { } -> (x);"), "control flow is not supported",
         RuntimeError::Kind::unsupportedOperator},
        {"immediate value of the wrong size", wrap("    tensor<fp32, [3]> y = const()[val = tensor<fp32, [3]>([1, 2])];"), "2 values for the type tensor<fp32, [3]>"},
        {"integer out of its type's range", wrap("    tensor<int8, [1]> y = const()[val = tensor<int8, [1]>([300])];"), "300 does not fit int8"},
        {"nesting deeper than any program", wrap("    tensor<fp32, [1]> y = const()[val = tensor<fp32, [1]>(" + std::string(200, '[') + "1" + std::string(200, ']') + ")];"),
         "nested too deeply"},
        {"a weight path outside the bundle", wrap("    tensor<fp32, [2]> y = const()[val = tensor<fp32, [2]>(BLOBFILE(path = string(\"@model_path/../escape.bin\"), offset = uint64(64)))];"),
         "does not stay inside the model bundle"},
        {"a state read as a tensor", "program(1.3) {\n func main<ios18>(state<tensor<fp16, [2]>> s) {\n  tensor<fp16, [2]> y = relu(x = s)[name = string(\"r\")];\n } -> (y);\n}",
         "line 3: the state 's' can only be read with read_state"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeError::Kind kind{};
        std::string message = errorOf([&] { loadText(c.text, folder.path() / std::to_string(index++)); }, &kind);
        EXPECT_NE(message.find(c.mentions), std::string::npos) << message;
        EXPECT_EQ(kind, c.kind) << message;
    }
}

// Checks the packing against hand-worked bytes, stores one constant per element type in the weight
// file and reads each back exactly, then damages single fields to get one specific error each.
TEST(ProgramWeights, RecordsSubBytePackingAndValidation) {
    // The packing of the format's worked examples.
    EXPECT_EQ(MilWeightFile::encode("uint2", {0, 3, 2, 1, 3}), (std::vector<std::uint8_t>{0x6C, 0x03}));
    // Values are packed low bits first: uint2 0, 3, 2, 1 gives 0 + 3·4 + 2·16 + 1·64 = 0x6C and
    // the fifth value starts a new byte, 0x03; uint3 5, 6, 7 gives 5 + 6·8 + 7·64 = 0x1F5, stored
    // as 0xF5, 0x01; int4 stores two's complement nibbles, -6 → 0xA and 7 → 0x7 making 0x7A, then
    // -8 → 0x08.
    EXPECT_EQ(MilWeightFile::encode("uint3", {5, 6, 7}), (std::vector<std::uint8_t>{0xF5, 0x01}));
    EXPECT_EQ(MilWeightFile::encode("int4", {-6, 7, -8}), (std::vector<std::uint8_t>{0x7A, 0x08}));

    testsupport::TemporaryFolder folder;
    MilWriter mil;
    mil.function("main", "ios18");
    // Multiples of 0.5 up to 249.5 are exact in fp32, so the round trip is compared with
    // EXPECT_EQ.
    std::vector<double> big(500);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<double>(i) * 0.5;
    mil.constant("first", "fp32", {500}, big, MilStorage::weightFile);  // record 64, data 128..2127
    std::vector<std::pair<std::string, std::vector<double>>> packed = {
        {"uint1", {1, 0, 1, 1, 0, 0, 1, 0, 1}}, {"uint2", {0, 3, 2, 1, 3}}, {"uint3", {5, 6, 7}}, {"uint4", {15, 0, 9}},
        {"uint6", {63, 1, 32, 7}},          {"int4", {-6, 7, -8}},      {"fp16", {0.5, -2, 65504}}, {"bf16", {1.5, -3}},
        {"int8", {-128, 127}},              {"uint16", {65535, 1}},     {"int32", {-5, 1 << 30}},
    };
    // Each type gets its own record; uint1's nine values spill into a second byte, while uint6's
    // four values fill exactly three bytes.
    for (const auto& [type, values] : packed) mil.constant("w_" + type, type, {static_cast<std::int64_t>(values.size())}, values, MilStorage::weightFile);
    // Two constants sharing one record.
    mil.line("tensor<fp32, [500]> again = const()[name = string(\"again\"), val = tensor<fp32, [500]>(BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64(64)))];");
    // 'again' names offset 64, the first constant's record, so its output must equal big as well.
    mil.output("first").output("again");
    for (const auto& [type, values] : packed) mil.output("w_" + type);
    auto outputs = run(mil, folder, {});
    EXPECT_EQ(valuesOf(outputs.at("first")), big);
    EXPECT_EQ(valuesOf(outputs.at("again")), big);
    // Every value fits its type exactly (65504 is the largest finite fp16). For the next check:
    // the first blob ends at 128 + 2000 = 2128, and the next multiple of 64 is 2176.
    for (const auto& [type, values] : packed) EXPECT_EQ(valuesOf(outputs.at("w_" + type)), values) << type;
    // The second record sits at the next 64-byte boundary after the first blob's data.
    EXPECT_NE(mil.program().find("offset = uint64(2176)"), std::string::npos);

    // Each broken record is its own error.
    auto broken = [&](const std::string& name, const std::function<void(std::vector<std::uint8_t>&)>& damage, const std::string& declared) {
        // Builds a fresh program with one four-element fp16 constant (8 bytes of data), damages
        // its weight bytes, optionally replaces the 17-character "tensor<fp16, [4]>" before
        // BLOBFILE with `declared`, writes the bundle under its own folder and returns the load's
        // error message.
        MilWriter m;
        m.function("main", "ios18");
        m.constant("w", "fp16", {4}, {1, 2, 3, 4}, MilStorage::weightFile);
        m.output("w");
        damage(m.weights().bytes());
        std::string text = m.program();
        if (!declared.empty()) text.replace(text.find("tensor<fp16, [4]>(BLOBFILE"), 17, declared);
        auto path = folder.path() / name;
        std::filesystem::create_directories(path / "weights");
        std::ofstream(path / "model.mil") << text;
        std::ofstream(path / "weights" / "weight.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(m.weights().bytes().data()), static_cast<std::streamsize>(m.weights().bytes().size()));
        return errorOf([&] { mil::ProgramFile::open(path / "model.mil", path)->load("main"); });
    };
    // On a little-endian host this stores the low `size` bytes of value at byte offset `at`.
    auto setWord = [](std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value, std::size_t size) { std::memcpy(bytes.data() + at, &value, size); };
    // Byte 64 starts the first record, so zeroing it breaks the record's sentinel.
    EXPECT_NE(broken("sentinel", [&](auto& b) { b[64] = 0; }, "").find("no valid sentinel"), std::string::npos);
    // A 4-byte field at byte 4 of the file header, set to 1, must be reported as the storage
    // version.
    EXPECT_NE(broken("version", [&](auto& b) { setWord(b, 4, 1, 4); }, "").find("storage version 1"), std::string::npos);
    // Byte 68 lies 4 bytes into the record; the type code 2 written there must be named in the
    // error.
    EXPECT_NE(broken("type", [&](auto& b) { setWord(b, 68, 2, 4); }, "").find("type code 2"), std::string::npos);
    // A 1 MiB data size at record byte 8 reaches beyond the file's end.
    EXPECT_NE(broken("size", [&](auto& b) { setWord(b, 72, 1u << 20, 8); }, "").find("past the end"), std::string::npos);
    // An offset near the top of uint64 at record byte 16 makes offset plus size wrap around; it
    // must still be reported as past the end.
    EXPECT_NE(broken("overflow", [&](auto& b) { setWord(b, 80, ~std::uint64_t{0} - 4, 8); }, "").find("past the end"), std::string::npos);
    // Declaring five fp16 elements needs 10 bytes, while the record holds 8.
    EXPECT_NE(broken("shape", [](auto&) {}, "tensor<fp16, [5]>").find("needs 10"), std::string::npos);
    // Cutting the file to 40 bytes leaves it shorter than the record that starts at 64.
    EXPECT_NE(broken("truncated", [](auto& b) { b.resize(40); }, "").find("too short"), std::string::npos);
}

// The ios16 forms take their parameters as attributes; the ios18 forms take compressed parts as
// weight-file blobs or as results of other constexpr operations. Every expected value is worked by
// hand.
TEST(ProgramWeights, CompileTimeDecompressionMatchesTheWorkedExamples) {
    testsupport::TemporaryFolder folder;
    MilWriter m;
    // ios16 forms: parameters as attributes.
    m.function("main", "ios16");
    m.line("tensor<fp32, [2, 3]> affine = constexpr_affine_dequantize()[axis = int32(0), quantized_data = tensor<int8, [2, 3]>([[1, 2, 3], [-4, -5, -6]]), "
           "scale = tensor<fp32, [2]>([0.5, 2]), zero_point = tensor<int8, [2]>([1, -1]), name = string(\"a\")];");
    // 2-bit indices [1, 2, 3, 0, 1] packed LSB first: 0b00_11_10_01 = 0x39, then 0x01.
    m.line("tensor<fp32, [5]> palette = constexpr_lut_to_dense()[indices = tensor<uint8, [2]>([57, 1]), lut = tensor<fp32, [4]>([10, 20, 30, 40]), "
           "shape = tensor<uint32, [1]>([5]), name = string(\"l\")];");
    // mask bits 0b00001101 -> positions 0, 2, 3
    m.line("tensor<fp32, [2, 3]> sparse = constexpr_sparse_to_dense()[nonzero_data = tensor<fp32, [3]>([7, 8, 9]), mask = tensor<uint8, [1]>([13]), "
           "shape = tensor<uint32, [2]>([2, 3]), name = string(\"s\")];");
    m.output("affine").output("palette").output("sparse");
    auto old = run(m, folder, {});
    // Affine is scale · (data − zero_point) per row along axis 0: row 0 (0.5, 1) gives 0, 0.5, 1,
    // and row 1 (2, −1) gives (−4 + 1) · 2 = −6, then −8 and −10.
    EXPECT_EQ(valuesOf(old.at("affine")), (std::vector<double>{0, 0.5, 1, -6, -8, -10}));
    EXPECT_EQ(valuesOf(old.at("palette")), (std::vector<double>{20, 30, 40, 10, 20}));
    EXPECT_EQ(valuesOf(old.at("sparse")), (std::vector<double>{7, 0, 8, 9, 0, 0}));

    MilWriter n;
    n.function("main", "ios18");
    // Blocks of 2 columns: out = scale * (data - offset), fp16 scale -> fp16 result.
    n.op("tensor<fp16, [2, 4]> blockwise", "constexpr_blockwise_shift_scale",
         "data = " + n.blob("int4", {2, 4}, {1, 2, 3, 4, -1, -2, -3, -4}) + ", scale = tensor<fp16, [2, 2]>([[1, 0.5], [2, 4]]), offset = tensor<int4, [2, 2]>([[0, 1], [1, 0]])");
    // Vector palettisation: 2 values per index along axis 1, one table per row block.
    n.op("tensor<fp32, [2, 4]> vectors", "constexpr_lut_to_dense",
         "indices = " + n.blob("uint1", {2, 2}, {0, 1, 1, 1}) + ", lut = tensor<fp32, [2, 1, 2, 2]>([[[[1, 2], [3, 4]]], [[[5, 6], [7, 8]]]]), vector_axis = int32(1)");
    n.op("tensor<uint1, [2, 2]> mask, tensor<fp32, [2]> values", "constexpr_lut_to_sparse",
         "indices_mask = " + n.blob("uint1", {2, 2}, {1, 0, 0, 1}) + ", indices_nonzero_data = " + n.blob("uint1", {2}, {1, 0}) +
             ", lut = tensor<fp32, [1, 1, 2, 1]>([[[[-1], [1]]]]), vector_axis = int32(0)");
    n.op("tensor<fp32, [2, 2]> sparse", "constexpr_sparse_to_dense", "nonzero_data = values, mask = mask");
    n.op("tensor<uint1, [2, 2]> m2, tensor<fp16, [2]> v2", "constexpr_sparse_blockwise_shift_scale",
         "data_mask = " + n.blob("uint1", {2, 2}, {0, 1, 1, 0}) + ", nonzero_data = tensor<int8, [2]>([3, 5]), scale = tensor<fp16, [2, 1]>([[2], [10]])");
    n.op("tensor<fp16, [2, 2]> sparse_scaled", "constexpr_sparse_to_dense", "nonzero_data = v2, mask = m2");
    n.output("blockwise").output("vectors").output("sparse").output("sparse_scaled");
    auto fresh = run(n, folder, {});
    // Row 0: (1, 2) with scale 1 and offset 0 stays 1, 2, while (3, 4) with 0.5 and 1 gives 1,
    // 1.5; row 1: scale 2 and offset 1 give −4, −6, and scale 4 and offset 0 give −12, −16.
    EXPECT_EQ(valuesOf(fresh.at("blockwise")), (std::vector<double>{1, 2, 1, 1.5, -4, -6, -12, -16}));
    // Row 0 uses the first table, index 0 → (1, 2) and 1 → (3, 4); row 1 uses the second, both
    // indices 1 → (7, 8); each index widens axis 1 by two.
    EXPECT_EQ(valuesOf(fresh.at("vectors")), (std::vector<double>{1, 2, 3, 4, 7, 8, 7, 8}));
    // The nonzero indices 1, 0 decode through the table (−1, 1) to the values 1, −1, which land at
    // mask positions 0 and 3.
    EXPECT_EQ(valuesOf(fresh.at("sparse")), (std::vector<double>{1, 0, 0, -1}));
    // The nonzero data 3 and 5 sit at position 1 (row 0) and position 2 (row 1) and are scaled per
    // row by 2 and 10 to 6 and 50.
    EXPECT_EQ(valuesOf(fresh.at("sparse_scaled")), (std::vector<double>{0, 6, 50, 0}));
}

// The buildInfo dict and the flexible-shape tuple use a form the parser does not read; these
// attributes and Note are all dropped, leaving both attribute maps empty, and the program still
// loads.
TEST(ProgramText, DescriptiveAttributesInAnUnknownFormAreSkipped) {
    const std::string text = R"(program(1.3)
[buildInfo = dict<string, string>({{"coremlc-version": "9"}})]
{
    func main<ios18>(tensor<fp32, [?]> x) [FlexibleShapeInformation = tuple<>(({"x": [[1, -1]]})), Note = string("kept")] {
            tensor<fp32, [?]> y = relu(x = x)[name = string("r")];
        } -> (y);
})";
    auto program = mil::parseProgram(text);
    EXPECT_TRUE(program.attributes.empty());
    EXPECT_TRUE(program.functions[0].attributes.empty());
    testsupport::TemporaryFolder folder;
    loadText(text, folder.path());
}

// About 2 MiB of int32 immediate values must raise the peak resident size by less than six times
// the text's size, and the last statement's values must survive intact.
TEST(ProgramText, ALargeProgramCostsAboutItsText) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory resident for a while, so its peak counts all that was ever allocated";
#endif
    // Two megabytes of immediate values, the form that costs most per byte once read.
    std::string text = "program(1.3)\n{\n    func main<ios18>(tensor<int32, [4096]> x) {\n";
    int statements = 0;
    // Each statement holds 4096 single digits, about 12 KiB of text, so roughly 170 statements
    // reach 2 << 20 bytes.
    while (text.size() < (std::size_t{2} << 20)) {
        // The count is incremented before the digits are written, so the last statement's digits
        // use the final count, which is what the closing checks compute with.
        std::string name = "c" + std::to_string(statements++);
        text += "        tensor<int32, [4096]> " + name + " = const()[name = string(\"" + name + "\"), val = tensor<int32, [4096]>([";
        for (int k = 0; k < 4096; ++k) text += (k ? ", " : "") + std::to_string((statements + k) % 10);
        text += "])];\n";
    }
    text += "    } -> (x);\n}\n";

    // The peak resident size starts again from the present one; the kernel may not allow it.
    std::ofstream("/proc/self/clear_refs") << "5";
    auto before = platform::host::residentMemoryBytes();
    auto peakBefore = platform::host::peakResidentMemoryBytes();
    if (!before || !peakBefore || *peakBefore > *before + (std::uint64_t{1} << 20)) GTEST_SKIP() << "the peak resident size cannot be reset here";
    auto program = mil::parseProgram(text);
    auto peak = platform::host::peakResidentMemoryBytes();
    ASSERT_TRUE(peak);
    // Held as tokens and a node per value, the same text took about sixty times its size.
    EXPECT_LT(static_cast<double>(*peak) - static_cast<double>(*before), 6.0 * static_cast<double>(text.size()));

    const auto& parsed = program.functions.at(0).statements;
    ASSERT_EQ(parsed.size(), static_cast<std::size_t>(statements));
    const mil::Literal* last = parsed.back().attribute("val");
    ASSERT_TRUE(last);
    auto values = last->payload.numberTexts();
    ASSERT_EQ(values.size(), 4096u);
    EXPECT_EQ(values[0], std::to_string(statements % 10));
    EXPECT_EQ(values[4095], std::to_string((statements + 4095) % 10));
}
