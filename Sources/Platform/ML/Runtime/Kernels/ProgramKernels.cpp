// Kernels for operations of compiled ML programs whose meaning no default-set operator has: reshape
// zeros counted from the right, lenient squeeze, slicing with masks, slice updates, floor division of
// integers, one-hot, non-zero coordinates, scatter modes, batched gathers, interleaved concatenation,
// sequence reversal, sliding windows, resampling, pixel shuffles and local response normalisation. Registered in the "quendel.mil" domain.

#include "Platform/ML/Runtime/Kernels/Broadcast.hpp"
#include "Platform/ML/Runtime/Kernels/Kernels.hpp"
#include "Platform/ML/Runtime/Kernels/StridedCopy.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace platform::ml::runtime::kernels {

namespace {

// registerProgramKernels prepends this prefix to every kernel name, so "Reshape" is registered as
// "quendel.mil.Reshape"; the trailing dot is what separates the prefix from the name.
constexpr const char* domain = "quendel.mil.";

// Accepts indices in [-dimension, dimension) and counts negative ones from the end. For a
// dimension of 5, index -1 gives 4 and index 4 stays 4, while 5 or -6 fails. For a dimension of 0
// the range is empty, so every index fails.
std::int64_t wrapIndex(std::int64_t index, std::int64_t dimension) {
    if (index < -dimension || index >= dimension)
        fail("index " + std::to_string(index) + " is out of range for a dimension of " + std::to_string(dimension));
    return index < 0 ? index + dimension : index;
}

// Reads a whole-integer input and requires exactly `expected` entries, one per axis of the
// caller's tensor (or one per batch entry, as ReverseSequence uses it). Any other count fails
// rather than being padded or truncated.
std::vector<std::int64_t> integerList(const Tensor& tensor, std::size_t expected, const char* what) {
    auto values = integers(tensor);
    if (values.size() != expected) fail(std::string(what) + " has " + std::to_string(values.size()) + " entries for rank " + std::to_string(expected));
    return values;
}

// ---- reshape and squeeze --------------------------------------------------------------------------------

std::unique_ptr<Kernel> makeProgramReshape(const NodeContext&) {
    // Input 1 gives the target shape. A 0 copies an input dimension, paired from the right. One -1
    // is filled so that the element count matches. For x [2, 3, 4] and a request [0, -1]: the 0 at
    // i = 0 pairs with j = 3 - 2 = 1, giving 3, so known = 3. The -1 then becomes 24 / 3 = 8, and
    // the result is [3, 8]. A 0 with no input dimension to pair with (j < 0) becomes 1.
    return makeKernel([](ExecutionContext&, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        auto requested = integers(required(inputs, 1));
        auto rank = static_cast<std::int64_t>(x.rank());
        auto length = static_cast<std::int64_t>(requested.size());
        Shape shape(requested.size());
        // `inferred` holds the position of the one -1, or -1 while none has been seen. `known` is
        // the overflow-checked product of every other entry.
        std::int64_t inferred = -1, known = 1;
        for (std::int64_t i = 0; i < length; ++i) {
            std::int64_t v = requested[static_cast<std::size_t>(i)];
            if (v == 0) {
                std::int64_t j = rank - (length - i);  // zeros pair with input dimensions from the right
                v = j >= 0 ? x.shape()[static_cast<std::size_t>(j)] : 1;
            } else if (v == -1) {
                if (inferred >= 0) fail("the shape has more than one -1");
                inferred = i;
                continue;
            } else if (v < 0) {
                fail("invalid shape entry " + std::to_string(v));
            }
            shape[static_cast<std::size_t>(i)] = v;
            known = checkedMultiply(known, v, "reshaped size");
        }
        if (inferred >= 0) {
            // A zero among the other entries leaves the -1 undeterminable, so it fails along with
            // any count that does not divide evenly. Without a -1, the product is not compared
            // with x's element count here.
            if (known == 0 || x.elementCount() % known != 0) fail("cannot reshape " + shapeText(x.shape()) + " to " + shapeText(requested));
            shape[static_cast<std::size_t>(inferred)] = x.elementCount() / known;
        }
        outputs[0] = x.reshaped(shape);
    }, 0);
}

// Drops only the listed axes that have size 1. A listed axis of any other size is kept without
// error. With no axes listed, nothing is dropped. A duplicated axis just repeats the same
// assignment.
std::unique_ptr<Kernel> makeLenientSqueeze(const NodeContext& node) {
    auto axes = node.intsAttribute("axes");
    return makeKernel([axes](ExecutionContext&, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        std::vector<bool> drop(x.rank(), false);
        for (auto axis : axes) {
            auto a = static_cast<std::size_t>(normalizeAxis(axis, x.rank()));
            drop[a] = x.shape()[a] == 1;  // a listed axis of another size stays
        }
        Shape shape;
        for (std::size_t d = 0; d < x.rank(); ++d)
            if (!drop[d]) shape.push_back(x.shape()[d]);
        outputs[0] = x.reshaped(shape);
    }, 0);
}

// ---- slicing --------------------------------------------------------------------------------------------

// Where a slice reads: per axis the first index, the step and the count; squeezed axes are dropped from
// the result's shape.
struct SliceGeometry {
    // Indexed by input axis, squeezed axes included: for those axes begin is the wrapped index,
    // step is 1 and length is 1. A zero length on any axis makes the slice empty.
    Shape begin, step, length;
    Shape resultShape;  // squeezed axes removed

