#include "Platform/ML/Runtime/Kernels/Kernels.hpp"

namespace platform::ml::runtime::kernels {

void registerNormalization(KernelRegistry&) {}

}  // namespace platform::ml::runtime::kernels
