// Operations of compiled programs against references computed here with plain loops, as tables over the
// cases that differ in meaning: padding modes, gate orders, masks, broadcasting, negative axes and indices.

#include "ProgramTesting.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

using namespace programtesting;
using testsupport::MilStorage;
using testsupport::MilWriter;

namespace {

// Draws count values uniformly from [-1, 1) with a Mersenne Twister seeded by seed, so each run of
// a test sees the same operands. Two calls with the same seed start with the same values even when
// their counts differ, so tables that reuse a seed get matching prefixes.
std::vector<double> randomOperands(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> distribution(-1.0, 1.0);
    std::vector<double> values(count);
    // Each draw is rounded through float before it is stored. Every operand is then exactly
    // representable in fp32, so the program's fp32 inputs hold the same numbers the
    // double-precision references compute with.
    for (auto& v : values) v = static_cast<float>(distribution(generator));
    return values;
}

// Requires equal sizes, then compares element by element. ASSERT_EQ is fatal and returns from this
// helper on a size mismatch, so the loop never indexes past the end of actual.
void expectNear(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // A NaN expectation accepts any NaN result. NaN compares unequal to itself, so EXPECT_NEAR
        // would always fail on it.
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(actual[i])) << "at " << i;
        } else if (std::isinf(expected[i])) {
            EXPECT_EQ(actual[i], expected[i]) << "at " << i;
        } else {
            EXPECT_NEAR(actual[i], expected[i], tolerance) << "at " << i;
        }
    }
}

// One program: inputs, the statements that compute "y", the expected y.
struct ProgramCase {
    // Label that SCOPED_TRACE attaches to every failure of this case, since a whole table shares
    // one TEST.
    std::string name;
    // Writes the function header, its inputs and the statements that define y. runCases declares y
    // as the output after this has run.
    std::function<void(MilWriter&)> build;
    // Keyed by the input names that build declares; each tensor's shape must match the declared
    // input type.
    std::unordered_map<std::string, Tensor> inputs;
    // Flat list compared element by element against valuesOf(y).
    std::vector<double> expected;
    std::vector<std::int64_t> shape;  // of y; empty: not checked
    // Absolute tolerance, used only for finite expected values.
    double tolerance = 1e-5;
};

// Gives each case a fresh MilWriter but shares one temporary folder across the whole table. A case
// that throws while compiling or running is recorded as a failure together with its generated
// program text, and the remaining cases still run.
void runCases(const std::vector<ProgramCase>& cases) {
    testsupport::TemporaryFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MilWriter mil;
        c.build(mil);
        // Every build must define a value named y. It is declared as the program output only after
        // the case's statements are written.
        mil.output("y");
        std::unordered_map<std::string, Tensor> outputs;
        try {
            outputs = run(mil, folder, c.inputs);
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what() << "\n" << mil.program();
            // Skips the comparisons, because outputs was never filled for this case.
            continue;
        }
        // at throws std::out_of_range if the run returned no y. That exception is not caught here
        // and ends the TEST.
        const Tensor& y = outputs.at("y");
        // Cases that leave shape empty check values only. This covers every case built by
        // unaryCase.
        if (!c.shape.empty()) {
            EXPECT_EQ(y.shape(), c.shape);
        }
        // Values are compared as doubles whatever y's declared element type, so int32 and fp16
        // outputs take the same path as fp32 ones.
        expectNear(valuesOf(y), c.expected, c.tolerance);
    }
}

// y = x (op) with one input x of the given type and shape.
ProgramCase unaryCase(std::string name, std::string type, std::vector<std::int64_t> shape, std::vector<double> x, std::string statement,
                      std::vector<double> expected) {
    // The statement string is written verbatim after the header. It may therefore hold several
    // statements, as long as one of them defines y. The opset is fixed at ios17 and shape is left
    // empty.
    ProgramCase c;
    c.name = std::move(name);
    c.build = [type, shape, statement](MilWriter& mil) {
        mil.function("main", "ios17").input(mil.type(type, shape), "x");
        mil.line(statement);
    };
    // Only the type name int32 selects integer input data; any other type name is passed as
    // floats.
    c.inputs = {{"x", type == "int32" ? ints(shape, x) : floats(shape, x)}};
    c.expected = std::move(expected);
    return c;
}

// ---- references ----------------------------------------------------------------------------------------

// 1-D cross-correlation of x [C_in, L] with w [C_out, C_in/groups, K], padded before/after.
std::vector<double> conv1d(const std::vector<double>& x, std::int64_t channels, std::int64_t length, const std::vector<double>& w,
                           std::int64_t outChannels, std::int64_t kernel, std::int64_t stride, std::int64_t dilation, std::int64_t before,
                           std::int64_t after, std::int64_t groups, std::int64_t* outLength) {
    // Positions spanned by a dilated kernel: kernel 3 with dilation 2 spans 5 inputs.
    std::int64_t extent = (kernel - 1) * dilation + 1;
    // Integer division drops a partial last stride. Example: length 7 padded 1 and 1, span 5,
    // stride 2 gives (9 - 5) / 2 + 1 = 3 outputs. The count is written through outLength so
    // callers can size the program's output type.
    std::int64_t out = (length + before + after - extent) / stride + 1;
    *outLength = out;
    // Assumes channels and outChannels divide by groups. Each block of groupOut output channels
    // reads only its own groupIn input channels.
    std::int64_t groupIn = channels / groups, groupOut = outChannels / groups;
    std::vector<double> y(static_cast<std::size_t>(outChannels * out), 0.0);
    for (std::int64_t co = 0; co < outChannels; ++co)
        for (std::int64_t o = 0; o < out; ++o) {
            double sum = 0;
            // Output channel co belongs to group co / groupOut. That group's input channels start
            // at g * groupIn: with groups 2 and one channel per group, output 1 reads input 1
            // only.
            std::int64_t g = co / groupOut;
            for (std::int64_t ci = 0; ci < groupIn; ++ci)
                for (std::int64_t k = 0; k < kernel; ++k) {
                    // Position in the unpadded input for output o and tap k. Positions that land
                    // in the padding (below 0 or at length and beyond) add nothing, which is zero
                    // padding.
                    std::int64_t i = o * stride + k * dilation - before;
                    // Weights are read row-major as [co][ci][k], with ci counted within the group,
                    // matching the program's [C_out, C_in / groups, K] layout.
                    if (i >= 0 && i < length) sum += w[static_cast<std::size_t>((co * groupIn + ci) * kernel + k)] * x[static_cast<std::size_t>((g * groupIn + ci) * length + i)];
                }
            y[static_cast<std::size_t>(co * out + o)] = sum;
        }
    return y;
}

// Logistic function used by both recurrent references and by the sigmoid form of gelu.
double sigmoid(double v) { return 1.0 / (1.0 + std::exp(-v)); }

// One direction of the program's LSTM: gates i, f, o, z in the weights; returns the states after every
// step in processing order, and the final h and c.
struct LstmRun {
    // h after each step, in processing order. For a reverse run the first entry therefore belongs
    // to the last input step.
    std::vector<std::vector<double>> hs;
    // State after the final step; both start as H zeros.
    std::vector<double> h, c;
};
// Weights are row-major [4H, I] and [4H, H], with gate g's rows starting at g * H, plus one bias
// of length 4H. States start at zero. A clip of 0 or below disables clipping.
LstmRun lstmReference(const std::vector<std::vector<double>>& xs, const std::vector<double>& wih, const std::vector<double>& whh,
                      const std::vector<double>& bias, std::int64_t H, std::int64_t I, bool reverse, double clip) {
    LstmRun run;
    run.h.assign(static_cast<std::size_t>(H), 0.0);
    run.c.assign(static_cast<std::size_t>(H), 0.0);
    // Pre-activation of unit j of gate g. It reads run.h, which still holds the previous step's
    // state, because this step's state is built in a separate vector and only assigned after every
    // unit is computed.
    auto gate = [&](std::int64_t g, std::int64_t j, const std::vector<double>& x) {
        double v = bias[static_cast<std::size_t>(g * H + j)];
        for (std::int64_t k = 0; k < I; ++k) v += wih[static_cast<std::size_t>((g * H + j) * I + k)] * x[static_cast<std::size_t>(k)];
        for (std::int64_t k = 0; k < H; ++k) v += whh[static_cast<std::size_t>((g * H + j) * H + k)] * run.h[static_cast<std::size_t>(k)];
        return v;
    };
    for (std::size_t s = 0; s < xs.size(); ++s) {
        // A reverse run takes inputs from the last step back to the first, but still appends its
        // states to hs in the order they are computed.
        const auto& x = xs[reverse ? xs.size() - 1 - s : s];
        std::vector<double> h(static_cast<std::size_t>(H)), c(static_cast<std::size_t>(H));
        for (std::int64_t j = 0; j < H; ++j) {
            double i = sigmoid(gate(0, j, x)), f = sigmoid(gate(1, j, x)), o = sigmoid(gate(2, j, x)), z = std::tanh(gate(3, j, x));
            double cell = f * run.c[static_cast<std::size_t>(j)] + i * z;
            // The clamp is applied to the stored cell state. It therefore carries into the next
            // step as well as into the tanh that produces h.
            if (clip > 0) cell = std::clamp(cell, -clip, clip);
            c[static_cast<std::size_t>(j)] = cell;
            h[static_cast<std::size_t>(j)] = o * std::tanh(cell);
        }
        run.h = h;
        run.c = c;
        run.hs.push_back(h);
    }
    return run;
}

