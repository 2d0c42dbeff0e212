// Convolutions (1-D to 3-D, groups, dilation, padding including auto_pad), transposed convolutions and
// pooling. A convolution's road follows its shape: depthwise ones are direct loops, pointwise ones one matrix
// product on the input itself (by packed panels when the graph stores the weight), 1-D and 2-D ones with a
// short reduction (a CNN's first layer) sum their taps in registers straight from a padded copy of the input,
// other 1-D and 2-D ones (a one-channel STFT front end as much as a small CNN's deeper layers) feed their
// input windows to the matrix kernel's panels a few columns at a time, and the rest take an im2col copy and one
// matrix product per group. A Relu or LeakyRelu folded into the convolution is applied while its output is
// still in cache.

#include "Platform/ML/Runtime/BufferCache.hpp"
#include "Platform/ML/Runtime/ElementConversion.hpp"
#include "Platform/ML/Runtime/Kernels/Activations.hpp"
#include "Platform/ML/Runtime/Kernels/FusedAttributes.hpp"
#include "Platform/ML/Runtime/Kernels/Gemm.hpp"
#include "Platform/ML/Runtime/Kernels/Kernels.hpp"
#include "Platform/ML/Runtime/Kernels/PackedMatrix.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

namespace platform::ml::runtime::kernels {

namespace {

// The window geometry of one convolution or pooling call, resolved against the input's shape.
struct Window {
    std::size_t spatialRank = 0;
    Shape input;     // spatial input size
    Shape kernel;    // spatial kernel size
    Shape output;    // spatial output size
    Shape strides;
    Shape dilations;
    Shape padBegin;
    Shape padEnd;

    std::int64_t inputSize() const { return product(input, 0, spatialRank); }
    std::int64_t kernelSize() const { return product(kernel, 0, spatialRank); }
    std::int64_t outputSize() const { return product(output, 0, spatialRank); }
};

// Window arithmetic on attribute values and input sizes; a result that does not fit is the model's fault.
std::int64_t sum(std::int64_t a, std::int64_t b) {
    if (auto r = addExactly(a, b)) return *r;
    fail("the window geometry is too large");
}

std::int64_t difference(std::int64_t a, std::int64_t b) {
    if (auto r = subtractExactly(a, b)) return *r;
    fail("the window geometry is too large");
}

std::int64_t times(std::int64_t a, std::int64_t b) {
    if (auto r = multiplyExactly(a, b)) return *r;
    fail("the window geometry is too large");
}

// a / b rounded up, for a >= 0 and b > 0.
std::int64_t ceilingQuotient(std::int64_t a, std::int64_t b) { return a / b + (a % b != 0); }

// The span of input positions a kernel of `size` taps `dilation` apart covers.
std::int64_t windowExtent(std::int64_t size, std::int64_t dilation) { return sum(times(dilation, size - 1), 1); }

// The attributes shared by Conv, ConvTranspose and the pools.
struct WindowAttributes {
    std::string autoPad;
    Shape kernelShape;
    Shape strides;
    Shape dilations;
    Shape pads;
    bool ceilMode = false;

    explicit WindowAttributes(const NodeContext& node) {
        autoPad = node.stringAttribute("auto_pad", "NOTSET");
        if (autoPad != "NOTSET" && autoPad != "VALID" && autoPad != "SAME_UPPER" && autoPad != "SAME_LOWER")
            node.invalid("auto_pad '" + autoPad + "' is not one of NOTSET, VALID, SAME_UPPER, SAME_LOWER");
        kernelShape = node.intsAttribute("kernel_shape");
        strides = node.intsAttribute("strides");
        dilations = node.intsAttribute("dilations");
        pads = node.intsAttribute("pads");
        ceilMode = node.intAttribute("ceil_mode", 0) != 0;
        for (auto v : strides)
            if (v <= 0) node.invalid("strides must be positive");
        for (auto v : dilations)
            if (v <= 0) node.invalid("dilations must be positive");
        for (auto v : pads)
            if (v < 0) node.invalid("pads must not be negative");
        for (auto v : kernelShape)
            if (v <= 0) node.invalid("kernel_shape must be positive");
        // The lists describe the same spatial dimensions; what they say together must be a window at all.
        std::size_t rank = !kernelShape.empty() ? kernelShape.size() : !strides.empty() ? strides.size() : dilations.size();
        if ((!strides.empty() && strides.size() != rank) || (!dilations.empty() && dilations.size() != rank) ||
            (!kernelShape.empty() && kernelShape.size() != rank) || (!pads.empty() && rank > 0 && pads.size() != 2 * rank) ||
            pads.size() % 2 != 0)
            node.invalid("kernel_shape, strides, dilations and pads give different numbers of spatial dimensions");
        for (std::size_t d = 0; d < kernelShape.size(); ++d) {
            auto extent = multiplyExactly(dilations.empty() ? 1 : dilations[d], kernelShape[d] - 1);
            if (!extent || !addExactly(*extent, std::int64_t{1})) node.invalid("kernel_shape and dilations give a window too large for any input");
        }
    }

    // Whether a window of one tap leaves every position where it is, whatever the input's size: unit strides
    // and no padding (a one-tap window's "same" padding is none).
    bool keepsPositions() const {
        auto ones = [](const Shape& values) { return std::all_of(values.begin(), values.end(), [](std::int64_t v) { return v == 1; }); };
        bool unpadded = autoPad != "NOTSET" || std::all_of(pads.begin(), pads.end(), [](std::int64_t v) { return v == 0; });
        return ones(kernelShape) && ones(strides) && unpadded;
    }

    // Resolves the window for a forward convolution or pool over `input` (spatial sizes) with `kernel`.
    Window resolve(const Shape& input, const Shape& kernel) const {
        Window w;
        w.spatialRank = input.size();
        std::size_t r = w.spatialRank;
        w.input = input;
        w.kernel = kernel;
        w.strides = strides.empty() ? Shape(r, 1) : strides;
        w.dilations = dilations.empty() ? Shape(r, 1) : dilations;
        if (w.strides.size() != r || w.dilations.size() != r || kernel.size() != r) fail("strides, dilations and kernel do not match the input's rank");
        if (!pads.empty() && pads.size() != 2 * r) fail("pads has " + std::to_string(pads.size()) + " entries for " + std::to_string(r) + " spatial dimensions");
        w.padBegin.assign(r, 0);
        w.padEnd.assign(r, 0);
        w.output.assign(r, 0);
        for (std::size_t d = 0; d < r; ++d) {
            std::int64_t extent = windowExtent(kernel[d], w.dilations[d]);
            if (autoPad == "SAME_UPPER" || autoPad == "SAME_LOWER") {
                w.output[d] = ceilingQuotient(input[d], w.strides[d]);
                std::int64_t total = std::max<std::int64_t>(0, difference(sum(times(w.output[d] - 1, w.strides[d]), extent), input[d]));
                w.padBegin[d] = autoPad == "SAME_UPPER" ? total / 2 : total - total / 2;
                w.padEnd[d] = total - w.padBegin[d];
                continue;
            }
            if (autoPad == "NOTSET" && !pads.empty()) {
                w.padBegin[d] = pads[d];
                w.padEnd[d] = pads[d + r];
            }
            std::int64_t span = sum(sum(input[d], w.padBegin[d]), w.padEnd[d]) - extent;
            if (span < 0) fail("the kernel is larger than the padded input");
            w.output[d] = (ceilMode ? ceilingQuotient(span, w.strides[d]) : span / w.strides[d]) + 1;
            // With ceil mode the last window must still start inside the input or its leading padding.
            if (ceilMode && times(w.output[d] - 1, w.strides[d]) >= input[d] + w.padBegin[d]) --w.output[d];
        }
        return w;
    }
};

Shape spatialOf(const Shape& shape) { return Shape(shape.begin() + 2, shape.end()); }

// Copies input windows into columns: col[(c, k...), (o...)] for one image of `channels` channels.
void im2col(const float* x, float* col, std::int64_t channels, const Window& w) {
    std::size_t r = w.spatialRank;
    std::int64_t kernelSize = w.kernelSize();
    std::int64_t outputSize = w.outputSize();
    std::int64_t inputSize = w.inputSize();
    parallelRange(channels * kernelSize, std::max<std::int64_t>(1, 4096 / std::max<std::int64_t>(outputSize, 1)), [&](std::int64_t begin, std::int64_t end) {
        std::vector<std::int64_t> k(r), o(r);
        for (std::int64_t row = begin; row < end; ++row) {
            std::int64_t c = row / kernelSize;
            std::int64_t rest = row % kernelSize;
            for (std::size_t d = r; d-- > 0;) {
                k[d] = rest % w.kernel[d];
                rest /= w.kernel[d];
            }
            const float* image = x + c * inputSize;
            float* line = col + row * outputSize;
            if (r == 1) {
                // The common 1-D case: one strided run per kernel tap.
                std::int64_t offset = k[0] * w.dilations[0] - w.padBegin[0];
                std::int64_t stride = w.strides[0];
                for (std::int64_t t = 0; t < outputSize; ++t) {
                    std::int64_t i = t * stride + offset;
                    line[t] = i >= 0 && i < w.input[0] ? image[i] : 0.0f;
                }
                continue;
            }
            std::fill(o.begin(), o.end(), 0);
            for (std::int64_t t = 0; t < outputSize; ++t) {
                std::int64_t index = 0;
                bool inside = true;
                for (std::size_t d = 0; d < r; ++d) {
                    std::int64_t i = o[d] * w.strides[d] + k[d] * w.dilations[d] - w.padBegin[d];
                    if (i < 0 || i >= w.input[d]) {
                        inside = false;
                        break;
                    }
                    index = index * w.input[d] + i;
                }
                line[t] = inside ? image[index] : 0.0f;
                for (std::size_t d = r; d-- > 0;) {
                    if (++o[d] < w.output[d]) break;
                    o[d] = 0;
                }
            }
        }
    });
}

// row[i] += weight * in[i]: the depthwise convolutions' inner loop, built for wide vectors as well.
QUENDEL_VECTOR_BUILDS(void, addScaledRun, (float* __restrict row, const float* __restrict in, float weight, std::int64_t length), (row, in, weight, length)) {
    for (std::int64_t i = 0; i < length; ++i) row[i] += weight * in[i];
}

// A 1-D or 2-D window as a 2-D one (a 1-D window is one of height 1).
struct Plane {
    std::int64_t height, width, outHeight, outWidth, kernelHeight, kernelWidth, strideY, strideX, dilationY, dilationX, padY, padX;

