// Softmax, LogSoftmax and Hardmax along one axis (older opsets: over everything from the axis on).

#include "Platform/ML/Runtime/Kernels/Broadcast.hpp"
#include "Platform/ML/Runtime/Kernels/FastMath.hpp"
#include "Platform/ML/Runtime/Kernels/FusedAttributes.hpp"
#include "Platform/ML/Runtime/Kernels/Kernels.hpp"
#include "Platform/ML/Runtime/Kernels/SoftmaxRows.hpp"
#include "Platform/ML/Runtime/Kernels/VectorRegisters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::ml::runtime::kernels {

// The row reductions are compiled once per fast road, into road512 and road256, so that
// QUENDEL_ON_FAST_ROAD below can choose rowMaximumOf and rowTotalOf at run time.
QUENDEL_BEGIN_AVX512_ROAD
#include "Platform/ML/Runtime/Kernels/RowReductions.hpp"
QUENDEL_END_ROAD

QUENDEL_BEGIN_AVX2_ROAD
#include "Platform/ML/Runtime/Kernels/RowReductions.hpp"
QUENDEL_END_ROAD

namespace {

// Subtracting the row's maximum keeps every exponent at or below zero, so no term overflows:
// values 1000 and 999 give 1 and e^-1 rather than inf.
QUENDEL_VECTOR_BUILDS(void, exponentialsBelow, (const float* in, float* out, std::int64_t length, float maximum), (in, out, length, maximum)) {
    for (std::int64_t i = 0; i < length; ++i) out[i] = fastExp(in[i] - maximum);
}

// softmaxContiguousRow passes 1 / sum here, so one division serves the whole row.
QUENDEL_VECTOR_BUILDS(void, scaleRun, (float* row, std::int64_t length, float scale), (row, length, scale)) {
    for (std::int64_t i = 0; i < length; ++i) row[i] *= scale;
}

// The plain road's maximum and sum, in separate lanes so that the compiler may use what vectors plain x86-64 has.
constexpr std::int64_t plainLanes = 16;

// Sixteen running maxima over the whole blocks, then the leftover tail: for length 37, two blocks
// cover elements 0..31 and elements 32..36 are folded in one by one. An empty row gives -inf. A
// NaN element is passed over, since std::max keeps its first argument when the comparison is
// false.
float plainMaximumOf(const float* row, std::int64_t length) {
    float maxima[plainLanes];
    std::fill(maxima, maxima + plainLanes, -std::numeric_limits<float>::infinity());
    std::int64_t whole = length / plainLanes * plainLanes;
    for (std::int64_t i = 0; i < whole; i += plainLanes)
        for (std::int64_t l = 0; l < plainLanes; ++l) maxima[l] = std::max(maxima[l], row[i + l]);
    float maximum = *std::max_element(maxima, maxima + plainLanes);
    for (std::int64_t i = whole; i < length; ++i) maximum = std::max(maximum, row[i]);
    return maximum;
}

// Sixteen partial sums add in a different order from a left-to-right sum, so the last bits can
// differ from one. An empty row gives 0.
float plainTotalOf(const float* row, std::int64_t length) {
    float sums[plainLanes] = {};
    std::int64_t whole = length / plainLanes * plainLanes;
    for (std::int64_t i = 0; i < whole; i += plainLanes)
        for (std::int64_t l = 0; l < plainLanes; ++l) sums[l] += row[i + l];
    float sum = 0;
    for (float part : sums) sum += part;
    for (std::int64_t i = whole; i < length; ++i) sum += row[i];
    return sum;
}

}  // namespace

// Softmax of one contiguous row. Attention's scores make this the widest element-wise pass of an encoder: the
// maximum and the sum take the fast road's registers, the exponentials and the scaling loops the compiler
// vectorises.
void softmaxContiguousRow(const float* in, float* out, std::int64_t length) {
    // The road is read once, so the maximum and the sum are taken on the same road.
    bool fast = vectorRoad() != VectorRoad::Generic;
    float maximum = -std::numeric_limits<float>::infinity();
    if (fast) {
        maximum = QUENDEL_ON_FAST_ROAD(rowMaximumOf)(in, length);
    } else {
        maximum = plainMaximumOf(in, length);
    }
    if (std::isinf(maximum) || std::isnan(maximum)) maximum = 0;  // a row of -inf (fully masked) must not produce inf - inf
    // The exponentials are written to `out` first and the sum then reads `out`, so `in` and `out`
    // may be the same buffer, as maskedSoftmax uses them.
    exponentialsBelow(in, out, length, maximum);
    float sum = 0;
    if (fast) {
        sum = QUENDEL_ON_FAST_ROAD(rowTotalOf)(out, length);
    } else {
        sum = plainTotalOf(out, length);
    }
    // For the row {1, 2, 3}: the maximum is 3, the exponentials are about {0.135, 0.368, 1}, their
    // sum is 1.503 and the scale is 0.665, giving about {0.090, 0.245, 0.665}.
    scaleRun(out, length, 1.0f / sum);
}

