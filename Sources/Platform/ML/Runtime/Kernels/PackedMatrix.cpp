#include "Platform/ML/Runtime/Kernels/PackedMatrix.hpp"

#include "Platform/ML/Runtime/Kernels/Activations.hpp"
#include "Platform/ML/Runtime/Kernels/Gemm.hpp"
#include "Platform/ML/Runtime/Kernels/KernelSupport.hpp"
#include "Platform/ML/Runtime/Kernels/StridedCopy.hpp"
#include "Platform/Numerics/Half.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <type_traits>

namespace platform::ml::runtime::kernels {

namespace {

constexpr std::int64_t panelWidth = PackedMatrix::panelWidth;  // two 16-float registers
static_assert(panelWidth == 32);
constexpr std::int64_t weightPanelWidth = PackedMatrix::weightPanelWidth;
constexpr std::int64_t blockRows = 8;
// The most rows a work item of a product takes.
constexpr std::int64_t mostGroupRows = 24 * blockRows;
// k per pass, so that a panel's slice stays in the first-level cache beside the rows of A.
constexpr std::int64_t depthStep = 256;
constexpr std::int64_t weightDepthStep = 192;

// The stored width of a weight panel that holds `columns` columns: whole registers of the widest road.
std::int64_t storedWidth(std::int64_t columns) { return std::min(weightPanelWidth, (columns + 15) / 16 * 16); }

// Set by tests to check the plain road on processors with the panel kernels.
std::atomic<bool> plainRoad{false};

}  // namespace

QUENDEL_BEGIN_AVX512_ROAD
#include "Platform/ML/Runtime/Kernels/PanelProducts.hpp"
QUENDEL_END_ROAD

QUENDEL_BEGIN_AVX2_ROAD
#include "Platform/ML/Runtime/Kernels/PanelProducts.hpp"
QUENDEL_END_ROAD

bool PackedMatrix::panelsAvailable() {
    return vectorRoad() != VectorRoad::Generic && !plainRoad.load(std::memory_order_relaxed);
}

void PackedMatrix::usePlainRoad(bool plain) { plainRoad.store(plain, std::memory_order_relaxed); }

std::shared_ptr<const PackedMatrix> PackedMatrix::ofWeight(const Tensor& weight, std::int64_t k, std::int64_t n, bool transposed) {
    if (weight.elementCount() != k * n) fail("a weight of shape " + shapeText(weight.shape()) + " is not a matrix of " + std::to_string(k) + " by " + std::to_string(n));
    if (weight.type() == ElementType::Float16) return std::make_shared<PackedMatrix>(weight.data<std::uint16_t>(), k, n, transposed);
    return std::make_shared<PackedMatrix>(weight.data<float>(), k, n, transposed, 0, Precision::HalfWhereExact);
}

PackedMatrix::PackedMatrix(const float* source, std::int64_t k, std::int64_t n, bool transposed, std::int64_t stride, Precision precision)
    : k_(k), n_(n), panels_(panelsAvailable()) {
    if (stride == 0) stride = transposed ? k : n;
    auto at = [=](std::int64_t row, std::int64_t column) { return transposed ? source[column * stride + row] : source[row * stride + column]; };
    // Weights read from half precision (every value widens back to itself) are kept in it: half the memory, and
    // the same float operands once widened.
    if (panels_ && precision == Precision::HalfWhereExact) {
        std::atomic<bool> exact = true;
        parallelRange(n, std::max<std::int64_t>(1, (std::int64_t{1} << 16) / std::max<std::int64_t>(k, 1)), [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t j = begin; j < end && exact.load(std::memory_order_relaxed); ++j)
                for (std::int64_t i = 0; i < k; ++i) {
                    float v = at(i, j);
                    if (std::bit_cast<std::uint32_t>(numerics::halfToFloat(numerics::floatToHalf(v))) != std::bit_cast<std::uint32_t>(v)) {
                        exact = false;
                        break;
                    }
                }
        });
        half_ = exact;
    }
    if (half_) pack([=](std::int64_t row, std::int64_t column) { return numerics::floatToHalf(at(row, column)); });
    // A transposed source (attention's keys, packed on every call) is copied in squares through the vector registers.
    else if (transposed && panels_)
        pack(at, [=](std::int64_t firstColumn, std::int64_t columns, std::int64_t width, float* panel) {
            copyTransposedFloats(source + firstColumn * stride, stride, panel, width, columns, k);
        });
    else pack(at);
}

PackedMatrix::PackedMatrix(const std::uint16_t* halfSource, std::int64_t k, std::int64_t n, bool transposed, std::int64_t stride)
    : k_(k), n_(n), panels_(panelsAvailable()), half_(panels_) {
    if (stride == 0) stride = transposed ? k : n;
    auto at = [=](std::int64_t row, std::int64_t column) { return transposed ? halfSource[column * stride + row] : halfSource[row * stride + column]; };
    if (half_) pack(at);
    else pack([=](std::int64_t row, std::int64_t column) { return numerics::halfToFloat(at(row, column)); });
}