// The program's GRU (gates r, o, z), reset before or after the recurrent product.
std::vector<double> gruReference(const std::vector<std::vector<double>>& xs, const std::vector<double>& wih, const std::vector<double>& whh,
                                 const std::vector<double>& bias, const std::vector<double>& inputBias, std::int64_t H, std::int64_t I,
                                 bool resetAfter) {
    // The hidden state starts at zero and only its final value is returned; there is no cell
    // state.
    std::vector<double> h(static_cast<std::size_t>(H), 0.0);
    auto input = [&](std::int64_t g, std::int64_t j, const std::vector<double>& x) {
        // An empty inputBias counts as zero. Otherwise it is added on the input side of each gate,
        // apart from bias.
        double v = inputBias.empty() ? 0.0 : inputBias[static_cast<std::size_t>(g * H + j)];
        for (std::int64_t k = 0; k < I; ++k) v += wih[static_cast<std::size_t>((g * H + j) * I + k)] * x[static_cast<std::size_t>(k)];
        return v;
    };
    auto recurrent = [&](std::int64_t g, std::int64_t j, const std::vector<double>& state) {
        double v = 0;
        for (std::int64_t k = 0; k < H; ++k) v += whh[static_cast<std::size_t>((g * H + j) * H + k)] * state[static_cast<std::size_t>(k)];
        return v;
    };
    for (const auto& x : xs) {
        std::vector<double> r(static_cast<std::size_t>(H)), z(static_cast<std::size_t>(H)), next(static_cast<std::size_t>(H));
        for (std::int64_t j = 0; j < H; ++j) {
            // r uses gate 0's rows and bias[j], and z uses gate 2's rows. Gate 1's rows, in
            // between, feed the candidate o below.
            r[static_cast<std::size_t>(j)] = sigmoid(input(0, j, x) + recurrent(0, j, h) + bias[static_cast<std::size_t>(j)]);
            z[static_cast<std::size_t>(j)] = sigmoid(input(2, j, x) + recurrent(2, j, h) + bias[static_cast<std::size_t>(2 * H + j)]);
        }
        std::vector<double> resetH(static_cast<std::size_t>(H));
        // r * h, used only by the reset-before form.
        for (std::int64_t j = 0; j < H; ++j) resetH[static_cast<std::size_t>(j)] = r[static_cast<std::size_t>(j)] * h[static_cast<std::size_t>(j)];
        for (std::int64_t j = 0; j < H; ++j) {
            // Reset after: r scales the recurrent product of the plain state together with its
            // bias. Reset before: the recurrent product is taken of r * h, and the bias is added
            // unscaled.
            double o = resetAfter ? input(1, j, x) + r[static_cast<std::size_t>(j)] * (recurrent(1, j, h) + bias[static_cast<std::size_t>(H + j)])
                                  : input(1, j, x) + recurrent(1, j, resetH) + bias[static_cast<std::size_t>(H + j)];
            o = std::tanh(o);
            // z weights the previous state: z near 1 keeps h, z near 0 takes the candidate.
            next[static_cast<std::size_t>(j)] = (1 - z[static_cast<std::size_t>(j)]) * o + z[static_cast<std::size_t>(j)] * h[static_cast<std::size_t>(j)];
        }
        h = next;
    }
    return h;
}

}  // namespace

