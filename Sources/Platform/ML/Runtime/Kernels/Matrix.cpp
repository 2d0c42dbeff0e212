// Matrix products: MatMul (numpy semantics, batched with broadcasting) and Gemm.

#include "Platform/ML/Runtime/Kernels/Broadcast.hpp"
#include "Platform/ML/Runtime/Kernels/FusedAttributes.hpp"
#include "Platform/ML/Runtime/Kernels/Gemm.hpp"
#include "Platform/ML/Runtime/Kernels/Kernels.hpp"
#include "Platform/ML/Runtime/Kernels/PackedMatrix.hpp"
#include "Platform/ML/Runtime/Kernels/SoftmaxRows.hpp"
#include "Platform/ML/Runtime/Kernels/StridedCopy.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <climits>
#include <limits>
#include <optional>

namespace platform::ml::runtime::kernels {

namespace {

// Rejects any dimension above INT_MAX before it reaches gemm or a packed product. Negative values
// are not caught here.
void checkBlasSize(std::int64_t value) {
    if (value > INT_MAX) fail("a matrix dimension is too large");
}

// Promotes a vector operand to a matrix and broadcasts the batch dimensions of both operands. It
// then runs one product per broadcast batch into a contiguous output laid out in broadcast order.
// Example: a [3,4] and b [4] give bShape [4,1] and n = 1; because b has rank 1, no n is appended,
// so the output shape is [3].
void matMul(ExecutionContext& context, Inputs inputs, Outputs outputs) {
    const Tensor& a = required(inputs, 0);
    const Tensor& b = required(inputs, 1);
    expectFloat(a, "the first operand");
    expectFloat(b, "the second operand");
    // A rank-0 operand has no matrix axes to take m, k or n from.
    if (a.rank() == 0 || b.rank() == 0) fail("operands must have rank 1 or more");
    // Vectors become a row (left) or a column (right) matrix; that dimension is dropped from the result.
    Shape aShape = a.rank() == 1 ? Shape{1, a.shape()[0]} : a.shape();
    Shape bShape = b.rank() == 1 ? Shape{b.shape()[0], 1} : b.shape();
    std::int64_t m = aShape[aShape.size() - 2];
    std::int64_t k = aShape.back();
    std::int64_t n = bShape.back();
    if (bShape[bShape.size() - 2] != k) fail("shapes " + shapeText(a.shape()) + " and " + shapeText(b.shape()) + " cannot be multiplied");
    checkBlasSize(m);
    checkBlasSize(n);
    checkBlasSize(k);
    Shape aBatch(aShape.begin(), aShape.end() - 2);
    Shape bBatch(bShape.begin(), bShape.end() - 2);
    Broadcast batches({&aBatch, &bBatch});
    Shape outShape = batches.shape();
    // A vector operand's promoted dimension is left out of the result shape: a rank-1 left operand
    // drops m, and a rank-1 right operand drops n.
    if (a.rank() > 1) outShape.push_back(m);
    if (b.rank() > 1) outShape.push_back(n);
    Tensor out = context.allocate(ElementType::Float32, outShape);
    const float* pa = a.data<float>();
    const float* pb = b.data<float>();
    float* po = out.data<float>();
    std::int64_t batchCount = batches.count();
    // An empty batch or an empty row or column dimension leaves nothing to compute. The allocated
    // output is returned unwritten.
    if (batchCount == 0 || m == 0 || n == 0) {
        outputs[0] = std::move(out);
        return;
    }
    // A weight matrix shared by every batch: one product with the batches stacked as rows.
    if (product(bBatch, 0, bBatch.size()) == 1 && product(aBatch, 0, aBatch.size()) == batchCount) {
        gemm(false, false, batchCount * m, n, k, 1.0f, pa, k, pb, n, 0.0f, po, n);
        outputs[0] = std::move(out);
        return;
    }
    // Holds one pair of element offsets per batch: the start of a's matrix and of b's matrix.
    // Broadcast's runs give them in matrix units, which are scaled here by m*k and k*n.
    auto offsets = context.scratch<std::array<std::int64_t, 2>>(batchCount);
    batches.forEachRun(0, batchCount, [&](std::int64_t o, const auto& starts, const auto& steps, std::int64_t length) {
        for (std::int64_t i = 0; i < length; ++i)
            offsets[static_cast<std::size_t>(o + i)] = {(starts[0] + i * steps[0]) * m * k, (starts[1] + i * steps[1]) * k * n};
    });
    // Only a measure for choosing how to split: a product too large to count is simply a lot of work.
    std::int64_t work = std::numeric_limits<std::int64_t>::max();
    // The first multiplyExactly guards m*n and the second guards (m*n)*k. Either overflow leaves
    // work at the int64 maximum.
    if (auto mn = multiplyExactly(m, n)) work = multiplyExactly(*mn, k).value_or(work);
    // Batches are spread over the team when there are at least as many batches as workers, or when
    // each product is under 2^18 multiply-adds. Otherwise the few large products run in turn on
    // this thread. The grain aims at about 2^16 multiply-adds per chunk: with work = 4096, chunks
    // hold at least 16 batches.
    if (batchCount >= static_cast<std::int64_t>(workerCount()) || work < (1 << 18)) {
        parallelRange(batchCount, std::max<std::int64_t>(1, (1 << 16) / std::max<std::int64_t>(work, 1)), [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t i = begin; i < end; ++i) {
                auto [ao, bo] = offsets[static_cast<std::size_t>(i)];
                // Output batch i starts at i*m*n because the output is contiguous in broadcast
                // batch order.
                gemm(false, false, m, n, k, 1.0f, pa + ao, k, pb + bo, n, 0.0f, po + i * m * n, n);
            }
        });
    } else {
        for (std::int64_t i = 0; i < batchCount; ++i) {
            auto [ao, bo] = offsets[static_cast<std::size_t>(i)];
            gemm(false, false, m, n, k, 1.0f, pa + ao, k, pb + bo, n, 0.0f, po + i * m * n, n);
        }
    }
    outputs[0] = std::move(out);
}

// An operand read through a transpose that was folded into the product: its logical shape and, per
// dimension, the step in elements through the untransposed tensor.
struct StridedOperand {
    // The logical dimensions after the permutation is applied.
    Shape shape;
    // Steps in elements through the stored tensor, one per logical dimension.
    Shape strides;
};

// Logical dimension d takes stored dimension perm[d], with that dimension's size and contiguous
// step. Example: a stored [2,3] tensor has steps [3,1]; perm {1,0} gives shape [3,2] with steps
// [1,3]. An empty perm returns the stored layout. A perm of the wrong length, out of range or
// repeating an entry fails.
StridedOperand permuted(const Tensor& t, const std::vector<std::int64_t>& perm) {
    StridedOperand operand{t.shape(), contiguousStrides(t.shape())};
    if (perm.empty()) return operand;
    if (perm.size() != t.rank()) fail("perm has " + std::to_string(perm.size()) + " entries for rank " + std::to_string(t.rank()));
    std::vector<bool> seen(perm.size(), false);
    Shape inStrides = operand.strides;
    for (std::size_t d = 0; d < perm.size(); ++d) {
        if (perm[d] < 0 || perm[d] >= static_cast<std::int64_t>(perm.size()) || seen[static_cast<std::size_t>(perm[d])]) fail("perm is not a permutation");
        seen[static_cast<std::size_t>(perm[d])] = true;
        operand.shape[d] = t.shape()[static_cast<std::size_t>(perm[d])];
        operand.strides[d] = inStrides[static_cast<std::size_t>(perm[d])];
    }
    return operand;
}

// How BLAS reads a rows x columns matrix with the given steps: transposed or not, and its leading
// dimension; false when neither step is 1 (the caller then copies the matrix).
bool blasLayout(std::int64_t rows, std::int64_t columns, std::int64_t rowStep, std::int64_t columnStep, bool& transposed, std::int64_t& leading) {
    // The step of a size-1 dimension is never used, so it is rewritten to a value that lets one of
    // the two layouts below match.
    if (columns == 1) columnStep = 1;
    if (rows == 1) rowStep = std::max<std::int64_t>(columns, 1);
    // Row-major reading: columns are adjacent and rows are at least a full row apart. The max
    // keeps the leading dimension at least 1 when there are no columns.
    if (columnStep == 1 && rowStep >= columns) {
        transposed = false;
        leading = std::max<std::int64_t>(rowStep, 1);
        return true;
    }
    // Column-major reading, which BLAS takes as the transpose of a stored matrix. Example: rows 3,
    // columns 2, rowStep 1 and columnStep 3 give transposed with leading 3.
    if (rowStep == 1 && columnStep >= rows) {
        transposed = true;
        leading = std::max<std::int64_t>(columnStep, 1);
        return true;
    }
    return false;
}

// The element offset of batch `flat` of the broadcast batch shape in an operand of two matrix axes (its batch
// dimensions aligned to the right, size-1 dimensions repeated).
std::int64_t batchOffset(std::int64_t flat, const Shape& batchShape, const StridedOperand& operand) {
    // Precondition: the operand has at least two dimensions, or this subtraction wraps around.
    std::size_t operandBatchRank = operand.shape.size() - 2;
    std::int64_t offset = 0;
    // Peels the flat batch index into per-dimension indices from the last dimension backwards.
    // Example: batch shape [2,3] and an operand batch [3] with step 20. Flat 4 gives index 1 in
    // the last dimension, adding 20. The leading dimension lies beyond the operand's batch rank
    // and is skipped, so the offset is 20.
    for (std::size_t d = batchShape.size(); d-- > 0;) {
        std::int64_t index = flat % batchShape[d];
        flat /= batchShape[d];
        std::size_t back = batchShape.size() - 1 - d;
        if (back >= operandBatchRank) continue;
        std::size_t od = operandBatchRank - 1 - back;
        // A size-1 operand dimension is broadcast, so every index reads its single entry.
        if (operand.shape[od] != 1) offset += index * operand.strides[od];
    }
    return offset;
}

// MatMul on operands given through folded transposes (empty perm: as stored). Each batch's matrices are
// read in place with BLAS's transpose flags and leading dimensions, so the transposed copies of keys,
// queries and values in attention are never made.
void matMulPermuted(ExecutionContext& context, const Tensor& aTensor, const Tensor& bTensor, const std::vector<std::int64_t>& permA,
                    const std::vector<std::int64_t>& permB, Outputs outputs) {
    expectFloat(aTensor, "the first operand");
    expectFloat(bTensor, "the second operand");
    StridedOperand a = permuted(aTensor, permA);
    StridedOperand b = permuted(bTensor, permB);
    // gemm needs two matrix axes per operand. A vector operand instead has both operands copied
    // into contiguous tensors of their logical shape, and the plain matMul handles the vector
    // rules.
    if (a.shape.size() < 2 || b.shape.size() < 2) {
        // A vector operand: the transposed one is made for the plain product instead.
        Tensor operands[2];
        const Tensor* sources[2] = {&aTensor, &bTensor};
        const StridedOperand* layouts[2] = {&a, &b};
        for (int i = 0; i < 2; ++i) {
            operands[i] = context.allocate(ElementType::Float32, layouts[i]->shape);
            stridedCopy(sources[i]->rawData(), operands[i].rawData(), sizeof(float), layouts[i]->shape, layouts[i]->strides);
        }
        const Tensor* plain[2] = {&operands[0], &operands[1]};
        matMul(context, Inputs(plain, 2), outputs);
        return;
    }
    std::size_t ra = a.shape.size(), rb = b.shape.size();
    std::int64_t m = a.shape[ra - 2], k = a.shape[ra - 1], n = b.shape[rb - 1];
    if (b.shape[rb - 2] != k) fail("shapes " + shapeText(a.shape) + " and " + shapeText(b.shape) + " cannot be multiplied");
    checkBlasSize(m);
    checkBlasSize(n);
    checkBlasSize(k);
    Shape aBatch(a.shape.begin(), a.shape.end() - 2);
    Shape bBatch(b.shape.begin(), b.shape.end() - 2);
    // Unlike matMul, both operands keep their matrix axes here, so the output is always the batch
    // shape followed by m and n.
    Shape outShape = broadcastShape(aBatch, bBatch);
    Shape batchShape = outShape;
    outShape.push_back(m);
    outShape.push_back(n);
    Tensor out = context.allocate(ElementType::Float32, outShape);
    std::int64_t batchCount = product(batchShape, 0, batchShape.size());
    if (batchCount == 0 || m == 0 || n == 0) {
        outputs[0] = std::move(out);
        return;
    }
    bool transposeA = false, transposeB = false;
    std::int64_t lda = 0, ldb = 0;
    Tensor aCopy, bCopy;
    // Resets every step, batch dimensions included, to the dense layout of the copy. This keeps
    // batchOffset consistent with the copied data.
    auto contiguous = [&](const Tensor& t, StridedOperand& operand, Tensor& copy) {
        copy = context.allocate(ElementType::Float32, operand.shape);
        stridedCopy(t.rawData(), copy.rawData(), sizeof(float), operand.shape, operand.strides);
        operand.strides = contiguousStrides(operand.shape);
    };
    if (!blasLayout(m, k, a.strides[ra - 2], a.strides[ra - 1], transposeA, lda)) {
        contiguous(aTensor, a, aCopy);
        // After the dense copy the row-major layout always matches. This second call only sets the
        // flag and leading dimension.
        blasLayout(m, k, a.strides[ra - 2], a.strides[ra - 1], transposeA, lda);
    }
    if (!blasLayout(k, n, b.strides[rb - 2], b.strides[rb - 1], transposeB, ldb)) {
        contiguous(bTensor, b, bCopy);
        blasLayout(k, n, b.strides[rb - 2], b.strides[rb - 1], transposeB, ldb);
    }
    // An empty copy tensor means the operand is read in place.
    const float* pa = aCopy.empty() ? aTensor.data<float>() : aCopy.data<float>();
    const float* pb = bCopy.empty() ? bTensor.data<float>() : bCopy.data<float>();
    float* po = out.data<float>();

    // Product for broadcast batch i. Each operand's matrix is located through its own steps, so
    // broadcast size-1 batch dimensions are reread.
    auto one = [&](std::int64_t i) {
        gemm(transposeA, transposeB, m, n, k, 1.0f, pa + batchOffset(i, batchShape, a), lda, pb + batchOffset(i, batchShape, b), ldb, 0.0f,
             po + i * m * n, n);
    };
    std::int64_t work = m * n * k;
    // The same split rule and grain as in matMul.
    if (batchCount >= static_cast<std::int64_t>(workerCount()) || work < (1 << 18)) {
        parallelRange(batchCount, std::max<std::int64_t>(1, (1 << 16) / std::max<std::int64_t>(work, 1)), [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t i = begin; i < end; ++i) one(i);
        });
    } else {
        for (std::int64_t i = 0; i < batchCount; ++i) one(i);
    }
    outputs[0] = std::move(out);
}