namespace {

// Chooses which of the three operators normalizeRow computes.
enum class Kind { Softmax, LogSoftmax, Hardmax };

// One row of `length` values `stride` apart.
void normalizeRow(Kind kind, const float* in, float* out, std::int64_t length, std::int64_t stride) {
    // One pass finds both the maximum and its index. The strict `>` keeps the first of equal
    // maxima, so {2, 5, 5} gives argmax 1. If no element exceeds -inf, argmax stays 0 and Hardmax
    // puts its 1 there.
    float maximum = -std::numeric_limits<float>::infinity();
    std::int64_t argmax = 0;
    for (std::int64_t i = 0; i < length; ++i) {
        if (in[i * stride] > maximum) {
            maximum = in[i * stride];
            argmax = i;
        }
    }
    if (kind == Kind::Hardmax) {
        for (std::int64_t i = 0; i < length; ++i) out[i * stride] = i == argmax ? 1.0f : 0.0f;
        return;
    }
    if (std::isinf(maximum)) maximum = 0;  // a row of -inf (fully masked) must not produce inf - inf
    float sum = 0;
    if (kind == Kind::Softmax) {
        for (std::int64_t i = 0; i < length; ++i) {
            float e = fastExp(in[i * stride] - maximum);
            out[i * stride] = e;
            sum += e;
        }
        float scale = 1.0f / sum;
        for (std::int64_t i = 0; i < length; ++i) out[i * stride] *= scale;
    } else {
        // LogSoftmax is x - (m + log sum e^(x - m)), which never takes the log of a tiny quotient.
        // For {1, 2, 3}: log 1.503 = 0.408, the offset is 3.408 and the output is {-2.408, -1.408,
        // -0.408}.
        for (std::int64_t i = 0; i < length; ++i) sum += fastExp(in[i * stride] - maximum);
        float offset = maximum + std::log(sum);
        for (std::int64_t i = 0; i < length; ++i) out[i * stride] = in[i * stride] - offset;
    }
}

// The attributes are read once, when the kernel is built; the lambda captures the axis and the
// opset rule by value.
std::unique_ptr<Kernel> makeSoftmax(const NodeContext& node, Kind kind) {
    // Before opset 13 the axis defaults to 1 and everything from it on is treated as one flattened
    // row; from opset 13 only the axis is normalised, and it defaults to -1.
    bool flattening = node.opset() < 13;
    std::int64_t axisAttribute = node.intAttribute("axis", flattening ? 1 : -1);
    return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        expectFloat(x, "the input");
        Tensor out = context.allocate(ElementType::Float32, x.shape());
        // An empty input returns its empty output before the axis is checked.
        if (x.elementCount() == 0) {
            outputs[0] = std::move(out);
            return;
        }
        std::int64_t outer, length, inner;
        // A scalar is one row of one element: Softmax and Hardmax give 1, LogSoftmax gives 0.
        if (x.rank() == 0) {
            outer = length = inner = 1;
        } else if (flattening) {
            auto rank = static_cast<std::int64_t>(x.rank());
            if (axisAttribute < -rank || axisAttribute > rank) fail("axis " + std::to_string(axisAttribute) + " is out of range");
            auto axis = static_cast<std::size_t>(axisAttribute < 0 ? axisAttribute + rank : axisAttribute);
            outer = product(x.shape(), 0, axis);
            length = product(x.shape(), axis, x.rank());
            inner = 1;
        } else {
            auto axis = static_cast<std::size_t>(normalizeAxis(axisAttribute, x.rank()));
            outer = product(x.shape(), 0, axis);
            // For shape [2, 3, 4] with axis 1: outer 2, length 3, inner 4, so there are 8 rows.
            length = x.shape()[axis];
            inner = product(x.shape(), axis + 1, x.rank());
        }
        const float* in = x.data<float>();
        float* o = out.data<float>();
        std::int64_t rows = outer * inner;
        // Each piece takes about 8192 elements: rows of 512 go 16 to a piece, and any row longer
        // than 8192 goes alone.
        parallelRange(rows, std::max<std::int64_t>(1, 8192 / std::max<std::int64_t>(length, 1)), [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t r = begin; r < end; ++r) {
                // Row r is outer index r / inner and inner index r % inner. For shape [2, 3, 4]
                // with axis 1, r = 5 gives base 1 * 12 + 1 = 13, and the row's elements lie at 13,
                // 17 and 21.
                std::int64_t base = (r / inner) * length * inner + r % inner;
                // Only contiguous Softmax rows take the vectorised path; strided rows and the
                // other two kinds go element by element.
                if (kind == Kind::Softmax && inner == 1) softmaxContiguousRow(in + base, o + base, length);
                else normalizeRow(kind, in + base, o + base, length, inner);
            }
        });
        outputs[0] = std::move(out);
    });
}

}  // namespace

