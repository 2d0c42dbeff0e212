// Operators that move, copy or describe data without arithmetic: shapes, views, concatenation, slicing,
// padding, tiling, casts and constants.

#include "Platform/ML/Runtime/ElementConversion.hpp"
#include "Platform/ML/Runtime/Kernels/Broadcast.hpp"
#include "Platform/ML/Runtime/Kernels/Kernels.hpp"
#include "Platform/ML/Runtime/Kernels/StridedCopy.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace platform::ml::runtime::kernels {

namespace {

// The cap on any single dimension and on the products checked against it: 2^40 elements. Reshape
// entries and Tile repeat counts above it fail, as do their products and a Range count above it.
// Checking `a > largestDimension / b` before multiplying keeps `a * b` at or below the cap, so it
// never overflows int64.
constexpr std::int64_t largestDimension = std::int64_t{1} << 40;

// Builds a one-dimensional Int64 tensor with one entry per value, in order. An empty Shape gives a
// tensor of shape {0}.
Tensor shapeTensor(ExecutionContext& context, const Shape& values) {
    Tensor t = context.allocate(ElementType::Int64, {static_cast<std::int64_t>(values.size())});
    std::copy(values.begin(), values.end(), t.data<std::int64_t>());
    return t;
}

// Works out Reshape's output shape. An entry 0 copies the input dimension at the same position,
// unless allowZero is set, in which case it is a real zero. One entry may be -1; it becomes the
// input's element count divided by the product of the others. For example, input {2,3,4} with
// requested {0,-1} gives out[0]=2 and known=2. Total is 24, so out[1]=12 and the result is {2,12}.
Shape reshapeTarget(const Shape& input, const std::vector<std::int64_t>& requested, bool allowZero) {
    Shape out(requested.size());
    std::int64_t inferred = -1;
    std::int64_t known = 1;
    for (std::size_t i = 0; i < requested.size(); ++i) {
        std::int64_t v = requested[i];
        // Position i must exist in the input: requesting {0,0,0} for a rank-2 input fails here.
        if (v == 0 && !allowZero) {
            if (i >= input.size()) fail("shape entry 0 at position " + std::to_string(i) + " has no input dimension to copy");
            out[i] = input[i];
        } else if (v == -1) {
            if (inferred >= 0) fail("the shape has more than one -1");
            inferred = static_cast<std::int64_t>(i);
            // The inferred entry is left out of `known` and is filled in after the loop.
            continue;
        } else if (v < 0 || v > largestDimension) {
            fail("invalid shape entry " + std::to_string(v));
        } else {
            out[i] = v;
        }
        // Guards the running product: after this check, known * out[i] is at most 2^40. A zero
        // entry makes known 0 and skips the check.
        if (out[i] != 0 && known > largestDimension / out[i]) fail("the shape is too large");
        known *= out[i];
    }
    // The input's element count, which the requested shape must reproduce.
    std::int64_t total = product(input, 0, input.size());
    if (inferred >= 0) {
        // With a zero among the other entries, nothing can be inferred for -1, so it fails even
        // when the input is empty. Otherwise the count must divide evenly. For example, 24
        // elements reshaped to {5,-1} fail because 24 % 5 is 4.
        if (known == 0 || total % known != 0) fail("cannot reshape " + shapeText(input) + " to " + shapeText(Shape(requested)));
        out[inferred] = total / known;
    } else if (known != total) {
        fail("cannot reshape " + shapeText(input) + " to " + shapeText(Shape(requested)));
    }
    return out;
}

// Before opset 5 the target shape is the "shape" attribute, read once when the kernel is built.
// From opset 5 on it is the second input, read on every run.
std::unique_ptr<Kernel> makeReshape(const NodeContext& node) {
    bool allowZero = node.intAttribute("allowzero", 0) != 0;
    if (node.opset() < 5) {
        auto requested = node.intsAttribute("shape");
        return makeKernel([requested, allowZero](ExecutionContext&, Inputs inputs, Outputs outputs) {
            const Tensor& x = required(inputs, 0);
            outputs[0] = x.reshaped(reshapeTarget(x.shape(), requested, allowZero));
        }, 0);
    }
    return makeKernel([allowZero](ExecutionContext&, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        outputs[0] = x.reshaped(reshapeTarget(x.shape(), integers(required(inputs, 1)), allowZero));
    }, 0);
}

// Flattens to two dimensions: the product of the dimensions before axis, and the product of those
// from axis on. Axis may range over [-rank, rank], and a negative axis counts from the end. For
// example, {2,3,4} with axis 1 gives {2,12}, and axis -1 gives {6,4}.
std::unique_ptr<Kernel> makeFlatten(const NodeContext& node) {
    std::int64_t axis = node.intAttribute("axis", 1);
    return makeKernel([axis](ExecutionContext&, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        auto rank = static_cast<std::int64_t>(x.rank());
        if (axis < -rank || axis > rank) fail("axis " + std::to_string(axis) + " is out of range");
        std::size_t a = static_cast<std::size_t>(axis < 0 ? axis + rank : axis);
        outputs[0] = x.reshaped({product(x.shape(), 0, a), product(x.shape(), a, x.rank())});
    }, 0);
}

// From opset 13 the axes come from an optional second input, and the attribute is ignored. Earlier
// opsets use the attribute. With no axes, every dimension of size 1 is dropped.
std::unique_ptr<Kernel> makeSqueeze(const NodeContext& node) {
    bool fromInput = node.opset() >= 13;
    auto attributeAxes = node.intsAttribute("axes");
    return makeKernel([fromInput, attributeAxes](ExecutionContext&, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        std::vector<std::int64_t> axes = attributeAxes;
        // A missing or absent second input leaves the axes empty, which means drop all size-1
        // dimensions.
        if (fromInput) axes = inputs.size() > 1 && inputs[1] ? integers(*inputs[1]) : std::vector<std::int64_t>{};
        std::vector<bool> drop(x.rank(), false);
        if (axes.empty()) {
            for (std::size_t d = 0; d < x.rank(); ++d) drop[d] = x.shape()[d] == 1;
        } else {
            for (auto axis : axes) {
                auto a = static_cast<std::size_t>(normalizeAxis(axis, x.rank()));
                // A listed axis must have size 1; naming the same axis twice only marks it again.
                if (x.shape()[a] != 1) fail("cannot squeeze dimension " + std::to_string(axis) + " of shape " + shapeText(x.shape()));
                drop[a] = true;
            }
        }
        Shape out;
        for (std::size_t d = 0; d < x.rank(); ++d)
            if (!drop[d]) out.push_back(x.shape()[d]);
        outputs[0] = x.reshaped(out);
    }, 0);
}

// Inserts size-1 dimensions. The axes are positions in the output, whose rank is the input rank
// plus the number of axes. For example, x {3,4} with axes {0,-1} has output rank 4. The new ones
// are at 0 and 3, giving {1,3,4,1}.
std::unique_ptr<Kernel> makeUnsqueeze(const NodeContext& node) {
    bool fromInput = node.opset() >= 13;
    auto attributeAxes = node.intsAttribute("axes");
    return makeKernel([fromInput, attributeAxes](ExecutionContext&, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        auto axes = fromInput ? integers(required(inputs, 1)) : attributeAxes;
        std::size_t rank = x.rank() + axes.size();
        std::vector<bool> inserted(rank, false);
        for (auto axis : axes) {
            // Negative axes are normalized against the output rank, not the input rank.
            auto a = static_cast<std::size_t>(normalizeAxis(axis, rank));
            if (inserted[a]) fail("axis " + std::to_string(axis) + " is repeated");
            inserted[a] = true;
        }
        Shape out;
        std::size_t next = 0;
        // `next` walks the input dimensions in order and fills every position that was not
        // inserted.
        for (std::size_t d = 0; d < rank; ++d) out.push_back(inserted[d] ? 1 : x.shape()[next++]);
        outputs[0] = x.reshaped(out);
    }, 0);
}

// With no perm attribute the dimensions are reversed. Each output dimension d takes the size and
// contiguous stride of input dimension p[d]. stridedCopy then reads the input in output order. For
// example, x {2,3} has strides {3,1}; the default perm {1,0} gives outShape {3,2} and strides
// {1,3}.
std::unique_ptr<Kernel> makeTranspose(const NodeContext& node) {
    auto perm = node.intsAttribute("perm");
    return makeKernel([perm](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        std::size_t rank = x.rank();
        std::vector<std::int64_t> p = perm;
        if (p.empty())
            for (std::size_t d = 0; d < rank; ++d) p.push_back(static_cast<std::int64_t>(rank - 1 - d));
        if (p.size() != rank) fail("perm has " + std::to_string(p.size()) + " entries for rank " + std::to_string(rank));
        std::vector<bool> seen(rank, false);
        Shape inStrides = contiguousStrides(x.shape());
        Shape outShape(rank);
        Shape strides(rank);
        for (std::size_t d = 0; d < rank; ++d) {
            // Rejects out-of-range or repeated entries before `seen[p[d]]` is indexed. Together
            // with the size check this makes p a full permutation.
            if (p[d] < 0 || p[d] >= static_cast<std::int64_t>(rank) || seen[p[d]]) fail("perm is not a permutation");
            seen[p[d]] = true;
            outShape[d] = x.shape()[p[d]];
            strides[d] = inStrides[p[d]];
        }
        Tensor out = context.allocate(x.type(), outShape);
        stridedCopy(x.rawData(), out.rawData(), elementSize(x.type()), outShape, strides);
        outputs[0] = std::move(out);
    });
}

// The axis attribute is required at build time. At run time all inputs must share the type, the
// rank and every dimension except the axis. The output axis is their sum, added with an overflow
// check.
std::unique_ptr<Kernel> makeConcat(const NodeContext& node) {
    if (!node.hasAttribute("axis")) node.invalid("the axis attribute is required");
    std::int64_t axisAttribute = node.intAttribute("axis", 0);
    return makeKernel([axisAttribute](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& first = required(inputs, 0);
        std::size_t rank = first.rank();
        auto axis = static_cast<std::size_t>(normalizeAxis(axisAttribute, rank));
        Shape outShape = first.shape();
        outShape[axis] = 0;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const Tensor& t = required(inputs, i);
            if (t.type() != first.type()) fail("inputs have different types");
            if (t.rank() != rank) fail("inputs have different ranks");
            for (std::size_t d = 0; d < rank; ++d)
                if (d != axis && t.shape()[d] != first.shape()[d])
                    fail("input shapes " + shapeText(first.shape()) + " and " + shapeText(t.shape()) + " differ outside the axis");
            outShape[axis] = checkedAdd(outShape[axis], t.shape()[axis], "the concatenated dimension");
        }
        Tensor out = context.allocate(first.type(), outShape);
        std::size_t size = elementSize(first.type());
        // The output is seen as `outer` rows of `outRow` elements. Each row is the inputs' chunks
        // laid side by side. For example, concatenating {2,3} and {2,5} on axis 1 gives outer 2,
        // inner 1 and outRow 8. Row o takes 3 elements from the first input at o*3, then 5 from
        // the second at o*5.
        std::int64_t outer = product(outShape, 0, axis);
        std::int64_t inner = product(outShape, axis + 1, rank);
        std::int64_t outRow = outShape[axis] * inner;
        auto* destination = static_cast<std::uint8_t*>(out.rawData());
        // The second argument is max(1, 65536 / outRow): 8192 when outRow is 8, and 1 once a row
        // has 65536 or more elements.
        parallelRange(outer, std::max<std::int64_t>(1, (1 << 16) / std::max<std::int64_t>(outRow, 1)), [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t o = begin; o < end; ++o) {
                // `at` counts elements; it becomes bytes only when multiplied by the element size.
                std::int64_t at = o * outRow;
                for (std::size_t i = 0; i < inputs.size(); ++i) {
                    std::int64_t chunk = inputs[i]->shape()[axis] * inner;
                    // An input that is empty along the axis adds nothing to the row.
                    if (chunk)
                        std::memcpy(destination + at * size, static_cast<const std::uint8_t*>(inputs[i]->rawData()) + o * chunk * size,
                                    static_cast<std::size_t>(chunk) * size);
                    at += chunk;
                }
            }
        });
        outputs[0] = std::move(out);
    });
}

