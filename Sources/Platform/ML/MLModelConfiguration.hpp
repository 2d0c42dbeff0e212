#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::ml {

// Where a model may run, with the platform's raw values (messages and logs print them). Execution here is
// always on the CPU; the choice is kept and reported.
enum class MLComputeUnits : std::int64_t {
    cpuOnly = 0,
    cpuAndGPU = 1,
    all = 2,
    cpuAndNeuralEngine = 3,
};

inline std::int64_t rawValue(MLComputeUnits units) { return static_cast<std::int64_t>(units); }

// How a model is loaded. A value: copies are independent.
struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    // The function of a multi-function bundle to load; none selects the bundle's default function.
    std::optional<std::string> functionName;
    // The most bytes one tensor or state buffer of the model may take; a model whose shapes ask for more fails
    // with an error that names the node or state. None: a quarter of the machine's memory.
    std::optional<std::size_t> tensorMemoryLimit;
    // The most bytes the model's weights and state buffers may take together; a model that needs more fails
    // to load. None: half of the machine's memory, or tensorMemoryLimit when that is larger.
    std::optional<std::size_t> modelMemoryLimit;
};

}  // namespace platform::ml