// softmax(scale * Q K + maskScale * Expand(mask, shape)) V, with Q, K and V read through their folded transposes.
// Made one piece of rows at a time, the scores of a piece stay in cache from the first product through the
// softmax to the second: a long signal's scores (heads x frames x frames) are never written out and read back.
// Layouts this does not take (broadcast batches, a mask wider than the scores, queries stored transposed) and a few
// queries run the three steps one after another.
constexpr std::int64_t fewestFusedQueries = 32;

// Inputs 3 and 4, when present, are the mask and the shape it is expanded to. The fused path needs
// four conditions: equal ranks, identical batch dimensions, in-place BLAS layouts and a mask
// exactly the shape of the scores. If any one fails, the unfused chain runs instead.
void attention(ExecutionContext& context, Inputs inputs, const std::vector<std::int64_t> (&perms)[3], float scale, float maskScale,
               Outputs outputs) {
    const Tensor& qTensor = required(inputs, 0);
    const Tensor& kTensor = required(inputs, 1);
    const Tensor& vTensor = required(inputs, 2);
    const Tensor* mask = inputs.size() > 3 ? &required(inputs, 3) : nullptr;
    const Tensor* maskShape = mask ? &required(inputs, 4) : nullptr;
    expectFloat(qTensor, "the queries");
    expectFloat(kTensor, "the keys");
    expectFloat(vTensor, "the values");
    // Fallback: the full scores tensor, a masked softmax over it, then the product with V into the
    // caller's outputs.
    auto unfused = [&] {
        Tensor scores[1], weights[1];
        matMulPermuted(context, qTensor, kTensor, perms[0], perms[1], Outputs(scores, 1));
        weights[0] = maskedSoftmax(context, scores[0], mask, maskShape, scale, maskScale);
        // Releases the scores before the second product so both do not stay allocated at once.
        scores[0] = Tensor();
        matMulPermuted(context, weights[0], vTensor, {}, perms[2], outputs);
    };
    StridedOperand q = permuted(qTensor, perms[0]), k = permuted(kTensor, perms[1]), v = permuted(vTensor, perms[2]);
    std::size_t rank = q.shape.size();
    if (rank < 2 || k.shape.size() != rank || v.shape.size() != rank) return unfused();
    Shape batchShape(q.shape.begin(), q.shape.end() - 2);
    // Compares the queries' batch dimensions with the leading dimensions of keys and values. Any
    // difference, including broadcasting, goes unfused.
    if (!std::equal(batchShape.begin(), batchShape.end(), k.shape.begin()) || !std::equal(batchShape.begin(), batchShape.end(), v.shape.begin()))
        return unfused();
    std::int64_t m = q.shape[rank - 2], depth = q.shape[rank - 1], n = k.shape[rank - 1], width = v.shape[rank - 1];
    if (k.shape[rank - 2] != depth || v.shape[rank - 2] != n) return unfused();
    bool qTransposed = false, kTransposed = false, vTransposed = false;
    std::int64_t ldq = 0, ldk = 0, ldv = 0;
    // The queries must be row-major, because a piece of rows is addressed as first*ldq from its
    // batch start. Keys and values may be read transposed.
    if (!blasLayout(m, depth, q.strides[rank - 2], q.strides[rank - 1], qTransposed, ldq) || qTransposed ||
        !blasLayout(depth, n, k.strides[rank - 2], k.strides[rank - 1], kTransposed, ldk) ||
        !blasLayout(n, width, v.strides[rank - 2], v.strides[rank - 1], vTransposed, ldv))
        return unfused();
    Shape scoresShape = batchShape;
    scoresShape.push_back(m);
    scoresShape.push_back(n);
    std::optional<Broadcast> maskRows;
    if (mask) {
        maskRows.emplace(maskBroadcast(scoresShape, *mask, *maskShape));
        // A mask that broadcasts to a larger shape than the scores cannot be read run by run
        // against one piece's scores.
        if (maskRows->shape() != scoresShape) return unfused();
    }
    checkBlasSize(m);
    checkBlasSize(n);
    checkBlasSize(depth);
    checkBlasSize(width);
    Shape outShape = batchShape;
    outShape.push_back(m);
    outShape.push_back(width);
    Tensor out = context.allocate(ElementType::Float32, outShape);
    std::int64_t batchCount = product(batchShape, 0, batchShape.size());
    if (batchCount == 0 || m == 0 || width == 0) {
        outputs[0] = std::move(out);
        return;
    }
    // A few queries (a decoder's step) have small scores, and packing the keys and values would cost more than the
    // products that read them once.
    if (n == 0 || depth == 0 || m < fewestFusedQueries) return unfused();
    // Keys and values packed once per batch; every piece of rows of that batch multiplies by them.
    std::vector<std::unique_ptr<PackedMatrix>> keys(static_cast<std::size_t>(batchCount)), values(keys.size());
    // Packing is spread one batch per item. Each batch writes only its own slot, so the vectors
    // need no locking.
    parallelRange(batchCount, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t b = begin; b < end; ++b) {
            keys[static_cast<std::size_t>(b)] = std::make_unique<PackedMatrix>(kTensor.data<float>() + batchOffset(b, batchShape, k), depth, n, kTransposed, ldk);
            values[static_cast<std::size_t>(b)] = std::make_unique<PackedMatrix>(vTensor.data<float>() + batchOffset(b, batchShape, v), n, width, vTransposed, ldv);
        }
    });
    // Pieces of rows whose scores fit the second-level cache beside the panels.
    const std::int64_t pieceRows = std::clamp<std::int64_t>((std::int64_t{1} << 16) / n / 8 * 8, 8, 64);
    const std::int64_t pieces = (m + pieceRows - 1) / pieceRows;
    const float* pq = qTensor.data<float>();
    const float* pm = mask ? mask->data<float>() : nullptr;
    float* po = out.data<float>();
    // Each work item is one (batch, piece) pair. Each chunk owns its scores buffer, sized for the
    // tallest piece.
    parallelRange(batchCount * pieces, 1, [&](std::int64_t begin, std::int64_t end) {
        std::vector<float> scores(static_cast<std::size_t>(pieceRows * n));
        for (std::int64_t item = begin; item < end; ++item) {
            // The last piece of a batch may be shorter: rows = m - first when fewer than pieceRows
            // remain.
            std::int64_t b = item / pieces, first = item % pieces * pieceRows, rows = std::min(pieceRows, m - first);
            // The scores of this piece are its query rows times the packed keys, a rows x n block
            // with row step n.
            keys[static_cast<std::size_t>(b)]->multiply(rows, pq + batchOffset(b, batchShape, q) + first * ldq, ldq, scores.data(), n);
            // The flat position of the piece's first score in the full scores shape. The mask
            // broadcast is walked in those coordinates, so at - base is the position inside the
            // buffer.
            std::int64_t base = (b * m + first) * n;
            if (maskRows) {
                maskRows->forEachRun(base, base + rows * n, [&](std::int64_t at, const auto& offsets, const auto& steps, std::int64_t count) {
                    float* row = scores.data() + (at - base);
                    // Combines each score with its mask value using scale and maskScale. The
                    // result is written back over the scores in place.
                    scaledSumRun(row, 1, pm + offsets[1], steps[1], row, count, scale, maskScale);
                });
            } else if (scale != 1.0f) {
                for (std::int64_t i = 0; i < rows * n; ++i) scores[static_cast<std::size_t>(i)] *= scale;
            }
            // Each row is normalised over all n keys before the weights are multiplied by the
            // values.
            for (std::int64_t r = 0; r < rows; ++r) softmaxContiguousRow(scores.data() + r * n, scores.data() + r * n, n);
            // The weighted values are written straight into the output rows of this piece; pieces
            // never overlap.
            values[static_cast<std::size_t>(b)]->multiply(rows, scores.data(), n, po + (b * m + first) * width, width);
        }
    });
    outputs[0] = std::move(out);
}