// out = aScale * a + bScale * b over a run whose operands step by 1 or 0 (or any other step, slowly).
QUENDEL_VECTOR_BUILDS(void, scaledSumRun,
                      (const float* a, std::int64_t aStep, const float* b, std::int64_t bStep, float* out, std::int64_t n, float aScale, float bScale),
                      (a, aStep, b, bStep, out, n, aScale, bScale)) {
    // The two common step patterns get loops with no multiplied indices, which the compiler can
    // vectorise; a mask stepping by 0 contributes one constant term.
    if (aStep == 1 && bStep == 1) {
        for (std::int64_t i = 0; i < n; ++i) out[i] = aScale * a[i] + bScale * b[i];
    } else if (aStep == 1 && bStep == 0) {
        const float term = bScale * b[0];
        for (std::int64_t i = 0; i < n; ++i) out[i] = aScale * a[i] + term;
    } else {
        for (std::int64_t i = 0; i < n; ++i) out[i] = aScale * a[i * aStep] + bScale * b[i * bStep];
    }
}

// The broadcast is built over the scores, the mask and the expanded shape together, in that order,
// so the output takes the broadcast of all three and may be larger than the scores.
Broadcast maskBroadcast(const Shape& scores, const Tensor& mask, const Tensor& shapeInput) {
    expectFloat(mask, "the mask");
    expectType(shapeInput, ElementType::Int64, "the shape");
    if (shapeInput.rank() != 1) fail("the shape must be one-dimensional");
    Shape expanded(shapeInput.data<std::int64_t>(), shapeInput.data<std::int64_t>() + shapeInput.elementCount());
    for (std::int64_t extent : expanded)
        if (extent < 0) fail("the shape has a negative extent");
    // The shape only sets what the mask is expanded to; it is never read.
    return Broadcast({&scores, &mask.shape(), &expanded});
}

// Each row of the sum is written into the output and normalised there while it is in cache.
Tensor maskedSoftmax(ExecutionContext& context, const Tensor& scores, const Tensor* mask, const Tensor* shapeInput, float scale, float maskScale) {
    expectFloat(scores, "the scores");
    // Without a mask, `shapeInput` and `maskScale` are not used.
    if (!mask) {
        Tensor out = context.allocate(ElementType::Float32, scores.shape());
        std::int64_t length = scores.rank() == 0 ? 1 : scores.shape().back();
        if (scores.elementCount() == 0) return out;
        const float* ps = scores.data<float>();
        float* o = out.data<float>();
        parallelRange(scores.elementCount() / length, std::max<std::int64_t>(1, 8192 / length), [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t r = begin; r < end; ++r) {
                // The scaled scores go into `out` first, so that the row is then normalised in
                // place.
                for (std::int64_t i = 0; i < length; ++i) o[r * length + i] = scale * ps[r * length + i];
                softmaxContiguousRow(o + r * length, o + r * length, length);
            }
        });
        return out;
    }
    Broadcast shape = maskBroadcast(scores.shape(), *mask, *shapeInput);
    Tensor out = context.allocate(ElementType::Float32, shape.shape());
    // The row length is the broadcast shape's last extent, not necessarily the scores'.
    std::int64_t length = shape.shape().empty() ? 1 : shape.shape().back();
    if (shape.count() == 0) return out;
    const float* ps = scores.data<float>();
    const float* pm = mask->data<float>();
    float* o = out.data<float>();
    parallelRange(shape.count() / length, std::max<std::int64_t>(1, 8192 / length), [&](std::int64_t begin, std::int64_t end) {
        // One walk over the piece's rows (about 32 KB, still in cache when each row is normalised).
        shape.forEachRun(begin * length, end * length, [&](std::int64_t at, const auto& offsets, const auto& steps, std::int64_t n) {
            // offsets[0] and steps[0] belong to the scores and offsets[1] and steps[1] to the
            // mask, in the order the Broadcast was built with.
            scaledSumRun(ps + offsets[0], steps[0], pm + offsets[1], steps[1], o + at, n, scale, maskScale);
        });
        // All of the piece's rows are summed before any is normalised.
        for (std::int64_t r = begin; r < end; ++r) softmaxContiguousRow(o + r * length, o + r * length, length);
    });
    return out;
}

namespace {

// softmax(scale * scores + maskScale * Expand(mask, shape)) over the last axis.
std::unique_ptr<Kernel> makeMaskedSoftmax(const NodeContext& node) {
    float scale = node.floatAttribute(scoresScaleAttribute, 1.0f);
    float maskScale = node.floatAttribute(maskScaleAttribute, 1.0f);
    return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        // The fused operator requires all three inputs, so this path always has a mask.
        outputs[0] = maskedSoftmax(context, required(inputs, 0), &required(inputs, 1), &required(inputs, 2), scale, maskScale);
    });
}

}  // namespace

void registerSoftmax(KernelRegistry& registry) {
    // The fused operator is registered under its domain-qualified name; the three standard
    // operators share makeSoftmax and differ only in Kind.
    registry.add(std::string(fusedDomain) + "." + maskedSoftmaxOperator, makeMaskedSoftmax);
    registry.add("Softmax", [](const NodeContext& node) { return makeSoftmax(node, Kind::Softmax); });
    registry.add("LogSoftmax", [](const NodeContext& node) { return makeSoftmax(node, Kind::LogSoftmax); });
    registry.add("Hardmax", [](const NodeContext& node) { return makeSoftmax(node, Kind::Hardmax); });
}

}  // namespace platform::ml::runtime::kernels
