// Products with a constant weight matrix (prepared once at load) and with the weights fed as an input
// (packed per call, or left to the library) against a direct product, for shapes that leave partial row
// blocks, partial panels and depths that are not a multiple of the kernel's step.

#include "Platform/ML/Runtime/Graph.hpp"
#include "Platform/ML/Runtime/Kernels/PackedMatrix.hpp"
#include "Platform/ML/Runtime/Kernels/VectorRoad.hpp"
#include "Platform/Numerics/Half.hpp"

#include "support/OnnxBuilder.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace platform::ml::runtime;
using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;

// Each call advances the shared generator, so with a fixed seed the values a case gets depend on
// every draw made before it. Adding, removing or reordering a case therefore changes the data of
// the cases after it.
std::vector<double> randomValues(std::int64_t count, std::mt19937& random) {
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> values(static_cast<std::size_t>(count));
    for (auto& v : values) v = value(random);
    return values;
}

// Only values.size() elements are written, so values must not be longer than the shape's element
// count. The graph gets these doubles rounded to float while the reference product keeps the
// doubles, and the 1e-4 tolerance has to absorb that difference.
Tensor tensorOf(const std::vector<std::int64_t>& shape, const std::vector<double>& values) {
    Tensor t(ElementType::Float32, shape);
    for (std::size_t i = 0; i < values.size(); ++i) t.data<float>()[i] = static_cast<float>(values[i]);
    return t;
}

// Runs `op` on a and b twice: with b a constant of the model, and with b an input; returns both results.
std::pair<Tensor, Tensor> bothWays(const std::string& op, std::vector<OnnxAttribute> attributes, const std::vector<std::int64_t>& aShape,
                                   const std::vector<std::int64_t>& bShape, const std::vector<double>& a, const std::vector<double>& b,
                                   const std::vector<double>* c = nullptr, std::int64_t cLength = 0) {
    // The constant pass runs first, so results[0] is the constant-weight result and results[1] the
    // input-weight result, which is the order of the returned pair.
    std::vector<Tensor> results;
    // Each pass builds and loads a fresh model, so the two graphs differ only in how b reaches the
    // node.
    for (bool constant : {true, false}) {
        OnnxBuilder builder;
        builder.input("a", ElementType::Float32, {aShape.begin(), aShape.end()});
        std::unordered_map<std::string, Tensor> inputs{{"a", tensorOf(aShape, a)}};
        if (constant) {
            // As a constant, b is stored in the serialized model, so `inputs` carries only a on
            // this pass.
            builder.constant("b", ElementType::Float32, bShape, b);
        } else {
            builder.input("b", ElementType::Float32, {bShape.begin(), bShape.end()});
            inputs.emplace("b", tensorOf(bShape, b));
        }
        std::vector<std::string> operands{"a", "b"};
        if (c) {
            // c is a constant of shape {cLength} on both passes, so only b's handling varies
            // between the two results.
            builder.constant("c", ElementType::Float32, {cLength}, *c);
            operands.push_back("c");
        }
        // The tests read y's shape from the returned tensor, not from this declaration.
        builder.output("y", ElementType::Float32, {});
        builder.node(op, operands, {"y"}, attributes);
        // at throws if the run returns no "y", which ends the test instead of reading a missing
        // result.
        results.push_back(loadOnnx(builder.serialize(), {})->run(inputs).at("y"));
    }
    return {std::move(results[0]), std::move(results[1])};
}

// alpha * op(A) * op(B) + beta * c (c broadcast over rows), in double precision.
std::vector<double> directProduct(const std::vector<double>& a, const std::vector<double>& b, std::int64_t m, std::int64_t k, std::int64_t n,
                                  bool transposeA = false, bool transposeB = false, double alpha = 1.0, double beta = 0.0,
                                  const std::vector<double>* c = nullptr) {
    // The result is m by n in row-major order, the layout expectProductClose compares against.
    std::vector<double> y(static_cast<std::size_t>(m * n));
    for (std::int64_t i = 0; i < m; ++i)
        for (std::int64_t j = 0; j < n; ++j) {
            double sum = 0;
            for (std::int64_t p = 0; p < k; ++p)
                sum += a[static_cast<std::size_t>(transposeA ? p * m + i : i * k + p)] * b[static_cast<std::size_t>(transposeB ? j * k + p : p * n + j)];
            // The bias is indexed by column only, so c needs at least n values. Without c, beta
            // contributes nothing.
            y[static_cast<std::size_t>(i * n + j)] = alpha * sum + (c ? beta * (*c)[static_cast<std::size_t>(j)] : 0.0);
        }
    return y;
}