TEST(ProgramOperations, ElementwiseArithmeticLogicAndRounding) {
    std::vector<ProgramCase> cases;
    {
        ProgramCase c;
        c.name = "add broadcasts a row over a matrix, with a scalar literal";
        c.build = [](MilWriter& mil) {
            mil.function("main", "ios18").input("tensor<fp32, [2, 3]>", "x").input("tensor<fp32, [3]>", "b");
            mil.op("tensor<fp32, [2, 3]> s", "add", "x = x, y = b");
            // The [3] row b broadcasts over both rows of x: (1 + 10) * 2 = 22 and (4 + 10) * 2 =
            // 28.
            mil.op("tensor<fp32, [2, 3]> y", "mul", "x = s, y = " + mil.scalar("fp32", 2));
        };
        c.inputs = {{"x", floats({2, 3}, {1, 2, 3, 4, 5, 6})}, {"b", floats({3}, {10, 20, 30})}};
        c.expected = {22, 44, 66, 28, 50, 72};
        c.shape = {2, 3};
        cases.push_back(c);
    }
    {
        ProgramCase c;
        c.name = "integer floor_div and mod round toward minus infinity";
        c.build = [](MilWriter& mil) {
            mil.function("main", "ios17").input("tensor<int32, [4]>", "x").input("tensor<int32, [4]>", "d");
            mil.op("tensor<int32, [4]> q", "floor_div", "x = x, y = d");
            mil.op("tensor<int32, [4]> m", "mod", "x = x, y = d");
            // Quotients and remainders are joined into one y, with q's four values first.
            mil.op("tensor<int32, [8]> y", "concat", "values = (q, m), axis = " + mil.scalar("int32", 0) + ", interleave = " + mil.scalar("bool", 0));
        };
        c.inputs = {{"x", ints({4}, {-7, 7, -7, 7})}, {"d", ints({4}, {2, 2, -2, -2})}};
        // -7 / 2 = -3.5 floors to -4, and mod gives x - d * q = -7 + 8 = 1. 7 / -2 floors to -4,
        // and 7 - 8 = -1. The remainder takes the divisor's sign.
        c.expected = {-4, 3, 3, -4, 1, 1, -1, -1};
        cases.push_back(c);
    }
    {
        ProgramCase c;
        c.name = "real_div of integers gives the float quotient";
        c.build = [](MilWriter& mil) {
            mil.function("main", "ios17").input("tensor<int32, [2]>", "x").input("tensor<int32, [2]>", "d");
            mil.op("tensor<fp32, [2]> y", "real_div", "x = x, y = d");
        };
        c.inputs = {{"x", ints({2}, {7, -7})}, {"d", ints({2}, {2, 2})}};
        c.expected = {3.5, -3.5};
        cases.push_back(c);
    }
    {
        ProgramCase c;
        c.name = "comparisons and logic feed select";
        c.build = [](MilWriter& mil) {
            mil.function("main", "ios17").input("tensor<fp32, [4]>", "x");
            mil.op("tensor<bool, [4]> big", "greater_equal", "x = x, y = " + mil.scalar("fp32", 1));
            mil.op("tensor<bool, [4]> two", "not_equal", "x = x, y = " + mil.scalar("fp32", 2));
            mil.op("tensor<bool, [4]> both", "logical_and", "x = big, y = two");
            // select keeps x where both is true and puts the scalar -1 elsewhere. 0 fails >= 1 and
            // 2 fails != 2, which leaves 1 and 3.
            mil.op("tensor<fp32, [4]> y", "select", "cond = both, a = x, b = " + mil.scalar("fp32", -1));
        };
        c.inputs = {{"x", floats({4}, {0, 1, 2, 3})}};
        c.expected = {-1, 1, -1, 3};
        cases.push_back(c);
    }
    // The expected -0.0 goes through EXPECT_NEAR, so the sign of that zero is not checked.
    cases.push_back(unaryCase("round takes ties to even", "fp32", {5}, {0.5, 1.5, 2.5, -0.5, -1.5},
                              "tensor<fp32, [5]> y = round(x = x)[name = string(\"r\")];", {0, 2, 2, -0.0, -2}));
    cases.push_back(unaryCase("cast to int32 truncates toward zero", "fp32", {4}, {-1.7, 2.9, -0.2, 3.0},
                              "tensor<int32, [4]> y = cast(x = x, dtype = string(\"int32\"))[name = string(\"c\")];", {-1, 2, 0, 3}));
    // 1/4096 is a quarter of fp16's spacing of 1/1024 near 1, so it rounds to 1. 65519 lies below
    // 65520, midway between the largest finite fp16 value 65504 and the next step 65536, so it
    // stays finite at 65504.
    cases.push_back(unaryCase("cast to fp16 rounds to nearest even", "fp32", {2}, {1.0 + 1.0 / 4096, 65519.0},
                              "tensor<fp16, [2]> y = cast(x = x, dtype = string(\"fp16\"))[name = string(\"c\")];", {1.0, 65504.0}));
    // 1e-45f rounds to the smallest positive subnormal float. The expectation for log(0) is
    // therefore that number's log, about -103, not -inf.
    cases.push_back(unaryCase("log of fp32 adds the smallest subnormal", "fp32", {2}, {0, 1},
                              "tensor<fp32, [2]> y = log(x = x)[name = string(\"l\")];", {std::log(1e-45f), 0}));
    // Trace: rsqrt gives 0.5, 2, 1/3; inverse gives 2, 0.5, 3; clipping into [1, 2.5] gives 2, 1,
    // 2.5.
    cases.push_back(unaryCase("rsqrt, inverse and clip", "fp32", {3}, {4, 0.25, 9},
                              "tensor<fp32, [3]> r = rsqrt(x = x, epsilon = fp32(0))[name = string(\"r\")]; "
                              "tensor<fp32, [3]> v = inverse(x = r, epsilon = fp32(0))[name = string(\"v\")]; "
                              "tensor<fp32, [3]> y = clip(x = v, alpha = fp32(1), beta = fp32(2.5))[name = string(\"c\")];",
                              {2, 1, 2.5}));
    // Trace with x = -2, 0.5, 1, 8: thresholded_relu gives 0, 0.5, 1, 8. clamped_relu scales
    // negatives by alpha and caps at beta, giving -1, 0.5, 1, 6. relu6 gives 0, 0.5, 1, 6. The
    // expected values are the three summed per element.
    cases.push_back(unaryCase("activations: thresholded_relu keeps alpha itself, clamped_relu, relu6", "fp32", {4}, {-2, 0.5, 1, 8},
                              "tensor<fp32, [4]> t = thresholded_relu(x = x, alpha = fp32(0.5))[name = string(\"t\")]; "
                              "tensor<fp32, [4]> c = clamped_relu(x = x, alpha = fp32(0.5), beta = fp32(6))[name = string(\"c\")]; "
                              "tensor<fp32, [4]> r = relu6(x = x)[name = string(\"r\")]; "
                              "tensor<fp32, [4]> s = add(x = t, y = c)[name = string(\"s\")]; "
                              "tensor<fp32, [4]> y = add(x = s, y = r)[name = string(\"y\")];",
                              {0 + -1 + 0, 0.5 + 0.5 + 0.5, 1 + 1 + 1, 8 + 6 + 6}));
    // 0.343 is 0.7 cubed, for the cubic term of the tanh form. The sigmoid form scales x by 1.702.
    cases.push_back(unaryCase("gelu modes", "fp32", {1}, {0.7},
                              "tensor<fp32, [1]> a = gelu(x = x, mode = string(\"EXACT\"))[name = string(\"a\")]; "
                              "tensor<fp32, [1]> b = gelu(x = x, mode = string(\"TANH_APPROXIMATION\"))[name = string(\"b\")]; "
                              "tensor<fp32, [1]> c = gelu(x = x, mode = string(\"SIGMOID_APPROXIMATION\"))[name = string(\"c\")]; "
                              "tensor<fp32, [3]> y = concat(values = (a, b, c), axis = int32(0), interleave = bool(false))[name = string(\"y\")];",
                              {0.5 * 0.7 * (1 + std::erf(0.7 / std::sqrt(2.0))),
                               0.5 * 0.7 * (1 + std::tanh(std::sqrt(2 / M_PI) * (0.7 + 0.044715 * 0.343))), 0.7 * sigmoid(1.702 * 0.7)}));
    // Loosens only the gelu case, the one just pushed, since its three formulas are compared in a
    // single y.
    cases.back().tolerance = 1e-4;
    {
        // unaryCase supplies the name, the fp32 input x and the expectation. Its build, made with
        // an empty statement, is replaced right below.
        ProgramCase c = unaryCase("log of an fp16 value has no epsilon: log(0) is -inf", "fp32", {2}, {0, 1}, "", {-INFINITY, 0});
        c.build = [](MilWriter& mil) {
            mil.function("main", "ios17").input("tensor<fp32, [2]>", "x");
            mil.op("tensor<fp16, [2]> h", "cast", "x = x, dtype = " + mil.text("fp16"));
            // log of the fp16 zero must give -inf, which expectNear compares exactly.
            mil.op("tensor<fp16, [2]> y", "log", "x = h");
        };
        cases.push_back(c);
    }
    runCases(cases);
}

TEST(ProgramOperations, ConvolutionPaddingModesStridesDilationAndGroups) {
    // One row per padding mode. Each row becomes one case with its own weights and expected
    // output.
    struct Conv {
        std::string name;
        std::string padType;
        std::vector<std::int64_t> pad;  // custom only
        // outChannels is the same for every row, and depthwise uses groups equal to the 2 input
        // channels.
        std::int64_t stride, dilation, groups, kernel, outChannels;
        // Padding written out by hand for the reference, matching what the row's pad_type is
        // expected to resolve to.
        std::int64_t before, after;  // what the reference pads
    };
    // length 7: same with stride 1 and kernel 4 pads 3 in total: 1 before, 2 after (same_lower: 2, 1)
    const std::vector<Conv> convs = {
        {"valid", "valid", {}, 1, 1, 1, 3, 2, 0, 0},
        {"custom asymmetric", "custom", {2, 1}, 1, 1, 1, 3, 2, 2, 1},
        {"same with an odd total", "same", {}, 1, 1, 1, 4, 2, 1, 2},
        {"same_lower", "same_lower", {}, 1, 1, 1, 4, 2, 2, 1},
        {"stride 2, dilation 2", "custom", {1, 1}, 2, 2, 1, 3, 2, 1, 1},
        {"depthwise (groups = channels)", "custom", {1, 1}, 1, 1, 2, 3, 2, 1, 1},
    };
    std::vector<ProgramCase> cases;
    const std::int64_t channels = 2, length = 7;
    // One input for all rows; its shape matches the hard-coded input type [1, 2, 7].
    auto x = randomOperands(static_cast<std::size_t>(channels * length), 1);
    for (const auto& conv : convs) {
        // Every row reuses seed 2, so rows with equal weight sizes get equal weights.
        auto w = randomOperands(static_cast<std::size_t>(conv.outChannels * (channels / conv.groups) * conv.kernel), 2);
        std::int64_t outLength = 0;
        // This call supplies outLength, which the build lambda captures by value just below. Its
        // values are recomputed once w is rounded.
        auto expected = conv1d(x, channels, length, w, conv.outChannels, conv.kernel, conv.stride, conv.dilation, conv.before, conv.after, conv.groups, &outLength);
        ProgramCase c;
        c.name = conv.name;
        // Captures w by value here, before the loop below rounds the local copy.
        c.build = [conv, w, outLength](MilWriter& mil) {
            mil.function("main", "ios17").input("tensor<fp32, [1, 2, 7]>", "x");
            // The 2 in the weight shape is the input's channel count, so depthwise gets [2, 1, 3].
            auto weight = mil.constant("w", "fp16", {conv.outChannels, 2 / conv.groups, conv.kernel}, w, MilStorage::weightFile);
            std::string args = "x = x, weight = w, pad_type = " + mil.text(conv.padType) + ", strides = " + mil.literal("int32", {1}, {double(conv.stride)}) +
                               ", dilations = " + mil.literal("int32", {1}, {double(conv.dilation)}) + ", groups = " + mil.scalar("int32", double(conv.groups));
            // pad is passed only for custom rows; the other modes work from pad_type alone.
            if (!conv.pad.empty()) args += ", pad = " + mil.literal("int32", {2}, {double(conv.pad[0]), double(conv.pad[1])});
            // Output length from the reference: valid gives 5, custom 2 + 1 gives 8, same and
            // same_lower give 7, the stride-and-dilation row gives 3, depthwise gives 7.
            mil.op("tensor<fp32, [1, " + std::to_string(conv.outChannels) + ", " + std::to_string(outLength) + "]> y", "conv", args);
        };
        // The weights were stored as fp16: the reference uses the same rounded values.
        for (auto& v : w) v = platform::numerics::halfToFloat(platform::numerics::floatToHalf(static_cast<float>(v)));
        // Recomputed with the fp16-rounded weights; this result is the expectation.
        expected = conv1d(x, channels, length, w, conv.outChannels, conv.kernel, conv.stride, conv.dilation, conv.before, conv.after, conv.groups, &outLength);
        c.inputs = {{"x", floats({1, channels, length}, x)}};
        c.expected = expected;
        c.shape = {1, conv.outChannels, outLength};
        cases.push_back(c);
    }
    runCases(cases);
}

