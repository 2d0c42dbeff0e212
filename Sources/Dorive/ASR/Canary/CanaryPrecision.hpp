#pragma once

namespace dorive {

// The Canary engine's weight precision.
enum class CanaryPrecision { int4, fp16, int8 };

}  // namespace dorive
