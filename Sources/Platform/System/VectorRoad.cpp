/*
 * Finds which instruction-set road this processor can run, using the compiler's CPU-feature
 * builtins, and maps roads to and from their names. It also lets QUENDEL_ML_ROAD pick a road no
 * wider than the processor's widest. vectorRoad caches its answer in a function-local static, so
 * detection and getenv run only on the first call. Later changes to the environment have no
 * effect.
 */
#include "Platform/System/VectorRoad.hpp"

#include <cstdio>
#include <cstdlib>

namespace platform {

VectorRoad widestRoad() {
    // Fills in the feature data that the __builtin_cpu_supports checks below read.
    __builtin_cpu_init();
    // The AVX-512 road's loops use the 256-bit forms and the byte, word and double-word extensions as well.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c"))
        return VectorRoad::Avx512;
    // AVX2 alone is not enough: a processor with AVX2 but without FMA or F16C falls to Generic.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c")) return VectorRoad::Avx2;
    return VectorRoad::Generic;
}

std::optional<VectorRoad> roadNamed(std::string_view name) {
    for (VectorRoad road : {VectorRoad::Generic, VectorRoad::Avx2, VectorRoad::Avx512})
        if (name == roadName(road)) return road;
    return std::nullopt;
}

const char* roadName(VectorRoad road) {
    switch (road) {
    case VectorRoad::Avx512: return "avx512";
    case VectorRoad::Avx2: return "avx2";
    case VectorRoad::Generic: break;
    }
    return "generic";
}

VectorRoad chooseRoad(const char* requested, VectorRoad widest) {
    // An unset (null) or empty variable is no request at all.
    if (!requested || !*requested) return widest;
    std::optional<VectorRoad> road = roadNamed(requested);
    if (!road) {
        std::fprintf(stderr, "QUENDEL_ML_ROAD=%s is not one of avx512, avx2, generic; the vector loops use %s\n", requested, roadName(widest));
        return widest;
    }
    // Relies on the enumerators being declared from narrowest to widest. For example, avx512 on a
    // processor whose widest is Avx2 warns and gives Avx2, while asking for generic there is
    // honoured.
    if (*road > widest) {
        std::fprintf(stderr, "QUENDEL_ML_ROAD=%s: this processor lacks it; the vector loops use %s\n", requested, roadName(widest));
        return widest;
    }
    return *road;
}

VectorRoad vectorRoad() {
    static const VectorRoad road = chooseRoad(std::getenv("QUENDEL_ML_ROAD"), widestRoad());
    return road;
}

}  // namespace platform