// The number of outputs comes from the node and must be at least one. From opset 13 the sizes come
// from an optional second input, earlier from the "split" attribute. Without sizes, the axis is
// cut into equal parts and must divide evenly.
std::unique_ptr<Kernel> makeSplit(const NodeContext& node) {
    std::int64_t axisAttribute = node.intAttribute("axis", 0);
    bool fromInput = node.opset() >= 13;
    auto attributeSplit = node.intsAttribute("split");
    std::size_t outputCount = node.outputCount();
    if (outputCount == 0) node.invalid("has no outputs");
    return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        auto axis = static_cast<std::size_t>(normalizeAxis(axisAttribute, x.rank()));
        std::int64_t dimension = x.shape()[axis];
        std::vector<std::int64_t> sizes = fromInput ? (inputs.size() > 1 && inputs[1] ? integers(*inputs[1]) : std::vector<std::int64_t>{})
                                                    : attributeSplit;
        if (sizes.empty()) {
            if (dimension % static_cast<std::int64_t>(outputCount) != 0)
                fail("dimension " + std::to_string(dimension) + " does not split into " + std::to_string(outputCount) + " equal parts");
            sizes.assign(outputCount, dimension / static_cast<std::int64_t>(outputCount));
        }
        if (sizes.size() != outputCount) fail("split has " + std::to_string(sizes.size()) + " sizes for " + std::to_string(outputCount) + " outputs");
        std::int64_t total = 0;
        // Each size must be non-negative. The running sum is built with addExactly, which yields
        // no value on overflow, and may never pass the dimension. After the loop the sum must
        // equal the dimension exactly.
        for (auto s : sizes) {
            if (s < 0) fail("negative split size");
            auto next = addExactly(total, s);
            if (!next || *next > dimension) fail("split sizes add up to more than " + std::to_string(dimension));
            total = *next;
        }
        if (total != dimension) fail("split sizes add up to " + std::to_string(total) + ", not " + std::to_string(dimension));
        std::size_t size = elementSize(x.type());
        // Each output copies, for every outer index, one contiguous chunk of sizes[k]*inner
        // elements. The chunk is read from row o of the input at `offset`. For example, x {2,6}
        // split on axis 1 into {2,4} reads output 0 at o*6 and output 1 at o*6+2.
        std::int64_t outer = product(x.shape(), 0, axis);
        std::int64_t inner = product(x.shape(), axis + 1, x.rank());
        std::int64_t offset = 0;
        for (std::size_t k = 0; k < outputCount; ++k) {
            Shape shape = x.shape();
            shape[axis] = sizes[k];
            Tensor out = context.allocate(x.type(), shape);
            std::int64_t chunk = sizes[k] * inner;
            // A zero-size part gets its empty tensor and no copies.
            for (std::int64_t o = 0; o < outer && chunk; ++o)
                std::memcpy(static_cast<std::uint8_t*>(out.rawData()) + o * chunk * size,
                            static_cast<const std::uint8_t*>(x.rawData()) + (o * dimension * inner + offset) * size,
                            static_cast<std::size_t>(chunk) * size);
            offset += chunk;
            outputs[k] = std::move(out);
        }
    });
}

