// Reductions over axes (ReduceSum/Mean/Max/Min/Prod/L1/L2/SumSquare/LogSum/LogSumExp), ArgMax/ArgMin,
// TopK and CumSum.

#include "Platform/ML/Runtime/Kernels/Kernels.hpp"
#include "Platform/ML/Runtime/Kernels/StridedCopy.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <cmath>
#include <limits>
#include <numeric>

namespace platform::ml::runtime::kernels {

namespace {

// Implements axis reductions, ArgMax/ArgMin, TopK and CumSum as kernels. Each factory reads node
// attributes once and returns a closure that does the per-call work. The ten Reduce* operators
// share makeReduce and differ only by the Reduce value passed to reduceRow, which folds one
// strided row into a scalar. ArgMax/ArgMin, TopK and CumSum view the input as outer × axis length
// × inner and step along the axis with stride inner. Integer arithmetic goes through the wrapping
// helpers instead of the plain operators.
enum class Reduce { Sum, Mean, Max, Min, Prod, L1, L2, SumSquare, LogSum, LogSumExp };

// Reads length elements at in[0], in[stride], in[2*stride] and so on. Max, Min, Prod and LogSumExp
// return from inside the switch, and every other op falls through to the shared accumulation loop.
// An empty row gives these results: lowest or -inf for Max, max or +inf for Min, 1 for Prod, and 0
// for the sums.
template <typename T> T reduceRow(Reduce op, const T* in, std::int64_t length, std::int64_t stride) {
    switch (op) {
    case Reduce::Max: {
        T v = std::numeric_limits<T>::lowest();
        // Floats start at -inf rather than the lowest finite value, so an empty float row reduces
        // to -inf.
        if constexpr (std::is_floating_point_v<T>) v = -std::numeric_limits<T>::infinity();
        for (std::int64_t i = 0; i < length; ++i) v = std::max(v, in[i * stride]);
        return v;
    }
    case Reduce::Min: {
        T v = std::numeric_limits<T>::max();
        if constexpr (std::is_floating_point_v<T>) v = std::numeric_limits<T>::infinity();
        for (std::int64_t i = 0; i < length; ++i) v = std::min(v, in[i * stride]);
        return v;
    }
    case Reduce::Prod: {
        T v = 1;
        for (std::int64_t i = 0; i < length; ++i) {
            if constexpr (std::is_integral_v<T>) v = wrappingMultiply(v, in[i * stride]);
            else v *= in[i * stride];
        }
        return v;
    }
    case Reduce::LogSumExp: {
        if constexpr (std::is_floating_point_v<T>) {
            T m = -std::numeric_limits<T>::infinity();
            for (std::int64_t i = 0; i < length; ++i) m = std::max(m, in[i * stride]);
            // An infinite maximum is returned directly, because in[i] - m would otherwise compute
            // inf - inf. An empty row therefore yields -inf.
            if (std::isinf(m)) return m;
            double s = 0;
            // Subtracting the maximum keeps every exponent at or below 0, so exp cannot overflow.
            // For a row of [1, 2]: m = 2, s = e^-1 + 1 ≈ 1.368, and the result is 2 + log(1.368) ≈
            // 2.313.
            for (std::int64_t i = 0; i < length; ++i) s += std::exp(static_cast<double>(in[i * stride] - m));
            return static_cast<T>(m + std::log(s));
        } else {
            // Integer element types reach this branch and are rejected.
            fail("LogSumExp needs floats");
        }
    }
    default: break;
    }
    // Sums accumulate in double for floats: long rows stay accurate. Integer sums wrap as two's complement.
    using Accumulator = std::conditional_t<std::is_floating_point_v<T>, double, T>;
    Accumulator s = 0;
    for (std::int64_t i = 0; i < length; ++i) {
        Accumulator v = in[i * stride];
        if constexpr (std::is_integral_v<T>) {
            if (op == Reduce::L1) v = wrappingAbs(v);
            else if (op == Reduce::L2 || op == Reduce::SumSquare) v = wrappingMultiply(v, v);
            s = wrappingAdd(s, v);
        } else {
            if (op == Reduce::L1) v = v < 0 ? -v : v;
            else if (op == Reduce::L2 || op == Reduce::SumSquare) v = v * v;
            s += v;
        }
    }
    // For integers this is integer division, so [1, 2] gives 3 / 2 = 1. An empty row returns T{}
    // instead of dividing by zero.
    if (op == Reduce::Mean) return length ? static_cast<T>(s / static_cast<Accumulator>(length)) : T{};
    if constexpr (std::is_floating_point_v<T>) {
        if (op == Reduce::L2) return static_cast<T>(std::sqrt(s));
        if (op == Reduce::LogSum) return static_cast<T>(std::log(s));
    }
    return static_cast<T>(s);
}

std::unique_ptr<Kernel> makeReduce(const NodeContext& node, Reduce op) {
    // From opset 18 every reduction takes its axes from input 1, and ReduceSum does so from opset
    // 13. Older opsets use the axes attribute.
    bool axesFromInput = node.opset() >= 18 || (op == Reduce::Sum && node.opset() >= 13);
    auto attributeAxes = node.intsAttribute("axes");
    bool keepDims = node.intAttribute("keepdims", 1) != 0;
    bool noopWithEmptyAxes = node.intAttribute("noop_with_empty_axes", 0) != 0;
    return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        std::vector<std::int64_t> axes = attributeAxes;
        // When axes come from the input, a missing or null second input means no axes, and the
        // attribute is ignored.
        if (axesFromInput) axes = inputs.size() > 1 && inputs[1] ? integers(*inputs[1]) : std::vector<std::int64_t>{};
        std::size_t rank = x.rank();
        // With noop_with_empty_axes set, an empty axis list returns a copy of the input unchanged.
        if (axes.empty() && noopWithEmptyAxes) {
            outputs[0] = x.clone();
            return;
        }
        // Without that flag, an empty axis list marks every dimension as reduced. A repeated axis
        // just sets its flag again.
        std::vector<bool> reduced(rank, axes.empty());
        for (auto axis : axes) reduced[static_cast<std::size_t>(normalizeAxis(axis, rank))] = true;
        Shape outShape;
        Shape keptShape;
        // For shape [2,3,4] with axes {1}, keptShape is [2,4] and outShape is [2,1,4] with
        // keepdims or [2,4] without. The inserted 1s do not change the linear order, so output
        // element r is kept-index r.
        for (std::size_t d = 0; d < rank; ++d) {
            if (!reduced[d]) keptShape.push_back(x.shape()[d]);
            if (!reduced[d] || keepDims) outShape.push_back(reduced[d] ? 1 : x.shape()[d]);
        }
        Tensor out = context.allocate(x.type(), outShape);
        // Reduced dimensions last, so each output is one contiguous row (a copy only when they are not).
        Shape order;
        for (std::size_t d = 0; d < rank; ++d)
            if (!reduced[d]) order.push_back(static_cast<std::int64_t>(d));
        for (std::size_t d = 0; d < rank; ++d)
            if (reduced[d]) order.push_back(static_cast<std::int64_t>(d));
        std::int64_t rows = product(keptShape, 0, keptShape.size());
        // With a zero-sized kept dimension there is nothing to write, so the allocated empty
        // output is returned.
        if (rows == 0) {
            outputs[0] = std::move(out);
            return;
        }
        std::int64_t length = 1;
        for (std::size_t d = 0; d < rank; ++d)
            if (reduced[d]) length *= x.shape()[d];
        // Fast layout: the reduced axes form one block; rows are (outer, inner) with the block strided by inner.
        std::size_t first = rank, last = 0;
        for (std::size_t d = 0; d < rank; ++d)
            if (reduced[d]) {
                first = std::min(first, d);
                last = d;
            }
        bool block = true;
        for (std::size_t d = first; d <= last && first < rank; ++d)
            if (!reduced[d]) block = false;
        visitNumeric(x.type(), [&](auto tag) {
            using T = decltype(tag);
            T* o = out.data<T>();
            // Each element still passes through reduceRow with length 1, so L1 takes an absolute
            // value and SumSquare squares.
            if (first >= rank) {  // nothing to reduce (rank 0)
                for (std::int64_t r = 0; r < rows; ++r) o[r] = reduceRow(op, x.data<T>() + r, 1, 1);
                return;
            }
            if (block) {
                // A row r splits into an outer index r / inner and an inner index r % inner. For
                // [2,3,4] with axes {1}: length is 3 and inner is 4. Row 5 then starts at 1*12 + 1
                // = 13 and reads elements 13, 17 and 21.
                std::int64_t inner = product(x.shape(), last + 1, rank);
                const T* in = x.data<T>();
                // Each chunk gets about 8192 / length rows, at least one, so a task touches
                // roughly 8192 input elements. Chunks write disjoint o[r] entries.
                parallelRange(rows, std::max<std::int64_t>(1, 8192 / std::max<std::int64_t>(length, 1)), [&](std::int64_t begin, std::int64_t end) {
                    for (std::int64_t r = begin; r < end; ++r) {
                        std::int64_t outerIndex = r / inner;
                        std::int64_t innerIndex = r % inner;
                        o[r] = reduceRow(op, in + outerIndex * length * inner + innerIndex, length, inner);
                    }
                });
                return;
            }
            // The general case copies the input into order's layout, with kept dimensions outer
            // and reduced dimensions innermost, so row r starts at r * length. For [2,3,4] with
            // axes {0,2}: dims are [3,2,4], strides are [4,12,1], and the result is 3 rows of
            // length 8.
            Shape inStrides = contiguousStrides(x.shape());
            Shape dims, strides;
            for (auto d : order) {
                dims.push_back(x.shape()[d]);
                strides.push_back(inStrides[d]);
            }
            Tensor moved = context.allocate(x.type(), dims);
            stridedCopy(x.rawData(), moved.rawData(), sizeof(T), dims, strides);
            const T* in = moved.data<T>();
            for (std::int64_t r = 0; r < rows; ++r) o[r] = reduceRow(op, in + r * length, length, 1);
        });
        outputs[0] = std::move(out);
    });
}

