#include "Platform/ML/Runtime/Kernels/Activations.hpp"

#include "Platform/ML/Runtime/Kernels/FastMath.hpp"
#include "Platform/ML/Runtime/Kernels/KernelSupport.hpp"

namespace platform::ml::runtime::kernels {

QUENDEL_VECTOR_BUILDS(void, sigmoidRun, (const float* x, float* y, std::int64_t count), (x, y, count)) {
    for (std::int64_t i = 0; i < count; ++i) y[i] = fastSigmoid(x[i]);
}

QUENDEL_VECTOR_BUILDS(void, tanhRun, (const float* x, float* y, std::int64_t count), (x, y, count)) {
    for (std::int64_t i = 0; i < count; ++i) y[i] = fastTanh(x[i]);
}

QUENDEL_VECTOR_BUILDS(void, erfRun, (const float* x, float* y, std::int64_t count), (x, y, count)) {
    for (std::int64_t i = 0; i < count; ++i) y[i] = fastErf(x[i]);
}

QUENDEL_VECTOR_BUILDS(void, biasRun, (float* y, const float* bias, std::int64_t count, bool swish), (y, bias, count, swish)) {
    if (swish) {
        for (std::int64_t i = 0; i < count; ++i) {
            float v = y[i] + bias[i];
            y[i] = v * fastSigmoid(v);
        }
    } else {
        for (std::int64_t i = 0; i < count; ++i) y[i] += bias[i];
    }
}

}  // namespace platform::ml::runtime::kernels