// From opset 10, starts, ends, optional axes and optional steps are inputs; earlier ones use the
// attributes and a step of 1. Axes default to 0..n-1. Each axis may appear once, and the slice
// becomes a begin offset and a scaled stride per dimension.
std::unique_ptr<Kernel> makeSlice(const NodeContext& node) {
    bool fromInputs = node.opset() >= 10;
    auto attributeStarts = node.intsAttribute("starts");
    auto attributeEnds = node.intsAttribute("ends");
    auto attributeAxes = node.intsAttribute("axes");
    return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        std::vector<std::int64_t> starts = fromInputs ? integers(required(inputs, 1)) : attributeStarts;
        std::vector<std::int64_t> ends = fromInputs ? integers(required(inputs, 2)) : attributeEnds;
        std::vector<std::int64_t> axes = fromInputs ? (inputs.size() > 3 && inputs[3] ? integers(*inputs[3]) : std::vector<std::int64_t>{})
                                                    : attributeAxes;
        std::vector<std::int64_t> steps = fromInputs && inputs.size() > 4 && inputs[4] ? integers(*inputs[4]) : std::vector<std::int64_t>{};
        if (axes.empty())
            for (std::size_t i = 0; i < starts.size(); ++i) axes.push_back(static_cast<std::int64_t>(i));
        if (steps.empty()) steps.assign(starts.size(), 1);
        if (ends.size() != starts.size() || axes.size() != starts.size() || steps.size() != starts.size())
            fail("starts, ends, axes and steps have different lengths");
        std::size_t rank = x.rank();
        Shape begin(rank, 0);
        Shape step(rank, 1);
        Shape outShape = x.shape();
        std::vector<bool> seen(rank, false);
        for (std::size_t i = 0; i < starts.size(); ++i) {
            auto axis = static_cast<std::size_t>(normalizeAxis(axes[i], rank));
            if (seen[axis]) fail("axis " + std::to_string(axes[i]) + " is repeated");
            seen[axis] = true;
            std::int64_t dim = x.shape()[axis];
            // Clamping to ±2^62 keeps `-st` below representable, and keeps the length arithmetic
            // away from int64's limits.
            std::int64_t st = std::clamp(steps[i], -(std::int64_t{1} << 62), std::int64_t{1} << 62);
            if (st == 0) fail("a slice step is 0");
            std::int64_t s = starts[i];
            std::int64_t e = ends[i];
            // A negative start or end counts from the end once, before clamping; a value still out
            // of range is clamped.
            if (s < 0) s += dim;
            if (e < 0) e += dim;
            std::int64_t length = 0;
            // With a positive step, both ends clamp to [0, dim] and length is ceil((e - s) / st).
            // For example, dim 10, s 1, e 8 and st 3 give 3 elements: 1, 4 and 7.
            if (st > 0) {
                s = std::clamp<std::int64_t>(s, 0, dim);
                e = std::clamp<std::int64_t>(e, 0, dim);
                if (e > s) length = (e - s - 1) / st + 1;
            } else if (dim > 0) {
                s = std::clamp<std::int64_t>(s, 0, dim - 1);
                e = std::clamp<std::int64_t>(e, -1, dim - 1);
                if (s > e) length = (s - e - 1) / (-st) + 1;
            }
            // An empty slice begins at 0, so base never points past the input.
            begin[axis] = length > 0 ? s : 0;
            // A step only matters between two elements; then it is shorter than the dimension.
            step[axis] = length > 1 ? st : 1;
            outShape[axis] = length;
        }
        // Turns per-dimension begins into one element offset and scales each stride by its step.
        // For example, x {4,6} sliced on axis 1 from 1 with step 2 gives base 1 and strides {6,2}.
        Shape strides = contiguousStrides(x.shape());
        std::int64_t base = 0;
        for (std::size_t d = 0; d < rank; ++d) {
            base += begin[d] * strides[d];
            strides[d] *= step[d];
        }
        Tensor out = context.allocate(x.type(), outShape);
        stridedCopy(x.rawData(), out.rawData(), elementSize(x.type()), outShape, strides, base);
        outputs[0] = std::move(out);
    });
}