std::shared_ptr<const PackedMatrix> packWeights(const Tensor& b, bool alreadyTransposed) {
    // A weight stored transposed is [n, k], so k and n swap places.
    std::int64_t k = alreadyTransposed ? b.shape()[1] : b.shape()[0];
    std::int64_t n = alreadyTransposed ? b.shape()[0] : b.shape()[1];
    return PackedMatrix::ofWeight(b, k, n, alreadyTransposed);
}

// B as the graph stores it: a half-precision weight is packed straight from its bits.
bool packable(const Tensor* b) {
    // Only a non-empty rank-2 single- or half-precision tensor is packed.
    return b && (b->type() == ElementType::Float32 || b->type() == ElementType::Float16) && b->rank() == 2 && b->elementCount() > 0;
}

// Flattens every leading dimension of a into rows against the packed [k, n] matrix. Example: a
// [2,7,512] with k = 512 and n = 256 gives 14 rows and an output [2,7,256]. `finish` carries the
// folded bias and activation to the packed multiply.
void matMulPacked(ExecutionContext& context, const Tensor& a, const PackedMatrix& b, Outputs outputs, PackedMatrix::Finish finish = {}) {
    expectFloat(a, "the first operand");
    if (a.rank() == 0 || a.shape().back() != b.k())
        fail("shapes " + shapeText(a.shape()) + " and " + shapeText({b.k(), b.n()}) + " cannot be multiplied");
    Shape outShape = a.shape();
    outShape.back() = b.n();
    std::int64_t rows = product(a.shape(), 0, a.rank() - 1);
    checkBlasSize(rows);
    Tensor out = context.allocate(ElementType::Float32, outShape);
    b.multiply(rows, a.data<float>(), b.k(), out.data<float>(), b.n(), false, finish);
    outputs[0] = std::move(out);
}