    // The element offset of the slice's first element: each axis's begin times that axis's stride,
    // summed. Callers pass contiguous strides counted in elements, not bytes.
    std::int64_t base(const Shape& strides) const {
        std::int64_t offset = 0;
        for (std::size_t d = 0; d < begin.size(); ++d) offset += begin[d] * strides[d];
        return offset;
    }
};

// Normalises every axis on its own. Negative begin and end are wrapped once and then clamped, so
// out-of-range bounds shrink the slice instead of failing. Squeezed axes never reach resultShape.
// Example with a positive step: dim 10, begin 2, end -1, stride 3 gives s = 2 and e = 9, so length
// = (9 - 2 + 2) / 3 = 3, reading 2, 5 and 8. Example with a negative step: dim 5, both bounds
// masked, stride -2 gives s = 4 and e = -1, so length = (4 + 1 + 1) / 2 = 3, reading 4, 2 and 0.
SliceGeometry sliceByIndex(const Shape& shape, const std::vector<std::int64_t>& begins, const std::vector<std::int64_t>& ends,
                           const std::vector<std::int64_t>& strides, const std::vector<std::int64_t>& beginMask,
                           const std::vector<std::int64_t>& endMask, const std::vector<std::int64_t>& squeezeMask) {
    std::size_t rank = shape.size();
    SliceGeometry g;
    g.begin.resize(rank);
    g.step.resize(rank);
    g.length.resize(rank);
    for (std::size_t d = 0; d < rank; ++d) {
        std::int64_t dim = shape[d];
        // A mask shorter than the rank leaves its missing axes unmasked.
        auto masked = [](const std::vector<std::int64_t>& mask, std::size_t d) { return d < mask.size() && mask[d] != 0; };
        if (masked(squeezeMask, d)) {
            g.begin[d] = wrapIndex(begins[d], dim);
            g.step[d] = 1;
            g.length[d] = 1;
            continue;
        }
        // Clamping the stride to 2^40 either way keeps e - s + st - 1 from overflowing. On any
        // axis shorter than 2^40, a larger stride still reads only the first element, so the slice
        // is unchanged.
        std::int64_t st = std::clamp(strides[d], -(std::int64_t{1} << 40), std::int64_t{1} << 40);
        if (st == 0) fail("a slice stride is 0");
        std::int64_t s = begins[d], e = ends[d];
        std::int64_t length = 0;
        if (st > 0) {
            // With a positive step, begin and end are clamped into [0, dim]; an end at or before
            // begin gives length 0.
            s = masked(beginMask, d) ? 0 : std::clamp<std::int64_t>(s < 0 ? s + dim : s, 0, dim);
            e = masked(endMask, d) ? dim : std::clamp<std::int64_t>(e < 0 ? e + dim : e, 0, dim);
            if (e > s) length = (e - s + st - 1) / st;
        } else {
            // With a negative step, bounds are clamped into [-1, dim - 1]. Here -1 stands for
            // "before index 0", so the slice can run down to and include index 0.
            s = masked(beginMask, d) ? dim - 1 : std::clamp<std::int64_t>(s < 0 ? s + dim : s, -1, dim - 1);
            e = masked(endMask, d) ? -1 : std::clamp<std::int64_t>(e < 0 ? e + dim : e, -1, dim - 1);
            if (s > e) length = (s - e + (-st) - 1) / (-st);
        }
        // An empty axis gets begin 0, so base() and the walk in forEachSliced never start at -1 or
        // dim.
        g.begin[d] = length > 0 ? s : 0;
        g.step[d] = st;
        g.length[d] = length;
        g.resultShape.push_back(length);
    }
    return g;
}

// Inputs 1 to 3 are begin, end and stride, each of which must have exactly one entry per axis of
// x. The masks come from the node's attributes.
SliceGeometry geometryOf(Inputs inputs, const Tensor& x, const std::vector<std::int64_t>& beginMask, const std::vector<std::int64_t>& endMask,
                         const std::vector<std::int64_t>& squeezeMask) {
    std::size_t rank = x.rank();
    auto begins = integerList(required(inputs, 1), rank, "begin");
    auto ends = integerList(required(inputs, 2), rank, "end");
    auto strides = integerList(required(inputs, 3), rank, "stride");
    return sliceByIndex(x.shape(), begins, ends, strides, beginMask, endMask, squeezeMask);
}

// Calls visit(sourceOffset) for every element of the slice, in the slice's row-major order.
template <typename Visit> void forEachSliced(const SliceGeometry& g, const Shape& inputShape, Visit&& visit) {
    // Strides are contiguous and counted in elements; callers multiply the offsets by the element
    // size themselves.
    Shape strides = contiguousStrides(inputShape);
    std::size_t rank = inputShape.size();
    std::int64_t count = 1;
    // Squeezed axes contribute length 1. Any zero length makes count 0, so visit is never called.
    for (auto l : g.length) count *= l;
    std::vector<std::int64_t> index(rank, 0);
    for (std::int64_t i = 0; i < count; ++i) {
        std::int64_t offset = 0;
        for (std::size_t d = 0; d < rank; ++d) offset += (g.begin[d] + index[d] * g.step[d]) * strides[d];
        visit(offset);
        // Steps the index like an odometer: the last axis moves fastest and carries into the axis
        // before it. This gives the slice's row-major order, which is the order in which
        // SliceUpdate consumes its values.
        for (std::size_t d = rank; d-- > 0;) {
            if (++index[d] < g.length[d]) break;
            index[d] = 0;
        }
    }
}

// The three masks are read once, when the node is built. The same kernel serves both plain slicing
// (update false) and slice updates (update true).
std::unique_ptr<Kernel> makeSliceByIndex(const NodeContext& node, bool update) {
    auto beginMask = node.intsAttribute("begin_mask");
    auto endMask = node.intsAttribute("end_mask");
    auto squeezeMask = node.intsAttribute("squeeze_mask");
    return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        SliceGeometry g = geometryOf(inputs, x, beginMask, endMask, squeezeMask);
        std::size_t size = elementSize(x.type());
        if (!update) {
            // Scaling each contiguous stride by the axis step lets stridedCopy walk the slice
            // directly from `base`. The walk uses g.length, which still holds the squeezed axes at
            // length 1. That has the same element count and row-major order as resultShape, so the
            // copy fills `out` correctly.
            Shape dims = g.length;
            Shape strides = contiguousStrides(x.shape());
            std::int64_t base = g.base(strides);
            for (std::size_t d = 0; d < strides.size(); ++d) strides[d] *= g.step[d];
            Tensor out = context.allocate(x.type(), g.resultShape);
            // An empty slice skips the copy entirely; `out` is still allocated with its zero-sized
            // shape.
            if (out.elementCount() > 0) stridedCopy(x.rawData(), out.rawData(), size, dims, strides, base);
            outputs[0] = std::move(out);
            return;
        }
        // Input 4 holds the new values. They must match x's type and the slice's squeezed shape
        // exactly, with no broadcasting. x is cloned, and the values are written into the clone in
        // slice order, with k advancing through them contiguously.
        const Tensor& values = required(inputs, 4);
        if (values.type() != x.type()) fail("the update has another type than x");
        if (values.shape() != g.resultShape) fail("the update has shape " + shapeText(values.shape()) + ", the slice " + shapeText(g.resultShape));
        Tensor out = x.clone();
        auto* o = static_cast<std::uint8_t*>(out.rawData());
        const auto* u = static_cast<const std::uint8_t*>(values.rawData());
        std::int64_t k = 0;
        forEachSliced(g, x.shape(), [&](std::int64_t offset) { std::memcpy(o + offset * static_cast<std::int64_t>(size), u + (k++) * static_cast<std::int64_t>(size), size); });
        outputs[0] = std::move(out);
    });
}

