#pragma once

#include <optional>
#include <string_view>

namespace platform {

// The instruction set the vector loops are built for: the model runtime's kernels and the numerics library's own
// loops. Each hot loop exists once per road; the road is chosen once, when the program first needs it, from what
// the processor has, and every library takes the same one.
enum class VectorRoad {
    Generic,  // plain x86-64: plain loops and OpenBLAS
    Avx2,     // AVX2 with FMA (most desktops and laptops)
    Avx512,   // AVX-512
};

// The road of this process: the widest the processor has, or the one QUENDEL_ML_ROAD names (avx512, avx2 or
// generic) when the processor has it, so that tests can run every road a machine can execute. A road the
// processor lacks, or a name that is none of these, leaves the widest it has (with a warning on stderr).
VectorRoad vectorRoad();

// The widest road the processor can execute.
VectorRoad widestRoad();

// The road `name` asks for, if it names one.
std::optional<VectorRoad> roadNamed(std::string_view name);
const char* roadName(VectorRoad road);

// The road `requested` (an environment value, possibly absent) leaves on a processor whose widest road is `widest`.
VectorRoad chooseRoad(const char* requested, VectorRoad widest);

}  // namespace platform
