// BatchNormalization (inference), LayerNormalization and InstanceNormalization.

#include "Platform/ML/Runtime/Kernels/Kernels.hpp"
#include "Platform/ML/Runtime/Kernels/StridedCopy.hpp"

#include <cmath>

namespace platform::ml::runtime::kernels {

namespace {

// Copies a per-channel float input, checking only its element count against `expected`: a tensor
// of shape [1, C] passes as well as [C].
std::vector<float> channelFloats(const Tensor& tensor, std::int64_t expected, const char* what) {
    expectFloat(tensor, what);
    if (tensor.elementCount() != expected)
        fail(std::string(what) + " has " + std::to_string(tensor.elementCount()) + " values, expected " + std::to_string(expected));
    return std::vector<float>(tensor.data<float>(), tensor.data<float>() + expected);
}

// out = x * a[plane] + b[plane] over the (batch, channel) planes of x; `affine(plane, a, b)` gives the pair.
template <typename Affine> Tensor affinePlanes(ExecutionContext& context, const Tensor& x, std::int64_t channels, Affine affine) {
    Tensor out = context.allocate(ElementType::Float32, x.shape());
    // Elements in one (batch, channel) plane: the product of the dimensions after the second. Each
    // plane is contiguous, so plane p starts at p * size.
    std::int64_t size = product(x.shape(), 2, x.rank());
    std::int64_t planes = x.shape()[0] * channels;
    const float* in = x.data<float>();
    float* o = out.data<float>();
    // Grain keeps roughly 32768 elements per chunk: planes of 1024 give chunks of 32 planes, and
    // planes larger than 32768 go one at a time.
    parallelRange(planes, std::max<std::int64_t>(1, 32768 / std::max<std::int64_t>(size, 1)), [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t p = begin; p < end; ++p) {
            float a, b;
            // The callback receives the plane's own input and size, so InstanceNormalization can
            // compute its statistics from them; BatchNormalization ignores both.
            affine(p, in + p * size, size, a, b);
            for (std::int64_t i = 0; i < size; ++i) o[p * size + i] = in[p * size + i] * a + b;
        }
    });
    return out;
}

std::unique_ptr<Kernel> makeBatchNormalization(const NodeContext& node) {
    // Only inference is supported: a nonzero training_mode, or an explicit is_test of 0 before
    // opset 7, is rejected.
    if (node.intAttribute("training_mode", 0) != 0) node.unsupported("training mode");
    if (node.opset() < 7 && node.intAttribute("is_test", 1) == 0) node.unsupported("training mode");
    // Outputs past the first exist only in training, so asking for any of them is rejected.
    for (std::size_t i = 1; i < node.outputCount(); ++i)
        if (node.hasOutput(i)) node.unsupported("the training outputs (running mean and variance)");
    float epsilon = node.floatAttribute("epsilon", 1e-5f);
    return makeKernel([epsilon](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        expectFloat(x, "X");
        if (x.rank() < 2) fail("X must have a channel dimension");
        std::int64_t channels = x.shape()[1];
        auto scale = channelFloats(required(inputs, 1), channels, "scale");
        auto bias = channelFloats(required(inputs, 2), channels, "B");
        auto mean = channelFloats(required(inputs, 3), channels, "mean");
        auto variance = channelFloats(required(inputs, 4), channels, "var");
        // y = x * a + b per channel
        for (std::int64_t c = 0; c < channels; ++c) {
            // Folds the four parameters into one multiply-add per element: a = scale / sqrt(var +
            // eps) and b = B - mean * a. With scale 2, var 4 (eps aside), mean 3 and B 5, a is 1
            // and b is 2, so x = 7 gives 9 = (7 - 3) * 2 / 2 + 5. The vectors are this call's own
            // copies, so overwriting them is local.
            float a = scale[c] / std::sqrt(variance[c] + epsilon);
            bias[c] = bias[c] - mean[c] * a;
            scale[c] = a;
        }
        outputs[0] = affinePlanes(context, x, channels, [&](std::int64_t p, const float*, std::int64_t, float& a, float& b) {
            // Planes run batch-major, so plane p belongs to channel p % channels: with 3 channels,
            // plane 4 is batch 1, channel 1.
            a = scale[p % channels];
            b = bias[p % channels];
        });
    });
}

// A per-position parameter (scale or bias) of the normalized block, broadcast to its full size.
std::vector<float> blockParameter(const Tensor& parameter, const Shape& blockShape, const char* what) {
    expectFloat(parameter, what);
    std::int64_t size = product(blockShape, 0, blockShape.size());
    // A parameter with exactly the block's element count is taken as is, in row-major order,
    // whatever its shape.
    if (parameter.elementCount() == size) return std::vector<float>(parameter.data<float>(), parameter.data<float>() + size);
    if (parameter.rank() > blockShape.size()) fail(std::string(what) + " of shape " + shapeText(parameter.shape()) + " does not fit the normalized shape");
    Shape strides = contiguousStrides(parameter.shape());
    Shape aligned(blockShape.size(), 0);
    for (std::size_t i = 0; i < parameter.rank(); ++i) {
        // Dimensions align from the right, as in broadcasting: a parameter of shape [3] against
        // block [2, 3] maps its dimension 0 to block dimension 1.
        std::size_t d = i + blockShape.size() - parameter.rank();
        if (parameter.shape()[i] != 1 && parameter.shape()[i] != blockShape[d])
            fail(std::string(what) + " of shape " + shapeText(parameter.shape()) + " does not fit the normalized shape " + shapeText(blockShape));
        // A size-1 parameter dimension, and any block dimension with no parameter dimension, keeps
        // stride 0, so its single value is read again along that dimension.
        aligned[d] = parameter.shape()[i] == 1 ? 0 : strides[i];
    }
    std::vector<float> values(static_cast<std::size_t>(size));
    stridedCopy(parameter.rawData(), values.data(), sizeof(float), blockShape, aligned);
    return values;
}

// The sum of the row's values when `center` is 0 and `squares` is false; of their squared distances from
// `center` otherwise. Kept in `Lanes` running sums of type `Sum`: one sum would be a chain of dependent
// additions, unvectorised.
template <typename Sum, std::int64_t Lanes>
inline __attribute__((always_inline)) Sum laneTotal(const float* row, std::int64_t length, Sum center, bool squares) {
    Sum sums[Lanes] = {};
    // Length rounded down to a multiple of Lanes: length 37 with 16 lanes gives 32, and the 5
    // remaining values go into sums[0] to sums[4].
    std::int64_t whole = length / Lanes * Lanes;
    for (std::int64_t i = 0; i < whole; i += Lanes)
        for (std::int64_t j = 0; j < Lanes; ++j) {
            Sum d = static_cast<Sum>(row[i + j]) - center;
            sums[j] += squares ? d * d : d;
        }
    for (std::int64_t i = whole; i < length; ++i) {
        Sum d = static_cast<Sum>(row[i]) - center;
        sums[i - whole] += squares ? d * d : d;
    }
    Sum total = 0;
    // The lane sums are added serially, once per call.
    for (Sum v : sums) total += v;
    return total;
}

QUENDEL_VECTOR_BUILDS(float, laneSumOf, (const float* row, std::int64_t length, float center, bool squares), (row, length, center, squares)) {
    return laneTotal<float, 16>(row, length, center, squares);
}

// In double for an instance normalisation, whose plane is a whole signal: too long for a float sum.
QUENDEL_VECTOR_BUILDS(double, planeSum, (const float* plane, std::int64_t size, double center, bool squares), (plane, size, center, squares)) {
    return laneTotal<double, 8>(plane, size, center, squares);
}

// Two passes for layer normalization: this plain sum gives the mean, and squaredDistances then
// sums the squares around it.
float rowSum(const float* row, std::int64_t length) { return laneSumOf(row, length, 0.0f, false); }
float squaredDistances(const float* row, std::int64_t length, float center) { return laneSumOf(row, length, center, true); }

QUENDEL_VECTOR_BUILDS(void, normalizeLayerRow, (const float* row, float* target, std::int64_t length, float mean, float inverse,
                                              const float* scale, const float* bias), (row, target, length, mean, inverse, scale, bias)) {
    // A null bias picks the loop without it, keeping the branch out of the per-element loop.
    if (bias)
        for (std::int64_t i = 0; i < length; ++i) target[i] = (row[i] - mean) * inverse * scale[i] + bias[i];
    else
        for (std::int64_t i = 0; i < length; ++i) target[i] = (row[i] - mean) * inverse * scale[i];
}

std::unique_ptr<Kernel> makeLayerNormalization(const NodeContext& node) {
    std::int64_t axisAttribute = node.intAttribute("axis", -1);
    float epsilon = node.floatAttribute("epsilon", 1e-5f);
    bool wantMean = node.hasOutput(1);
    bool wantInverse = node.hasOutput(2);
    return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        expectFloat(x, "X");
        auto axis = static_cast<std::size_t>(normalizeAxis(axisAttribute, x.rank()));
        // Each row normalizes everything from `axis` on. With x of shape [2, 5, 8] and axis -1,
        // the block is [8], so length is 8 and rows is 10.
        Shape blockShape(x.shape().begin() + static_cast<std::ptrdiff_t>(axis), x.shape().end());
        std::int64_t length = product(blockShape, 0, blockShape.size());
        std::int64_t rows = product(x.shape(), 0, axis);
        auto scale = blockParameter(required(inputs, 1), blockShape, "Scale");
        std::vector<float> bias;
        // B is optional: absent or null leaves `bias` empty, which becomes a null pointer below.
        if (inputs.size() > 2 && inputs[2]) bias = blockParameter(*inputs[2], blockShape, "B");
        Tensor out = context.allocate(ElementType::Float32, x.shape());
        Shape statisticsShape = x.shape();
        // The statistics keep the leading dimensions and give each normalized one size 1, for
        // example [2, 5, 1]. Row r's value therefore sits at flat index r.
        for (std::size_t d = axis; d < statisticsShape.size(); ++d) statisticsShape[d] = 1;
        Tensor means, inverses;
        if (wantMean) means = context.allocate(ElementType::Float32, statisticsShape);
        if (wantInverse) inverses = context.allocate(ElementType::Float32, statisticsShape);
        const float* in = x.data<float>();
        float* o = out.data<float>();
        parallelRange(rows, std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(length, 1)), [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t r = begin; r < end; ++r) {
                const float* row = in + r * length;
                // The max with 1 avoids dividing by zero for an empty block; the row's sum is then
                // 0, so the mean is 0.
                float mean = rowSum(row, length) / static_cast<float>(std::max<std::int64_t>(length, 1));
                float squares = squaredDistances(row, length, mean);
                // An empty block counts as variance 0, giving inverse = 1 / sqrt(epsilon).
                float inverse = 1.0f / std::sqrt((length ? squares / static_cast<float>(length) : 0.0f) + epsilon);
                normalizeLayerRow(row, o + r * length, length, mean, inverse, scale.data(), bias.empty() ? nullptr : bias.data());
                // Mean and inverse tensors are allocated and written only when their outputs are
                // requested.
                if (wantMean) means.data<float>()[r] = mean;
                if (wantInverse) inverses.data<float>()[r] = inverse;
            }
        });
        outputs[0] = std::move(out);
        if (wantMean) outputs[1] = std::move(means);
        if (wantInverse) outputs[2] = std::move(inverses);
    });
}