std::unique_ptr<Kernel> makeArgExtreme(const NodeContext& node, bool maximum) {
    std::int64_t axisAttribute = node.intAttribute("axis", 0);
    bool keepDims = node.intAttribute("keepdims", 1) != 0;
    bool selectLast = node.intAttribute("select_last_index", 0) != 0;
    return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        auto axis = static_cast<std::size_t>(normalizeAxis(axisAttribute, x.rank()));
        std::int64_t length = x.shape()[axis];
        // An empty axis has no index to return, so the kernel fails instead of writing 0.
        if (length == 0) fail("cannot take the arg-extreme of an empty axis");
        std::int64_t outer = product(x.shape(), 0, axis);
        std::int64_t inner = product(x.shape(), axis + 1, x.rank());
        Shape outShape = x.shape();
        // Dropping the axis or setting it to 1 gives the same linear layout, so output index a *
        // inner + b holds in either case.
        if (keepDims) outShape[axis] = 1;
        else outShape.erase(outShape.begin() + static_cast<std::ptrdiff_t>(axis));
        Tensor out = context.allocate(ElementType::Int64, outShape);
        std::int64_t* o = out.data<std::int64_t>();
        visitNumeric(x.type(), [&](auto tag) {
            using T = decltype(tag);
            const T* in = x.data<T>();
            for (std::int64_t a = 0; a < outer; ++a)
                for (std::int64_t b = 0; b < inner; ++b) {
                    const T* row = in + a * length * inner + b;
                    std::int64_t best = 0;
                    for (std::int64_t i = 1; i < length; ++i) {
                        T v = row[i * inner];
                        T current = row[best * inner];
                        // The strict comparison keeps the first extreme. With select_last_index,
                        // >= or <= moves best onto later equal values. For ArgMax on [3,5,5] the
                        // result is 1, or 2 with the flag.
                        bool better = maximum ? (selectLast ? v >= current : v > current) : (selectLast ? v <= current : v < current);
                        if (better) best = i;
                    }
                    o[a * inner + b] = best;
                }
        });
        outputs[0] = std::move(out);
    });
}

