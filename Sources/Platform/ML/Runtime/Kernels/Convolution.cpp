#include "Platform/ML/Runtime/Kernels/Kernels.hpp"

namespace platform::ml::runtime::kernels {

void registerConvolution(KernelRegistry&) {}

}  // namespace platform::ml::runtime::kernels