// Only the element count and the last dimension are checked, not the full shape. This is what lets
// a [3, 53, 33] result be compared with 159 flattened rows of 33.
void expectProductClose(const Tensor& actual, const std::vector<double>& expected, std::int64_t columns) {
    // The ASSERT returns from the helper before the loop could index past the tensor.
    ASSERT_EQ(actual.elementCount(), static_cast<std::int64_t>(expected.size()));
    ASSERT_EQ(actual.shape().back(), columns);
    for (std::int64_t i = 0; i < actual.elementCount(); ++i)
        ASSERT_NEAR(actual.data<float>()[i], expected[static_cast<std::size_t>(i)], 1e-4) << "element " << i;
}

TEST(PackedWeights, matMulWithConstantOrInputWeightsMatchesADirectProduct) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> aShape;
        std::int64_t k, n;
    };
    const std::vector<Case> cases = {
        {"one row (a decoder step)", {1, 70}, 70, 45},
        {"one row by a matrix large enough to share among threads", {1, 300}, 300, 250},
        {"rows, columns and depth all off the block sizes", {13, 300}, 300, 70},
        {"a whole number of blocks and panels", {16, 64}, 64, 64},
        {"more rows than a row group, depth past one pass", {3, 53, 517}, 517, 33},
        {"a single column", {9, 20}, 20, 1},
        {"depth 1", {10, 1}, 1, 40},
        {"a long depth in several passes, rows past one group", {70, 600}, 600, 50},
        {"wider than one packed block of columns (a long convolution)", {17, 19}, 19, 9000},
        {"deep enough that a block holds fewer columns", {17, 2100}, 2100, 3600},
        {"one row past a large row group", {193, 40}, 40, 70},
        {"several large row groups, the last one partial", {2, 230, 33}, 33, 100},
    };
    // A fixed seed makes a failing case reproducible.
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t aCount = 1;
        // aCount is the product of every dimension of a; for {3, 53, 517} it is 82,023.
        for (auto d : c.aShape) aCount *= d;
        auto a = randomValues(aCount, random), b = randomValues(c.k * c.n, random);
        auto [constant, input] = bothWays("MatMul", {}, c.aShape, {c.k, c.n}, a, b);
        // Leading dimensions are flattened into rows, which is valid because the 2-D b is shared
        // by every batch. For example, 82,023 / 517 gives 159 rows.
        auto expected = directProduct(a, b, aCount / c.k, c.k, c.n);
        expectProductClose(constant, expected, c.n);
        expectProductClose(input, expected, c.n);
    }
}

TEST(PackedWeights, gemmKeepsTransposesScalesAndBias) {
    struct Case {
        const char* name;
        bool transposeA, transposeB;
        float alpha, beta;
        // The defaults n = 35 and m = 19 apply unless a case lists its own values. "one row,
        // weights stored transposed, no bias" sets n = 1000 and m = 1.
        std::int64_t n = 35;
        std::int64_t m = 19;
    };
    const std::vector<Case> cases = {
        {"plain with bias", false, false, 1.0f, 1.0f},
        {"weights stored transposed", false, true, 1.0f, 1.0f},
        {"A transposed, scaled product and bias", true, false, 0.5f, 2.0f},
        {"both transposed, no bias weight", true, true, -1.5f, 0.0f},
        {"weights stored transposed, wider than one packed block", false, true, 1.0f, 1.0f, 8300},
        {"one row, weights stored transposed, with bias", false, true, 1.0f, 1.0f, 35, 1},
        {"one row, weights stored transposed, no bias", false, true, 1.0f, 0.0f, 1000, 1},
        {"one row, weights stored transposed, scaled", false, true, 0.5f, 1.0f, 35, 1},
    };
    // Every case shares this depth; only the transposes, the scales, n and m vary.
    const std::int64_t k = 37;
    std::mt19937 random(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t n = c.n, m = c.m;
        // Shapes are given as stored. A transposed A is k by m, which matches the indexing
        // directProduct uses for transposeA.
        std::vector<std::int64_t> aShape = c.transposeA ? std::vector<std::int64_t>{k, m} : std::vector<std::int64_t>{m, k};
        std::vector<std::int64_t> bShape = c.transposeB ? std::vector<std::int64_t>{n, k} : std::vector<std::int64_t>{k, n};
        // a always holds m*k values; the same numbers are read in either layout, depending on the
        // transpose flag.
        auto a = randomValues(m * k, random), b = randomValues(k * n, random), bias = randomValues(n, random);
        // The transpose flags go to the model as int64 0 or 1, and alpha and beta as floats. The
        // bias becomes input c of length n, a constant on both passes.
        auto [constant, input] = bothWays("Gemm",
                                          {OnnxAttribute("transA", std::int64_t{c.transposeA}), OnnxAttribute("transB", std::int64_t{c.transposeB}),
                                           OnnxAttribute("alpha", c.alpha), OnnxAttribute("beta", c.beta)},
                                          aShape, bShape, a, b, &bias, n);
        // With beta 0 the bias term is zero in the reference, so that case checks the bias is
        // really ignored.
        auto expected = directProduct(a, b, m, k, n, c.transposeA, c.transposeB, c.alpha, c.beta, &bias);
        expectProductClose(constant, expected, n);
        expectProductClose(input, expected, n);
    }
}