// Each begin may be negative and is wrapped once. A size of -1 means "to the end of the axis".
// Example: dim 5, begin -2 becomes 3, and size -1 becomes 2. A begin equal to dim is accepted when
// the size is 0. Unlike SliceByIndex, out-of-range values fail instead of being clamped.
std::unique_ptr<Kernel> makeSliceBySize(const NodeContext&) {
    return makeKernel([](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        std::size_t rank = x.rank();
        auto begins = integerList(required(inputs, 1), rank, "begin");
        auto sizes = integerList(required(inputs, 2), rank, "size");
        Shape dims(rank), strides = contiguousStrides(x.shape());
        std::int64_t base = 0;
        for (std::size_t d = 0; d < rank; ++d) {
            std::int64_t dim = x.shape()[d];
            std::int64_t b = begins[d] < 0 ? begins[d] + dim : begins[d];
            std::int64_t n = sizes[d] == -1 ? dim - b : sizes[d];
            if (b < 0 || b > dim || n < 0 || n > dim - b)
                fail("begin " + std::to_string(begins[d]) + " and size " + std::to_string(sizes[d]) + " do not fit a dimension of " + std::to_string(dim));
            dims[d] = n;
            base += b * strides[d];
        }
        Tensor out = context.allocate(x.type(), dims);
        if (out.elementCount() > 0) stridedCopy(x.rawData(), out.rawData(), elementSize(x.type()), dims, strides, base);
        outputs[0] = std::move(out);
    });
}

// ---- arithmetic and generators --------------------------------------------------------------------------

std::unique_ptr<Kernel> makeFloorDiv(const NodeContext&) {
    // Both operands must share one element type and are broadcast together. forEachRun hands over
    // runs of n output elements, each with a start offset and a step per operand, so a broadcast
    // operand simply has step 0.
    return makeKernel([](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& a = required(inputs, 0);
        const Tensor& b = required(inputs, 1);
        if (a.type() != b.type()) fail("operands have different types");
        Broadcast shape({&a.shape(), &b.shape()});
        Tensor out = context.allocate(a.type(), shape.shape());
        visitNumeric(a.type(), [&](auto tag) {
            using T = decltype(tag);
            const T* pa = a.data<T>();
            const T* pb = b.data<T>();
            T* po = out.data<T>();
            shape.forEachRun(0, shape.count(), [&](std::int64_t o, const auto& offsets, const auto& steps, std::int64_t n) {
                for (std::int64_t i = 0; i < n; ++i) {
                    T x = pa[offsets[0] + i * steps[0]], y = pb[offsets[1] + i * steps[1]];
                    if constexpr (std::is_floating_point_v<T>) {
                        // Floating-point division is not checked; a zero divisor follows IEEE
                        // arithmetic, and floor leaves an infinity or NaN as it is.
                        po[o + i] = std::floor(x / y);
                    } else {
                        if (y == 0) fail("integer division by zero");
                        // Dividing by -1 is done as a wrapping negation, because x / -1 overflows
                        // for the type's minimum value. With wrapping, that minimum maps back to
                        // itself.
                        if (y == -1) {
                            po[o + i] = wrappingNegate(x);
                            continue;
                        }
                        T q = x / y;
                        // C++ integer division truncates toward zero, so it is moved down by one
                        // when there is a remainder and the signs differ. Example: -7 / 2 gives q
                        // = -3 with remainder -1, so q becomes -4. For unsigned types both sign
                        // tests are false, and plain division stands.
                        if (x % y != 0 && ((x < 0) != (y < 0))) --q;
                        po[o + i] = q;
                    }
                }
            });
        });
        outputs[0] = std::move(out);
    });
}

// Indices outside [0, depth) (negative ones included) give a vector of off values.
std::unique_ptr<Kernel> makeOneHot(const NodeContext& node) {
    // The default axis -1 places the new depth axis last. The axis is normalised against the index
    // rank plus one, because the output has one more axis than the indices.
    std::int64_t axisAttribute = node.intAttribute("axis", -1);
    return makeKernel([axisAttribute](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        auto indices = integers(required(inputs, 0));
        const Shape& indexShape = required(inputs, 0).shape();
        std::int64_t depth = scalarInteger(required(inputs, 1));
        const Tensor& on = required(inputs, 2);
        const Tensor& off = required(inputs, 3);
        if (on.type() != off.type()) fail("on_value and off_value have different types");
        // Depth must lie in [0, 2^32]. A depth of 0 gives an output with a zero-sized axis, so
        // nothing is written.
        if (depth < 0 || depth > (std::int64_t{1} << 32)) fail("invalid one_hot_vector_size " + std::to_string(depth));
        auto axis = static_cast<std::size_t>(normalizeAxis(axisAttribute, indexShape.size() + 1));
        Shape shape = indexShape;
        shape.insert(shape.begin() + static_cast<std::ptrdiff_t>(axis), depth);
        Tensor out = context.allocate(on.type(), shape);
        // The output is laid out as [outer, depth, inner]. Example: indices of shape [2, 3] with
        // axis 1 give an output of [2, depth, 3], with outer = 2 and inner = 3. Index (a, b) is
        // found at a * inner + b.
        std::int64_t outer = product(indexShape, 0, axis);
        std::int64_t inner = product(indexShape, axis, indexShape.size());
        std::size_t size = elementSize(on.type());
        auto* o = static_cast<std::uint8_t*>(out.rawData());
        for (std::int64_t a = 0; a < outer; ++a)
            for (std::int64_t k = 0; k < depth; ++k)
                for (std::int64_t b = 0; b < inner; ++b) {
                    bool hot = indices[static_cast<std::size_t>(a * inner + b)] == k;
                    // Copies the first element of on or off byte for byte, so on and off of any
                    // element type work. Any index that never equals a k in [0, depth) yields only
                    // off values.
                    std::memcpy(o + ((a * depth + k) * inner + b) * static_cast<std::int64_t>(size), (hot ? on : off).rawData(), size);
                }
        outputs[0] = std::move(out);
    });
}

// Scans x in row-major order while keeping its coordinates in an odometer. Each non-zero element
// appends its coordinates to `found`. Float32 is compared by value, so -0.0 counts as zero; every
// other type counts as non-zero when any of its bytes is non-zero.
std::unique_ptr<Kernel> makeNonZero(const NodeContext&) {
    return makeKernel([](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        std::vector<std::int64_t> found;
        std::size_t size = elementSize(x.type());
        const auto* in = static_cast<const std::uint8_t*>(x.rawData());
        std::vector<std::uint8_t> zero(size, 0);
        Shape index(x.rank(), 0);
        for (std::int64_t i = 0; i < x.elementCount(); ++i) {
            bool nonzero = x.type() == ElementType::Float32 ? x.data<float>()[i] != 0.0f : std::memcmp(in + i * static_cast<std::int64_t>(size), zero.data(), size) != 0;
            if (nonzero) found.insert(found.end(), index.begin(), index.end());
            for (std::size_t d = x.rank(); d-- > 0;) {
                if (++index[d] < x.shape()[d]) break;
                index[d] = 0;
            }
        }
        auto rank = static_cast<std::int64_t>(x.rank());
        // The result has shape [count, rank], one coordinate tuple per row. A scalar contributes
        // no coordinates, so its result is an empty [0, 0].
        Tensor out = context.allocate(ElementType::Int64, {rank ? static_cast<std::int64_t>(found.size()) / rank : 0, rank});
        std::copy(found.begin(), found.end(), out.data<std::int64_t>());
        outputs[0] = std::move(out);
    });
}