// Broadcasts x to the target shape with broadcastShape. Input dimensions are aligned to the right
// of the output. A size-1 input dimension, and any leading output dimension, gets stride 0, so the
// same element is read again. For example, x {3,1} expanded to {2,3,4} gives strides {0,1,0}.
void expand(ExecutionContext& context, Inputs inputs, Outputs outputs) {
    const Tensor& x = required(inputs, 0);
    Shape target = integers(required(inputs, 1));
    for (auto d : target)
        if (d < 0) fail("invalid target shape " + shapeText(target));
    Shape outShape = broadcastShape(x.shape(), target);
    Shape inStrides = contiguousStrides(x.shape());
    Shape strides(outShape.size(), 0);
    for (std::size_t i = 0; i < x.rank(); ++i) {
        std::size_t d = i + outShape.size() - x.rank();
        strides[d] = x.shape()[i] == 1 ? 0 : inStrides[i];
    }
    Tensor out = context.allocate(x.type(), outShape);
    stridedCopy(x.rawData(), out.rawData(), elementSize(x.type()), outShape, strides);
    outputs[0] = std::move(out);
}

// Describes the result as 2*rank nested loops. For each dimension, an outer loop runs over the
// repeats with stride 0 and an inner loop runs over the dimension with its own stride. The output
// is therefore whole copies of x laid end to end. For example, x = [a,b] with repeats {3} gives
// dims {3,2}, strides {0,1} and a b a b a b.
void tile(ExecutionContext& context, Inputs inputs, Outputs outputs) {
    const Tensor& x = required(inputs, 0);
    auto repeats = integers(required(inputs, 1));
    if (repeats.size() != x.rank()) fail("repeats has " + std::to_string(repeats.size()) + " entries for rank " + std::to_string(x.rank()));
    Shape inStrides = contiguousStrides(x.shape());
    Shape outShape;
    Shape dims;
    Shape strides;
    for (std::size_t d = 0; d < x.rank(); ++d) {
        if (repeats[d] < 0 || repeats[d] > largestDimension) fail("invalid repeat count " + std::to_string(repeats[d]));
        // Each output dimension, dim * repeats, stays at or below 2^40.
        if (x.shape()[d] != 0 && repeats[d] > largestDimension / x.shape()[d]) fail("the result is too large");
        outShape.push_back(x.shape()[d] * repeats[d]);
        dims.push_back(repeats[d]);
        strides.push_back(0);
        dims.push_back(x.shape()[d]);
        strides.push_back(inStrides[d]);
    }
    Tensor out = context.allocate(x.type(), outShape);
    // A zero repeat or an empty input gives an empty output and no copy.
    if (out.elementCount() > 0) stridedCopy(x.rawData(), out.rawData(), elementSize(x.type()), dims, strides);
    outputs[0] = std::move(out);
}