template <typename At, typename Panel> void PackedMatrix::pack(At at, Panel panel) {
    // `at` gives floats, or half bits for half panels (half_).
    const std::int64_t k = k_, n = n_;
    if (!panels_) {
        stored_ = Tensor::uninitialized(ElementType::Float32, {n, k});
        float* data = stored_.data<float>();
        parallelRange(n, std::max<std::int64_t>(1, (std::int64_t{1} << 16) / std::max<std::int64_t>(k, 1)),
                      [&](std::int64_t begin, std::int64_t end) {
                          for (std::int64_t j = begin; j < end; ++j)
                              for (std::int64_t i = 0; i < k; ++i) data[j * k + i] = at(i, j);
                      });
        return;
    }
    // Full panels of weightPanelWidth columns, then the rest in whole registers.
    std::int64_t panels = (n + weightPanelWidth - 1) / weightPanelWidth;
    std::int64_t storedColumns = n == 0 ? 0 : (panels - 1) * weightPanelWidth + storedWidth(n - (panels - 1) * weightPanelWidth);
    constexpr bool halfValues = std::is_same_v<decltype(at(0, 0)), std::uint16_t>;
    stored_ = Tensor::uninitialized(halfValues ? ElementType::Float16 : ElementType::Float32, {storedColumns, k});
    // Panels are independent; a product packed per call (a long convolution's columns) is large enough to share.
    parallelRange(panels, std::max<std::int64_t>(1, (std::int64_t{1} << 16) / std::max<std::int64_t>(weightPanelWidth * k, 1)),
                  [&](std::int64_t begin, std::int64_t end) {
                      for (std::int64_t p = begin; p < end; ++p) {
                          std::int64_t columns = std::min(weightPanelWidth, n - p * weightPanelWidth), width = storedWidth(columns);
                          // The last panel's unused columns read as zero (+0 in either precision).
                          auto fill = [&](auto* target) {
                              if constexpr (!std::is_same_v<Panel, std::nullptr_t>) panel(p * weightPanelWidth, columns, width, target);
                              for (std::int64_t i = 0; i < k; ++i) {
                                  auto* row = target + i * width;
                                  if constexpr (std::is_same_v<Panel, std::nullptr_t>)
                                      for (std::int64_t j = 0; j < columns; ++j) row[j] = at(i, p * weightPanelWidth + j);
                                  std::fill(row + columns, row + width, 0);
                              }
                          };
                          if constexpr (halfValues) fill(stored_.data<std::uint16_t>() + p * weightPanelWidth * k);
                          else fill(stored_.data<float>() + p * weightPanelWidth * k);
                      }
                  });
}

void PackedMatrix::multiply(std::int64_t m, const float* a, std::int64_t lda, float* c, std::int64_t ldc, bool accumulate, Finish finish) const {
    if (m <= 0 || n_ <= 0) return;
    auto finishRows = [&] {
        if (finish.bias)
            parallelRange(m, std::max<std::int64_t>(1, (std::int64_t{1} << 12) / n_),
                          [&](std::int64_t begin, std::int64_t end) {
                              for (std::int64_t i = begin; i < end; ++i) biasRun(c + i * ldc, finish.bias, n_, finish.activation);
                          });
    };
    if (!panels_) {
        gemm(false, true, m, n_, k_, 1.0f, a, lda, floats(), k_, accumulate ? 1.0f : 0.0f, c, ldc);
        finishRows();
        return;
    }
    if (k_ == 0) {
        if (!accumulate)
            for (std::int64_t i = 0; i < m; ++i) std::fill(c + i * ldc, c + i * ldc + n_, 0.0f);
        finishRows();
        return;
    }
    forEachItem(m, [&](std::int64_t p, std::int64_t rowBegin, std::int64_t rowEnd) {
        std::int64_t columns = std::min(weightPanelWidth, n_ - p * weightPanelWidth);
        float* target = c + rowBegin * ldc + p * weightPanelWidth;
        const float* bias = finish.bias ? finish.bias + p * weightPanelWidth : nullptr;
        if (half_)
            QUENDEL_ON_FAST_ROAD(multiplyHalfWeightPanel<false>)(rowEnd - rowBegin, k_, a + rowBegin * lda, lda, halves() + p * weightPanelWidth * k_,
                                                                 storedWidth(columns), target, ldc, columns, accumulate, bias, finish.activation);
        else
            QUENDEL_ON_FAST_ROAD(multiplyWeightPanel<false>)(rowEnd - rowBegin, k_, a + rowBegin * lda, lda, floats() + p * weightPanelWidth * k_,
                                                             storedWidth(columns), target, ldc, columns, accumulate, bias, finish.activation);
    });
}

