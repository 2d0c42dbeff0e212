#include "Platform/ML/Runtime/Kernels/FastMath.hpp"

namespace platform::ml::runtime::kernels {

// In a file of their own, out of sight of every loop that uses them (see FastMath.hpp).
const float fastExpLowest = -87.3f;
const float fastExpHighest = 88.3f;

}  // namespace platform::ml::runtime::kernels