std::unique_ptr<Kernel> makeInstanceNormalization(const NodeContext& node) {
    float epsilon = node.floatAttribute("epsilon", 1e-5f);
    return makeKernel([epsilon](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        expectFloat(x, "X");
        // At least one spatial dimension is required, so each (batch, channel) plane holds a
        // signal to take statistics over.
        if (x.rank() < 3) fail("X must have spatial dimensions");
        std::int64_t channels = x.shape()[1];
        auto scale = channelFloats(required(inputs, 1), channels, "scale");
        auto bias = channelFloats(required(inputs, 2), channels, "B");
        outputs[0] = affinePlanes(context, x, channels, [&](std::int64_t p, const float* plane, std::int64_t size, float& a, float& b) {
            // Both statistics are taken in double, and an empty plane gives mean and variance 0.
            // For the plane {1, 3}, the mean is 2 and the variance is 1. With scale 1, a is 1 and
            // b is B - 2, so the values become -1 and 1 before B is added.
            double mean = size ? planeSum(plane, size, 0.0, false) / static_cast<double>(size) : 0.0;
            double variance = size ? planeSum(plane, size, mean, true) / static_cast<double>(size) : 0.0;
            a = static_cast<float>(scale[p % channels] / std::sqrt(variance + epsilon));
            // b uses a after it has been rounded to float, matching the a applied in affinePlanes.
            b = static_cast<float>(bias[p % channels] - mean * a);
        });
    });
}

}  // namespace

void registerNormalization(KernelRegistry& registry) {
    // Each operator name maps to its factory, which reads the node's attributes once and returns a
    // kernel that runs on every call.
    registry.add("BatchNormalization", makeBatchNormalization);
    registry.add("LayerNormalization", makeLayerNormalization);
    registry.add("InstanceNormalization", makeInstanceNormalization);
}

}  // namespace platform::ml::runtime::kernels