// ---- gathers and scatters -------------------------------------------------------------------------------

enum class Combine { Update, Add, Sub, Mul, Div, Max, Min };

// The mode defaults to "add". Any name other than the seven listed goes to node.invalid when the
// node is built, not when it runs.
Combine combineOf(const NodeContext& node) {
    std::string mode = node.stringAttribute("mode", "add");
    if (mode == "update") return Combine::Update;
    if (mode == "add") return Combine::Add;
    if (mode == "sub") return Combine::Sub;
    if (mode == "mul") return Combine::Mul;
    if (mode == "div") return Combine::Div;
    if (mode == "max") return Combine::Max;
    if (mode == "min") return Combine::Min;
    node.invalid("unknown mode '" + mode + "'");
}

// Integer updates wrap as two's complement, as the operators define it.
template <typename T> void combineScattered(T& target, T value, Combine mode) {
    switch (mode) {
    case Combine::Update: target = value; break;
    case Combine::Add:
        if constexpr (std::is_integral_v<T>) target = wrappingAdd(target, value);
        else target = target + value;
        break;
    case Combine::Sub:
        if constexpr (std::is_integral_v<T>) target = wrappingSubtract(target, value);
        else target = target - value;
        break;
    case Combine::Mul:
        if constexpr (std::is_integral_v<T>) target = wrappingMultiply(target, value);
        else target = target * value;
        break;
    case Combine::Div:
        // An integer division by zero fails. Division by -1 becomes a wrapping negation, so the
        // minimum value cannot overflow. Other integer divisions truncate toward zero, unlike
        // FloorDiv. Floating-point values fall through to plain division.
        if constexpr (std::is_integral_v<T>) {
            if (value == 0) fail("integer division by zero");
            if (value == -1) {
                target = wrappingNegate(target);
                break;
            }
        }
        target = target / value;
        break;
    case Combine::Max: target = std::max(target, value); break;
    case Combine::Min: target = std::min(target, value); break;
    }
}

// Works on a clone of data. The "kind" attribute chooses the addressing: "axis", "along_axis", or,
// for any other value, tuples of leading indices. Updates are combined in the order in which they
// are visited. Duplicate targets therefore accumulate under arithmetic modes, and the last one
// wins under update.
std::unique_ptr<Kernel> makeScatter(const NodeContext& node) {
    Combine mode = combineOf(node);
    std::string kind = node.stringAttribute("kind", "axis");
    std::int64_t axisAttribute = node.intAttribute("axis", 0);
    return makeKernel([=](ExecutionContext&, Inputs inputs, Outputs outputs) {
        const Tensor& data = required(inputs, 0);
        const Tensor& indexTensor = required(inputs, 1);
        const Tensor& updates = required(inputs, 2);
        if (updates.type() != data.type()) fail("updates and data have different types");
        // Booleans support only plain replacement, because the arithmetic modes have no meaning
        // for them.
        if (data.type() == ElementType::Bool && mode != Combine::Update) fail("only mode update applies to booleans");
        auto indices = integers(indexTensor);
        Tensor out = data.clone();
        std::size_t rank = data.rank();
        // (destination offset, update offset) pairs of single elements
        auto apply = [&](auto&& forEachPair) {
            visitAny(data.type(), [&](auto tag) {
                using T = decltype(tag);
                T* o = out.data<T>();
                const T* u = updates.data<T>();
                forEachPair([&](std::int64_t to, std::int64_t from) {
                    // Elements whose tag is std::uint8_t are always overwritten, whatever the
                    // mode. Every other type goes through combineScattered.
                    if constexpr (std::is_same_v<T, std::uint8_t>) o[to] = u[from];
                    else combineScattered(o[to], u[from], mode);
                });
            });
        };
        // The indices form a vector that picks positions along the axis. Updates have data's shape
        // with that axis replaced by the number of indices. Example: data [4, 5], axis 0, indices
        // [3, -1] need updates of shape [2, 5]. The -1 wraps to 3, so both update rows land on row
        // 3, in order.
        if (kind == "axis") {
            auto axis = static_cast<std::size_t>(normalizeAxis(axisAttribute, rank));
            if (indexTensor.rank() != 1) fail("indices must be a vector");
            Shape expected = data.shape();
            expected[axis] = static_cast<std::int64_t>(indices.size());
            if (updates.shape() != expected) fail("updates have shape " + shapeText(updates.shape()) + ", expected " + shapeText(expected));
            std::int64_t outer = product(data.shape(), 0, axis), inner = product(data.shape(), axis + 1, rank);
            std::int64_t dim = data.shape()[axis], count = static_cast<std::int64_t>(indices.size());
            // Indices are wrapped once here, before the loops, so a bad index fails before
            // anything in `out` is changed.
            for (auto& index : indices) index = wrapIndex(index, dim);
            apply([&](auto&& pair) {
                for (std::int64_t a = 0; a < outer; ++a)
                    for (std::int64_t i = 0; i < count; ++i)
                        for (std::int64_t b = 0; b < inner; ++b)
                            pair((a * dim + indices[static_cast<std::size_t>(i)]) * inner + b, (a * count + i) * inner + b);
            });
        } else if (kind == "along_axis") {
            // Indices and updates share one shape of data's rank. Each index element replaces the
            // axis coordinate of its own position, and every other coordinate is copied from that
            // position. Off the axis, that position may not exceed data's extent.
            auto axis = static_cast<std::size_t>(normalizeAxis(axisAttribute, rank));
            if (indexTensor.shape() != updates.shape() || indexTensor.rank() != rank) fail("indices and updates must have one shape of the data's rank");
            for (std::size_t d = 0; d < rank; ++d)
                if (d != axis && indexTensor.shape()[d] > data.shape()[d]) fail("indices exceed the data");
            Shape strides = contiguousStrides(data.shape());
            apply([&](auto&& pair) {
                Shape index(rank, 0);
                for (std::size_t i = 0; i < indices.size(); ++i) {
                    std::int64_t offset = 0;
                    for (std::size_t d = 0; d < rank; ++d)
                        offset += (d == axis ? wrapIndex(indices[i], data.shape()[d]) : index[d]) * strides[d];
                    pair(offset, static_cast<std::int64_t>(i));
                    for (std::size_t d = rank; d-- > 0;) {
                        if (++index[d] < indexTensor.shape()[d]) break;
                        index[d] = 0;
                    }
                }
            });
        } else {
            // The last axis of indices gives the tuple length, `depth`. Each tuple addresses a
            // block over data's remaining axes. Example: data [3, 4] with indices [[2], [0]] gives
            // depth 1, updates of shape [2, 4] and a block of 4; tuple 0 writes offsets 8 to 11.
            if (indexTensor.rank() == 0) fail("indices must have rank 1 or more");
            auto depth = static_cast<std::size_t>(indexTensor.shape().back());
            if (depth > rank) fail("index tuples are longer than the data's rank");
            Shape expected(indexTensor.shape().begin(), indexTensor.shape().end() - 1);
            expected.insert(expected.end(), data.shape().begin() + static_cast<std::ptrdiff_t>(depth), data.shape().end());
            if (updates.shape() != expected) fail("updates have shape " + shapeText(updates.shape()) + ", expected " + shapeText(expected));
            std::int64_t block = product(data.shape(), depth, rank);
            // With depth 0, indices holds no values, so the tuple count comes from the leading
            // axes of `expected` instead. Each of those empty tuples addresses the whole of data.
            std::size_t tuples = depth ? indices.size() / depth : static_cast<std::size_t>(product(expected, 0, indexTensor.rank() - 1));
            apply([&](auto&& pair) {
                for (std::size_t t = 0; t < tuples; ++t) {
                    std::int64_t offset = 0;
                    // Builds the row-major offset over the first depth axes, wrapping each index
                    // against its own axis.
                    for (std::size_t d = 0; d < depth; ++d) offset = offset * data.shape()[d] + wrapIndex(indices[t * depth + d], data.shape()[d]);
                    for (std::int64_t i = 0; i < block; ++i) pair(offset * block + i, static_cast<std::int64_t>(t) * block + i);
                }
            });
        }
        outputs[0] = std::move(out);
    });
}

