#pragma once

#include <array>

namespace dorive::InflectConstants {

// The synthesizer's frame buckets; one compiled synthesizer exists per bucket.
inline constexpr std::array<int, 8> frameBuckets = {256, 384, 512, 640, 768, 896, 1024, 2048};

}  // namespace dorive::InflectConstants
