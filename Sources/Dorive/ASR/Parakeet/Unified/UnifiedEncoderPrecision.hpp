#pragma once

namespace dorive {

// The unified Parakeet engine's encoder precision.
enum class UnifiedEncoderPrecision { int8, fp16 };

}  // namespace dorive