// gather with batch dimensions: out[B, pre, I, post] = x[B, pre, indices[B, I], post].
std::unique_ptr<Kernel> makeBatchedGather(const NodeContext& node) {
    // Example: x [2, 5, 7], indices [2, 3], axis 1, batch_dims 1 give an output of [2, 3, 7]. Here
    // batches = 2, pre = 1, dim = 5, post = 7 and perBatch = 3. Each output row of 7 copies x's
    // row at the wrapped index.
    std::int64_t axisAttribute = node.intAttribute("axis", 0);
    std::int64_t batchDims = node.intAttribute("batch_dims", 0);
    return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        const Tensor& indexTensor = required(inputs, 1);
        auto axis = static_cast<std::size_t>(normalizeAxis(axisAttribute, x.rank()));
        auto b = static_cast<std::size_t>(batchDims);
        // The batch axes must come before the gathered axis, and must all exist in indices as
        // well.
        if (batchDims < 0 || b > axis || b > indexTensor.rank()) fail("batch_dims " + std::to_string(batchDims) + " does not fit");
        for (std::size_t d = 0; d < b; ++d)
            if (x.shape()[d] != indexTensor.shape()[d]) fail("x and indices differ in their batch dimensions");
        auto indices = integers(indexTensor);
        Shape shape(x.shape().begin(), x.shape().begin() + static_cast<std::ptrdiff_t>(axis));
        shape.insert(shape.end(), indexTensor.shape().begin() + static_cast<std::ptrdiff_t>(b), indexTensor.shape().end());
        shape.insert(shape.end(), x.shape().begin() + static_cast<std::ptrdiff_t>(axis) + 1, x.shape().end());
        Tensor out = context.allocate(x.type(), shape);
        std::int64_t batches = product(x.shape(), 0, b), pre = product(x.shape(), b, axis), dim = x.shape()[axis];
        std::int64_t post = product(x.shape(), axis + 1, x.rank());
        std::int64_t perBatch = product(indexTensor.shape(), b, indexTensor.rank());
        // One copy moves a whole trailing slice of `post` elements. A block of zero size skips the
        // memcpy, while indices are still wrapped and checked.
        std::size_t block = static_cast<std::size_t>(post) * elementSize(x.type());
        const auto* in = static_cast<const std::uint8_t*>(x.rawData());
        auto* o = static_cast<std::uint8_t*>(out.rawData());
        for (std::int64_t n = 0; n < batches; ++n)
            for (std::int64_t p = 0; p < pre; ++p)
                for (std::int64_t i = 0; i < perBatch; ++i) {
                    // Which index is used depends only on the batch n and the position i, so the
                    // same indices are reused for every `pre` position.
                    std::int64_t index = wrapIndex(indices[static_cast<std::size_t>(n * perBatch + i)], dim);
                    if (block)
                        std::memcpy(o + ((n * pre + p) * perBatch + i) * static_cast<std::int64_t>(block),
                                    in + ((n * pre + p) * dim + index) * static_cast<std::int64_t>(block), block);
                }
        outputs[0] = std::move(out);
    });
}

// gather_nd with batch dimensions: out[B, K, rest] = x[B, indices[B, K, :], rest].
std::unique_ptr<Kernel> makeBatchedGatherND(const NodeContext& node) {
    // Example: x [2, 4, 6], indices [2, 3, 1], batch_dims 1 give depth 1 and an output of [2, 3,
    // 6]. Here tuplesPerBatch = 3, blockElements = 6 and batchElements = 24.
    std::int64_t batchDims = node.intAttribute("batch_dims", 0);
    return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        const Tensor& indexTensor = required(inputs, 1);
        auto b = static_cast<std::size_t>(batchDims);
        // indices needs at least one axis after the batch axes, because its last axis holds the
        // tuple length.
        if (batchDims < 0 || indexTensor.rank() < b + 1 || x.rank() < b) fail("batch_dims " + std::to_string(batchDims) + " does not fit");
        for (std::size_t d = 0; d < b; ++d)
            if (x.shape()[d] != indexTensor.shape()[d]) fail("x and indices differ in their batch dimensions");
        auto depth = static_cast<std::size_t>(indexTensor.shape().back());
        if (b + depth > x.rank()) fail("index tuples are longer than the data's rank");
        auto indices = integers(indexTensor);
        Shape shape(indexTensor.shape().begin(), indexTensor.shape().end() - 1);
        shape.insert(shape.end(), x.shape().begin() + static_cast<std::ptrdiff_t>(b + depth), x.shape().end());
        Tensor out = context.allocate(x.type(), shape);
        std::int64_t batches = product(x.shape(), 0, b);
        std::int64_t tuplesPerBatch = product(indexTensor.shape(), b, indexTensor.rank() - 1);
        std::int64_t blockElements = product(x.shape(), b + depth, x.rank());
        std::int64_t batchElements = product(x.shape(), b, x.rank());
        std::size_t size = elementSize(x.type());
        const auto* in = static_cast<const std::uint8_t*>(x.rawData());
        auto* o = static_cast<std::uint8_t*>(out.rawData());
        for (std::int64_t n = 0; n < batches; ++n)
            for (std::int64_t t = 0; t < tuplesPerBatch; ++t) {
                std::int64_t offset = 0;
                std::size_t at = static_cast<std::size_t>((n * tuplesPerBatch + t)) * depth;
                // Forms the row-major offset within one batch over the depth axes that follow the
                // batch axes. The offset is then scaled by blockElements and added to the start of
                // the batch.
                for (std::size_t d = 0; d < depth; ++d) offset = offset * x.shape()[b + d] + wrapIndex(indices[at + d], x.shape()[b + d]);
                if (blockElements)
                    std::memcpy(o + (n * tuplesPerBatch + t) * blockElements * static_cast<std::int64_t>(size),
                                in + (n * batchElements + offset * blockElements) * static_cast<std::int64_t>(size),
                                static_cast<std::size_t>(blockElements) * size);
            }
        outputs[0] = std::move(out);
    });
}

