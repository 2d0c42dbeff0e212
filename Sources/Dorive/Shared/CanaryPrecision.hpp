#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorive {

// The Canary engine's weight precision.
enum class CanaryPrecision { int4, fp16, int8 };

std::string rawValue(CanaryPrecision precision);  // "int4", "fp16", "int8"
std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view raw);
const std::vector<CanaryPrecision>& allCanaryPrecisions();  // int4, fp16, int8

}  // namespace dorive