TEST(ProgramOperations, OneChannelStridedConvolutionWithLeakyReluMatchesReference) {
    // The STFT shape in small: one input channel, a long kernel at a stride, many filters, half-kernel padding;
    // the leaky_relu behind it is folded into the convolution.
    const std::int64_t length = 200, kernel = 16, stride = 5, filters = 12;
    auto x = randomOperands(static_cast<std::size_t>(length), 3);
    auto w = randomOperands(static_cast<std::size_t>(filters * kernel), 4);
    // Rounding happens before the [=] capture below, so the program constant and the reference
    // hold the same fp16-representable weights.
    for (auto& v : w) v = platform::numerics::halfToFloat(platform::numerics::floatToHalf(static_cast<float>(v)));
    std::int64_t outLength = 0;
    // Output length (200 + 8 + 8 - 16) / 5 + 1 = 41.
    auto expected = conv1d(x, 1, length, w, filters, kernel, stride, 1, kernel / 2, kernel / 2, 1, &outLength);
    // The reference applies the leaky_relu slope of 0.1 that the program uses.
    for (auto& v : expected) v = v < 0 ? 0.1 * v : v;
    ProgramCase c;
    c.name = "one channel, kernel 16, stride 5";
    c.build = [=](MilWriter& mil) {
        mil.function("main", "ios17").input("tensor<fp32, [1, 1, 200]>", "x");
        mil.constant("w", "fp16", {filters, 1, kernel}, w, MilStorage::weightFile);
        std::string type = "tensor<fp32, [1, " + std::to_string(filters) + ", " + std::to_string(outLength) + "]>";
        mil.op(type + " c", "conv",
               "x = x, weight = w, pad_type = " + mil.text("custom") + ", pad = " + mil.literal("int32", {2}, {double(kernel / 2), double(kernel / 2)}) +
                   ", strides = " + mil.literal("int32", {1}, {double(stride)}) + ", dilations = " + mil.literal("int32", {1}, {1.0}) +
                   ", groups = " + mil.scalar("int32", 1.0));
        mil.op(type + " y", "leaky_relu", "x = c, alpha = " + mil.scalar("fp32", 0.1));
    };
    c.inputs = {{"x", floats({1, 1, length}, x)}};
    c.expected = expected;
    c.shape = {1, filters, outLength};
    runCases({c});
}

TEST(ProgramOperations, TransposedConvolutionUsesTheInputMajorWeightLayoutAndCrops) {
    // x [1, 1, 3], weight [C_in = 1, C_out = 2, K = 3], stride 2; full length (3-1)*2+3 = 7, custom pad [1, 2] keeps 4.
    std::vector<double> x = {1, 2, 3}, w = {1, 10, 100, -1, 0, 1};
    std::vector<double> full(2 * 7, 0.0);
    // Transposed convolution as a scatter: input i adds its scaled kernel starting at 2 * i. The
    // weight index co * 3 + k relies on C_in being 1.
    for (int co = 0; co < 2; ++co)
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) full[static_cast<std::size_t>(co * 7 + i * 2 + k)] += x[static_cast<std::size_t>(i)] * w[static_cast<std::size_t>(co * 3 + k)];
    std::vector<double> expected;
    // The crop drops 1 position before and 2 after out of 7, keeping 1 to 4. For channel 0 the
    // full row is 1, 10, 102, 20, 203, 30, 300, so 10, 102, 20, 203 are kept.
    for (int co = 0; co < 2; ++co)
        for (int o = 1; o < 5; ++o) expected.push_back(full[static_cast<std::size_t>(co * 7 + o)]);
    ProgramCase c;
    c.name = "stride 2, custom crop";
    c.build = [w](MilWriter& mil) {
        mil.function("main", "ios17").input("tensor<fp32, [1, 1, 3]>", "x");
        mil.constant("w", "fp32", {1, 2, 3}, w);
        mil.op("tensor<fp32, [1, 2, 4]> y", "conv_transpose",
               "x = x, weight = w, pad_type = string(\"custom\"), pad = " + mil.literal("int32", {2}, {1, 2}) + ", strides = " +
                   mil.literal("int32", {1}, {2}));
    };
    c.inputs = {{"x", floats({1, 1, 3}, x)}};
    c.expected = expected;
    c.shape = {1, 2, 4};
    runCases({c});
}

