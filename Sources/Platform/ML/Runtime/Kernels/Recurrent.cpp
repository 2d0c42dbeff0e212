#include "Platform/ML/Runtime/Kernels/Kernels.hpp"

namespace platform::ml::runtime::kernels {

void registerRecurrent(KernelRegistry&) {}

}  // namespace platform::ml::runtime::kernels