// ---- layout ---------------------------------------------------------------------------------------------

std::unique_ptr<Kernel> makeConcatInterleave(const NodeContext& node) {
    // Interleaves along the axis: for each position k, one slice is taken from every input in
    // turn. Example: inputs [a0, a1] and [b0, b1] with axis 0 give [a0, b0, a1, b1], and the axis
    // grows n times longer.
    std::int64_t axisAttribute = node.intAttribute("axis", 0);
    return makeKernel([axisAttribute](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& first = required(inputs, 0);
        // Every input must have exactly the first one's shape and type; there is no broadcasting.
        for (std::size_t i = 1; i < inputs.size(); ++i)
            if (required(inputs, i).shape() != first.shape() || inputs[i]->type() != first.type())
                fail("interleaved values must share one shape and type");
        auto axis = static_cast<std::size_t>(normalizeAxis(axisAttribute, first.rank()));
        Shape shape = first.shape();
        auto n = static_cast<std::int64_t>(inputs.size());
        shape[axis] *= n;
        Tensor out = context.allocate(first.type(), shape);
        std::int64_t outer = product(first.shape(), 0, axis), length = first.shape()[axis];
        // `block` is the size in bytes of one slice after the axis. Input j's k-th slice goes to
        // output position k * n + j.
        std::size_t block = static_cast<std::size_t>(product(first.shape(), axis + 1, first.rank())) * elementSize(first.type());
        auto* o = static_cast<std::uint8_t*>(out.rawData());
        for (std::int64_t a = 0; a < outer; ++a)
            for (std::int64_t k = 0; k < length; ++k)
                for (std::int64_t j = 0; j < n; ++j)
                    if (block)
                        std::memcpy(o + ((a * length + k) * n + j) * static_cast<std::int64_t>(block),
                                    static_cast<const std::uint8_t*>(inputs[static_cast<std::size_t>(j)]->rawData()) + (a * length + k) * static_cast<std::int64_t>(block), block);
        outputs[0] = std::move(out);
    });
}

// For each batch entry, the first lengths[b] positions along seq_axis are reversed, and later
// positions are copied unchanged. The two axes must differ, and there must be one length per batch
// entry, each within [0, length of the seq axis].
std::unique_ptr<Kernel> makeReverseSequence(const NodeContext& node) {
    std::int64_t seqAttribute = node.intAttribute("seq_axis", 0);
    std::int64_t batchAttribute = node.intAttribute("batch_axis", 0);
    return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        auto seq = static_cast<std::size_t>(normalizeAxis(seqAttribute, x.rank()));
        auto batch = static_cast<std::size_t>(normalizeAxis(batchAttribute, x.rank()));
        if (seq == batch) fail("seq_axis and batch_axis are the same");
        auto lengths = integerList(required(inputs, 1), static_cast<std::size_t>(x.shape()[batch]), "lengths");
        for (auto l : lengths)
            if (l < 0 || l > x.shape()[seq]) fail("a sequence length is out of range");
        Tensor out = context.allocate(x.type(), x.shape());
        Shape strides = contiguousStrides(x.shape());
        std::size_t size = elementSize(x.type());
        const auto* in = static_cast<const std::uint8_t*>(x.rawData());
        auto* o = static_cast<std::uint8_t*>(out.rawData());
        Shape index(x.rank(), 0);
        for (std::int64_t i = 0; i < x.elementCount(); ++i) {
            std::int64_t t = index[seq], length = lengths[static_cast<std::size_t>(index[batch])];
            // Moves position t to length - 1 - t by shifting the flat index along the seq axis.
            // Example: with a length of 4 and t = 1, the shift is (4 - 1 - 2) = 1 step, so t = 1
            // reads from t = 2.
            std::int64_t source = i + (t < length ? (length - 1 - 2 * t) * strides[seq] : 0);
            std::memcpy(o + i * static_cast<std::int64_t>(size), in + source * static_cast<std::int64_t>(size), size);
            for (std::size_t d = x.rank(); d-- > 0;) {
                if (++index[d] < x.shape()[d]) break;
                index[d] = 0;
            }
        }
        outputs[0] = std::move(out);
    });
}

// The axis of length L becomes [(L - size) / stride + 1, size].
std::unique_ptr<Kernel> makeSlidingWindows(const NodeContext& node) {
    // Size and stride are checked once, when the node is built. The axis is resolved per run
    // against x's rank.
    std::int64_t axisAttribute = node.intAttribute("axis", 0);
    std::int64_t window = node.intAttribute("size", 1);
    std::int64_t stride = node.intAttribute("stride", 1);
    if (window <= 0 || stride <= 0) node.invalid("size and stride must be positive");
    return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        auto axis = static_cast<std::size_t>(normalizeAxis(axisAttribute, x.rank()));
        std::int64_t length = x.shape()[axis];
        if (length < window) fail("the window is longer than the axis");
        // Example: length 10, window 4, stride 3 give (10 - 4) / 3 + 1 = 3 windows, starting at 0,
        // 3 and 6; the tail at 9 is dropped.
        std::int64_t windows = (length - window) / stride + 1;
        Shape shape = x.shape();
        shape[axis] = window;
        // A window axis is inserted before the axis, with the axis's own stride times `stride`.
        // The original axis keeps its stride and is cut to the window size. Overlapping windows
        // therefore come from strided reads of the same input.
        shape.insert(shape.begin() + static_cast<std::ptrdiff_t>(axis), windows);
        Shape in = contiguousStrides(x.shape());
        Shape strides(in.begin(), in.end());
        strides.insert(strides.begin() + static_cast<std::ptrdiff_t>(axis), in[axis] * stride);
        Tensor out = context.allocate(x.type(), shape);
        if (out.elementCount() > 0) stridedCopy(x.rawData(), out.rawData(), elementSize(x.type()), shape, strides);
        outputs[0] = std::move(out);
    });
}