TEST(ProgramOperations, SlicingReshapingAndLayout) {
    std::vector<double> x(24);
    // Element [a][b][c] of the [2, 3, 4] input holds 12a + 4b + c, so each expected number names
    // its source position.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i);
    // Builds a case under the given opset with verbatim statements. The reshape pair needs this,
    // since the meaning of a 0 in the shape changes between ios16 and ios17.
    auto on = [&](std::string name, std::string opset, std::string statements, std::vector<double> expected, std::vector<std::int64_t> shape) {
        ProgramCase c;
        c.name = std::move(name);
        c.build = [opset, statements](MilWriter& mil) {
            mil.function("main", opset).input("tensor<fp32, [2, 3, 4]>", "x");
            mil.line(statements);
        };
        c.inputs = {{"x", floats({2, 3, 4}, x)}};
        c.expected = std::move(expected);
        c.shape = std::move(shape);
        return c;
    };
    // First case: axis 0 squeezes index -1, which is 1. Axis 1 keeps 0 to 2. Axis 2 runs from 3 in
    // steps of -2 with its end masked, giving columns 3 and 1, so row 0 is 15, 13. In the pad case
    // a four-entry pad list covers the last two axes as before/after pairs, so [2, 0, 0, 0]
    // reflects two rows ahead of 0, 4, 8 along axis 1.
    std::vector<ProgramCase> cases = {
        on("slice_by_index: negative begin, reverse stride, squeeze", "ios17",
           "tensor<fp32, [3, 2]> y = slice_by_index(x = x, begin = tensor<int32, [3]>([-1, 0, 3]), end = tensor<int32, [3]>([0, 3, 0]), "
           "stride = tensor<int32, [3]>([1, 1, -2]), begin_mask = tensor<bool, [3]>([false, false, false]), end_mask = tensor<bool, [3]>([false, false, true]), "
           "squeeze_mask = tensor<bool, [3]>([true, false, false]))[name = string(\"s\")];",
           {15, 13, 19, 17, 23, 21}, {3, 2}),
        on("slice_by_index with begin and end masks", "ios17",
           "tensor<fp32, [2, 1, 4]> y = slice_by_index(x = x, begin = tensor<int32, [3]>([5, 2, 9]), end = tensor<int32, [3]>([0, 3, 0]), "
           "begin_mask = tensor<bool, [3]>([true, false, true]), end_mask = tensor<bool, [3]>([true, false, true]))[name = string(\"s\")];",
           {8, 9, 10, 11, 20, 21, 22, 23}, {2, 1, 4}),
        on("slice_by_size to the end", "ios17",
           "tensor<fp32, [1, 2, 2]> y = slice_by_size(x = x, begin = tensor<int32, [3]>([1, -2, 2]), size = tensor<int32, [3]>([-1, 2, -1]))[name = string(\"s\")];",
           {18, 19, 22, 23}, {1, 2, 2}),
        on("reshape zeros copy from the left before ios17", "ios16",
           "tensor<fp32, [2, 12]> y = reshape(x = x, shape = tensor<int32, [2]>([0, -1]))[name = string(\"r\")];", x, {2, 12}),
        on("reshape zeros copy from the right in ios17", "ios17",
           "tensor<fp32, [1, 6, 4]> y = reshape(x = x, shape = tensor<int32, [3]>([1, -1, 0]))[name = string(\"r\")];", x, {1, 6, 4}),
        on("transpose, then expand_dims and squeeze with a listed axis of size 3 left alone", "ios17",
           "tensor<fp32, [4, 3, 2]> t = transpose(x = x, perm = tensor<int32, [3]>([2, 1, 0]))[name = string(\"t\")]; "
           "tensor<fp32, [4, 1, 3, 2]> e = expand_dims(x = t, axes = tensor<int32, [1]>([-3]))[name = string(\"e\")]; "
           "tensor<fp32, [4, 3, 2]> y = squeeze(x = e, axes = tensor<int32, [2]>([1, 2]))[name = string(\"q\")];",
           {0, 12, 4, 16, 8, 20, 1, 13, 5, 17, 9, 21, 2, 14, 6, 18, 10, 22, 3, 15, 7, 19, 11, 23}, {4, 3, 2}),
        on("concat interleaves along a negative axis", "ios17",
           "tensor<fp32, [2, 3, 2]> a = slice_by_size(x = x, begin = tensor<int32, [3]>([0, 0, 0]), size = tensor<int32, [3]>([-1, -1, 2]))[name = string(\"a\")]; "
           "tensor<fp32, [2, 3, 2]> b = slice_by_size(x = x, begin = tensor<int32, [3]>([0, 0, 2]), size = tensor<int32, [3]>([-1, -1, 2]))[name = string(\"b\")]; "
           "tensor<fp32, [2, 6, 2]> y = concat(values = (a, b), axis = int32(-2), interleave = bool(true))[name = string(\"c\")];",
           {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}, {2, 6, 2}),
        on("pad reflect on the last axis only, then replicate", "ios17",
           "tensor<fp32, [2, 3, 1]> n = slice_by_size(x = x, begin = tensor<int32, [3]>([0, 0, 0]), size = tensor<int32, [3]>([-1, -1, 1]))[name = string(\"n\")]; "
           "tensor<fp32, [2, 5, 1]> r = pad(x = n, pad = tensor<int32, [4]>([2, 0, 0, 0]), mode = string(\"reflect\"))[name = string(\"r\")]; "
           "tensor<fp32, [2, 5, 3]> y = pad(x = r, pad = tensor<int32, [2]>([1, 1]), mode = string(\"replicate\"))[name = string(\"p\")];",
           {8, 8, 8, 4, 4, 4, 0, 0, 0, 4, 4, 4, 8, 8, 8, 20, 20, 20, 16, 16, 16, 12, 12, 12, 16, 16, 16, 20, 20, 20}, {2, 5, 3}),
        on("split into sizes, stack on a new last axis", "ios17",
           "tensor<fp32, [2, 1, 4]> a, tensor<fp32, [2, 2, 4]> b = split(x = x, axis = int32(1), split_sizes = tensor<int32, [2]>([1, 2]))[name = string(\"s\")]; "
           "tensor<fp32, [2, 1, 4]> c = slice_by_size(x = b, begin = tensor<int32, [3]>([0, 1, 0]), size = tensor<int32, [3]>([-1, 1, -1]))[name = string(\"c\")]; "
           "tensor<fp32, [2, 1, 4, 2]> y = stack(values = (a, c), axis = int32(-1))[name = string(\"k\")];",
           {0, 8, 1, 9, 2, 10, 3, 11, 12, 20, 13, 21, 14, 22, 15, 23}, {2, 1, 4, 2}),
        on("reverse and tile", "ios17",
           "tensor<fp32, [2, 3, 4]> r = reverse(x = x, axes = tensor<int32, [2]>([0, -1]))[name = string(\"r\")]; "
           "tensor<fp32, [1, 1, 4]> f = slice_by_size(x = r, begin = tensor<int32, [3]>([0, 0, 0]), size = tensor<int32, [3]>([1, 1, 4]))[name = string(\"f\")]; "
           "tensor<fp32, [1, 2, 4]> y = tile(x = f, reps = tensor<int32, [3]>([1, 2, 1]))[name = string(\"t\")];",
           {15, 14, 13, 12, 15, 14, 13, 12}, {1, 2, 4}),
    };
    runCases(cases);
}

TEST(ProgramOperations, GatherScatterAndSelectionByIndex) {
    // Element [r][c] holds 4r + c.
    std::vector<double> x = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};  // [3, 4]
    auto on = [&](std::string name, std::string statements, std::vector<double> expected, std::vector<std::int64_t> shape) {
        ProgramCase c;
        c.name = std::move(name);
        c.build = [statements](MilWriter& mil) {
            mil.function("main", "ios17").input("tensor<fp32, [3, 4]>", "x");
            mil.line(statements);
        };
        c.inputs = {{"x", floats({3, 4}, x)}};
        c.expected = std::move(expected);
        c.shape = std::move(shape);
        return c;
    };
    // Traces: with batch_dims 1 each row gathers with its own index row, so row 1 takes column 1
    // twice, giving 5, 5. The scatter index -1 means column 3, so 3 - 1 = 2. In one_hot the
    // out-of-range index 5 leaves its whole column at the off value.
    std::vector<ProgramCase> cases = {
        on("gather wraps negative indices", "tensor<fp32, [2, 4]> y = gather(x = x, indices = tensor<int32, [2]>([-1, 0]), axis = int32(0))[name = string(\"g\")];",
           {8, 9, 10, 11, 0, 1, 2, 3}, {2, 4}),
        on("gather with batch_dims 1", "tensor<fp32, [3, 2]> y = gather(x = x, indices = tensor<int32, [3, 2]>([[0, 3], [1, 1], [2, 0]]), axis = int32(1), batch_dims = int32(1))[name = string(\"g\")];",
           {0, 3, 5, 5, 10, 8}, {3, 2}),
        on("gather_along_axis", "tensor<fp32, [1, 4]> y = gather_along_axis(x = x, indices = tensor<int32, [1, 4]>([[2, 0, 1, 2]]), axis = int32(0))[name = string(\"g\")];",
           {8, 1, 6, 11}, {1, 4}),
        on("gather_nd with batch_dims 1", "tensor<fp32, [3]> y = gather_nd(x = x, indices = tensor<int32, [3, 1]>([[3], [0], [2]]), batch_dims = int32(1))[name = string(\"g\")];",
           {3, 4, 10}, {3}),
        on("scatter sub along axis 1", "tensor<fp32, [3, 4]> y = scatter(data = x, indices = tensor<int32, [1]>([-1]), updates = tensor<fp32, [3, 1]>([[1], [2], [3]]), axis = int32(1), mode = string(\"sub\"))[name = string(\"s\")];",
           {0, 1, 2, 2, 4, 5, 6, 5, 8, 9, 10, 8}, {3, 4}),
        on("scatter_along_axis max", "tensor<fp32, [3, 4]> y = scatter_along_axis(data = x, indices = tensor<int32, [1, 4]>([[0, 0, 2, 2]]), updates = tensor<fp32, [1, 4]>([[100, -5, 100, -5]]), axis = int32(0), mode = string(\"max\"))[name = string(\"s\")];",
           {100, 1, 2, 3, 4, 5, 6, 7, 8, 9, 100, 11}, {3, 4}),
        on("scatter_nd update", "tensor<fp32, [3, 4]> y = scatter_nd(data = x, indices = tensor<int32, [1, 2]>([[1, 2]]), updates = tensor<fp32, [1]>([-1]), mode = string(\"update\"))[name = string(\"s\")];",
           {0, 1, 2, 3, 4, 5, -1, 7, 8, 9, 10, 11}, {3, 4}),
        on("one_hot on a new middle axis; out of range is all off", "tensor<fp32, [3, 3]> y = one_hot(indices = tensor<int32, [3]>([2, 5, 0]), one_hot_vector_size = int32(3), axis = int32(0), on_value = fp32(1), off_value = fp32(0))[name = string(\"o\")];",
           {0, 0, 1, 0, 0, 0, 1, 0, 0}, {3, 3}),
        on("band_part keeps one diagonal below", "tensor<fp32, [3, 4]> y = band_part(x = x, lower = int32(1), upper = int32(0))[name = string(\"b\")];",
           {0, 0, 0, 0, 4, 5, 0, 0, 0, 9, 10, 0}, {3, 4}),
        on("cumsum exclusive and reverse", "tensor<fp32, [3, 4]> y = cumsum(x = x, axis = int32(-1), exclusive = bool(true), reverse = bool(true))[name = string(\"c\")];",
           {6, 5, 3, 0, 18, 13, 7, 0, 30, 21, 11, 0}, {3, 4}),
    };
    runCases(cases);
}

