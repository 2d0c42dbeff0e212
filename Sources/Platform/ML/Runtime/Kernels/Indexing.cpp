// Indexed reads and writes: Gather, GatherElements, GatherND, ScatterND, ScatterElements.
// Every index is checked against its dimension: a bad index is an error, never a stray read or write.

#include "Platform/ML/Runtime/ElementConversion.hpp"
#include "Platform/ML/Runtime/Kernels/Kernels.hpp"
#include "Platform/ML/Runtime/Kernels/StridedCopy.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <cstring>

namespace platform::ml::runtime::kernels {

namespace {

// Accepts indices in [-dimension, dimension), counting negative ones from the end: for a dimension
// of 5, -2 becomes 3, while 5 and -6 fail.
std::int64_t checkedIndex(std::int64_t index, std::int64_t dimension) {
    if (index < -dimension || index >= dimension)
        fail("index " + std::to_string(index) + " is out of range for a dimension of " + std::to_string(dimension));
    return index < 0 ? index + dimension : index;
}

// GatherElements and ScatterElements pair each position of the indices with one element of the data: the
// index gives the coordinate along the axis, the position all the others. Checks the operands, then calls
// visit(i, dataOffset) for every position i in order (offsets in elements).
template <typename Visit>
void forEachElementPair(const Tensor& data, const Tensor& indicesTensor, std::int64_t axisAttribute, Visit&& visit) {
    // A rank-0 tensor has no axis to index along, so it is rejected along with mismatched ranks.
    if (data.rank() != indicesTensor.rank() || data.rank() == 0) fail("data and indices must have the same rank");
    auto axis = static_cast<std::size_t>(normalizeAxis(axisAttribute, data.rank()));
    // Away from the axis, each position coordinate is used directly as a data coordinate, so those
    // indices dimensions must fit inside data's. The axis dimension may have any size, because its
    // coordinate comes from the index value.
    for (std::size_t d = 0; d < data.rank(); ++d)
        if (d != axis && indicesTensor.shape()[d] > data.shape()[d])
            fail("indices of shape " + shapeText(indicesTensor.shape()) + " exceed data of shape " + shapeText(data.shape()));
    auto indices = integers(indicesTensor);
    std::size_t rank = data.rank();
    Shape strides = contiguousStrides(data.shape());
    // An odometer over the indices shape, advanced in row-major order so that it always names the
    // position of flat element i.
    std::vector<std::int64_t> index(rank, 0);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        std::int64_t offset = 0;
        for (std::size_t d = 0; d < rank; ++d)
            offset += (d == axis ? checkedIndex(indices[i], data.shape()[d]) : index[d]) * strides[d];
        visit(i, offset);
        // The last coordinate is incremented first and carries leftward; after the final position
        // the odometer wraps to all zeros, just as the loop ends.
        for (std::size_t d = rank; d-- > 0;) {
            if (++index[d] < indicesTensor.shape()[d]) break;
            index[d] = 0;
        }
    }
}

std::unique_ptr<Kernel> makeGather(const NodeContext& node) {
    std::int64_t axisAttribute = node.intAttribute("axis", 0);
    // A half-precision table the graph stores (an embedding) stays half: only the rows picked are widened.
    Tensor halfTable;
    // The unwidened table is captured by value in the kernel, so only the rows that are picked get
    // widened at run time.
    if (const Tensor* stored = node.storedConstantInput(0); stored && stored->type() == ElementType::Float16) halfTable = *stored;
    std::vector<std::size_t> owned;
    // Input 0 is marked as owned, so the model's copy can be freed and run() receives nullptr for
    // it; that is why data is then taken from halfTable.
    if (!halfTable.empty()) owned.push_back(0);
    return makeKernel([axisAttribute, halfTable](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& data = halfTable.empty() ? required(inputs, 0) : halfTable;
        const Tensor& indicesTensor = required(inputs, 1);
        auto axis = static_cast<std::size_t>(normalizeAxis(axisAttribute, data.rank()));
        auto indices = integers(indicesTensor);
        std::int64_t dimension = data.shape()[axis];
        // Indices are normalized in place, so all the row arithmetic below works on non-negative
        // values.
        for (auto& index : indices) index = checkedIndex(index, dimension);
        // The output shape is data's dimensions before the axis, then the indices shape, then
        // data's dimensions after the axis: data [4, 5, 6] on axis 1 with indices [2, 3] gives [4,
        // 2, 3, 6].
        Shape outShape(data.shape().begin(), data.shape().begin() + static_cast<std::ptrdiff_t>(axis));
        outShape.insert(outShape.end(), indicesTensor.shape().begin(), indicesTensor.shape().end());
        outShape.insert(outShape.end(), data.shape().begin() + static_cast<std::ptrdiff_t>(axis) + 1, data.shape().end());
        std::size_t size = elementSize(data.type());
        // Data is treated as [outer, dimension, inner], and each selected row is a block of inner
        // elements.
        std::int64_t outer = product(data.shape(), 0, axis);
        std::int64_t inner = product(data.shape(), axis + 1, data.rank());
        auto count = static_cast<std::int64_t>(indices.size());
        std::size_t block = static_cast<std::size_t>(inner) * size;
        const auto* in = static_cast<const std::uint8_t*>(data.rawData());
        // Consecutive indices on the leading axis pick one contiguous run (one layer's slice of a stacked
        // cache, say): the result is a view of it rather than a copy, when the view keeps vector alignment.
        bool consecutive = outer == 1 && count > 0 && halfTable.empty();
        for (std::int64_t i = 1; consecutive && i < count; ++i)
            consecutive = indices[static_cast<std::size_t>(i)] == indices[0] + i;
        std::size_t offset = consecutive ? static_cast<std::size_t>(indices[0]) * block : 0;
        // With float32 and inner 10, a block is 40 bytes: a first index of 8 starts at byte 320, a
        // multiple of 64, and becomes a view, while a first index of 1 starts at byte 40 and falls
        // through to the copy below.
        if (consecutive && offset % 64 == 0) {
            auto keepAlive = std::make_shared<Tensor>(data);
            outputs[0] = Tensor::wrap(data.type(), outShape, const_cast<std::uint8_t*>(in) + offset, keepAlive);
            return;
        }
        // Rows picked from a half table are widened to float32; otherwise the output keeps data's
        // type.
        ElementType outType = halfTable.empty() ? data.type() : ElementType::Float32;
        Tensor out = context.allocate(outType, outShape);
        auto* o = static_cast<std::uint8_t*>(out.rawData());
        // A zero-byte block means a zero-element output, so the copy loop is skipped entirely.
        if (block == 0) {
            outputs[0] = std::move(out);
            return;
        }
        // The output block differs from block only for the half table: 4 bytes per element instead
        // of 2.
        const auto outBlock = static_cast<std::int64_t>(static_cast<std::size_t>(inner) * elementSize(outType));
        for (std::int64_t a = 0; a < outer; ++a)
            for (std::int64_t i = 0; i < count; ++i) {
                // Row a*dimension + index in the flattened [outer, dimension, inner] view; with
                // dimension 5, a = 2 and index 3, that is row 13.
                const std::uint8_t* row = in + (a * dimension + indices[static_cast<std::size_t>(i)]) * static_cast<std::int64_t>(block);
                // The output is laid out as [outer, count, inner].
                std::uint8_t* target = o + (a * count + i) * outBlock;
                if (halfTable.empty()) std::memcpy(target, row, block);
                else convertElements(row, ElementType::Float16, target, ElementType::Float32, inner);
            }
        outputs[0] = std::move(out);
    }, halfTable.empty() ? 0 : -1, std::move(owned));
}

std::unique_ptr<Kernel> makeGatherElements(const NodeContext& node) {
    std::int64_t axisAttribute = node.intAttribute("axis", 0);
    return makeKernel([axisAttribute](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& data = required(inputs, 0);
        const Tensor& indicesTensor = required(inputs, 1);
        // The output takes the shape of the indices. Elements are copied as raw bytes, so every
        // element type works unchanged.
        Tensor out = context.allocate(data.type(), indicesTensor.shape());
        std::size_t size = elementSize(data.type());
        const auto* in = static_cast<const std::uint8_t*>(data.rawData());
        auto* o = static_cast<std::uint8_t*>(out.rawData());
        forEachElementPair(data, indicesTensor, axisAttribute, [&](std::size_t i, std::int64_t offset) {
            std::memcpy(o + i * size, in + offset * static_cast<std::int64_t>(size), size);
        });
        outputs[0] = std::move(out);
    });
}

std::unique_ptr<Kernel> makeGatherND(const NodeContext& node) {
    std::int64_t batchDims = node.intAttribute("batch_dims", 0);
    // Only batch_dims 0 is accepted, and a node with another value is refused at load time.
    if (batchDims != 0) node.unsupported("batch_dims other than 0");
    return makeKernel([](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& data = required(inputs, 0);
        const Tensor& indicesTensor = required(inputs, 1);
        if (indicesTensor.rank() == 0) fail("indices must have rank 1 or more");
        // The last dimension of the indices is the length of each index tuple; a tuple addresses a
        // slice over data's remaining dimensions.
        auto depth = static_cast<std::size_t>(indicesTensor.shape().back());
        if (depth > data.rank()) fail("index tuples are longer than the data's rank");
        auto indices = integers(indicesTensor);
        Shape outShape(indicesTensor.shape().begin(), indicesTensor.shape().end() - 1);
        // Data [4, 5, 6] with indices [3, 2] gives tuples of depth 2 and an output of [3, 6], one
        // 6-element slice per tuple.
        outShape.insert(outShape.end(), data.shape().begin() + static_cast<std::ptrdiff_t>(depth), data.shape().end());
        Tensor out = context.allocate(data.type(), outShape);
        std::size_t size = elementSize(data.type());
        std::int64_t block = product(data.shape(), depth, data.rank()) * static_cast<std::int64_t>(size);
        // With depth 0, each empty tuple selects the whole data, and the tuple count comes from
        // the output's leading dimensions, which avoids dividing by zero.
        std::size_t tuples = depth ? indices.size() / depth : product(outShape, 0, indicesTensor.rank() - 1);
        const auto* in = static_cast<const std::uint8_t*>(data.rawData());
        auto* o = static_cast<std::uint8_t*>(out.rawData());
        for (std::size_t t = 0; t < tuples; ++t) {
            std::int64_t offset = 0;
            // The tuple is linearized row-major over the first depth dimensions: with data [4, 5,
            // …], the tuple (2, 3) gives slice 2*5 + 3 = 13.
            for (std::size_t d = 0; d < depth; ++d) offset = offset * data.shape()[d] + checkedIndex(indices[t * depth + d], data.shape()[d]);
            if (block) std::memcpy(o + static_cast<std::int64_t>(t) * block, in + offset * block, static_cast<std::size_t>(block));
        }
        outputs[0] = std::move(out);
    });
}

enum class Reduction { None, Add, Mul };

Reduction reductionOf(const NodeContext& node) {
    std::string reduction = node.stringAttribute("reduction", "none");
    if (reduction == "none") return Reduction::None;
    if (reduction == "add") return Reduction::Add;
    if (reduction == "mul") return Reduction::Mul;
    // unsupported() is [[noreturn]], so no value is returned after it.
    node.unsupported("reduction '" + reduction + "'");
}

// Integer updates wrap as two's complement, as the operators define it.
template <typename T> void combine(T& target, T value, Reduction reduction) {
    if constexpr (std::is_integral_v<T>) {
        if (reduction == Reduction::Add) target = wrappingAdd(target, value);
        else if (reduction == Reduction::Mul) target = wrappingMultiply(target, value);
        else target = value;
    } else {
        if (reduction == Reduction::Add) target += value;
        else if (reduction == Reduction::Mul) target *= value;
        else target = value;
    }
}

std::unique_ptr<Kernel> makeScatterND(const NodeContext& node) {
    Reduction reduction = reductionOf(node);
    return makeKernel([reduction](ExecutionContext&, Inputs inputs, Outputs outputs) {
        const Tensor& data = required(inputs, 0);
        const Tensor& indicesTensor = required(inputs, 1);
        const Tensor& updates = required(inputs, 2);
        if (updates.type() != data.type()) fail("updates and data have different types");
        if (indicesTensor.rank() == 0) fail("indices must have rank 1 or more");
        auto depth = static_cast<std::size_t>(indicesTensor.shape().back());
        if (depth > data.rank()) fail("index tuples are longer than the data's rank");
        Shape expected(indicesTensor.shape().begin(), indicesTensor.shape().end() - 1);
        expected.insert(expected.end(), data.shape().begin() + static_cast<std::ptrdiff_t>(depth), data.shape().end());
        if (updates.shape() != expected) fail("updates have shape " + shapeText(updates.shape()) + ", expected " + shapeText(expected));
        auto indices = integers(indicesTensor);
        // The output starts as a copy of data, so every element not addressed keeps its input
        // value.
        Tensor out = data.clone();
        // Here block counts elements, not bytes, because the loop below indexes typed pointers.
        std::int64_t block = product(data.shape(), depth, data.rank());
        std::size_t tuples = depth ? indices.size() / depth : static_cast<std::size_t>(product(expected, 0, indicesTensor.rank() - 1));
        visitAny(data.type(), [&](auto tag) {
            using T = decltype(tag);
            T* o = out.data<T>();
            const T* u = updates.data<T>();
            for (std::size_t t = 0; t < tuples; ++t) {
                std::int64_t offset = 0;
                for (std::size_t d = 0; d < depth; ++d)
                    offset = offset * data.shape()[d] + checkedIndex(indices[t * depth + d], data.shape()[d]);
                // Tuples are applied in order, so with duplicate indices the last write wins under
                // "none", while "add" and "mul" accumulate every update.
                for (std::int64_t i = 0; i < block; ++i) {
                    // uint8 elements are always overwritten, whatever the reduction.
                    if constexpr (std::is_same_v<T, std::uint8_t>) o[offset * block + i] = u[static_cast<std::int64_t>(t) * block + i];
                    else combine(o[offset * block + i], u[static_cast<std::int64_t>(t) * block + i], reduction);
                }
            }
        });
        outputs[0] = std::move(out);
    });
}

std::unique_ptr<Kernel> makeScatterElements(const NodeContext& node) {
    std::int64_t axisAttribute = node.intAttribute("axis", 0);
    Reduction reduction = reductionOf(node);
    return makeKernel([axisAttribute, reduction](ExecutionContext&, Inputs inputs, Outputs outputs) {
        const Tensor& data = required(inputs, 0);
        const Tensor& indicesTensor = required(inputs, 1);
        const Tensor& updates = required(inputs, 2);
        if (updates.type() != data.type()) fail("updates and data have different types");
        // Each update is paired with one index position; forEachElementPair then checks rank, axis
        // and the index ranges.
        if (indicesTensor.shape() != updates.shape()) fail("indices and updates have different shapes");
        Tensor out = data.clone();
        visitAny(data.type(), [&](auto tag) {
            using T = decltype(tag);
            T* o = out.data<T>();
            const T* u = updates.data<T>();
            forEachElementPair(data, indicesTensor, axisAttribute, [&](std::size_t i, std::int64_t offset) {
                // As in ScatterND, uint8 elements take the update directly and the reduction is
                // ignored.
                if constexpr (std::is_same_v<T, std::uint8_t>) o[offset] = u[i];
                else combine(o[offset], u[i], reduction);
            });
        });
        outputs[0] = std::move(out);
    });
}

}  // namespace

void registerIndexing(KernelRegistry& registry) {
    registry.add("Gather", makeGather);
    registry.add("GatherElements", makeGatherElements);
    registry.add("GatherND", makeGatherND);
    registry.add("ScatterND", makeScatterND);
    registry.add("ScatterElements", makeScatterElements);
    // The older operator name "Scatter" is served by the ScatterElements factory.
    registry.add("Scatter", makeScatterElements);
}

}  // namespace platform::ml::runtime::kernels