// ---- resampling -----------------------------------------------------------------------------------------

// Per output position of one axis: the two source positions it reads and the weight of the second.
struct Axis {
    // For nearest sampling, low equals high and the weight is 0. For linear sampling, weight is
    // the fraction toward high.
    std::vector<std::int64_t> low, high;
    std::vector<float> weight;
};

// The tables are as long as the output axis, which a file sizes: they are working arrays of the run.
Axis resampleAxis(const ExecutionContext& context, std::int64_t in, std::int64_t out, std::optional<float> scale,
                  const std::string& coordinates, bool linear) {
    // The three tables come from the context's scratch storage, one entry per output position.
    Axis axis{context.scratch<std::int64_t>(out), context.scratch<std::int64_t>(out), context.scratch<float>(out)};
    // A given scale is used as 1 / scale; otherwise the ratio is in / out. Only the half_pixel
    // mode and the modes without a name of their own use the ratio.
    double ratio = scale ? 1.0 / *scale : static_cast<double>(in) / static_cast<double>(out);
    for (std::int64_t i = 0; i < out; ++i) {
        double source;
        if (coordinates == "align_corners") source = out > 1 ? static_cast<double>(i) * static_cast<double>(in - 1) / static_cast<double>(out - 1) : 0.0;
        else if (coordinates == "half_pixel") source = (static_cast<double>(i) + 0.5) * ratio - 0.5;
        else if (coordinates == "default_spacing")
            source = out > 1 ? static_cast<double>(i) * (static_cast<double>(in) - static_cast<double>(in) / static_cast<double>(out)) / static_cast<double>(out - 1) : 0.0;
        else if (coordinates == "offset_corners") {
            double delta = static_cast<double>(std::max<std::int64_t>(1, in - 1)) / static_cast<double>(out);
            source = 0.5 * delta + static_cast<double>(i) * delta;
        } else source = static_cast<double>(i) * ratio;
        if (!linear && coordinates != "asymmetric") source += 0.5;  // the nearest centre; asymmetric reads floor(i / scale)
        // Source positions are clamped into [0, in - 1]. Example, linear half_pixel with in 4 and
        // out 8: i = 0 gives -0.25, clamped to 0 (low 0, weight 0); i = 3 gives 1.25 (low 1, high
        // 2, weight 0.25). Nearest asymmetric sampling at i = 3 gives 1.5, which floors to 1.
        source = std::clamp(source, 0.0, static_cast<double>(in - 1));
        auto low = static_cast<std::int64_t>(std::floor(source));
        auto at = static_cast<std::size_t>(i);
        axis.low[at] = low;
        // At the last index, high stays equal to low, so the last row or column blends with
        // itself.
        axis.high[at] = linear ? std::min(low + 1, in - 1) : low;
        axis.weight[at] = linear ? static_cast<float>(source - static_cast<double>(low)) : 0.0f;
    }
    return axis;
}

std::unique_ptr<Kernel> makeResample(const NodeContext& node) {
    // Any interpolation other than "linear" samples the nearest source. The coordinate mode
    // defaults to asymmetric.
    bool linear = node.stringAttribute("interpolation", "nearest") == "linear";
    std::string coordinates = node.stringAttribute("coordinates", "asymmetric");
    auto scales = node.floatsAttribute("scales");
    auto sizes = node.intsAttribute("sizes");
    // When sizes has two entries it is used and scales are ignored. Scales are checked for being
    // positive and finite even when they go unused.
    if (sizes.size() != 2 && scales.size() != 2) node.invalid("needs two sizes or two scale factors");
    for (float scale : scales)
        if (!(scale > 0) || !std::isfinite(scale)) node.invalid("scale factors must be positive");
    return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        expectFloat(x, "x");
        if (x.rank() < 2) fail("x needs two axes to resample");
        std::int64_t height = x.shape()[x.rank() - 2], width = x.shape()[x.rank() - 1];
        std::int64_t outHeight, outWidth;
        std::optional<float> scaleHeight, scaleWidth;
        if (sizes.size() == 2) {
            outHeight = sizes[0] == 0 ? height : sizes[0];  // 0 keeps the size
            outWidth = sizes[1] == 0 ? width : sizes[1];
        } else {
            scaleHeight = scales[0];
            scaleWidth = scales[1];
            // Scaled sizes are floored and bounded in double, before the cast to an integer, so a
            // huge scale cannot overflow the conversion.
            double scaledHeight = std::floor(static_cast<double>(height) * scales[0]);
            double scaledWidth = std::floor(static_cast<double>(width) * scales[1]);
            if (scaledHeight > 1e9 || scaledWidth > 1e9) fail("the resampled size is too large");
            outHeight = static_cast<std::int64_t>(scaledHeight);
            outWidth = static_cast<std::int64_t>(scaledWidth);
        }
        if (outHeight <= 0 || outWidth <= 0 || outHeight > (std::int64_t{1} << 30) || outWidth > (std::int64_t{1} << 30)) fail("invalid output size");
        // resampleAxis clamps sources to [0, in - 1], which needs in to be at least 1.
        if (height == 0 || width == 0) fail("cannot resample an empty axis");
        Shape shape = x.shape();
        shape[x.rank() - 2] = outHeight;
        shape[x.rank() - 1] = outWidth;
        // The result first: the limit refuses an absurd size before any table is built for it.
        Tensor out = context.allocate(ElementType::Float32, shape);
        Axis rows = resampleAxis(context, height, outHeight, scaleHeight, coordinates, linear);
        Axis columns = resampleAxis(context, width, outWidth, scaleWidth, coordinates, linear);
        // Every axis before the last two counts as a separate plane, resampled independently.
        // Input and output are read as contiguous Float32 planes.
        std::int64_t planes = product(x.shape(), 0, x.rank() - 2);
        for (std::int64_t p = 0; p < planes; ++p) {
            const float* in = x.data<float>() + p * height * width;
            float* o = out.data<float>() + p * outHeight * outWidth;
            for (std::int64_t i = 0; i < outHeight; ++i)
                for (std::int64_t j = 0; j < outWidth; ++j) {
                    const float* r0 = in + rows.low[static_cast<std::size_t>(i)] * width;
                    const float* r1 = in + rows.high[static_cast<std::size_t>(i)] * width;
                    auto c0 = columns.low[static_cast<std::size_t>(j)], c1 = columns.high[static_cast<std::size_t>(j)];
                    float wc = columns.weight[static_cast<std::size_t>(j)], wr = rows.weight[static_cast<std::size_t>(i)];
                    // Blends along the columns first and then between the two rows. With nearest
                    // sampling, both weights are 0 and the result is just r0[c0].
                    float top = r0[c0] + (r0[c1] - r0[c0]) * wc;
                    float bottom = r1[c0] + (r1[c1] - r1[c0]) * wc;
                    o[i * outWidth + j] = top + (bottom - top) * wr;
                }
        }
        outputs[0] = std::move(out);
    });
}

