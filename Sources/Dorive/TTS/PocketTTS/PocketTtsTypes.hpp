#pragma once

namespace dorive {

// The PocketTTS weight precision.
enum class PocketTtsPrecision { fp16, int8 };

// Where the PocketTTS models run.
enum class PocketTtsModelPlacement { gpu, ane, aneState };

}  // namespace dorive