// Chooses the kernel once, at build time. The order of the checks: a constant transposed weight
// with no extra inputs, then any folded transpose, then a folded bias, then a non-packable B, and
// otherwise a packed B.
std::unique_ptr<Kernel> makeMatMul(const NodeContext& node) {
    auto permA = node.intsAttribute(transposedInputAttributes[0]);
    auto permB = node.intsAttribute(transposedInputAttributes[1]);
    // A constant matrix stored transposed ([n, k], a linear layer's weight) is packed from that layout.
    auto byPacked = [](std::shared_ptr<const PackedMatrix> packed) {
        // The kernel keeps the packed matrix alive through shared ownership. It reports input 1
        // through ownsConstantInput.
        return makeKernel([packed](ExecutionContext& context, Inputs inputs, Outputs outputs) { matMulPacked(context, required(inputs, 0), *packed, outputs); },
                          -1, {1});
    };
    // Matches only when A is not permuted, B has exactly the 2-D transpose and no bias input
    // follows.
    if (permA.empty() && permB == std::vector<std::int64_t>{1, 0} && node.inputCount() == 2 && packable(node.storedConstantInput(1)))
        return byPacked(packWeights(*node.storedConstantInput(1), true));
    if (!permA.empty() || !permB.empty())
        return makeKernel([permA, permB](ExecutionContext& context, Inputs inputs, Outputs outputs) {
            matMulPermuted(context, required(inputs, 0), required(inputs, 1), permA, permB, outputs);
        });
    const Tensor* b = node.storedConstantInput(1);
    if (node.inputCount() > 2) {
        // A bias (and Swish or GELU) the graph rewrites folded in: only behind a constant matrix, as a vector of its columns.
        const Tensor* bias = node.constantInput(2);
        // The bias must be a float vector with one value per column of the constant matrix;
        // anything else rejects the node.
        if (!packable(b) || !bias || bias->type() != ElementType::Float32 || bias->rank() != 1 || bias->elementCount() != b->shape()[1])
            node.invalid("a folded bias must be a constant vector of the constant matrix's columns");
        auto packed = packWeights(*b, false);
        std::vector<float> values(bias->data<float>(), bias->data<float>() + bias->elementCount());
        // If both fused attributes are set, Swish is chosen.
        FoldedActivation activation = node.intAttribute(fusedSwishAttribute, 0) != 0  ? FoldedActivation::swish
                                      : node.intAttribute(fusedGeluAttribute, 0) != 0 ? FoldedActivation::gelu
                                                                                      : FoldedActivation::none;
        return makeKernel(
            [packed, values = std::move(values), activation](ExecutionContext& context, Inputs inputs, Outputs outputs) {
                matMulPacked(context, required(inputs, 0), *packed, outputs, {values.data(), activation});
            },
            -1, {1});
    }
    if (!packable(b)) return makeKernel(matMul);
    return byPacked(packWeights(*b, false));
}