TEST(ProgramOperations, SortingTiesTakeTheLowerIndexFirst) {
    std::vector<ProgramCase> cases;
    // One case per direction. The input repeats 3 at positions 0, 2, 5 and 1 at positions 1, 4, so
    // every result depends on tie order.
    for (bool ascending : {false, true}) {
        ProgramCase c;
        c.name = ascending ? "ascending" : "descending";
        c.build = [ascending](MilWriter& mil) {
            mil.function("main", "ios17").input("tensor<fp32, [6]>", "x");
            mil.op("tensor<fp32, [3]> v, tensor<int32, [3]> i", "topk", "x = x, k = int32(3), ascending = bool(" + std::string(ascending ? "true" : "false") + ")");
            mil.op("tensor<int32, [6]> order", "argsort", "x = x, ascending = bool(" + std::string(ascending ? "true" : "false") + ")");
            mil.op("tensor<int32, [1]> a", "reduce_argmax", "x = x, axis = int32(0), keep_dims = bool(true)");
            // Indices are cast to fp32 so all four results can join one fp32 concat of 3 + 3 + 6 +
            // 1 = 13 values.
            mil.op("tensor<fp32, [3]> fi", "cast", "x = i, dtype = string(\"fp32\")");
            mil.op("tensor<fp32, [6]> fo", "cast", "x = order, dtype = string(\"fp32\")");
            mil.op("tensor<fp32, [1]> fa", "cast", "x = a, dtype = string(\"fp32\")");
            mil.op("tensor<fp32, [13]> y", "concat", "values = (v, fi, fo, fa), axis = int32(0), interleave = bool(false)");
        };
        c.inputs = {{"x", floats({6}, {3, 1, 3, 2, 1, 3})}};
        // Descending: topk gives 3, 3, 3 at 0, 2, 5; argsort gives 0, 2, 5, 3, 1, 4. Ascending:
        // topk gives 1, 1, 2 at 1, 4, 3. Both end with argmax 0, the first maximum.
        c.expected = ascending ? std::vector<double>{1, 1, 2, 1, 4, 3, 1, 4, 3, 0, 2, 5, 0} : std::vector<double>{3, 3, 3, 0, 2, 5, 0, 2, 5, 3, 1, 4, 0};
        cases.push_back(c);
    }
    runCases(cases);
}

TEST(ProgramOperations, RecurrentLayersFollowTheirGateOrdersAndDirections) {
    const std::int64_t steps = 3, I = 2, H = 2;
    auto x = randomOperands(static_cast<std::size_t>(steps * I), 3);
    std::vector<std::vector<double>> xs;
    for (std::int64_t t = 0; t < steps; ++t) xs.emplace_back(x.begin() + t * I, x.begin() + (t + 1) * I);
    auto wih = randomOperands(static_cast<std::size_t>(4 * H * I), 4), whh = randomOperands(static_cast<std::size_t>(4 * H * H), 5);
    auto bias = randomOperands(static_cast<std::size_t>(4 * H), 6);
    // The backward direction draws its own weights from separate seeds, so the two halves produce
    // different states.
    auto wihBack = randomOperands(static_cast<std::size_t>(4 * H * I), 7), whhBack = randomOperands(static_cast<std::size_t>(4 * H * H), 8);
    auto biasBack = randomOperands(static_cast<std::size_t>(4 * H), 9);

    auto lstm = [&](std::string name, std::string direction, double clip) {
        ProgramCase c;
        c.name = std::move(name);
        bool bidirectional = direction == "bidirectional";
        // A bidirectional layer concatenates both directions' states, doubling every state width.
        std::int64_t width = bidirectional ? 2 * H : H;
        c.build = [=](MilWriter& mil) {
            mil.function("main", "ios17").input("tensor<fp32, [3, 1, 2]>", "x");
            mil.constant("wih", "fp32", {4 * H, I}, wih);
            mil.constant("whh", "fp32", {4 * H, H}, whh);
            mil.constant("b", "fp32", {4 * H}, bias);
            // One zero constant serves as both initial_h and initial_c.
            mil.constant("h0", "fp32", {1, width}, std::vector<double>(static_cast<std::size_t>(width), 0.0));
            std::string args = "x = x, initial_h = h0, initial_c = h0, weight_ih = wih, weight_hh = whh, bias = b, direction = " + mil.text(direction) +
                               ", output_sequence = bool(true), recurrent_activation = string(\"sigmoid\"), cell_activation = string(\"tanh\"), activation = string(\"tanh\")";
            // std::to_string writes the clip with six decimals, for example 0.050000.
            if (clip > 0) args += ", clip = fp32(" + std::to_string(clip) + ")";
            if (bidirectional) {
                mil.constant("wihb", "fp32", {4 * H, I}, wihBack);
                mil.constant("whhb", "fp32", {4 * H, H}, whhBack);
                mil.constant("bb", "fp32", {4 * H}, biasBack);
                args += ", weight_ih_back = wihb, weight_hh_back = whhb, bias_back = bb";
            }
            std::string w = std::to_string(width);
            mil.op("tensor<fp32, [3, 1, " + w + "]> o, tensor<fp32, [1, " + w + "]> h, tensor<fp32, [1, " + w + "]> cell", "lstm", args);
            mil.op("tensor<fp32, [" + std::to_string(3 * width) + "]> flat", "reshape", "x = o, shape = tensor<int32, [1]>([-1])");
            mil.op("tensor<fp32, [" + w + "]> hf", "reshape", "x = h, shape = tensor<int32, [1]>([-1])");
            mil.op("tensor<fp32, [" + w + "]> cf", "reshape", "x = cell, shape = tensor<int32, [1]>([-1])");
            // y packs the sequence output, the final h and the final c: 3 * width + width + width
            // = 5 * width.
            mil.op("tensor<fp32, [" + std::to_string(5 * width) + "]> y", "concat", "values = (flat, hf, cf), axis = int32(-1), interleave = bool(false)");
        };
        // Only the reverse direction runs the reference backwards. A bidirectional forward half
        // uses the forward weights in input order.
        auto forward = lstmReference(xs, wih, whh, bias, H, I, direction == "reverse", clip);
        std::vector<double> expected;
        if (bidirectional) {
            // The backward run's states are in processing order, so input step t reads entry steps
            // - 1 - t.
            auto backward = lstmReference(xs, wihBack, whhBack, biasBack, H, I, true, clip);
            for (std::int64_t t = 0; t < steps; ++t) {
                expected.insert(expected.end(), forward.hs[static_cast<std::size_t>(t)].begin(), forward.hs[static_cast<std::size_t>(t)].end());
                const auto& b = backward.hs[static_cast<std::size_t>(steps - 1 - t)];  // aligned to input time
                expected.insert(expected.end(), b.begin(), b.end());
            }
            expected.insert(expected.end(), forward.h.begin(), forward.h.end());
            expected.insert(expected.end(), backward.h.begin(), backward.h.end());
            expected.insert(expected.end(), forward.c.begin(), forward.c.end());
            expected.insert(expected.end(), backward.c.begin(), backward.c.end());
        } else {
            // A reverse layer's expected sequence keeps the order the steps were processed in, not
            // input time.
            for (const auto& h : forward.hs) expected.insert(expected.end(), h.begin(), h.end());  // in processing order
            expected.insert(expected.end(), forward.h.begin(), forward.h.end());
            expected.insert(expected.end(), forward.c.begin(), forward.c.end());
        }
        c.inputs = {{"x", floats({3, 1, 2}, x)}};
        c.expected = expected;
        c.tolerance = 1e-4;
        return c;
    };
    std::vector<ProgramCase> cases = {lstm("lstm forward", "forward", 0), lstm("lstm reverse keeps processing order", "reverse", 0),
                                      lstm("lstm bidirectional aligns the backward half to input time", "bidirectional", 0),
                                      lstm("lstm clips the cell state", "forward", 0.05)};

    for (bool resetAfter : {false, true}) {
        // Fixed seeds give both GRU variants the same weights. gib is drawn even when the
        // reset-before program leaves it out.
        auto gih = randomOperands(static_cast<std::size_t>(3 * H * I), 10), ghh = randomOperands(static_cast<std::size_t>(3 * H * H), 11);
        auto gb = randomOperands(static_cast<std::size_t>(3 * H), 12), gib = randomOperands(static_cast<std::size_t>(3 * H), 13);
        ProgramCase c;
        c.name = resetAfter ? "gru with the reset after the product" : "gru with the reset before the product";
        c.build = [=](MilWriter& mil) {
            mil.function("main", "ios18").input("tensor<fp32, [3, 1, 2]>", "x");
            mil.constant("wih", "fp32", {3 * H, I}, gih);
            mil.constant("whh", "fp32", {3 * H, H}, ghh);
            mil.constant("b", "fp32", {3 * H}, gb);
            // Initial state of H = 2 zeros, matching the reference's start.
            mil.constant("h0", "fp32", {1, H}, {0, 0});
            std::string args = "x = x, initial_h = h0, weight_ih = wih, weight_hh = whh, bias = b, output_sequence = bool(false), reset_after = bool(" +
                               std::string(resetAfter ? "true" : "false") + ")";
            // Only the reset-after program gets an input bias. The reference receives an empty
            // vector otherwise, which counts as zero.
            if (resetAfter) {
                mil.constant("ib", "fp32", {3 * H}, gib);
                args += ", input_bias = ib";
            }
            // With output_sequence false the comparison covers only the second result, the final h
            // of shape [1, 2].
            mil.op("tensor<fp32, [1, 1, 2]> o, tensor<fp32, [1, 2]> y", "gru", args);
        };
        c.inputs = {{"x", floats({3, 1, 2}, x)}};
        c.expected = gruReference(xs, gih, ghh, gb, resetAfter ? gib : std::vector<double>{}, H, I, resetAfter);
        c.tolerance = 1e-4;
        cases.push_back(c);
    }
    runCases(cases);
}

