#pragma once

// The kernels take the road the whole program takes (Platform/System/VectorRoad.hpp), so that a forced road
// holds for the numerics library's loops the kernels call as well.

#include "Platform/System/VectorRoad.hpp"

namespace platform::ml::runtime::kernels {

using platform::chooseRoad;
using platform::roadName;
using platform::roadNamed;
using platform::VectorRoad;
using platform::vectorRoad;
using platform::widestRoad;

}  // namespace platform::ml::runtime::kernels