// The depths disagree: a's 5 columns against b's 6 rows. Loading succeeds and the error must
// surface at run as a RuntimeError. Because b is a constant here, this exercises the path where
// the weights are prepared at load.
TEST(PackedWeights, mismatchedDepthIsAnError) {
    OnnxBuilder builder;
    builder.input("a", ElementType::Float32, {4, 5});
    builder.constant("b", ElementType::Float32, {6, 3}, std::vector<double>(18, 1.0));
    builder.output("y", ElementType::Float32, {});
    builder.node("MatMul", {"a", "b"}, {"y"});
    auto graph = loadOnnx(builder.serialize(), {});
    std::unordered_map<std::string, Tensor> inputs{{"a", Tensor(ElementType::Float32, {4, 5})}};
    EXPECT_THROW(graph->run(inputs), RuntimeError);
}

// A linear layer's bias and the Swish behind it are folded into the product when the graph allows it; every
// variant, folded or not, gives the unfused result.
TEST(PackedWeights, biasAndSwishBehindAProductKeepTheirResults) {
    // Fields are set in declaration order, so "bias alone" writes {n}, false, false, false and the
    // last false turns swish off.
    struct Case {
        const char* name;
        std::vector<std::int64_t> biasShape;
        bool biasFirst = false;       // Add(bias, product)
        bool gateFirst = false;       // Mul(sigmoid, sum)
        bool swish = true;
        bool sumIsAnOutput = false;   // the sum is read beside the Swish: only the bias folds
        bool productIsAnOutput = false;  // nothing folds
    };
    const std::int64_t k = 70, n = 50;  // 50 columns: a full panel and a partial one, bias read at an offset
    const std::vector<Case> cases = {
        {"bias and Swish", {n}},
        {"operands the other way round", {n}, true, true},
        {"bias alone", {n}, false, false, false},
        {"the sum is also an output", {n}, false, false, true, true},
        {"the product is also an output", {n}, false, false, true, false, true},
        {"a bias of shape [1, n] stays an Add", {1, n}},
    };
    std::mt19937 random(9);
    // Two batches of 13 rows give 26 rows of depth 70 for the reference product.
    const std::vector<std::int64_t> aShape{2, 13, k};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = randomValues(2 * 13 * k, random), w = randomValues(k * n, random), bias = randomValues(n, random);
        OnnxBuilder builder;
        builder.input("a", ElementType::Float32, {aShape.begin(), aShape.end()});
        builder.constant("w", ElementType::Float32, {k, n}, w);
        builder.constant("bias", ElementType::Float32, c.biasShape, bias);
        builder.node("MatMul", {"a", "w"}, {"product"});
        // Either operand order of Add must be recognised; biasFirst selects which one.
        builder.node("Add", c.biasFirst ? std::vector<std::string>{"bias", "product"} : std::vector<std::string>{"product", "bias"}, {"sum"});
        // result names the graph's final value: "sum" without Swish and "y" with it.
        std::string result = "sum";
        if (c.swish) {
            builder.node("Sigmoid", {"sum"}, {"gate"});
            // Sum times its sigmoid is the Swish; gateFirst swaps the Mul operands.
            builder.node("Mul", c.gateFirst ? std::vector<std::string>{"gate", "sum"} : std::vector<std::string>{"sum", "gate"}, {"y"});
            result = "y";
        }
        builder.output(result, ElementType::Float32, {});
        if (c.sumIsAnOutput) builder.output("sum", ElementType::Float32, {});
        if (c.productIsAnOutput) builder.output("product", ElementType::Float32, {});
        // Only a is fed; the weights and bias are constants of the model.
        auto outputs = loadOnnx(builder.serialize(), {})->run({{"a", tensorOf(aShape, a)}});
        auto plain = directProduct(a, w, 2 * 13, k, n);
        std::vector<double> sum(plain.size()), y(plain.size());
        for (std::size_t i = 0; i < plain.size(); ++i) {
            // Element i lies in column i % n of the row-major 26 by 50 result, so, for example, i
            // = 57 takes bias[7].
            sum[i] = plain[i] + bias[i % static_cast<std::size_t>(n)];
            // x / (1 + e^-x) equals x * sigmoid(x), the unfused Swish.
            y[i] = sum[i] / (1.0 + std::exp(-sum[i]));
        }
        // The [1, n] bias case adds a leading dimension of 1 to the broadcast result. This still
        // passes because only the count and the last dimension are compared.
        expectProductClose(outputs.at(result), c.swish ? y : sum, n);
        if (c.sumIsAnOutput) expectProductClose(outputs.at("sum"), sum, n);
        if (c.productIsAnOutput) expectProductClose(outputs.at("product"), plain, n);
    }
}

}  // namespace