// C broadcast to out's shape, scaled by beta and added to (accumulate) or written over out.
void addScaledC(const Tensor& c, float beta, const Shape& outShape, float* po, bool accumulate) {
    // C must broadcast to exactly the output shape. A C that would widen the result fails.
    expectFloat(c, "C");
    Broadcast shape({&outShape, &c.shape()});
    if (shape.shape() != outShape) fail("C of shape " + shapeText(c.shape()) + " does not broadcast to " + shapeText(outShape));
    const float* pc = c.data<float>();
    shape.forEachRun(0, shape.count(), [&](std::int64_t o, const auto& offsets, const auto& steps, std::int64_t length) {
        // With accumulate true, beta*C is added to the finished product. With accumulate false, it
        // is written first so that a following gemm with beta 1 adds onto it.
        for (std::int64_t i = 0; i < length; ++i) po[o + i] = (accumulate ? po[o + i] : 0.0f) + beta * pc[offsets[1] + i * steps[1]];
    });
}

std::unique_ptr<Kernel> makeGemm(const NodeContext& node) {
    float alpha = node.floatAttribute("alpha", 1.0f);
    float beta = node.floatAttribute("beta", 1.0f);
    bool transposeA = node.intAttribute("transA", 0) != 0;
    bool transposeB = node.intAttribute("transB", 0) != 0;
    std::shared_ptr<const PackedMatrix> packed;
    // B is packed at build time only when it is a stored constant. transB then chooses which
    // stored axis is k.
    if (packable(node.storedConstantInput(1))) packed = packWeights(*node.storedConstantInput(1), transposeB);
    return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& a = required(inputs, 0);
        expectFloat(a, "A");
        if (a.rank() != 2) fail("A and B must be matrices");
        std::int64_t m = transposeA ? a.shape()[1] : a.shape()[0];
        std::int64_t k = transposeA ? a.shape()[0] : a.shape()[1];
        // C is ignored when absent or when beta is zero, so it costs nothing then.
        const Tensor* c = inputs.size() > 2 && inputs[2] && beta != 0.0f ? inputs[2] : nullptr;
        if (packed) {
            if (k != packed->k())
                fail("shapes " + shapeText(a.shape()) + " and " + shapeText({packed->k(), packed->n()}) + " cannot be multiplied");
            checkBlasSize(m);
            Shape outShape{m, packed->n()};
            Tensor out = context.allocate(ElementType::Float32, outShape);
            float* po = out.data<float>();
            const float* pa = a.data<float>();
            Tensor rowMajorA;
            // A transposed A is copied into a row-major m x k matrix, since the packed multiply is
            // given rows with row step k.
            if (transposeA) {
                rowMajorA = context.allocate(ElementType::Float32, {m, k});
                for (std::int64_t i = 0; i < m; ++i)
                    for (std::int64_t j = 0; j < k; ++j) rowMajorA.data<float>()[i * k + j] = pa[j * m + i];
                pa = rowMajorA.data<float>();
            }
            packed->multiply(m, pa, k, po, packed->n());
            // alpha is applied after the packed product, before C is added.
            if (alpha != 1.0f)
                for (std::int64_t i = 0; i < out.elementCount(); ++i) po[i] *= alpha;
            if (c) addScaledC(*c, beta, outShape, po, true);
            outputs[0] = std::move(out);
            return;
        }
        const Tensor& b = required(inputs, 1);
        expectFloat(b, "B");
        if (b.rank() != 2) fail("A and B must be matrices");
        std::int64_t kb = transposeB ? b.shape()[1] : b.shape()[0];
        std::int64_t n = transposeB ? b.shape()[0] : b.shape()[1];
        if (k != kb) fail("shapes " + shapeText(a.shape()) + " and " + shapeText(b.shape()) + " cannot be multiplied");
        checkBlasSize(m);
        checkBlasSize(n);
        checkBlasSize(k);
        Shape outShape{m, n};
        Tensor out = context.allocate(ElementType::Float32, outShape);
        float* po = out.data<float>();
        if (c) addScaledC(*c, beta, outShape, po, false);
        // The leading dimensions are the stored column counts, whatever the transpose flags. With
        // C present, beta 1 makes gemm add onto the beta*C written just above.
        gemm(transposeA, transposeB, m, n, k, alpha, a.data<float>(), a.shape()[1], b.data<float>(), b.shape()[1], c ? 1.0f : 0.0f, po, n);
        outputs[0] = std::move(out);
    }, -1, packed ? std::vector<std::size_t>{1} : std::vector<std::size_t>{});
}

std::unique_ptr<Kernel> makeAttention(const NodeContext& node) {
    std::vector<std::int64_t> perms[3];
    for (std::size_t i = 0; i < 3; ++i) perms[i] = node.intsAttribute(attentionPermAttributes[i]);
    float scale = node.floatAttribute(scoresScaleAttribute, 1.0f);
    float maskScale = node.floatAttribute(maskScaleAttribute, 1.0f);
    // A mask always comes with its shape, so exactly 3 or 5 inputs are accepted.
    if (node.inputCount() != 3 && node.inputCount() != 5) node.invalid("attention takes queries, keys and values, and optionally a mask and its shape");
    return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) { attention(context, inputs, perms, scale, maskScale, outputs); });
}

}  // namespace

void registerMatrix(KernelRegistry& registry) {
    // BLAS is configured before any matrix kernel is registered.
    configureBlas();
    registry.add("MatMul", makeMatMul);
    registry.add("Gemm", makeGemm);
    // Attention is registered under the fused domain's name, joined to the operator name with a
    // dot.
    registry.add(std::string(fusedDomain) + "." + attentionOperator, makeAttention);
}

}  // namespace platform::ml::runtime::kernels
