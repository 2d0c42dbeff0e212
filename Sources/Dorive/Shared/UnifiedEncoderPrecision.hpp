#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace dorive {

template <class T>
std::optional<T> fromRawValue(std::string_view raw);

// The unified Parakeet engine's encoder weights: "int8" or "fp16".
enum class UnifiedEncoderPrecision { int8, fp16 };

namespace UnifiedEncoderPrecisions {
inline constexpr std::array<UnifiedEncoderPrecision, 2> allCases{UnifiedEncoderPrecision::int8,
                                                                 UnifiedEncoderPrecision::fp16};
}

std::string rawValue(UnifiedEncoderPrecision precision);
// Exactly "int8" or "fp16"; any other text (other letter case included) gives none.
template <>
std::optional<UnifiedEncoderPrecision> fromRawValue<UnifiedEncoderPrecision>(std::string_view raw);

}  // namespace dorive