    explicit Plane(const Window& w) {
        bool flat = w.spatialRank == 1;
        std::size_t x = flat ? 0 : 1;
        height = flat ? 1 : w.input[0], width = w.input[x];
        outHeight = flat ? 1 : w.output[0], outWidth = w.output[x];
        kernelHeight = flat ? 1 : w.kernel[0], kernelWidth = w.kernel[x];
        strideY = flat ? 1 : w.strides[0], strideX = w.strides[x];
        dilationY = flat ? 1 : w.dilations[0], dilationX = w.dilations[x];
        padY = flat ? 0 : w.padBegin[0], padX = w.padBegin[x];
    }

    // The output columns [first, last) whose tap at input column offset ox * strideX + `offset` lies inside
    // the row, clipped to [begin, end).
    std::pair<std::int64_t, std::int64_t> insideColumns(std::int64_t offset, std::int64_t begin, std::int64_t end) const {
        // (Called per panel row: stride 1, the common case, needs no division.)
        std::int64_t first = offset >= 0 ? 0 : strideX == 1 ? -offset : (-offset + strideX - 1) / strideX;
        std::int64_t last = width - offset <= 0 ? 0 : strideX == 1 ? width - offset : (width - offset - 1) / strideX + 1;
        // Clipped at both ends: in a short piece of a row every tap may fall in the padding, and `first`
        // past `end` would make callers write beyond the piece.
        first = std::min(std::max(first, begin), end);
        last = std::min(last, end);
        return {first, std::max(first, last)};
    }
};

// Depthwise 1-D or 2-D: every output channel reads one input channel. Each kernel tap adds its weight times
// a shifted run of input rows, with the rows and columns inside the input found once per tap, so the inner
// loop has no bounds tests and vectorises.
void depthwise(const float* x, const float* weight, const float* bias, float* y, std::int64_t batch, std::int64_t channels,
               std::int64_t multiplier, const Window& w) {
    std::int64_t outChannels = channels * multiplier;
    std::int64_t inputSize = w.inputSize();
    std::int64_t outputSize = w.outputSize();
    std::int64_t kernelSize = w.kernelSize();
    const Plane plane(w);
    auto [height, width, outHeight, outWidth, kernelHeight, kernelWidth, strideY, strideX, dilationY, dilationX, padY, padX] = plane;
    // With a column stride, each input row is first split into its stride phases (columns q, q + s, ...),
    // so that every tap reads a contiguous run of one phase.
    std::int64_t phaseWidth = (width + strideX - 1) / strideX;
    // A stride wider than the row leaves phases no column falls in: only the first `phaseCount` are kept,
    // so that the table follows the input and not the stride a file gives.
    std::int64_t phaseCount = std::min(strideX, width);
    // Per kernel column: the output columns whose input column ox*strideX+offset falls inside [0, width), and
    // where that column lies: entry ox+shift of phase q.
    struct Tap {
        std::int64_t column, offset, first, last, phase, shift;
    };
    std::vector<Tap> taps;
    for (std::int64_t kx = 0; kx < kernelWidth; ++kx) {
        std::int64_t offset = kx * dilationX - padX;
        auto [first, last] = plane.insideColumns(offset, 0, outWidth);
        std::int64_t phase = (offset % strideX + strideX) % strideX;
        if (first < last) taps.push_back({kx, offset, first, last, phase, (offset - phase) / strideX});
    }
    parallelRange(batch * outChannels, std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(outputSize * kernelSize, 1)), [&](std::int64_t begin, std::int64_t end) {
        std::vector<float> phases(strideX > 1 ? static_cast<std::size_t>(height * phaseCount * phaseWidth) : 0);
        const float* split = nullptr;
        for (std::int64_t job = begin; job < end; ++job) {
            std::int64_t n = job / outChannels;
            std::int64_t m = job % outChannels;
            const float* image = x + (n * channels + m / multiplier) * inputSize;
            const float* kernel = weight + m * kernelSize;
            float* out = y + job * outputSize;
            if (strideX > 1 && (job == begin || m % multiplier == 0)) {
                for (std::int64_t iy = 0; iy < height; ++iy)
                    for (std::int64_t q = 0; q < phaseCount; ++q) {
                        float* phase = phases.data() + (iy * phaseCount + q) * phaseWidth;
                        for (std::int64_t j = 0, c = q; c < width; ++j, c += strideX) phase[j] = image[iy * width + c];
                    }
                split = phases.data();
            }
            std::fill(out, out + outputSize, bias ? bias[m] : 0.0f);
            // Row by row, so that the output row stays in the first-level cache across the taps.
            for (std::int64_t oy = 0; oy < outHeight; ++oy) {
                float* row = out + oy * outWidth;
                for (std::int64_t ky = 0; ky < kernelHeight; ++ky) {
                    std::int64_t iy = oy * strideY + ky * dilationY - padY;
                    if (iy < 0 || iy >= height) continue;
                    for (const Tap& tap : taps) {
                        const float* in = strideX == 1 ? image + iy * width + tap.offset : split + (iy * phaseCount + tap.phase) * phaseWidth + tap.shift;
                        float wk = kernel[ky * kernelWidth + tap.column];
                        addScaledRun(row + tap.first, in + tap.first, wk, tap.last - tap.first);
                    }
                }
            }
        }
    });
}

// The tallest window the column-pair pooling takes.
constexpr std::int64_t maxPairRows = 8;

}  // namespace

QUENDEL_BEGIN_AVX512_ROAD
#include "Platform/ML/Runtime/Kernels/ConvolutionBlocks.hpp"
QUENDEL_END_ROAD

QUENDEL_BEGIN_AVX2_ROAD
#include "Platform/ML/Runtime/Kernels/ConvolutionBlocks.hpp"
QUENDEL_END_ROAD