// A value read as an element of type T: integers saturate, so that a fill value out of range is no
// undefined conversion.
template <typename T> T elementFrom(double value) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(value);
    } else {
        // Only NaN fails `value == value`; it becomes zero.
        if (!(value == value)) return T{};
        // Values at or past either bound saturate. For example, 300.0 read as uint8 gives 255, and
        // -1.5 gives 0. Values in range are truncated toward zero by the cast.
        if (value <= static_cast<double>(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
        if (value >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
        return static_cast<T>(value);
    }
}

// Where output position i of a padded dimension reads from: an index into the input's dimension, or -1 for
// the fill value.
struct PadSource {
    enum class Mode { constant, reflect, edge };
    Mode mode;
    std::int64_t before;
    std::int64_t size;  // of the input's dimension

    // In reflect mode the index mirrors about the edges without repeating them, with period
    // 2*(size-1), so pads longer than the dimension keep bouncing. For example, size 4 and before
    // 2 give i=0: s=-2, which becomes 4 and then 6-4 = 2. So i=1 gives 1, and the row starts
    // 2,1,0,1,2,3. A size of 1 is handled first, since its period would be 0.
    std::int64_t operator()(std::int64_t i) const {
        std::int64_t s = i - before;
        if (s >= 0 && s < size) return s;
        if (mode == Mode::constant) return -1;
        if (mode == Mode::edge) return s < 0 ? 0 : size - 1;
        if (size == 1) return 0;
        std::int64_t period = 2 * (size - 1);
        s %= period;
        if (s < 0) s += period;
        return s >= size ? period - s : s;
    }
};

// Mode must be constant, reflect or edge. Before opset 2 the pads attribute is "paddings"; before
// opset 11 it is "pads" and the fill is the "value" attribute. From opset 11 both come from
// inputs, and an axes input is unsupported. Pads hold every dimension's before count, then every
// after count.
std::unique_ptr<Kernel> makePad(const NodeContext& node) {
    std::string modeName = node.stringAttribute("mode", "constant");
    if (modeName != "constant" && modeName != "reflect" && modeName != "edge") node.unsupported("mode '" + modeName + "'");
    PadSource::Mode mode = modeName == "constant" ? PadSource::Mode::constant
                           : modeName == "edge"   ? PadSource::Mode::edge
                                                  : PadSource::Mode::reflect;
    bool fromInputs = node.opset() >= 11;
    auto attributePads = node.intsAttribute(node.opset() < 2 ? "paddings" : "pads");
    float attributeValue = node.floatAttribute("value", 0.0f);
    if (fromInputs && node.inputCount() > 3 && node.hasInput(3)) node.unsupported("the axes input");
    return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        std::size_t rank = x.rank();
        auto pads = fromInputs ? integers(required(inputs, 1)) : attributePads;
        if (pads.size() != 2 * rank) fail("pads has " + std::to_string(pads.size()) + " entries for rank " + std::to_string(rank));
        Shape outShape(rank);
        std::vector<PadSource> sources;
        for (std::size_t d = 0; d < rank; ++d) {
            std::int64_t dim = x.shape()[d];
            std::int64_t before = pads[d];
            std::int64_t after = pads[d + rank];
            // A negative pad removes elements: at most the whole dimension from either side.
            if (before < -dim || after < -dim) fail("pads remove more than the whole dimension");
            // The padded size is dim + before + after, with each addition checked for overflow and
            // the result required to be non-negative.
            auto size = addExactly(dim, before);
            if (size) size = addExactly(*size, after);
            if (!size) fail("pads make dimension " + std::to_string(d) + " too large");
            if (*size < 0) fail("pads remove more than the whole dimension");
            // Reflect and edge have nothing to read from an empty dimension, so padding it to a
            // non-empty one fails.
            if (*size > 0 && dim == 0 && mode != PadSource::Mode::constant) fail("cannot pad an empty dimension in " + modeName + " mode");
            outShape[d] = *size;
            sources.push_back(PadSource{mode, before, dim});
        }
        // A rank-0 input has no pads, so the result is a copy of the scalar.
        if (rank == 0) {
            outputs[0] = x.clone();
            return;
        }
        // Allocated before anything is worked out per position: the limit stops absurd pads here.
        Tensor out = context.allocate(x.type(), outShape);
        std::int64_t count = out.elementCount();
        if (count == 0) {
            outputs[0] = std::move(out);
            return;
        }
        Shape inStrides = contiguousStrides(x.shape());
        visitAny(x.type(), [&](auto tag) {
            using T = decltype(tag);
            T fill{};
            // The fill from the third input is read as a float for float tensors; for other types
            // it is read as an integer and then cast. The attribute fill goes through elementFrom.
            if (fromInputs && inputs.size() > 2 && inputs[2]) {
                if constexpr (std::is_same_v<T, float>) fill = scalarFloat(*inputs[2]);
                else fill = static_cast<T>(scalarInteger(*inputs[2]));
            } else {
                fill = elementFrom<T>(attributeValue);
            }
            const T* in = x.data<T>();
            T* o = out.data<T>();
            // The output is walked one innermost row at a time. `index` holds the row's outer
            // coordinates, and each outer coordinate is mapped through its PadSource. If any of
            // them lands in the padding, the whole row is fill.
            std::int64_t inner = outShape[rank - 1];
            std::int64_t rows = count / inner;
            const PadSource& innerSource = sources[rank - 1];
            std::vector<std::int64_t> index(rank, 0);
            for (std::int64_t row = 0; row < rows; ++row) {
                std::int64_t offset = 0;
                bool inside = true;
                for (std::size_t d = 0; d + 1 < rank; ++d) {
                    std::int64_t s = sources[d](index[d]);
                    if (s < 0) inside = false;
                    // When a coordinate is in the padding, offset is computed but not used, since
                    // `inside` is then false.
                    offset += s * inStrides[d];
                }
                T* line = o + row * inner;
                if (!inside) {
                    std::fill(line, line + inner, fill);
                } else if (mode == PadSource::Mode::constant) {
                    // Leading fill, the copied run, trailing fill.
                    std::int64_t lead = std::clamp<std::int64_t>(innerSource.before, 0, inner);
                    std::int64_t first = std::max<std::int64_t>(0, -innerSource.before);
                    std::int64_t copied = std::clamp<std::int64_t>(innerSource.size - first, 0, inner - lead);
                    std::fill(line, line + lead, fill);
                    std::copy(in + offset + first, in + offset + first + copied, line + lead);
                    std::fill(line + lead + copied, line + inner, fill);
                } else {
                    // Reflect and edge map every position of the row through the innermost
                    // PadSource.
                    for (std::int64_t i = 0; i < inner; ++i) line[i] = in[offset + innerSource(i)];
                }
                // Advances the outer coordinates like an odometer, with the last outer dimension
                // fastest. The innermost dimension is skipped because each row covers it.
                for (std::size_t d = rank - 1; d-- > 0;) {
                    if (++index[d] < outShape[d]) break;
                    index[d] = 0;
                }
            }
        });
        outputs[0] = std::move(out);
    });
}