namespace {

using platform::ml::runtime::kernels::PackedMatrix;
using platform::ml::runtime::kernels::FoldedActivation;
using platform::ml::runtime::kernels::VectorRoad;
using platform::ml::runtime::kernels::vectorRoad;

// Values that are all half-precision ones (as a float16 bundle's weights are once read), and one that is not.
std::vector<float> halfValues(std::int64_t count, std::mt19937& random) {
    std::vector<float> values(static_cast<std::size_t>(count));
    // Each value is rounded to half and back, so it is exactly representable in half precision and
    // can be stored in half without changing it.
    for (auto& v : values) v = platform::numerics::halfToFloat(platform::numerics::floatToHalf(static_cast<float>(randomValues(1, random)[0])));
    return values;
}

TEST(PackedWeights, halfPrecisionPanelsGiveTheFloatPanelsResultsBitForBit) {
    std::mt19937 random(11);
    // Full and partial panels, one pass over depth and several, row counts around the blocks; with bias and Swish.
    struct Case {
        std::int64_t m, k, n;
        bool transposed;
    };
    for (const Case& c : {Case{1, 64, 50, false}, Case{7, 300, 96, true}, Case{13, 385, 17, false}, Case{200, 192, 144, false}}) {
        std::vector<float> b = halfValues(c.k * c.n, random), bias = halfValues(c.n, random);
        // a stays in full float; only the weights and the bias are rounded to half values.
        std::vector<float> a(static_cast<std::size_t>(c.m * c.k));
        for (auto& v : a) v = static_cast<float>(randomValues(1, random)[0]);
        // Packed from the floats, and straight from the half-precision bits a model file stores.
        std::vector<std::uint16_t> bits(b.size());
        // Because every b value is half-exact, these bits reproduce b exactly.
        for (std::size_t i = 0; i < b.size(); ++i) bits[i] = platform::numerics::floatToHalf(b[i]);
        PackedMatrix half(b.data(), c.k, c.n, c.transposed, 0, PackedMatrix::Precision::HalfWhereExact);
        PackedMatrix fromBits(bits.data(), c.k, c.n, c.transposed);
        PackedMatrix single(b.data(), c.k, c.n, c.transposed);
        // Half-precision storage is expected exactly when the vector road is not Generic;
        // otherwise the matrix must stay in float.
        EXPECT_EQ(half.inHalfPrecision(), vectorRoad() != VectorRoad::Generic);
        EXPECT_EQ(fromBits.inHalfPrecision(), vectorRoad() != VectorRoad::Generic);
        // Packing from floats and packing from half bits must produce storage of the same size.
        EXPECT_EQ(fromBits.storedBytes(), half.storedBytes());
        EXPECT_FALSE(single.inHalfPrecision());
        for (auto activation : {FoldedActivation::none, FoldedActivation::swish, FoldedActivation::gelu}) {
            // accumulate is set only with an activation, so the plain case and the folded cases
            // cover both settings. The outputs start at 1.0f rather than zero, so a difference in
            // how the three matrices treat existing contents would show.
            bool accumulate = activation != FoldedActivation::none;
            std::vector<float> fromHalf(static_cast<std::size_t>(c.m * c.n), 1.0f), fromSingle = fromHalf, fromHalfBits = fromHalf;
            half.multiply(c.m, a.data(), c.k, fromHalf.data(), c.n, accumulate, {bias.data(), activation});
            fromBits.multiply(c.m, a.data(), c.k, fromHalfBits.data(), c.n, accumulate, {bias.data(), activation});
            single.multiply(c.m, a.data(), c.k, fromSingle.data(), c.n, accumulate, {bias.data(), activation});
            // Comparing the vectors with EXPECT_EQ demands bit-identical floats, not closeness.
            // This holds only if half panels feed the kernel exactly the values the float panels
            // do.
            EXPECT_EQ(fromHalf, fromSingle) << c.m << " x " << c.k << " x " << c.n;
            EXPECT_EQ(fromHalfBits, fromSingle) << c.m << " x " << c.k << " x " << c.n;
        }
    }
    // One value finer than half precision keeps the whole matrix in float.
    std::vector<float> b = halfValues(64 * 48, random);
    // 0.1f is not exactly representable in half. Index 1000 lies inside the 3,072 values of the 64
    // by 48 matrix.
    b[1000] = 0.1f;
    EXPECT_FALSE(PackedMatrix(b.data(), 64, 48, false, 0, PackedMatrix::Precision::HalfWhereExact).inHalfPrecision());
}

}  // namespace