namespace {

// A 1-D or 2-D convolution through the matrix kernel without an im2col copy of the whole image: each work item
// packs the windows of 32 output positions into a panel that stays in cache, multiplies every output channel
// of its group by it, and finishes those 32 columns (bias, activation) while they are still in cache. One
// input channel with a long strided kernel (an STFT as a convolution) and a small CNN's 3x3 layers both take it.
void convolveByPanels(const float* x, const float* weight, const float* bias, float* y, std::int64_t batch, std::int64_t channels,
                      std::int64_t group, std::int64_t outChannels, const Window& w, std::optional<float> slope) {
    constexpr std::int64_t width = PackedMatrix::panelWidth;
    const Plane plane(w);
    std::int64_t groupChannels = channels / group, groupOut = outChannels / group;
    std::int64_t depth = groupChannels * w.kernelSize();
    std::int64_t inputSize = w.inputSize(), outputSize = w.outputSize();
    std::int64_t panels = (outputSize + width - 1) / width;
    std::int64_t perItem = groupOut * depth * width;
    parallelRange(batch * group * panels, std::max<std::int64_t>(1, (std::int64_t{1} << 18) / std::max<std::int64_t>(perItem, 1)),
                  [&](std::int64_t begin, std::int64_t end) {
                      std::vector<float> panel(static_cast<std::size_t>(depth * width));
                      for (std::int64_t item = begin; item < end; ++item) {
                          std::int64_t p = item % panels, image = item / panels;
                          std::int64_t n = image / group, g = image % group;
                          std::int64_t first = p * width, columns = std::min(width, outputSize - first);
                          QUENDEL_ON_FAST_ROAD(packWindowPanel)(x + (n * channels + g * groupChannels) * inputSize, groupChannels, plane, first, columns, panel.data());
                          float* target = y + (n * outChannels + g * groupOut) * outputSize + first;
                          PackedMatrix::multiplyPanel(groupOut, depth, weight + g * groupOut * depth, depth, panel.data(), target, outputSize, columns,
                                                      false);
                          if (bias || slope)
                              QUENDEL_ON_FAST_ROAD(finishBlockInto)(target, outputSize, target, outputSize, groupOut, columns, bias ? bias + g * groupOut : nullptr,
                                              slope.value_or(1.0f));
                      }
                  });
}

// A pointwise convolution by a weight packed like a linear layer's: each image is the transpose of the product's
// left operand (channels by positions), and its output the transpose of the product.
void convolvePointwise(const float* x, const PackedMatrix& weights, const float* bias, float* y, std::int64_t batch, std::int64_t channels,
                       std::int64_t outChannels, std::int64_t positions) {
    for (std::int64_t n = 0; n < batch; ++n)
        weights.multiplyTransposed(positions, x + n * channels * positions, positions, y + n * outChannels * positions, positions, bias);
}

// What a convolution call needs beside its output: with a pooling folded in, the output before pooling; and for
// each work item of the short and shifted-rows roads, its band of padded rows, its block of products and its
// rows before pooling.
enum class Scratch { Unpooled, Band, Block, BandRows, Count };

// Below this many floats a call's buffers are the running thread's own, kept from call to call: a graph asks for
// the same sizes on every call, and a freed block on top of the heap goes back to the system, to be faulted in
// page by page on the next call (or mapped and unmapped whole, past malloc's mapping threshold).
constexpr std::int64_t keptFloats = static_cast<std::int64_t>(BufferCache::smallestCached / sizeof(float));

std::span<float> keptScratch(Scratch use, std::int64_t count) {
    thread_local std::vector<float> kept[static_cast<int>(Scratch::Count)];
    std::vector<float>& buffer = kept[static_cast<int>(use)];
    if (buffer.size() < static_cast<std::size_t>(count)) buffer.resize(static_cast<std::size_t>(count));
    return {buffer.data(), static_cast<std::size_t>(count)};
}

// `count` floats for one call: kept (above), or larger blocks from the context (the buffer cache keeps those);
// `large` holds such a block for the call.
std::span<float> scratch(Scratch use, std::int64_t count, ExecutionContext& context, Tensor& large) {
    if (count >= keptFloats) {
        large = context.allocate(ElementType::Float32, {count});
        return {large.data<float>(), static_cast<std::size_t>(count)};
    }
    return keptScratch(use, count);
}

// `count` floats for a work item on whichever thread runs it: kept (above), or a block of its own, not cleared.
class ItemScratch {
public:
    ItemScratch(Scratch use, std::int64_t count) {
        if (count < keptFloats) {
            data_ = keptScratch(use, count).data();
            return;
        }
        owned_ = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(count));
        data_ = owned_.get();
    }
    float* get() const { return data_; }

private:
    std::unique_ptr<float[]> owned_;
    float* data_ = nullptr;
};

// The window of a 2x2 max pooling at stride 2 (unpadded, floor mode) over a height x width plane: a MaxPool
// folded into the convolution before it.
Window pairPoolingWindow(std::int64_t height, std::int64_t width) {
    if (height < 2 || width < 2) fail("the kernel is larger than the padded input");
    Window w;
    w.spatialRank = 2;
    w.input = {height, width};
    w.kernel = {2, 2};
    w.output = {(height - 2) / 2 + 1, (width - 2) / 2 + 1};
    w.strides = {2, 2};
    w.dilations = {1, 1};
    w.padBegin = {0, 0};
    w.padEnd = {0, 0};
    return w;
}

// Convolutions whose reduction is short (a first layer over one or a few channels: 3x3 taps of one channel
// make 9) gain nothing from the matrix kernel's panels, whose fixed cost per block outweighs the few products.
constexpr std::int64_t shortDepthLimit = 32;

// A 1-D or 2-D convolution with a short reduction and unit column stride, straight from a zero-padded copy of
// the input: for each output row, 32 columns at a time, every tap is one contiguous run read in place, and
// eight filters at a time are summed in registers and finished into the output. Nothing is packed. With
// `pairPooling`, `y` takes the 2x2 maxima at stride 2 instead: each pair of output rows is computed into a
// small buffer and pooled from there while it is in cache.
//
// Each work item pads only the input rows and columns it reads, into a buffer of the thread that runs it: one
// padded copy of the whole image, written by the calling thread while the others wait, cost five times as
// long as on one thread (its lines were last read by the other processors, which must give them up), and
// then as long as the convolution itself on seven.
void convolveShortDepth(const float* x, const float* weight, const float* bias, float* y, std::int64_t batch, std::int64_t channels,
                        std::int64_t group, std::int64_t outChannels, const Window& w, std::optional<float> slope, bool pairPooling) {
    const Plane g(w);
    std::int64_t groupChannels = channels / group, groupOut = outChannels / group;
    std::int64_t depth = groupChannels * g.kernelHeight * g.kernelWidth;
    // Pooled, a pair of output rows is one plane of two rows, pooled into one row of `y`.
    std::optional<Plane> pair;
    if (pairPooling) pair.emplace(pairPoolingWindow(2, g.outWidth));
    std::int64_t rowsPerPair = pairPooling ? 2 : 1;
    std::int64_t outHeight = pairPooling ? g.outHeight / 2 : g.outHeight, outWidth = pairPooling ? pair->outWidth : g.outWidth;
    std::int64_t outputSize = outHeight * outWidth;
    // A work item is a stretch of up to eight blocks of output rows (a 1-D row can be long), or of pooled rows.
    constexpr std::int64_t block = 32;
    std::int64_t stretch = pairPooling ? g.outWidth : std::min(8 * block, g.outWidth);
    std::int64_t stretches = (g.outWidth + stretch - 1) / stretch;
    // A small layer stays on the calling thread, where the team's dispatch would cost more than it saves, in one
    // item per stretch of all the rows (each padded input row copied once); otherwise an item is one row.
    std::int64_t perRow = std::max<std::int64_t>(1, groupOut * depth * rowsPerPair * stretch);
    bool alone = batch * group * outHeight * stretches * perRow < smallestParallelWork || workerCount() == 1;
    std::int64_t itemRows = alone ? std::max<std::int64_t>(outHeight, 1) : 1;
    std::int64_t bands = (outHeight + itemRows - 1) / itemRows;
    // Padding comes from the model: the item's padded rows are checked like any other buffer's.
    std::int64_t bandHeight = sum(times(times(itemRows, rowsPerPair) - 1, g.strideY), windowExtent(g.kernelHeight, g.dilationY));
    std::int64_t paddedWidth = sum(stretch, times(g.dilationX, g.kernelWidth - 1));
    std::int64_t planeSize = times(bandHeight, paddedWidth);
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(depth));
    for (std::int64_t c = 0, i = 0; c < groupChannels; ++c)
        for (std::int64_t ky = 0; ky < g.kernelHeight; ++ky)
            for (std::int64_t kx = 0; kx < g.kernelWidth; ++kx) offsets[static_cast<std::size_t>(i++)] = c * planeSize + ky * g.dilationY * paddedWidth + kx * g.dilationX;
    // The last block of a row reads up to 32 columns past it.
    std::int64_t bandSize = sum(times(groupChannels, planeSize), block);
    auto items = [&](std::int64_t begin, std::int64_t end) {
        // Every float of these is written before it is read.
        ItemScratch band(Scratch::Band, bandSize), rows(Scratch::BandRows, pairPooling ? groupOut * 2 * g.outWidth : 0);
        for (std::int64_t item = begin; item < end; ++item) {
            std::int64_t s = item % stretches, b = item / stretches % bands, image = item / stretches / bands;
            std::int64_t n = image / group, gr = image % group;
            std::int64_t firstRow = b * itemRows, lastRow = std::min(outHeight, firstRow + itemRows);
            std::int64_t firstColumn = s * stretch, columnsEnd = std::min(g.outWidth, firstColumn + stretch);
            // The stretch's columns of the padded image start firstColumn columns in.
            Plane shifted = g;
            shifted.padX -= firstColumn;
            QUENDEL_ON_FAST_ROAD(padImage)(x + (n * channels + gr * groupChannels) * g.height * g.width, groupChannels, shifted,
                                           firstRow * rowsPerPair * g.strideY, bandHeight, paddedWidth, planeSize, band.get(), bandSize);
            const float* filters = weight + gr * groupOut * depth;
            const float* shift = bias ? bias + gr * groupOut : nullptr;
            for (std::int64_t oy = firstRow; oy < lastRow; ++oy) {
                float* target = y + (n * outChannels + gr * groupOut) * outputSize + oy * outWidth;
                for (std::int64_t r = 0; r < rowsPerPair; ++r) {
                    std::int64_t bandRow = (oy - firstRow) * rowsPerPair + r;
                    const float* in = band.get() + bandRow * g.strideY * paddedWidth;
                    // Filter m's row: in the output plane, or row r of filter m's pair.
                    float* sums = pairPooling ? rows.get() + r * g.outWidth : target;
                    std::int64_t ldSums = pairPooling ? 2 * g.outWidth : outputSize;
                    for (std::int64_t x0 = firstColumn; x0 < columnsEnd; x0 += block)
                        QUENDEL_ON_FAST_ROAD(shortDepthColumns)(in + (x0 - firstColumn), offsets.data(), depth, filters, shift, slope.value_or(1.0f), sums + x0, ldSums,
                                                                std::min(block, columnsEnd - x0), groupOut);
                }
                if (pairPooling)
                    for (std::int64_t m = 0; m < groupOut; ++m) QUENDEL_ON_FAST_ROAD(maxPoolColumnPairs)(rows.get() + m * 2 * g.outWidth, target + m * outputSize, *pair);
            }
        }
    };
    std::int64_t count = batch * group * bands * stretches;
    if (alone) items(0, count);
    else parallelItems(count, items);
}