// Checks the value attributes in a fixed order: value, value_float, value_int, value_floats,
// value_ints. The first one present wins. A tensor value is converted to its compute type and
// cloned. The single-number forms give rank-0 tensors, and the list forms give one-dimensional
// ones.
Tensor attributeConstant(const NodeContext& node) {
    if (auto* t = node.tensorAttribute("value")) return convertTensor(*t, computeType(t->type())).clone();
    if (node.hasAttribute("value_float")) {
        Tensor t(ElementType::Float32, {});
        t.data<float>()[0] = node.floatAttribute("value_float", 0);
        return t;
    }
    if (node.hasAttribute("value_int")) {
        Tensor t(ElementType::Int64, {});
        t.data<std::int64_t>()[0] = node.intAttribute("value_int", 0);
        return t;
    }
    if (node.hasAttribute("value_floats")) {
        auto values = node.floatsAttribute("value_floats");
        Tensor t(ElementType::Float32, {static_cast<std::int64_t>(values.size())});
        std::copy(values.begin(), values.end(), t.data<float>());
        return t;
    }
    if (node.hasAttribute("value_ints")) {
        auto values = node.intsAttribute("value_ints");
        Tensor t(ElementType::Int64, {static_cast<std::int64_t>(values.size())});
        std::copy(values.begin(), values.end(), t.data<std::int64_t>());
        return t;
    }
    node.unsupported("no supported value attribute (sparse and string constants are not supported)");
}