std::unique_ptr<Kernel> makeTopK(const NodeContext& node) {
    std::int64_t axisAttribute = node.intAttribute("axis", -1);
    bool largest = node.intAttribute("largest", 1) != 0;
    // From opset 10, k comes from input 1. Otherwise the k attribute defaults to -1, which the
    // range check below rejects.
    bool kFromInput = node.opset() >= 10;
    std::int64_t kAttribute = node.intAttribute("k", -1);
    return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        std::int64_t k = kFromInput ? scalarInteger(required(inputs, 1)) : kAttribute;
        auto axis = static_cast<std::size_t>(normalizeAxis(axisAttribute, x.rank()));
        std::int64_t length = x.shape()[axis];
        // k = 0 produces empty outputs, and k = length sorts the whole axis.
        if (k < 0 || k > length) fail("k = " + std::to_string(k) + " is out of range for an axis of " + std::to_string(length));
        std::int64_t outer = product(x.shape(), 0, axis);
        std::int64_t inner = product(x.shape(), axis + 1, x.rank());
        Shape outShape = x.shape();
        outShape[axis] = k;
        Tensor values = context.allocate(x.type(), outShape);
        Tensor indices = context.allocate(ElementType::Int64, outShape);
        visitNumeric(x.type(), [&](auto tag) {
            using T = decltype(tag);
            const T* in = x.data<T>();
            T* vo = values.data<T>();
            std::int64_t* io = indices.data<std::int64_t>();
            // One buffer is reused for every row. iota resets it to 0..length-1 before each sort.
            std::vector<std::int64_t> order(static_cast<std::size_t>(length));
            for (std::int64_t a = 0; a < outer; ++a)
                for (std::int64_t b = 0; b < inner; ++b) {
                    const T* row = in + a * length * inner + b;
                    std::iota(order.begin(), order.end(), 0);
                    // Ties keep the lower index first.
                    auto before = [&](std::int64_t p, std::int64_t q) {
                        T vp = row[p * inner], vq = row[q * inner];
                        // Breaking ties by index makes the result deterministic even though
                        // partial_sort is not stable.
                        if (vp != vq) return largest ? vp > vq : vp < vq;
                        return p < q;
                    };
                    std::partial_sort(order.begin(), order.begin() + k, order.end(), before);
                    for (std::int64_t i = 0; i < k; ++i) {
                        // Output rows have k elements along the axis instead of length, so k takes
                        // length's place in the offset.
                        std::int64_t at = (a * k + i) * inner + b;
                        vo[at] = row[order[static_cast<std::size_t>(i)] * inner];
                        io[at] = order[static_cast<std::size_t>(i)];
                    }
                }
        });
        outputs[0] = std::move(values);
        // Indices are computed either way, but they are handed out only when a second output
        // exists.
        if (outputs.size() > 1) outputs[1] = std::move(indices);
    });
}