// A stride-1 1-D or 2-D convolution whose matrix kernel reads its input in place. Copied into a zero-padded
// image, the input under tap (c, ky, kx) for consecutive output positions is one contiguous run at a fixed
// offset, provided the output is laid out with the padded image's row width: each tap is then a row of the
// product at that offset, and nothing is packed. The columns past the real output width (a few per output row)
// are computed and dropped when a block of 32 is finished (bias, activation) into the output.
//
// The work is cut into bands of output rows, each padding the input rows it reads into its own buffer,
// finishing its blocks and, with a pooling folded in, pooling its pairs of rows: a small CNN layer takes tens
// of microseconds, and a pass over the whole image on one thread before or after the product (padding,
// pooling) would leave the other threads waiting for as long as the product itself.
void convolveByShiftedRows(const float* x, const float* weight, const float* bias, float* y, std::int64_t batch, std::int64_t channels,
                           std::int64_t group, std::int64_t outChannels, const Window& w, std::optional<float> slope, bool pairPooling) {
    constexpr std::int64_t width = PackedMatrix::panelWidth;
    const Plane g(w);
    // Padding comes from the model: the band's size is checked like any other buffer's.
    std::int64_t halo = times(g.dilationY, g.kernelHeight - 1);
    std::int64_t groupChannels = channels / group, groupOut = outChannels / group;
    const std::int64_t workers = static_cast<std::int64_t>(workerCount());
    // A single row (a 1-D signal) is cut into segments of columns, each padding only the input it reads: the
    // padded copy of a whole long signal leaves the cache before the products read it, and cut in parts of the
    // filters instead every thread would copy all of it. Segments of about 256 KB of padded input, and enough of
    // them for every thread.
    std::int64_t segment = g.outWidth;
    if (g.outHeight == 1 && !pairPooling) {
        std::int64_t columns = std::max<std::int64_t>(8 * width, (std::int64_t{1} << 16) / std::max<std::int64_t>(groupChannels, 1) / width * width);
        while (workers > 1 && columns > 8 * width && batch * group * ((g.outWidth + columns - 1) / columns) < 2 * workers) columns = columns / 2 / width * width;
        segment = std::min(segment, columns);
    }
    std::int64_t segments = (g.outWidth + segment - 1) / segment;
    std::int64_t paddedWidth = sum(segment, times(g.dilationX, g.kernelWidth - 1));
    std::int64_t depth = groupChannels * g.kernelHeight * g.kernelWidth;
    std::int64_t inputSize = g.height * g.width;
    // Pooled, the rows come in pairs (a last odd row is dropped) and each pair becomes one row of `y`.
    std::int64_t rowStep = pairPooling ? 2 : 1;
    std::int64_t convolvedRows = g.outHeight / rowStep * rowStep;
    std::int64_t outWidth = pairPooling ? (g.outWidth - 2) / 2 + 1 : g.outWidth;
    std::int64_t outputSize = (convolvedRows / rowStep) * outWidth;
    // As few bands as leave every thread a few to take (one band on one thread: the padding columns are the only
    // waste), but not so short that most of a band's last block of 32 columns is waste; then, if there are
    // still too few, the filters in parts of whole blocks of 8.
    auto bandsOf = [&](std::int64_t rows) { return (convolvedRows + rows - 1) / rows; };
    auto blocksUsed = [&](std::int64_t rows) {
        std::int64_t span = (rows - 1) * paddedWidth + g.outWidth;
        return 4 * span >= 3 * ((span + width - 1) / width * width);
    };
    std::int64_t bandRows = convolvedRows;
    while (workers > 1 && bandRows > rowStep && batch * group * segments * bandsOf(bandRows) < 2 * workers) {
        std::int64_t shorter = std::max(rowStep, (bandRows / 2 + rowStep - 1) / rowStep * rowStep);
        if (!blocksUsed(shorter)) break;
        bandRows = shorter;
    }
    std::int64_t bands = bandsOf(bandRows);
    std::int64_t partFilters = groupOut;
    auto partsOf = [&](std::int64_t filters) { return (groupOut + filters - 1) / filters; };
    while (workers > 1 && partFilters > 8 && batch * group * segments * bands * partsOf(partFilters) < 2 * workers)
        partFilters = std::max<std::int64_t>(8, (partFilters / 2 + 7) / 8 * 8);
    std::int64_t parts = partsOf(partFilters);
    std::int64_t bandSize = times(sum(bandRows, halo), paddedWidth);
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(depth));
    for (std::int64_t c = 0, i = 0; c < groupChannels; ++c)
        for (std::int64_t ky = 0; ky < g.kernelHeight; ++ky)
            for (std::int64_t kx = 0; kx < g.kernelWidth; ++kx) offsets[static_cast<std::size_t>(i++)] = c * bandSize + ky * g.dilationY * paddedWidth + kx * g.dilationX;
    // The last block reads up to a block past the band's last plane.
    std::int64_t bufferSize = sum(times(groupChannels, bandSize), 2 * width);
    std::int64_t unpooledSize = pairPooling ? times(partFilters, times(bandRows, g.outWidth)) : 0;
    parallelItems(batch * group * segments * bands * parts, [&](std::int64_t begin, std::int64_t end) {
        // Every float of these is written before it is read.
        ItemScratch band(Scratch::Band, bufferSize), block(Scratch::Block, partFilters * width), unpooled(Scratch::BandRows, unpooledSize);
        for (std::int64_t item = begin; item < end; ++item) {
            std::int64_t part = item % parts, b = item / parts % bands, piece = item / parts / bands % segments, image = item / parts / bands / segments;
            std::int64_t n = image / group, gr = image % group;
            std::int64_t firstFilter = gr * groupOut + part * partFilters, filters = std::min(partFilters, groupOut - part * partFilters);
            std::int64_t firstRow = b * bandRows, rows = std::min(bandRows, convolvedRows - firstRow);
            std::int64_t firstColumn = piece * segment, segmentWidth = std::min(segment, g.outWidth - firstColumn);
            // The segment's columns of the padded image start firstColumn columns in.
            Plane shifted = g;
            shifted.padX -= firstColumn;
            // The whole band, past the image too (zeros): its last block reads a little beyond the rows it needs.
            QUENDEL_ON_FAST_ROAD(padImage)(x + (n * channels + gr * groupChannels) * inputSize, groupChannels, shifted, firstRow, bandRows + halo, paddedWidth,
                                           bandSize, band.get(), bufferSize);
            // Finished rows go to the output, or to the unpooled rows of the band.
            float* target = y + (n * outChannels + firstFilter) * outputSize + (firstRow / rowStep) * outWidth + firstColumn;
            float* finished = pairPooling ? unpooled.get() : target;
            std::int64_t ldFinished = pairPooling ? bandRows * g.outWidth : outputSize;
            std::int64_t span = (rows - 1) * paddedWidth + segmentWidth;
            for (std::int64_t first = 0; first < span; first += width) {
                std::int64_t columns = std::min(width, span - first);
                PackedMatrix::multiplyPanel(filters, depth, weight + firstFilter * depth, depth, band.get() + first, block.get(), width, columns, false,
                                            offsets.data());
                // Runs of one output row inside the block.
                for (std::int64_t j = 0; j < columns;) {
                    std::int64_t oy = (first + j) / paddedWidth, ox = (first + j) % paddedWidth;
                    std::int64_t run = std::min(columns - j, paddedWidth - ox);
                    if (ox < segmentWidth)
                        QUENDEL_ON_FAST_ROAD(finishBlockInto)(finished + oy * g.outWidth + ox, ldFinished, block.get() + j, width, filters, std::min(run, segmentWidth - ox),
                                        bias ? bias + firstFilter : nullptr, slope.value_or(1.0f));
                    j += run;
                }
            }
            if (pairPooling) {
                const Plane pairs(pairPoolingWindow(rows, g.outWidth));
                for (std::int64_t m = 0; m < filters; ++m) QUENDEL_ON_FAST_ROAD(maxPoolColumnPairs)(unpooled.get() + m * ldFinished, target + m * outputSize, pairs);
            }
        }
    });
}

