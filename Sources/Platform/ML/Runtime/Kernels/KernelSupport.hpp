#pragma once

#include "Platform/ML/Runtime/ComputeTeam.hpp"
#include "Platform/ML/Runtime/Kernels/Kernel.hpp"
#include "Platform/ML/Runtime/Kernels/VectorRegisters.hpp"
#include "Platform/ML/Runtime/Kernels/VectorRoad.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

// A hot loop built for every road (the libraries are compiled for plain x86-64, whose loops are four floats
// wide at most), the build taken by vectorRoad():
//     QUENDEL_VECTOR_BUILDS(void, scaleRun, (float* x, std::int64_t count), (x, count)) { ...the loop... }
// defines scaleRun; the loop itself is the inline scaleRunLoop, compiled into each build.
#define QUENDEL_VECTOR_BUILDS(type, name, parameters, arguments)                                                        \
    static inline __attribute__((always_inline)) type name##Loop parameters;                                          \
    __attribute__((target(QUENDEL_AVX512_ISA))) __attribute__((noinline)) static type name##Avx512 parameters {      \
        return name##Loop arguments;                                                                                  \
    }                                                                                                                  \
    __attribute__((target(QUENDEL_AVX2_ISA))) __attribute__((noinline)) static type name##Avx2 parameters {          \
        return name##Loop arguments;                                                                                  \
    }                                                                                                                  \
    __attribute__((noinline)) static type name##Generic parameters { return name##Loop arguments; }                   \
    type name parameters {                                                                                             \
        switch (::platform::ml::runtime::kernels::vectorRoad()) {                                                      \
        case ::platform::ml::runtime::kernels::VectorRoad::Avx512: return name##Avx512 arguments;                      \
        case ::platform::ml::runtime::kernels::VectorRoad::Avx2: return name##Avx2 arguments;                          \
        case ::platform::ml::runtime::kernels::VectorRoad::Generic: break;                                             \
        }                                                                                                              \
        return name##Generic arguments;                                                                                \
    }                                                                                                                  \
    static inline __attribute__((always_inline)) type name##Loop parameters

// Small helpers every kernel family uses.
namespace platform::ml::runtime::kernels {

using Inputs = std::span<const Tensor* const>;
using Outputs = std::span<Tensor>;
using Shape = std::vector<std::int64_t>;

std::string shapeText(const Shape& shape);
std::int64_t normalizeAxis(std::int64_t axis, std::size_t rank);
// The product of shape[begin, end); a product that does not fit is an error (ArithmeticOverflowError).
std::int64_t product(const Shape& shape, std::size_t begin, std::size_t end);

// An input that must be present (a missing required input is a model fault).
const Tensor& required(Inputs inputs, std::size_t index);
// The element type must be one of those the kernel computes in.
void expectType(const Tensor& tensor, ElementType type, const char* what);
void expectFloat(const Tensor& tensor, const char* what);

// The values of a small integer tensor (shapes, axes, indices), or of a float/bool tensor read as integers.
std::vector<std::int64_t> integers(const Tensor& tensor);
// A scalar (or one-element tensor) read as float / as integer.
float scalarFloat(const Tensor& tensor);
std::int64_t scalarInteger(const Tensor& tensor);

// Worker count of intra-operator parallelism.
std::size_t workerCount();

// Calls body(begin, end) over [0, count) in chunks of at least `grain` items, spread over the compute team
// when the work is large enough to pay for it.
template <typename Body> void parallelRange(std::int64_t count, std::int64_t grain, Body&& body) {
    if (count <= 0) return;
    std::int64_t workers = static_cast<std::int64_t>(workerCount());
    std::int64_t chunks = std::min<std::int64_t>(workers, count / std::max<std::int64_t>(grain, 1));
    if (chunks <= 1) {
        body(std::int64_t{0}, count);
        return;
    }
    std::int64_t step = (count + chunks - 1) / chunks;
    ComputeTeam::shared().run(static_cast<std::size_t>(chunks), [&](std::size_t c) {
        std::int64_t begin = static_cast<std::int64_t>(c) * step;
        std::int64_t end = std::min(count, begin + step);
        if (begin < end) body(begin, end);
    });
}

// Below this many multiply-adds a computation stays on the calling thread: handing it to the team would cost
// more than it saves.
inline constexpr std::int64_t smallestParallelWork = std::int64_t{1} << 19;

// Calls body(begin, end) over [0, count) with the items handed to the compute team one by one (in up to 256
// runs of consecutive items): for a few large items of uneven cost, where parallelRange's equal shares
// would leave threads idle behind the slowest.
template <typename Body> void parallelItems(std::int64_t count, Body&& body) {
    if (count <= 0) return;
    if (count == 1 || workerCount() == 1) {
        body(std::int64_t{0}, count);
        return;
    }
    std::int64_t step = (count + 255) / 256;
    ComputeTeam::shared().run(static_cast<std::size_t>((count + step - 1) / step), [&](std::size_t run) {
        std::int64_t begin = static_cast<std::int64_t>(run) * step;
        body(begin, std::min(count, begin + step));
    });
}

// A kernel from a function object; `view` as Kernel::viewOfInput, `owned` as Kernel::ownsConstantInput.
template <typename Fn> class FunctionKernel final : public Kernel {
public:
    FunctionKernel(Fn fn, int view, std::vector<std::size_t> owned) : fn_(std::move(fn)), view_(view), owned_(std::move(owned)) {}
    void run(ExecutionContext& context, Inputs inputs, Outputs outputs) const override { fn_(context, inputs, outputs); }
    int viewOfInput() const override { return view_; }
    bool ownsConstantInput(std::size_t index) const override { return std::find(owned_.begin(), owned_.end(), index) != owned_.end(); }

private:
    Fn fn_;
    int view_;
    std::vector<std::size_t> owned_;
};

template <typename Fn> std::unique_ptr<Kernel> makeKernel(Fn fn, int view = -1, std::vector<std::size_t> owned = {}) {
    return std::make_unique<FunctionKernel<Fn>>(std::move(fn), view, std::move(owned));
}

// Calls fn with a value of the C++ type matching a computing element type (float, int64_t, or uint8_t for Bool).
template <typename Fn> decltype(auto) visitNumeric(ElementType type, Fn&& fn) {
    switch (type) {
    case ElementType::Float32: return fn(float{});
    case ElementType::Int64: return fn(std::int64_t{});
    default: fail("expects numbers, got " + elementTypeName(type));
    }
}

template <typename Fn> decltype(auto) visitAny(ElementType type, Fn&& fn) {
    switch (type) {
    case ElementType::Float32: return fn(float{});
    case ElementType::Int64: return fn(std::int64_t{});
    case ElementType::Bool: return fn(std::uint8_t{});
    default: fail("cannot compute on " + elementTypeName(type));
    }
}

}  // namespace platform::ml::runtime::kernels
