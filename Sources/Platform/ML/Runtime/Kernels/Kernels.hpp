#pragma once

#include "Platform/ML/Runtime/Kernels/KernelSupport.hpp"

// Each operator family registers its kernels here (explicit calls: a static library drops self-registering
// objects nobody references).
namespace platform::ml::runtime::kernels {

void registerElementwise(KernelRegistry& registry);
void registerMatrix(KernelRegistry& registry);
void registerConvolution(KernelRegistry& registry);
void registerNormalization(KernelRegistry& registry);
void registerRecurrent(KernelRegistry& registry);
void registerSoftmax(KernelRegistry& registry);
void registerReduction(KernelRegistry& registry);
void registerShape(KernelRegistry& registry);
void registerIndexing(KernelRegistry& registry);
void registerQuantization(KernelRegistry& registry);
// Kernels of compiled ML programs, named "quendel.mil.<Name>" (domain "quendel.mil").
void registerProgramKernels(KernelRegistry& registry);

}  // namespace platform::ml::runtime::kernels