void PackedMatrix::multiplyTransposed(std::int64_t m, const float* aT, std::int64_t lda, float* cT, std::int64_t ldc, const float* bias) const {
    if (m <= 0 || n_ <= 0) return;
    if (!panels_ || k_ == 0) {
        // The plain road keeps B transposed, which is the left operand of the transposed product.
        if (k_ == 0)
            for (std::int64_t j = 0; j < n_; ++j) std::fill(cT + j * ldc, cT + j * ldc + m, 0.0f);
        else
            gemm(false, false, n_, m, k_, 1.0f, floats(), k_, aT, lda, 0.0f, cT, ldc);
        if (bias)
            parallelRange(n_, std::max<std::int64_t>(1, (std::int64_t{1} << 12) / m), [&](std::int64_t begin, std::int64_t end) {
                for (std::int64_t j = begin; j < end; ++j)
                    for (std::int64_t i = 0; i < m; ++i) cT[j * ldc + i] += bias[j];
            });
        return;
    }
    // Each item computes its rows of one panel into a block that stays in cache, then writes the block's
    // columns as rows of C^T: runs of positions of each output channel.
    forEachItem(m, [&](std::int64_t p, std::int64_t rowBegin, std::int64_t rowEnd) {
        alignas(64) float block[mostGroupRows * weightPanelWidth];
        std::int64_t columns = std::min(weightPanelWidth, n_ - p * weightPanelWidth), rows = rowEnd - rowBegin;
        const float* panelBias = bias ? bias + p * weightPanelWidth : nullptr;
        if (half_)
            QUENDEL_ON_FAST_ROAD(multiplyHalfWeightPanel<true>)(rows, k_, aT + rowBegin, lda, halves() + p * weightPanelWidth * k_, storedWidth(columns),
                                                                block, weightPanelWidth, columns, false, panelBias, FoldedActivation::none);
        else
            QUENDEL_ON_FAST_ROAD(multiplyWeightPanel<true>)(rows, k_, aT + rowBegin, lda, floats() + p * weightPanelWidth * k_, storedWidth(columns), block,
                                                            weightPanelWidth, columns, false, panelBias, FoldedActivation::none);
        for (std::int64_t j = 0; j < columns; ++j) {
            float* out = cT + (p * weightPanelWidth + j) * ldc + rowBegin;
            for (std::int64_t i = 0; i < rows; ++i) out[i] = block[i * weightPanelWidth + j];
        }
    });
}

template <typename Item> void PackedMatrix::forEachItem(std::int64_t m, Item item) const {
    std::int64_t panels = (n_ + weightPanelWidth - 1) / weightPanelWidth;
    // Work items: one panel by a group of rows. Every group streams all of B, whose megabytes come from memory,
    // so groups are as large as the passes over depth allow (a pass keeps its slice of the group's rows in the
    // second-level cache); they are halved only while that leaves too few items to balance among the team,
    // which hands out items one by one.
    constexpr std::int64_t fewestRows = 6 * blockRows;
    const std::int64_t workers = static_cast<std::int64_t>(workerCount());
    std::int64_t groupRows = mostGroupRows;
    while (workers > 1 && groupRows > fewestRows && panels * ((m + groupRows - 1) / groupRows) < 4 * workers)
        groupRows = std::max(fewestRows, groupRows / 2 / blockRows * blockRows);
    std::int64_t groups = (m + groupRows - 1) / groupRows;
    std::int64_t items = panels * groups;
    auto run = [&](std::int64_t index) {
        std::int64_t p = index % panels, g = index / panels;
        item(p, g * groupRows, std::min(m, (g + 1) * groupRows));
    };
    // Small products stay on the calling thread. Few rows by a large B (a decoder step's layers) are bound by
    // reading B from memory, which one thread does at a third of what the team can: those are shared by size.
    constexpr std::int64_t smallestSharedB = std::int64_t{1} << 16;  // floats of B
    if (m * n_ * k_ < smallestParallelWork && n_ * k_ < smallestSharedB) {
        for (std::int64_t i = 0; i < items; ++i) run(i);
        return;
    }
    parallelItems(items, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) run(i);
    });
}

void PackedMatrix::multiplyPanel(std::int64_t m, std::int64_t k, const float* a, std::int64_t lda, const float* panel, float* c, std::int64_t ldc,
                                 std::int64_t columns, bool accumulate, const std::int64_t* rowOffsets) {
    // An empty sum is zero: with no depth the passes never run, and C must not keep what it held.
    if (k <= 0 && !accumulate)
        for (std::int64_t r = 0; r < m; ++r) std::fill(c + r * ldc, c + r * ldc + columns, 0.0f);
    QUENDEL_ON_FAST_ROAD(multiplyPanel)(m, k, a, lda, panel, c, ldc, columns, accumulate, rowOffsets);
}

}  // namespace platform::ml::runtime::kernels