TEST(ProgramOperations, NormalisationsSoftmaxAndAttention) {
    std::vector<ProgramCase> cases;
    {
        // layer_norm over the channel axis of [N, C, 1, T] (moved last and back).
        std::vector<double> x = {1, 2, 3, 4, 5, 7};  // [1, 3, 1, 2]
        std::vector<double> expected(6);
        for (int t = 0; t < 2; ++t) {
            // For each time t: mean over the three channels at ch * 2 + t, and population variance
            // dividing by 3. For t = 0 the values 1, 3, 5 give mean 3 and variance 8/3.
            double mean = (x[t] + x[2 + t] + x[4 + t]) / 3, variance = 0;
            for (int ch = 0; ch < 3; ++ch) variance += (x[ch * 2 + t] - mean) * (x[ch * 2 + t] - mean) / 3;
            // Channel ch scales by gamma ch + 1 and adds beta 0.5, matching the literals in the
            // program.
            for (int ch = 0; ch < 3; ++ch) expected[ch * 2 + t] = (x[ch * 2 + t] - mean) / std::sqrt(variance + 1e-5) * (ch + 1) + 0.5;
        }
        ProgramCase c;
        c.name = "layer_norm over axis 1";
        c.build = [](MilWriter& mil) {
            mil.function("main", "ios17").input("tensor<fp32, [1, 3, 1, 2]>", "x");
            mil.op("tensor<fp32, [1, 3, 1, 2]> y", "layer_norm",
                   "x = x, axes = tensor<int32, [1]>([1]), gamma = tensor<fp32, [3]>([1, 2, 3]), beta = tensor<fp32, [3]>([0.5, 0.5, 0.5]), epsilon = fp32(1e-5)");
        };
        c.inputs = {{"x", floats({1, 3, 1, 2}, x)}};
        c.expected = expected;
        c.tolerance = 1e-4;
        cases.push_back(c);
    }
    {
        // attention with a boolean mask: a false position gets no weight.
        ProgramCase c;
        c.name = "scaled_dot_product_attention with a boolean mask";
        c.build = [](MilWriter& mil) {
            mil.function("main", "ios18").input("tensor<fp32, [1, 1, 4]>", "q").input("tensor<fp32, [1, 2, 4]>", "k").input("tensor<fp32, [1, 2, 1]>", "v");
            mil.op("tensor<fp32, [1, 1, 1]> y", "scaled_dot_product_attention", "query = q, key = k, value = v, attn_mask = tensor<bool, [1, 2]>([[true, false]])");
        };
        // The second key would score far higher, but its mask entry is false, so all weight falls
        // on the first value, 3.
        c.inputs = {{"q", floats({1, 1, 4}, {1, 0, 0, 0})}, {"k", floats({1, 2, 4}, {1, 1, 1, 1, 9, 9, 9, 9})}, {"v", floats({1, 2, 1}, {3, 100})}};
        c.expected = {3};
        cases.push_back(c);
    }
    {
        ProgramCase c;
        c.name = "scaled_dot_product_attention scales by the key width";
        c.build = [](MilWriter& mil) {
            mil.function("main", "ios18").input("tensor<fp32, [1, 1, 4]>", "q").input("tensor<fp32, [1, 2, 4]>", "k").input("tensor<fp32, [1, 2, 1]>", "v");
            mil.op("tensor<fp32, [1, 1, 1]> y", "scaled_dot_product_attention", "query = q, key = k, value = v");
        };
        c.inputs = {{"q", floats({1, 1, 4}, {1, 1, 0, 0})}, {"k", floats({1, 2, 4}, {1, 1, 0, 0, 0, 0, 0, 0})}, {"v", floats({1, 2, 1}, {1, 0})}};
        // q · k is 2 for the first key and 0 for the second. Dividing by sqrt(4) = 2 gives scores
        // 1 and 0, so the softmax puts e / (e + 1), about 0.731, on value 1.
        double a = std::exp(2.0 / 2.0), b = 1.0;
        c.expected = {a / (a + b)};
        cases.push_back(c);
    }
    {
        ProgramCase c;
        c.name = "batch_norm and instance_norm with default gamma and beta";
        c.build = [](MilWriter& mil) {
            mil.function("main", "ios17").input("tensor<fp32, [1, 2, 2]>", "x");
            mil.op("tensor<fp32, [1, 2, 2]> b", "batch_norm", "x = x, mean = tensor<fp32, [2]>([1, 2]), variance = tensor<fp32, [2]>([4, 1]), epsilon = fp32(0)");
            mil.op("tensor<fp32, [1, 2, 2]> i", "instance_norm", "x = x, epsilon = fp32(0)");
            mil.op("tensor<fp32, [1, 4, 2]> y", "concat", "values = (b, i), axis = int32(1), interleave = bool(false)");
        };
        c.inputs = {{"x", floats({1, 2, 2}, {3, 5, 2, 4})}};
        // batch_norm: channel 0 (3, 5) gives (x - 1) / 2 = 1, 2, and channel 1 (2, 4) gives (x -
        // 2) / 1 = 0, 2. instance_norm: each channel has variance 1 about its own mean (4 and 3),
        // giving -1, 1 twice.
        c.expected = {1, 2, 0, 2, -1, 1, -1, 1};
        cases.push_back(c);
    }
    runCases(cases);
}