enum class Pool { Max, Average };

// The taps of one window along one dimension: [first, last) land inside the input, [0, padded) inside the
// input or its padding. Counted, never walked, so a window far larger than the input costs no more than the
// part that overlaps it.
struct Taps {
    std::int64_t start = 0;  // the input position of tap 0 (negative in the leading padding)
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t padded = 0;
};

Taps tapsOf(const Window& w, std::size_t d, std::int64_t position) {
    Taps t;
    std::int64_t dilation = w.dilations[d];
    t.start = position * w.strides[d] - w.padBegin[d];
    t.first = t.start >= 0 ? 0 : ceilingQuotient(-t.start, dilation);
    t.last = t.start >= w.input[d] ? 0 : std::min(w.kernel[d], (w.input[d] - 1 - t.start) / dilation + 1);
    t.last = std::max(t.last, t.first);
    std::int64_t paddedEnd = w.input[d] + w.padEnd[d];
    t.padded = t.start >= paddedEnd ? 0 : std::min(w.kernel[d], (paddedEnd - 1 - t.start) / dilation + 1);
    return t;
}

// out[i] = max(out[i], in[i * stride]) for i < count; float runs are built for wide vectors as well.
template <typename T, typename Stride> void maxInto(T* __restrict out, const T* __restrict in, std::int64_t count, Stride stride) {
    for (std::int64_t i = 0; i < count; ++i) out[i] = std::max(out[i], in[i * stride]);
}

QUENDEL_VECTOR_BUILDS(void, maxIntoByTwo, (float* __restrict out, const float* __restrict in, std::int64_t count), (out, in, count)) {
    for (std::int64_t i = 0; i < count; ++i) out[i] = std::max(out[i], in[2 * i]);
}

QUENDEL_VECTOR_BUILDS(void, maxIntoByOne, (float* __restrict out, const float* __restrict in, std::int64_t count), (out, in, count)) {
    for (std::int64_t i = 0; i < count; ++i) out[i] = std::max(out[i], in[i]);
}

// Max pooling over 1-D or 2-D planes, row by row: for the output columns whose window lies wholly inside the
// row, each kernel tap is one strided pass that vectorises; only the few border columns clip per column. Walks
// every tap of the window. Floats pooled over column pairs at stride 2 (a CNN's 2x2 pooling) take the
// column-pair kernel instead.
template <typename T> void maxPoolPlanes(const T* x, T* y, std::int64_t planes, const Window& w) {
    const Plane g(w);
    std::int64_t inputSize = g.height * g.width, outputSize = g.outHeight * g.outWidth;
    std::int64_t grain = std::max<std::int64_t>(1, (std::int64_t{1} << 15) / std::max<std::int64_t>(outputSize * g.kernelHeight * g.kernelWidth, 1));
    if constexpr (std::is_same_v<T, float>) {
        bool columnPairs = g.kernelWidth == 2 && g.strideX == 2 && g.dilationX == 1 && g.padX == 0 && 2 * g.outWidth <= g.width && g.kernelHeight <= maxPairRows;
        if (columnPairs && PackedMatrix::panelsAvailable()) {
            parallelRange(planes, grain, [&](std::int64_t begin, std::int64_t end) {
                for (std::int64_t p = begin; p < end; ++p) QUENDEL_ON_FAST_ROAD(maxPoolColumnPairs)(x + p * inputSize, y + p * outputSize, g);
            });
            return;
        }
    }
    // The output columns every tap of which lies inside the row.
    std::int64_t lo = 0, hi = g.outWidth;
    for (std::int64_t kx = 0; kx < g.kernelWidth; ++kx) {
        auto [first, last] = g.insideColumns(kx * g.dilationX - g.padX, 0, g.outWidth);
        lo = std::max(lo, first);
        hi = std::min(hi, last);
    }
    hi = std::max(lo, hi);
    // Per kernel column: the border output columns, left of lo and right of hi, whose tap is inside the row.
    struct Borders {
        std::pair<std::int64_t, std::int64_t> left, right;
    };
    std::vector<Borders> borders;
    for (std::int64_t kx = 0; kx < g.kernelWidth; ++kx) {
        std::int64_t offset = kx * g.dilationX - g.padX;
        borders.push_back({g.insideColumns(offset, 0, lo), g.insideColumns(offset, hi, g.outWidth)});
    }
    parallelRange(planes, grain, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t p = begin; p < end; ++p) {
            const T* plane = x + p * inputSize;
            for (std::int64_t oy = 0; oy < g.outHeight; ++oy) {
                T* out = y + p * outputSize + oy * g.outWidth;
                std::fill(out, out + g.outWidth, std::numeric_limits<T>::lowest());
                for (std::int64_t ky = 0; ky < g.kernelHeight; ++ky) {
                    std::int64_t iy = oy * g.strideY + ky * g.dilationY - g.padY;
                    if (iy < 0 || iy >= g.height) continue;
                    const T* line = plane + iy * g.width;
                    for (std::int64_t kx = 0; kx < g.kernelWidth; ++kx) {
                        std::int64_t offset = kx * g.dilationX - g.padX;
                        const T* in = line + offset;
                        // A stride known when compiling lets the interior pass vectorise.
                        if constexpr (std::is_same_v<T, float>) {
                            if (g.strideX == 1) maxIntoByOne(out + lo, in + lo, hi - lo);
                            else if (g.strideX == 2) maxIntoByTwo(out + lo, in + 2 * lo, hi - lo);
                            else maxInto(out + lo, in + lo * g.strideX, hi - lo, g.strideX);
                        } else {
                            maxInto(out + lo, in + lo * g.strideX, hi - lo, g.strideX);
                        }
                        for (auto [first, last] : {borders[kx].left, borders[kx].right})
                            for (std::int64_t ox = first; ox < last; ++ox) out[ox] = std::max(out[ox], in[ox * g.strideX]);
                    }
                }
            }
        }
    });
}

// How a convolution is computed, chosen by its shape rather than by its group count alone.
enum class ConvolutionRoad { Depthwise, Pointwise, ShortDepth, ShiftedRows, Panels, Columns };

ConvolutionRoad planConvolution(std::int64_t channels, std::int64_t group, std::int64_t groupChannels, const Window& w) {
    bool depthwiseShape = group == channels && groupChannels == 1 && w.spatialRank <= 2;
    // One input channel per group is depthwise work only with several channels: a single input channel feeding
    // many filters is an ordinary convolution, which the depthwise loops would run as many short rows.
    if (depthwiseShape && channels > 1) return ConvolutionRoad::Depthwise;
    bool pointwise = w.kernelSize() == 1;
    for (std::size_t d = 0; d < w.spatialRank; ++d)
        if (w.strides[d] != 1 || w.padBegin[d] != 0 || w.padEnd[d] != 0) pointwise = false;
    if (pointwise) return ConvolutionRoad::Pointwise;
    if (w.spatialRank <= 2 && PackedMatrix::panelsAvailable()) {
        const Plane g(w);
        if (g.strideX == 1 && groupChannels * w.kernelSize() <= shortDepthLimit) return ConvolutionRoad::ShortDepth;
        // Reading in place computes the padding columns of every output row as well: worth it while those are
        // few beside the row (always in 1-D, where there is one row).
        bool unitStrides = g.strideY == 1 && g.strideX == 1;
        std::int64_t extra = g.dilationX * (g.kernelWidth - 1);
        if (unitStrides && (g.outHeight == 1 || 2 * extra <= g.outWidth)) return ConvolutionRoad::ShiftedRows;
        return ConvolutionRoad::Panels;
    }
    return depthwiseShape ? ConvolutionRoad::Depthwise : ConvolutionRoad::Columns;
}