// The value tensor is fixed when the kernel is built and must hold exactly one element. Each run
// reads the shape input, which must have no negative entries, and copies that one element's bytes
// into every output element. An empty shape gives a scalar.
std::unique_ptr<Kernel> makeConstantOfShape(const NodeContext& node) {
    Tensor value(ElementType::Float32, {1});
    if (auto* t = node.tensorAttribute("value")) {
        if (t->elementCount() != 1) node.invalid("value must hold one element");
        value = convertTensor(*t, computeType(t->type())).clone();
    }
    return makeKernel([value](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        Shape shape = integers(required(inputs, 0));
        for (auto d : shape)
            if (d < 0) fail("invalid shape " + shapeText(shape));
        Tensor out = context.allocate(value.type(), shape);
        std::size_t size = elementSize(value.type());
        auto* o = static_cast<std::uint8_t*>(out.rawData());
        for (std::int64_t i = 0; i < out.elementCount(); ++i) std::memcpy(o + i * size, value.rawData(), size);
        outputs[0] = std::move(out);
    });
}

void range(ExecutionContext& context, Inputs inputs, Outputs outputs) {
    const Tensor& start = required(inputs, 0);
    const Tensor& limit = required(inputs, 1);
    const Tensor& delta = required(inputs, 2);
    if (start.type() != limit.type() || start.type() != delta.type()) fail("start, limit and delta have different types");
    // All three scalars must share one type. Float32 ranges compute in float; every other type is
    // read as an integer and produces an Int64 result.
    if (start.type() == ElementType::Float32) {
        float s = scalarFloat(start), l = scalarFloat(limit), d = scalarFloat(delta);
        if (d == 0 || !std::isfinite(s) || !std::isfinite(l) || !std::isfinite(d)) fail("invalid range");
        // The count is ceil((limit - start) / delta), computed in double; a negative count becomes
        // 0. For example, start 1, limit 2 and delta 0.3 give ceil(3.33) = 4, producing 1, 1.3,
        // 1.6 and 1.9. Each value is start + i*delta, so rounding does not build up from one
        // element to the next.
        double n = std::ceil((static_cast<double>(l) - s) / d);
        if (n > static_cast<double>(largestDimension)) fail("the range is too long");
        auto count = static_cast<std::int64_t>(std::max(0.0, n));
        Tensor out = context.allocate(ElementType::Float32, {count});
        for (std::int64_t i = 0; i < count; ++i) out.data<float>()[i] = s + static_cast<float>(i) * d;
        outputs[0] = std::move(out);
    } else {
        std::int64_t s = scalarInteger(start), l = scalarInteger(limit), d = scalarInteger(delta);
        if (d == 0) fail("invalid range: delta is 0");
        // In long double so that extreme values cannot overflow.
        long double n = std::ceil((static_cast<long double>(l) - s) / d);
        if (n > static_cast<long double>(largestDimension)) fail("the range is too long");
        auto count = static_cast<std::int64_t>(std::max<long double>(0, n));
        Tensor out = context.allocate(ElementType::Int64, {count});
        // Each value fits; a step on the way to it may not, and wraps back as two's complement defines.
        for (std::int64_t i = 0; i < count; ++i) out.data<std::int64_t>()[i] = wrappingAdd(s, wrappingMultiply(i, d));
        outputs[0] = std::move(out);
    }
}

// The "to" code is mapped to an element type when the kernel is built, and unknown codes fail
// then. Values are converted into the compute type of the target. roundTripInPlace then receives
// the requested type. When the input is already in that compute type and the target is the compute
// type itself, the input is passed through unchanged.
std::unique_ptr<Kernel> makeCast(const NodeContext& node) {
    auto target = ir::elementTypeFromCode(node.intAttribute("to", 0));
    if (!target) node.unsupported("cast to element type " + std::to_string(node.intAttribute("to", 0)));
    ElementType type = *target;
    ElementType compute = computeType(type);
    return makeKernel([type, compute](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        if (x.type() == compute && type == compute) {
            outputs[0] = x;
            return;
        }
        Tensor out = context.allocate(compute, x.shape());
        convertElements(x.rawData(), x.type(), out.rawData(), compute, x.elementCount());
        roundTripInPlace(out, type);
        outputs[0] = std::move(out);
    }, 0);
}

// Returns part of the input's shape as an Int64 tensor. Start and end count from the back when
// negative and are clamped to [0, rank]; end defaults to rank. For example, rank 4 with start -3
// and end -1 gives dimensions 1 and 2. A start at or past the end gives an empty tensor.
std::unique_ptr<Kernel> makeShape(const NodeContext& node) {
    std::int64_t startAttribute = node.intAttribute("start", 0);
    std::optional<std::int64_t> endAttribute;
    if (node.hasAttribute("end")) endAttribute = node.intAttribute("end", 0);
    return makeKernel([startAttribute, endAttribute](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Shape& shape = required(inputs, 0).shape();
        auto rank = static_cast<std::int64_t>(shape.size());
        auto clampIndex = [rank](std::int64_t i) { return std::clamp<std::int64_t>(i < 0 ? i + rank : i, 0, rank); };
        std::int64_t start = clampIndex(startAttribute);
        std::int64_t end = endAttribute ? clampIndex(*endAttribute) : rank;
        Shape part;
        for (std::int64_t i = start; i < end; ++i) part.push_back(shape[static_cast<std::size_t>(i)]);
        outputs[0] = shapeTensor(context, part);
    });
}