std::unique_ptr<Kernel> makeCumSum(const NodeContext& node) {
    bool exclusive = node.intAttribute("exclusive", 0) != 0;
    bool reverse = node.intAttribute("reverse", 0) != 0;
    return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        // The axis is read from required input 1 on every call, not from an attribute.
        auto axis = static_cast<std::size_t>(normalizeAxis(scalarInteger(required(inputs, 1)), x.rank()));
        std::int64_t length = x.shape()[axis];
        std::int64_t outer = product(x.shape(), 0, axis);
        std::int64_t inner = product(x.shape(), axis + 1, x.rank());
        Tensor out = context.allocate(x.type(), x.shape());
        visitNumeric(x.type(), [&](auto tag) {
            using T = decltype(tag);
            const T* in = x.data<T>();
            T* o = out.data<T>();
            for (std::int64_t a = 0; a < outer; ++a)
                for (std::int64_t b = 0; b < inner; ++b) {
                    // The running sum is kept in T, so float sums here do not get reduceRow's
                    // double accumulator.
                    T sum = 0;
                    for (std::int64_t s = 0; s < length; ++s) {
                        // Reverse walks the axis from its end, so each element holds the sum of
                        // itself and everything after it.
                        std::int64_t i = reverse ? length - 1 - s : s;
                        std::int64_t at = (a * length + i) * inner + b;
                        T before = sum;
                        if constexpr (std::is_integral_v<T>) sum = wrappingAdd(sum, in[at]);
                        else sum += in[at];
                        // Exclusive mode stores the sum taken before adding the current element.
                        // For [1,2,3] the results are: inclusive [1,3,6], exclusive [0,1,3],
                        // reverse [6,5,3], reverse exclusive [5,3,0].
                        o[at] = exclusive ? before : sum;
                    }
                }
        });
        outputs[0] = std::move(out);
    });
}

}  // namespace

void registerReduction(KernelRegistry& registry) {
    const std::pair<const char*, Reduce> reductions[] = {
        {"ReduceSum", Reduce::Sum},   {"ReduceMean", Reduce::Mean},         {"ReduceMax", Reduce::Max},
        {"ReduceMin", Reduce::Min},   {"ReduceProd", Reduce::Prod},         {"ReduceL1", Reduce::L1},
        {"ReduceL2", Reduce::L2},     {"ReduceSumSquare", Reduce::SumSquare}, {"ReduceLogSum", Reduce::LogSum},
        {"ReduceLogSumExp", Reduce::LogSumExp},
    };
    // Each lambda captures its own Reduce value, so one factory serves all ten names.
    for (auto [name, op] : reductions) registry.add(name, [op](const NodeContext& node) { return makeReduce(node, op); });
    registry.add("ArgMax", [](const NodeContext& node) { return makeArgExtreme(node, true); });
    registry.add("ArgMin", [](const NodeContext& node) { return makeArgExtreme(node, false); });
    registry.add("TopK", makeTopK);
    registry.add("CumSum", makeCumSum);
}

}  // namespace platform::ml::runtime::kernels
