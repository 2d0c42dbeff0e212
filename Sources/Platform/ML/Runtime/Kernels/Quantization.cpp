// DequantizeLinear and QuantizeLinear (per tensor or per axis). Quantized weights are usually constants,
// so these mostly run once at load.

#include "Platform/ML/Runtime/ElementConversion.hpp"
#include "Platform/ML/Runtime/Kernels/Kernels.hpp"

#include <cmath>

namespace platform::ml::runtime::kernels {

namespace {

// Scale and zero point for every element position along the axis (one value when per tensor).
struct Parameters {
    std::vector<float> scale;
    std::vector<float> zeroPoint;
    // Number of scale entries along the quantized axis. It stays 1 for a per-tensor scale, so
    // every element maps to entry 0.
    std::int64_t axisLength = 1;
    // Number of elements between consecutive steps of the axis, which is the product of the
    // dimensions after it. Element i uses entry (i / inner) % axisLength.
    std::int64_t inner = 1;
};

// Scale and zero point are both widened to float, so each kernel indexes them by channel whatever
// their stored type. A zero point that is absent or null counts as all zeros.
Parameters parametersOf(const Tensor& x, Inputs inputs, std::int64_t axisAttribute) {
    Parameters p;
    const Tensor& scale = required(inputs, 1);
    p.scale.resize(static_cast<std::size_t>(scale.elementCount()));
    convertElements(scale.rawData(), scale.type(), p.scale.data(), ElementType::Float32, scale.elementCount());
    if (inputs.size() > 2 && inputs[2]) {
        const Tensor& zero = *inputs[2];
        if (zero.elementCount() != scale.elementCount()) fail("scale and zero point have different sizes");
        p.zeroPoint.resize(p.scale.size());
        convertElements(zero.rawData(), zero.type(), p.zeroPoint.data(), ElementType::Float32, zero.elementCount());
    } else {
        p.zeroPoint.assign(p.scale.size(), 0.0f);
    }
    if (scale.rank() > 1) fail("scale must be a scalar or a vector");
    // A one-element vector is treated like a scalar, which leaves axisLength and inner at 1.
    if (scale.rank() == 1 && scale.elementCount() != 1) {
        auto axis = static_cast<std::size_t>(normalizeAxis(axisAttribute, x.rank()));
        if (x.shape()[axis] != scale.elementCount())
            fail("scale has " + std::to_string(scale.elementCount()) + " values for an axis of " + std::to_string(x.shape()[axis]));
        p.axisLength = x.shape()[axis];
        p.inner = product(x.shape(), axis + 1, x.rank());
    }
    return p;
}

std::unique_ptr<Kernel> makeDequantize(const NodeContext& node) {
    std::int64_t axis = node.intAttribute("axis", 1);
    return makeKernel([axis](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        Parameters p = parametersOf(x, inputs, axis);
        Tensor out = context.allocate(ElementType::Float32, x.shape());
        // Widening x first lets the loop below work in float, in place, whatever integer type x
        // holds.
        convertElements(x.rawData(), x.type(), out.rawData(), ElementType::Float32, x.elementCount());
        float* o = out.data<float>();
        for (std::int64_t i = 0; i < x.elementCount(); ++i) {
            // Example: for x of shape [2, 3, 4] and axis 1, axisLength is 3 and inner is 4.
            // Element 17, at index [1, 1, 1], gives 17 / 4 = 4, then 4 % 3 = 1, so it uses channel
            // 1.
            auto c = static_cast<std::size_t>((i / p.inner) % p.axisLength);
            // Example: stored 140, zero point 128 and scale 0.05 give (140 - 128) * 0.05 = 0.6.
            o[i] = (o[i] - p.zeroPoint[c]) * p.scale[c];
        }
        outputs[0] = std::move(out);
    });
}

std::unique_ptr<Kernel> makeQuantize(const NodeContext& node) {
    std::int64_t axis = node.intAttribute("axis", 1);
    // The zero point's type sets the range; without one the result is uint8.
    const Tensor* zero = node.constantInput(2);
    // The zero point's type is read while the kernel is built, so the zero point must be a
    // constant. An input that is present but not constant is rejected.
    if (node.hasInput(2) && !zero) node.unsupported("a zero point computed at run time");
    bool isSigned = zero && zero->type() == ElementType::Int8;
    if (zero && zero->type() != ElementType::Int8 && zero->type() != ElementType::UInt8) node.unsupported("zero point type " + elementTypeName(zero->type()));
    return makeKernel([axis, isSigned](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        const Tensor& x = required(inputs, 0);
        expectFloat(x, "the input");
        Parameters p = parametersOf(x, inputs, axis);
        float low = isSigned ? -128.0f : 0.0f;
        float high = isSigned ? 127.0f : 255.0f;
        Tensor out = context.allocate(ElementType::Int64, x.shape());
        const float* in = x.data<float>();
        for (std::int64_t i = 0; i < x.elementCount(); ++i) {
            auto c = static_cast<std::size_t>((i / p.inner) % p.axisLength);
            // nearbyint follows the current rounding mode, which by default rounds to nearest
            // even, so 2.5 becomes 2. Example: x 1.3, scale 0.5 and zero point 10 give 3 + 10 =
            // 13. The clamp then keeps the result within the 8-bit range chosen above.
            float q = std::nearbyint(in[i] / p.scale[c]) + p.zeroPoint[c];
            out.data<std::int64_t>()[i] = static_cast<std::int64_t>(std::clamp(q, low, high));
        }
        outputs[0] = std::move(out);
    });
}

}  // namespace

void registerQuantization(KernelRegistry& registry) {
    // Binds the operator names to the factories that build a kernel from a node.
    registry.add("DequantizeLinear", makeDequantize);
    registry.add("QuantizeLinear", makeQuantize);
}

}  // namespace platform::ml::runtime::kernels