TEST(ProgramOperations, GeneratorsWindowsAndResampling) {
    // Builds a case from an fp32 input of any shape, verbatim statements and a checked result
    // shape.
    auto on = [](std::string name, std::vector<std::int64_t> shape, std::vector<double> x, std::string statements, std::vector<double> expected,
                 std::vector<std::int64_t> resultShape) {
        ProgramCase c;
        c.name = std::move(name);
        c.build = [shape, statements](MilWriter& mil) {
            mil.function("main", "ios17").input(mil.type("fp32", shape), "x");
            mil.line(statements);
        };
        c.inputs = {{"x", floats(shape, x)}};
        c.expected = std::move(expected);
        c.shape = std::move(resultShape);
        return c;
    };
    // Traces: half-pixel resize reads source (i + 0.5) / 2 - 0.5 = -0.25, 0.25, 0.75, 1.25,
    // clamped at the ends, so 0, 1, 3, 4. conv_transpose with same padding builds the full row 1,
    // 10, 102, 20, 200 and keeps the first four. non_zero's declared [?, 2] resolves to [2, 2] for
    // the two coordinates.
    std::vector<ProgramCase> cases = {
        // (length - size) / stride + 1 windows
        on("sliding_windows", {1, 7}, {0, 1, 2, 3, 4, 5, 6},
           "tensor<fp32, [1, 3, 3]> y = sliding_windows(x = x, axis = int32(1), size = int32(3), stride = int32(2))[name = string(\"w\")];",
           {0, 1, 2, 2, 3, 4, 4, 5, 6}, {1, 3, 3}),
        // a fractional factor reads source floor(i / 1.5)
        on("upsample_nearest_neighbor by 1.5", {1, 1, 1, 2}, {1, 2},
           "tensor<fp32, [1, 1, 1, 3]> y = upsample_nearest_neighbor(x = x, scale_factor_height = fp32(1), scale_factor_width = fp32(1.5))[name = string(\"u\")];",
           {1, 1, 2}, {1, 1, 1, 3}),
        on("upsample_bilinear with aligned corners", {1, 1, 1, 2}, {0, 3},
           "tensor<fp32, [1, 1, 1, 4]> y = upsample_bilinear(x = x, scale_factor_height = fp32(1), scale_factor_width = fp32(2), align_corners = bool(true))[name = string(\"u\")];",
           {0, 1, 2, 3}, {1, 1, 1, 4}),
        on("resize_bilinear with half-pixel centres", {1, 1, 1, 2}, {0, 4},
           "tensor<fp32, [1, 1, 1, 4]> y = resize_bilinear(x = x, target_size_height = int32(1), target_size_width = int32(4), sampling_mode = string(\"UNALIGN_CORNERS\"))[name = string(\"u\")];",
           {0, 1, 3, 4}, {1, 1, 1, 4}),
        // "same" keeps D * stride positions and crops the odd one at the end: full length 5, kept 4
        on("conv_transpose with same padding", {1, 1, 2}, {1, 2},
           "tensor<fp32, [1, 1, 4]> y = conv_transpose(x = x, weight = tensor<fp32, [1, 1, 3]>([[[1, 10, 100]]]), pad_type = string(\"same\"), strides = tensor<int32, [1]>([2]))[name = string(\"t\")];",
           {1, 10, 102, 20}, {1, 1, 4}),
        on("scatter without a mode adds", {3}, {1, 2, 3},
           "tensor<fp32, [3]> y = scatter(data = x, indices = tensor<int32, [2]>([0, 0]), updates = tensor<fp32, [2]>([10, 20]))[name = string(\"s\")];",
           {31, 2, 3}, {3}),
        on("reverse_sequence by batch item", {2, 3}, {1, 2, 3, 4, 5, 6},
           "tensor<fp32, [2, 3]> y = reverse_sequence(x = x, lengths = tensor<int32, [2]>([2, 3]), seq_axis = int32(1), batch_axis = int32(0))[name = string(\"r\")];",
           {2, 1, 3, 6, 5, 4}, {2, 3}),
        on("non_zero coordinates in row-major order", {2, 2}, {0, 5, 7, 0},
           "tensor<int32, [?, 2]> y = non_zero(x = x)[name = string(\"n\")];", {0, 1, 1, 0}, {2, 2}),
        on("range_1d and fill from a computed shape", {1}, {3},
           "tensor<fp32, [?]> r = range_1d(start = fp32(0), end = fp32(3), step = fp32(0.5))[name = string(\"r\")]; "
           "tensor<int32, [1]> n = shape(x = r)[name = string(\"n\")]; "
           "tensor<fp32, [?]> f = fill(shape = n, value = fp32(2))[name = string(\"f\")]; "
           "tensor<fp32, [?]> y = mul(x = r, y = f)[name = string(\"m\")];",
           {0, 1, 2, 3, 4, 5}, {6}),
        // A fully masked row (all -inf) gives equal weights rather than NaN.
        on("softmax of a fully masked row", {2}, {-INFINITY, -INFINITY},
           "tensor<fp32, [2]> y = softmax(x = x, axis = int32(-1))[name = string(\"s\")];", {0.5, 0.5}, {2}),
    };
    runCases(cases);
}

TEST(ProgramOperations, ResizePixelShufflesAndLocalResponseNorm) {
    std::vector<ProgramCase> cases;
    {
        ProgramCase c;
        c.name = "resize keeps a 0 size and resamples the last axis";
        c.build = [](MilWriter& mil) {
            mil.function("main", "ios17").input("tensor<fp32, [1, 2, 2]>", "x");
            mil.op("tensor<fp32, [1, 2, 4]> y", "resize",
                   "x = x, shape = tensor<int32, [2]>([0, 4]), resized_dims = uint32(2), interpolation_mode = string(\"NEAREST_NEIGHBOR\"), sampling_mode = string(\"UNALIGN_CORNERS\")");
        };
        c.inputs = {{"x", floats({1, 2, 2}, {1, 2, 3, 4})}};
        // The 0 keeps axis -2 at size 2, while the last axis goes from 2 to 4 with each element
        // repeated.
        c.expected = {1, 1, 2, 2, 3, 3, 4, 4};
        c.shape = {1, 2, 4};
        cases.push_back(c);
    }
    {
        // [1, 4, 1, 2] -> [1, 1, 2, 4]: channel i*2 + j goes to row i, column w*2 + j
        ProgramCase c;
        c.name = "pixel_shuffle, then pixel_unshuffle back";
        c.build = [](MilWriter& mil) {
            mil.function("main", "ios17").input("tensor<fp32, [1, 4, 1, 2]>", "x");
            mil.op("tensor<fp32, [1, 1, 2, 4]> s", "pixel_shuffle", "x = x, upscale_factor = int32(2)");
            mil.op("tensor<fp32, [1, 4, 1, 2]> u", "pixel_unshuffle", "x = s, downscale_factor = uint32(2)");
            mil.op("tensor<fp32, [1, 8]> sf", "reshape", "x = s, shape = tensor<int32, [2]>([1, 8])");
            mil.op("tensor<fp32, [1, 8]> uf", "reshape", "x = u, shape = tensor<int32, [2]>([1, 8])");
            mil.op("tensor<fp32, [2, 8]> y", "concat", "values = (sf, uf), axis = int32(0), interleave = bool(false)");
        };
        c.inputs = {{"x", floats({1, 4, 1, 2}, {0, 1, 2, 3, 4, 5, 6, 7})}};
        // Row 0 of the shuffle takes channels 0 and 1 alternately across width: 0, 2, 1, 3. The
        // unshuffle restores the input order 0 to 7.
        c.expected = {0, 2, 1, 3, 4, 6, 5, 7, 0, 1, 2, 3, 4, 5, 6, 7};
        cases.push_back(c);
    }
    {
        // size 3 around each of 3 channels; alpha 3 so that alpha / size = 1, beta 1, k 1
        std::vector<double> x = {1, 2, 3};
        // Channel 0's window holds channels 0 and 1 only, because a missing neighbour adds
        // nothing: 1 + (3 / 3) * (1 + 4) = 6, giving 1/6. The middle channel sums all three
        // squares, 1 + 14 = 15.
        std::vector<double> expected = {1 / (1 + 1.0 + 4), 2 / (1 + 1.0 + 4 + 9), 3 / (1 + 4.0 + 9)};
        ProgramCase c;
        c.name = "local_response_norm over neighbouring channels";
        c.build = [](MilWriter& mil) {
            mil.function("main", "ios17").input("tensor<fp32, [1, 3, 1]>", "x");
            mil.op("tensor<fp32, [1, 3, 1]> y", "local_response_norm", "x = x, size = int32(3), alpha = fp32(3), beta = fp32(1), k = fp32(1)");
        };
        c.inputs = {{"x", floats({1, 3, 1}, x)}};
        c.expected = expected;
        cases.push_back(c);
    }
    runCases(cases);
}