// One convolution of x [batch, channels, input...] by weight [outChannels, channels / group, kernel...] into result,
// by the road its shape takes; with `pooling`, result holds the pooled output. A pointwise convolution's weight
// may come packed instead (`packed`, pw null).
void convolve(ExecutionContext& context, const float* px, const float* pw, const PackedMatrix* packed, const float* pb, float* result, std::int64_t batch,
              std::int64_t channels, std::int64_t group, std::int64_t outChannels, const Window& w, std::optional<float> slope,
              const std::optional<Window>& pooling) {
    std::int64_t groupChannels = channels / group;
    std::int64_t groupOut = outChannels / group;
    ConvolutionRoad road = planConvolution(channels, group, groupChannels, w);
    if (packed && road != ConvolutionRoad::Pointwise) fail("a weight packed for a pointwise convolution reached a window of another shape");
    // The short and shifted-rows roads pool as they go; the others write the whole convolution first, pooled
    // afterwards.
    bool poolAfterwards = pooling && road != ConvolutionRoad::ShortDepth && road != ConvolutionRoad::ShiftedRows;
    Tensor unpooledBlock;
    std::span<float> unpooled = poolAfterwards ? scratch(Scratch::Unpooled, times(batch * outChannels, w.outputSize()), context, unpooledBlock) : std::span<float>();
    float* py = poolAfterwards ? unpooled.data() : result;
    std::int64_t outputSize = w.outputSize(), inputSize = w.inputSize(), kernelSize = w.kernelSize();

    if (road == ConvolutionRoad::ShortDepth) {
        convolveShortDepth(px, pw, pb, py, batch, channels, group, outChannels, w, slope, pooling.has_value());
    } else if (road == ConvolutionRoad::ShiftedRows) {
        convolveByShiftedRows(px, pw, pb, py, batch, channels, group, outChannels, w, slope, pooling.has_value());
    } else if (road == ConvolutionRoad::Panels) {
        convolveByPanels(px, pw, pb, py, batch, channels, group, outChannels, w, slope);
    } else if (road == ConvolutionRoad::Pointwise && packed) {
        convolvePointwise(px, *packed, pb, py, batch, channels, outChannels, outputSize);
    } else if (road == ConvolutionRoad::Depthwise) {
        depthwise(px, pw, pb, py, batch, channels, outChannels / channels, w);
    } else {
        std::int64_t columnRows = groupChannels * kernelSize;
        Tensor columns;
        if (road == ConvolutionRoad::Columns) columns = context.allocate(ElementType::Float32, {columnRows, outputSize});
        for (std::int64_t n = 0; n < batch; ++n) {
            for (std::int64_t g = 0; g < group; ++g) {
                const float* image = px + (n * channels + g * groupChannels) * inputSize;
                const float* matrix = image;
                if (road == ConvolutionRoad::Columns) {
                    im2col(image, columns.data<float>(), groupChannels, w);
                    matrix = columns.data<float>();
                }
                float* target = py + (n * outChannels + g * groupOut) * outputSize;
                float beta = 0.0f;
                if (pb) {
                    for (std::int64_t m = 0; m < groupOut; ++m) std::fill(target + m * outputSize, target + (m + 1) * outputSize, pb[g * groupOut + m]);
                    beta = 1.0f;
                }
                gemm(false, false, groupOut, outputSize, columnRows, 1.0f, pw + g * groupOut * columnRows, columnRows, matrix, outputSize, beta,
                     target, outputSize);
            }
        }
    }
    // The roads that finish their own blocks have applied the activation already.
    bool finished = road == ConvolutionRoad::ShortDepth || road == ConvolutionRoad::ShiftedRows || road == ConvolutionRoad::Panels;
    if (slope && !finished) {
        float negative = *slope;
        parallelRange(batch * outChannels * outputSize, 1 << 15, [&](std::int64_t begin, std::int64_t end) { leakyReluRun(py + begin, py + begin, end - begin, negative); });
    }
    if (poolAfterwards) maxPoolPlanes(py, result, batch * outChannels, *pooling);
}

std::unique_ptr<Kernel> makeConv(const NodeContext& node) {
    WindowAttributes attributes(node);
    std::int64_t group = node.intAttribute("group", 1);
    if (group <= 0) node.invalid("group must be positive");
    std::optional<float> slope;
    if (node.hasAttribute(fusedNegativeSlopeAttribute)) slope = node.floatAttribute(fusedNegativeSlopeAttribute, 0.0f);
    bool pairPooling = node.intAttribute(fusedPairPoolingAttribute, 0) != 0;
    // A constant weight of a pointwise convolution is packed like a linear layer's (a half-precision one stays
    // half): the kernel then owns it.
    std::shared_ptr<const PackedMatrix> packed;
    Shape packedShape;
    const Tensor* stored = node.storedConstantInput(1);
    if (stored && group == 1 && attributes.keepsPositions() && (stored->type() == ElementType::Float32 || stored->type() == ElementType::Float16) &&
        stored->rank() >= 3 && stored->elementCount() > 0 && product(stored->shape(), 2, stored->rank()) == 1) {
        packedShape = stored->shape();
        packed = PackedMatrix::ofWeight(*stored, packedShape[1], packedShape[0], true);
    }
    // Any other half-precision weight the graph stores stays half as well and is widened for each call: each of
    // its values does as many multiply-adds as the output has positions.
    Tensor halfWeight;
    if (!packed && stored && stored->type() == ElementType::Float16) halfWeight = *stored;
    std::vector<std::size_t> owned;
    if (packed || !halfWeight.empty()) owned.push_back(1);
    return makeKernel([attributes, group, slope, pairPooling, packed, packedShape, halfWeight](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        Tensor widened;
        if (!halfWeight.empty()) widened = convertTensor(halfWeight, ElementType::Float32);
        const Tensor* weight = packed ? nullptr : !widened.empty() ? &widened : &required(inputs, 1);
        const Shape& weightShape = packed ? packedShape : weight->shape();
        const Tensor* bias = inputs.size() > 2 ? inputs[2] : nullptr;
        expectFloat(x, "X");
        if (weight) expectFloat(*weight, "W");
        if (x.rank() < 3 || x.rank() > 5) fail("X must have 1 to 3 spatial dimensions, got shape " + shapeText(x.shape()));
        if (weightShape.size() != x.rank()) fail("W of shape " + shapeText(weightShape) + " does not match X of shape " + shapeText(x.shape()));
        std::int64_t batch = x.shape()[0], channels = x.shape()[1], outChannels = weightShape[0];
        if (channels % group != 0 || outChannels % group != 0 || weightShape[1] != channels / group)
            fail("W of shape " + shapeText(weightShape) + " does not fit " + std::to_string(channels) + " channels in " + std::to_string(group) + " groups");
        if (bias) {
            expectFloat(*bias, "B");
            if (bias->elementCount() != outChannels) fail("B has " + std::to_string(bias->elementCount()) + " values for " + std::to_string(outChannels) + " channels");
        }
        Shape kernel = spatialOf(weightShape);
        if (!attributes.kernelShape.empty() && attributes.kernelShape != kernel) fail("kernel_shape does not match W");
        Window w = attributes.resolve(spatialOf(x.shape()), kernel);
        Shape outShape{batch, outChannels};
        outShape.insert(outShape.end(), w.output.begin(), w.output.end());
        // With a MaxPool folded in, the result is the pooled output.
        std::optional<Window> pooling;
        Shape resultShape = outShape;
        if (pairPooling) {
            if (w.spatialRank != 2) fail("the max pooling folded into this convolution needs two spatial dimensions, got " + shapeText(x.shape()));
            pooling = pairPoolingWindow(w.output[0], w.output[1]);
            resultShape[2] = pooling->output[0];
            resultShape[3] = pooling->output[1];
        }
        Tensor result = context.allocate(ElementType::Float32, resultShape);
        if (result.elementCount() == 0) {
            outputs[0] = std::move(result);
            return;
        }
        convolve(context, x.data<float>(), weight ? weight->data<float>() : nullptr, packed.get(), bias ? bias->data<float>() : nullptr, result.data<float>(),
                 batch, channels, group, outChannels, w, slope, pooling);
        outputs[0] = std::move(result);
    }, -1, std::move(owned));
}