// Inference only: the identity. Training mode drops nothing only at ratio 0; any other ratio would need
// random numbers, which this runtime does not produce.
std::unique_ptr<Kernel> makeDropout(const NodeContext& node) {
    // Before opset 7, training is marked by is_test 0, and it is refused at build time unless the
    // ratio attribute is 0.
    if (node.opset() < 7 && node.intAttribute("is_test", 0) == 0 && node.floatAttribute("ratio", 0.5f) != 0.0f)
        node.unsupported("training mode");
    bool mask = node.hasOutput(1);
    return makeKernel([mask](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        // From opset 12 a nonzero third input selects training. The second input gives the ratio,
        // defaulting to 0.5, and any ratio other than 0 throws at run time.
        if (inputs.size() > 2 && inputs[2] && scalarInteger(*inputs[2]) != 0) {
            float ratio = inputs[1] ? scalarFloat(*inputs[1]) : 0.5f;
            if (ratio != 0.0f) throw RuntimeError(RuntimeError::Kind::unsupportedOperator, "training mode with a ratio other than 0");
        }
        outputs[0] = x;
        if (mask) {
            Tensor m = context.allocate(ElementType::Bool, x.shape());
            // The mask marks every element as kept, by setting each byte of the Bool tensor to 1.
            std::memset(m.rawData(), 1, m.byteCount());
            outputs[1] = std::move(m);
        }
    }, 0);
}

// Keeps one triangle of each trailing matrix and zeroes the rest. Upper keeps j - i >= k, and
// lower keeps j - i <= k, where k is the optional second input, defaulting to 0. For example,
// upper with k 1 on a 3x3 matrix keeps (0,1), (0,2) and (1,2).
std::unique_ptr<Kernel> makeTrilu(const NodeContext& node) {
    bool upper = node.intAttribute("upper", 1) != 0;
    return makeKernel([upper](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        if (x.rank() < 2) fail("the input must have rank 2 or more");
        std::int64_t k = inputs.size() > 1 && inputs[1] ? scalarInteger(*inputs[1]) : 0;
        std::int64_t rows = x.shape()[x.rank() - 2];
        std::int64_t columns = x.shape()[x.rank() - 1];
        std::int64_t matrices = product(x.shape(), 0, x.rank() - 2);
        Tensor out = context.allocate(x.type(), x.shape());
        std::size_t size = elementSize(x.type());
        const auto* in = static_cast<const std::uint8_t*>(x.rawData());
        auto* o = static_cast<std::uint8_t*>(out.rawData());
        for (std::int64_t m = 0; m < matrices; ++m)
            for (std::int64_t i = 0; i < rows; ++i)
                for (std::int64_t j = 0; j < columns; ++j) {
                    // Input and output share one contiguous layout, so a single byte offset serves
                    // both.
                    std::int64_t at = ((m * rows + i) * columns + j) * static_cast<std::int64_t>(size);
                    bool keep = upper ? j - i >= k : j - i <= k;
                    if (keep) std::memcpy(o + at, in + at, size);
                    else std::memset(o + at, 0, size);
                }
        outputs[0] = std::move(out);
    });
}

}  // namespace

// Identity, Dropout, Reshape, Flatten, Squeeze, Unsqueeze, Cast and Size do their work without
// element arithmetic. Constant builds its tensor once, when its kernel is made, and every run
// outputs that same tensor. Expand, Tile and Range have no attributes, so their builders only wrap
// the plain functions above.
void registerShape(KernelRegistry& registry) {
    registry.add("Identity", [](const NodeContext&) {
        return makeKernel([](ExecutionContext&, Inputs inputs, Outputs outputs) { outputs[0] = required(inputs, 0); }, 0);
    });
    registry.add("Dropout", makeDropout);
    registry.add("Shape", makeShape);
    registry.add("Size", [](const NodeContext&) {
        return makeKernel([](ExecutionContext& context, Inputs inputs, Outputs outputs) {
            Tensor out = context.allocate(ElementType::Int64, {});
            out.data<std::int64_t>()[0] = required(inputs, 0).elementCount();
            outputs[0] = std::move(out);
        });
    });
    registry.add("Reshape", makeReshape);
    registry.add("Flatten", makeFlatten);
    registry.add("Squeeze", makeSqueeze);
    registry.add("Unsqueeze", makeUnsqueeze);
    registry.add("Transpose", makeTranspose);
    registry.add("Concat", makeConcat);
    registry.add("Split", makeSplit);
    registry.add("Slice", makeSlice);
    registry.add("Expand", [](const NodeContext&) { return makeKernel(expand); });
    registry.add("Tile", [](const NodeContext&) { return makeKernel(tile); });
    registry.add("Pad", makePad);
    registry.add("Constant", [](const NodeContext& node) {
        Tensor value = attributeConstant(node);
        return makeKernel([value](ExecutionContext&, Inputs, Outputs outputs) { outputs[0] = value; });
    });
    registry.add("ConstantOfShape", makeConstantOfShape);
    registry.add("Range", [](const NodeContext&) { return makeKernel(range); });
    registry.add("Cast", makeCast);
    registry.add("Trilu", makeTrilu);
}

}  // namespace platform::ml::runtime::kernels