// The framework's pixel shuffle, [N, C*f*f, H, W] -> [N, C, H*f, W*f] (out[n, c, h*f + i, w*f + j] =
// x[n, c*f*f + i*f + j, h, w]), or its inverse.
std::unique_ptr<Kernel> makePixelShuffle(const NodeContext& node) {
    // The factor is bounded to [1, 2^16] when the node is built, which keeps factor * factor
    // within 32 bits.
    std::int64_t factor = node.intAttribute("factor", 1);
    bool inverse = node.intAttribute("inverse", 0) != 0;
    if (factor <= 0 || factor > (1 << 16)) node.invalid("the factor must be positive");
    return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        if (x.rank() != 4) fail("x must have rank 4");
        std::int64_t n = x.shape()[0], f2 = factor * factor;
        // Forward, channels divide by factor squared. In the inverse, height and width divide by
        // factor, and channels are multiplied by it when the shape is built.
        std::int64_t c = inverse ? x.shape()[1] : x.shape()[1] / f2;
        std::int64_t h = inverse ? x.shape()[2] / factor : x.shape()[2], w = inverse ? x.shape()[3] / factor : x.shape()[3];
        if (inverse ? (x.shape()[2] % factor || x.shape()[3] % factor) : x.shape()[1] % f2)
            fail("shape " + shapeText(x.shape()) + " does not divide by the factor " + std::to_string(factor));
        Shape shape = inverse ? Shape{n, c * f2, h, w} : Shape{n, c, h * factor, w * factor};
        Tensor out = context.allocate(x.type(), shape);
        std::size_t size = elementSize(x.type());
        const auto* in = static_cast<const std::uint8_t*>(x.rawData());
        auto* o = static_cast<std::uint8_t*>(out.rawData());
        for (std::int64_t b = 0; b < n; ++b)
            for (std::int64_t ch = 0; ch < c; ++ch)
                for (std::int64_t i = 0; i < factor; ++i)
                    for (std::int64_t j = 0; j < factor; ++j)
                        for (std::int64_t y = 0; y < h; ++y)
                            for (std::int64_t xx = 0; xx < w; ++xx) {
                                // `packed` indexes the [N, C*f*f, H, W] layout and `spread` the
                                // [N, C, H*f, W*f] layout, both for the same (channel, i, j, y,
                                // x). Example with f = 2: packed channel ch * 4 + i * 2 + j maps
                                // to row y * 2 + i and column x * 2 + j. The inverse only swaps
                                // which side is read.
                                std::int64_t packed = ((b * c * f2 + ch * f2 + i * factor + j) * h + y) * w + xx;
                                std::int64_t spread = ((b * c + ch) * h * factor + y * factor + i) * w * factor + xx * factor + j;
                                std::int64_t from = inverse ? spread : packed, to = inverse ? packed : spread;
                                std::memcpy(o + to * static_cast<std::int64_t>(size), in + from * static_cast<std::int64_t>(size), size);
                            }
        outputs[0] = std::move(out);
    });
}

// x / (k + alpha / size * sum of x^2 over `size` neighbouring channels)^beta, the window centred on the
// channel (the extra element of an even window after it).
std::unique_ptr<Kernel> makeLocalResponseNorm(const NodeContext& node) {
    // Channels are axis 1, and every axis after it forms one plane. Attributes default to size 1,
    // alpha 1e-4, beta 0.75 and k 1.
    std::int64_t size = node.intAttribute("size", 1);
    float alpha = node.floatAttribute("alpha", 1e-4f), beta = node.floatAttribute("beta", 0.75f), bias = node.floatAttribute("k", 1.0f);
    if (size <= 0) node.invalid("size must be positive");
    return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        expectFloat(x, "x");
        if (x.rank() < 3) fail("x needs a channel axis and spatial axes");
        std::int64_t batch = x.shape()[0], channels = x.shape()[1], plane = product(x.shape(), 2, x.rank());
        Tensor out = context.allocate(ElementType::Float32, x.shape());
        const float* in = x.data<float>();
        float* o = out.data<float>();
        // Example: a size of 4 gives before 1 and after 2, so channel c sums channels c - 1 to c +
        // 2, clipped to [0, channels - 1]. Near the edges the sum covers fewer channels but is
        // still divided by the full size.
        std::int64_t before = (size - 1) / 2, after = size - 1 - before;
        for (std::int64_t n = 0; n < batch; ++n)
            for (std::int64_t c = 0; c < channels; ++c)
                for (std::int64_t p = 0; p < plane; ++p) {
                    // Squares are summed, and the power is taken, in double; the result is rounded
                    // to float once, at the store.
                    double sum = 0;
                    for (std::int64_t k = std::max<std::int64_t>(0, c - before); k <= std::min(channels - 1, c + after); ++k) {
                        double v = in[(n * channels + k) * plane + p];
                        sum += v * v;
                    }
                    std::int64_t at = (n * channels + c) * plane + p;
                    o[at] = static_cast<float>(in[at] / std::pow(bias + alpha / static_cast<double>(size) * sum, beta));
                }
        outputs[0] = std::move(out);
    });
}

}  // namespace

// Registers every factory under the domain prefix. SliceByIndex and SliceUpdate share one factory
// and differ only in its update flag.
void registerProgramKernels(KernelRegistry& registry) {
    auto add = [&](const char* name, KernelFactory factory) { registry.add(std::string(domain) + name, std::move(factory)); };
    add("Reshape", makeProgramReshape);
    add("Squeeze", makeLenientSqueeze);
    add("SliceByIndex", [](const NodeContext& node) { return makeSliceByIndex(node, false); });
    add("SliceUpdate", [](const NodeContext& node) { return makeSliceByIndex(node, true); });
    add("SliceBySize", makeSliceBySize);
    add("FloorDiv", makeFloorDiv);
    add("OneHot", makeOneHot);
    add("NonZero", makeNonZero);
    add("Scatter", makeScatter);
    add("Gather", makeBatchedGather);
    add("GatherND", makeBatchedGatherND);
    add("ConcatInterleave", makeConcatInterleave);
    add("ReverseSequence", makeReverseSequence);
    add("SlidingWindows", makeSlidingWindows);
    add("Resample", makeResample);
    add("LocalResponseNorm", makeLocalResponseNorm);
    add("PixelShuffle", makePixelShuffle);
}

}  // namespace platform::ml::runtime::kernels