// A 1-D transposed convolution of stride s as s ordinary convolutions, one per output phase: the outputs
// o = t s + p - pad of phase p take the taps p, p + s, p + 2s, ... of every input channel, a convolution of the
// input by those taps reversed. Each phase then runs on the convolution roads (packed panels, no columns of
// zeros inserted between the inputs) and its outputs go to every s-th position.
// The taps of output phase p of a transposed convolution's weight [channels, outChannels, kernel], reordered for
// the ordinary convolution: phase after phase, each [outChannels, channels, taps] with tap j being kernel
// position p + (taps - 1 - j) s.
std::vector<float> phaseWeightsOf(const float* weight, std::int64_t channels, std::int64_t outChannels, std::int64_t kernel, std::int64_t stride) {
    std::vector<float> phases;
    phases.reserve(static_cast<std::size_t>(times(times(channels, outChannels), kernel)));
    for (std::int64_t phase = 0; phase < std::min(stride, kernel); ++phase) {
        std::int64_t taps = (kernel - phase + stride - 1) / stride;
        for (std::int64_t m = 0; m < outChannels; ++m)
            for (std::int64_t c = 0; c < channels; ++c)
                for (std::int64_t j = 0; j < taps; ++j) phases.push_back(weight[(c * outChannels + m) * kernel + phase + (taps - 1 - j) * stride]);
    }
    return phases;
}

void transposeByPhases(ExecutionContext& context, const float* x, const float* phaseWeights, const float* bias, float* y, std::int64_t batch,
                       std::int64_t channels, std::int64_t outChannels, std::int64_t length, std::int64_t kernel, std::int64_t stride,
                       std::int64_t pad, std::int64_t outLength) {
    parallelRange(batch * outChannels, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t row = begin; row < end; ++row) std::fill(y + row * outLength, y + (row + 1) * outLength, bias ? bias[row % outChannels] : 0.0f);
    });
    const float* pw = phaseWeights;
    for (std::int64_t phase = 0; phase < std::min(stride, kernel); ++phase) {
        std::int64_t taps = (kernel - phase + stride - 1) / stride;
        const float* tapsOfPhase = pw;
        pw += outChannels * channels * taps;
        // The full convolution: t runs over every position a tap reaches, length + taps - 1 of them.
        Window w;
        w.spatialRank = 1;
        w.input = {length};
        w.kernel = {taps};
        w.output = {sum(length, taps - 1)};
        w.strides = {1};
        w.dilations = {1};
        w.padBegin = {taps - 1};
        w.padEnd = {taps - 1};
        std::int64_t positions = w.output[0];
        Tensor sums = context.allocate(ElementType::Float32, {batch, outChannels, positions});
        convolve(context, x, tapsOfPhase, nullptr, nullptr, sums.data<float>(), batch, channels, 1, outChannels, w, std::nullopt, std::nullopt);
        // The positions t whose output o = t s + phase - pad lies in [0, outLength).
        std::int64_t first = pad - phase <= 0 ? 0 : ceilingQuotient(pad - phase, stride);
        std::int64_t last = outLength - 1 + pad - phase < 0 ? 0 : std::min(positions, (outLength - 1 + pad - phase) / stride + 1);
        if (first >= last) continue;
        const float* z = sums.data<float>();
        parallelRange(batch * outChannels, std::max<std::int64_t>(1, 4096 / (last - first)), [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t row = begin; row < end; ++row) {
                float* target = y + row * outLength + first * stride + phase - pad;
                const float* from = z + row * positions;
                for (std::int64_t t = first; t < last; ++t, target += stride) *target += from[t];
            }
        });
    }
}

std::unique_ptr<Kernel> makeConvTranspose(const NodeContext& node) {
    WindowAttributes attributes(node);
    std::int64_t group = node.intAttribute("group", 1);
    if (group <= 0) node.invalid("group must be positive");
    Shape outputPadding = node.intsAttribute("output_padding");
    Shape outputShape = node.intsAttribute("output_shape");
    // A constant 1-D weight is reordered into its phases once, not at every call.
    std::shared_ptr<const std::vector<float>> phases;
    const Tensor* constantWeight = node.constantInput(1);
    if (constantWeight && constantWeight->type() == ElementType::Float32 && constantWeight->rank() == 3 && group == 1 && attributes.strides.size() <= 1 &&
        attributes.dilations.size() <= 1 && (attributes.dilations.empty() || attributes.dilations[0] == 1))
        phases = std::make_shared<const std::vector<float>>(phaseWeightsOf(constantWeight->data<float>(), constantWeight->shape()[0],
                                                                           constantWeight->shape()[1], constantWeight->shape()[2],
                                                                           attributes.strides.empty() ? 1 : attributes.strides[0]));
    return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        const Tensor& weight = required(inputs, 1);
        const Tensor* bias = inputs.size() > 2 ? inputs[2] : nullptr;
        expectFloat(x, "X");
        expectFloat(weight, "W");
        if (x.rank() < 3 || x.rank() > 5) fail("X must have 1 to 3 spatial dimensions");
        if (weight.rank() != x.rank()) fail("W does not match X");
        std::int64_t batch = x.shape()[0], channels = x.shape()[1];
        if (weight.shape()[0] != channels || channels % group != 0) fail("W of shape " + shapeText(weight.shape()) + " does not fit the input channels");
        std::int64_t groupOut = weight.shape()[1];
        std::int64_t outChannels = times(groupOut, group);
        if (bias && bias->elementCount() != outChannels) fail("B does not match the output channels");
        std::size_t r = x.rank() - 2;
        Shape input = spatialOf(x.shape());
        Shape kernel = spatialOf(weight.shape());
        Shape strides = attributes.strides.empty() ? Shape(r, 1) : attributes.strides;
        Shape dilations = attributes.dilations.empty() ? Shape(r, 1) : attributes.dilations;
        Shape padding = outputPadding.empty() ? Shape(r, 0) : outputPadding;
        if (strides.size() != r || dilations.size() != r || padding.size() != r) fail("strides, dilations or output_padding do not match the input's rank");
        Shape padBegin(r, 0), padEnd(r, 0), output(r);
        for (std::size_t d = 0; d < r; ++d) {
            std::int64_t full = sum(sum(times(strides[d], input[d] - 1), padding[d]), windowExtent(kernel[d], dilations[d]));
            bool same = attributes.autoPad == "SAME_UPPER" || attributes.autoPad == "SAME_LOWER";
            if (!outputShape.empty() || same) {
                std::int64_t wanted;
                if (!outputShape.empty()) {
                    if (outputShape.size() != r && outputShape.size() != r + 2) fail("output_shape does not match the input's rank");
                    wanted = outputShape[outputShape.size() - r + d];
                } else {
                    wanted = times(input[d], strides[d]);
                }
                std::int64_t total = difference(full, wanted);
                if (total < 0) {
                    // A larger requested output than the input covers: the extra positions hold only the bias.
                    padEnd[d] = total;
                } else if (attributes.autoPad == "SAME_UPPER") {
                    padBegin[d] = total / 2;
                    padEnd[d] = total - total / 2;
                } else {
                    padBegin[d] = total - total / 2;
                    padEnd[d] = total / 2;
                }
            } else if (!attributes.pads.empty()) {
                if (attributes.pads.size() != 2 * r) fail("pads does not match the input's rank");
                padBegin[d] = attributes.pads[d];
                padEnd[d] = attributes.pads[d + r];
            }
            output[d] = difference(difference(full, padBegin[d]), padEnd[d]);
            if (output[d] <= 0) fail("the output would be empty");
        }
        Shape outShape{batch, outChannels};
        outShape.insert(outShape.end(), output.begin(), output.end());
        Tensor out = context.allocate(ElementType::Float32, outShape);
        if (out.elementCount() == 0) {
            outputs[0] = std::move(out);
            return;
        }
        // A short input (a streaming step of a few frames) keeps the one product and its scatter below: a
        // convolution per phase over a few columns costs more to set up than it computes.
        if (r == 1 && group == 1 && dilations[0] == 1 && input[0] >= PackedMatrix::panelWidth) {
            // The weight reordered at load, or now when it came at run time (an empty one when there are no input
            // channels: then every phase sums nothing, and the output is the bias alone).
            std::vector<float> computed;
            const std::vector<float>* phaseWeights = phases.get();
            if (!phaseWeights || phaseWeights->size() != static_cast<std::size_t>(weight.elementCount())) {
                computed = phaseWeightsOf(weight.data<float>(), channels, groupOut, kernel[0], strides[0]);
                phaseWeights = &computed;
            }
            transposeByPhases(context, x.data<float>(), phaseWeights->data(), bias ? bias->data<float>() : nullptr,
                              out.data<float>(), batch, channels, groupOut, input[0], kernel[0], strides[0], padBegin[0], output[0]);
            outputs[0] = std::move(out);
            return;
        }
        std::int64_t inputSize = product(input, 0, r), kernelSize = product(kernel, 0, r), outputSize = product(output, 0, r);
        std::int64_t groupChannels = channels / group;
        std::int64_t columnRows = groupOut * kernelSize;
        Tensor columns = context.allocate(ElementType::Float32, {columnRows, inputSize});
        float* py = out.data<float>();
        for (std::int64_t n = 0; n < batch; ++n)
            for (std::int64_t g = 0; g < group; ++g) {
                // columns[(m, k), i] = sum_c W[c, m, k] * X[c, i]
                const float* pw = weight.data<float>() + g * groupChannels * columnRows;
                const float* px = x.data<float>() + (n * channels + g * groupChannels) * inputSize;
                gemm(true, false, columnRows, inputSize, groupChannels, 1.0f, pw, columnRows, px, inputSize, 0.0f, columns.data<float>(), inputSize);
                // Scatter-add every column entry to its output position.
                parallelRange(groupOut, 1, [&](std::int64_t begin, std::int64_t end) {
                    std::vector<std::int64_t> k(r), i(r);
                    for (std::int64_t m = begin; m < end; ++m) {
                        std::int64_t channel = g * groupOut + m;
                        float* target = py + (n * outChannels + channel) * outputSize;
                        std::fill(target, target + outputSize, bias ? bias->data<float>()[channel] : 0.0f);
                        for (std::int64_t kk = 0; kk < kernelSize; ++kk) {
                            std::int64_t rest = kk;
                            for (std::size_t d = r; d-- > 0;) {
                                k[d] = rest % kernel[d];
                                rest /= kernel[d];
                            }
                            const float* line = columns.data<float>() + (m * kernelSize + kk) * inputSize;
                            std::fill(i.begin(), i.end(), 0);
                            for (std::int64_t ii = 0; ii < inputSize; ++ii) {
                                std::int64_t index = 0;
                                bool inside = true;
                                for (std::size_t d = 0; d < r; ++d) {
                                    std::int64_t o = i[d] * strides[d] + k[d] * dilations[d] - padBegin[d];
                                    if (o < 0 || o >= output[d]) {
                                        inside = false;
                                        break;
                                    }
                                    index = index * output[d] + o;
                                }
                                if (inside) target[index] += line[ii];
                                for (std::size_t d = r; d-- > 0;) {
                                    if (++i[d] < input[d]) break;
                                    i[d] = 0;
                                }
                            }
                        }
                    }
                });
            }
        outputs[0] = std::move(out);
    });
}

std::unique_ptr<Kernel> makePool(const NodeContext& node, Pool kind) {
    WindowAttributes attributes(node);
    if (attributes.kernelShape.empty()) node.invalid("kernel_shape is required");
    bool countPadding = node.intAttribute("count_include_pad", 0) != 0;
    if (node.hasOutput(1)) node.unsupported("the Indices output");
    if (node.intAttribute("storage_order", 0) != 0) node.unsupported("storage_order 1");
    return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        if (kind == Pool::Average) expectFloat(x, "X");
        if (x.rank() < 3) fail("X must have spatial dimensions");
        Window w = attributes.resolve(spatialOf(x.shape()), attributes.kernelShape);
        std::size_t r = w.spatialRank;
        Shape outShape{x.shape()[0], x.shape()[1]};
        outShape.insert(outShape.end(), w.output.begin(), w.output.end());
        Tensor out = context.allocate(x.type(), outShape);
        std::int64_t planes = x.shape()[0] * x.shape()[1];
        std::int64_t inputSize = w.inputSize(), outputSize = w.outputSize();
        visitNumeric(x.type(), [&](auto tag) {
        using T = decltype(tag);
        const T* px = x.data<T>();
        T* py = out.data<T>();
        // The row loops walk every tap: for windows no larger than the input, as a window far larger (its
        // size is the model's to choose) costs the generic loops only the part that overlaps the input.
        bool walkable = r <= 2;
        for (std::size_t d = 0; d < r; ++d) walkable = walkable && w.kernel[d] <= w.input[d];
        if (kind == Pool::Max && walkable) {
            maxPoolPlanes(px, py, planes, w);
            return;
        }
        parallelRange(planes, 1, [&](std::int64_t begin, std::int64_t end) {
            std::vector<std::int64_t> o(r);
            std::vector<Taps> taps(r);
            std::vector<std::int64_t> tap(r);
            for (std::int64_t p = begin; p < end; ++p) {
                const T* plane = px + p * inputSize;
                std::fill(o.begin(), o.end(), 0);
                for (std::int64_t t = 0; t < outputSize; ++t) {
                    std::int64_t counted = 1;
                    double padded = 1;  // as a double: a huge window over padding counts past any integer
                    for (std::size_t d = 0; d < r; ++d) {
                        taps[d] = tapsOf(w, d, o[d]);
                        counted *= taps[d].last - taps[d].first;
                        padded *= static_cast<double>(taps[d].padded);
                        tap[d] = taps[d].first;
                    }
                    T best = std::numeric_limits<T>::lowest();
                    double total = 0;
                    // Rows along the last dimension, the outer dimensions walked like an odometer.
                    while (counted > 0) {
                        std::int64_t offset = 0;
                        for (std::size_t d = 0; d + 1 < r; ++d) offset = (offset + taps[d].start + tap[d] * w.dilations[d]) * w.input[d + 1];
                        const Taps& inner = taps[r - 1];
                        std::int64_t base = offset + inner.start;
                        std::int64_t step = w.dilations[r - 1];
                        for (std::int64_t k = inner.first; k < inner.last; ++k) {
                            T v = plane[base + k * step];
                            best = std::max(best, v);
                            total += v;
                        }
                        std::size_t d = r - 1;
                        while (d > 0 && ++tap[d - 1] == taps[d - 1].last) {
                            tap[d - 1] = taps[d - 1].first;
                            --d;
                        }
                        if (d == 0) break;
                    }
                    double divisor = countPadding ? padded : static_cast<double>(counted);
                    py[p * outputSize + t] = kind == Pool::Max ? best : static_cast<T>(divisor > 0 ? total / divisor : 0.0);
                    for (std::size_t d = r; d-- > 0;) {
                        if (++o[d] < w.output[d]) break;
                        o[d] = 0;
                    }
                }
            }
        });
        });
        outputs[0] = std::move(out);
    });
}

// The maximum of a run and its sum in double, in eight interleaved lanes so that both vectorise.
QUENDEL_VECTOR_BUILDS(void, maximumAndSum, (const float* in, std::int64_t length, float& best, double& total), (in, length, best, total)) {
    constexpr int lanes = 8;
    float maxima[lanes];
    double sums[lanes];
    for (int l = 0; l < lanes; ++l) maxima[l] = -std::numeric_limits<float>::infinity(), sums[l] = 0.0;
    std::int64_t i = 0;
    for (; i + lanes <= length; i += lanes)
        for (int l = 0; l < lanes; ++l) {
            maxima[l] = std::max(maxima[l], in[i + l]);
            sums[l] += in[i + l];
        }
    for (; i < length; ++i) {
        maxima[0] = std::max(maxima[0], in[i]);
        sums[0] += in[i];
    }
    best = maxima[0];
    total = sums[0];
    for (int l = 1; l < lanes; ++l) best = std::max(best, maxima[l]), total += sums[l];
}

std::unique_ptr<Kernel> makeGlobalPool(Pool kind) {
    return makeKernel([kind](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        expectFloat(x, "X");
        if (x.rank() < 3) fail("X must have spatial dimensions");
        Shape outShape(x.rank(), 1);
        outShape[0] = x.shape()[0];
        outShape[1] = x.shape()[1];
        Tensor out = context.allocate(ElementType::Float32, outShape);
        std::int64_t planes = x.shape()[0] * x.shape()[1];
        std::int64_t size = product(x.shape(), 2, x.rank());
        for (std::int64_t p = 0; p < planes; ++p) {
            float best;
            double sum;
            maximumAndSum(x.data<float>() + p * size, size, best, sum);
            out.data<float>()[p] = kind == Pool::Max ? best : static_cast<float>(size ? sum / static_cast<double>(size) : 0.0);
        }
        outputs[0] = std::move(out);
    });
}

}  // namespace

void registerConvolution(KernelRegistry& registry) {
    registry.add("Conv", makeConv);
    registry.add("ConvTranspose", makeConvTranspose);
    registry.add("MaxPool", [](const NodeContext& node) { return makePool(node, Pool::Max); });
    registry.add("AveragePool", [](const NodeContext& node) { return makePool(node, Pool::Average); });
    registry.add("GlobalMaxPool", [](const NodeContext&) { return makeGlobalPool(Pool::Max); });
    registry.add("GlobalAveragePool", [](const NodeContext&) { return makeGlobalPool(Pool::Average); });
}

}  // namespace platform::ml::runtime::kernels
